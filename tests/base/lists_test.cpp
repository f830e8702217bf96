/*
 * Checks adding to, counting and deleting from null-terminated string arrays that start as a null
 * pointer.
 */
#include <gtest/gtest.h>

#include "base/subrou.h"

TEST(Lists, AppendCountDelete) {
  char **list = nullptr;
  list = arraddstr(list, "a");
  EXPECT_EQ(arrcount(list), 1u);
  EXPECT_EQ(list[1], nullptr);
  list = arraddstr(list, "b");
  list = arraddstr(list, "a");
  EXPECT_EQ(arrcountstr(list, "a"), 2u);
  // Only the first match goes: a, b, a becomes b, a.
  list = arrdelstr(list, "a");
  ASSERT_EQ(arrcount(list), 2u);
  EXPECT_STREQ(list[0], "b");
  EXPECT_STREQ(list[1], "a");
  list = arrdelstr(list, "zz");
  EXPECT_EQ(arrcount(list), 2u);
  list = arrdelstr(list, "a");
  list = arrdelstr(list, "b");
  EXPECT_EQ(list, nullptr);
}
