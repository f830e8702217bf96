/*
 * Runs vershow without arguments, with an unknown option and with several words, expecting the
 * same version line, nothing on stderr and exit code 0.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "tests/support/testsupport.h"

TEST(Vershow, PrintsTheVersionWhateverItsArguments) {
  for (auto args : std::vector<std::vector<std::string>>{{}, {"-x"}, {"a", "b", "--help"}}) {
    args.insert(args.begin(), kt::binpath("tools/vershow"));
    kt::Run r = kt::runprog(args);
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_EQ(r.out, KESTROL_VERSION_TEXT "\n");
    EXPECT_EQ(r.err, "");
  }
}
