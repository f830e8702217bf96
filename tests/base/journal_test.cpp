#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "base/subrou.h"
#include "tests/support/testsupport.h"

namespace {

class Journal : public ::testing::Test {
protected:
  kt::TempDir tmp;
  void SetUp() override {
    appname = "testjrl";
    snprintf(appid, sizeof appid, "nas1-1610");
    kt::makedirs(tmp / "data");
    off_time = off_date = 0;
  }
  void TearDown() override {
    if (jrlisopen()) jrlclose("end");
    off_time = off_date = 0;
    appname = nullptr;
    appid[0] = '\0';
  }
  // The application clock at hh:mm:ss of the given date.
  static void clockat(kdate date, int h, int m, int s) {
    off_date = 0;
    off_time = datetotime(date) - 12 * 3600 + h * 3600 + m * 60 + s - time(nullptr);
  }
  std::string file(kdate date) { return tmp / ("data/testjrl-nas1-1610-" + std::to_string(date) + ".jrl"); }
};

TEST_F(Journal, DayChangeUnderShiftedClock) {
  setenv("TZ", "UTC", 1);
  tzset();
  clockat(20240310, 23, 59, 58);
  jrlopen(tmp.path().c_str(), "Kesent Starting");
  jrlprintf("%s", "100% done");
  clockat(20240311, 0, 0, 5);
  jrlprintf("Login %s", "bob");
  jrlclose("Kesent normal shutdown");
  jrlprintf("after close");
  EXPECT_EQ(kt::readfile(file(20240310)),
            "23:59:58  Kesent Starting\n23:59:58  100% done\n00:00:05  Journal closed for today\n");
  EXPECT_EQ(kt::readfile(file(20240311)),
            "00:00:05  Login bob\n00:00:05  Kesent normal shutdown\n00:00:05  after close\n");
  unsetenv("TZ");
  tzset();
}

TEST_F(Journal, CrashWritesTheConditionAndEnds) {
  int status = kt::inchild([&] {
    jrlopen(tmp.path().c_str(), "Kestrol Starting");
    crashnow("disk %s at 100%%", "full");
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  std::string text = kt::readfile(file(localdate(apptime())));
  EXPECT_NE(text.find("Kestrol Starting\n"), std::string::npos);
  EXPECT_NE(text.find("  Kestrol crashed! condition:\n"), std::string::npos);
  EXPECT_NE(text.find("  disk full at 100%\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 19), "Kestrol Terminated\n");
}

TEST_F(Journal, ForkedChildNeverWritesTheParentsJournal) {
  jrlopen(tmp.path().c_str(), "parent line");
  int status = kt::inchild([&] { crashnow("exec failed"); return 0; });
  EXPECT_TRUE(WIFSIGNALED(status));
  jrlprintf("parent again");
  std::string text = kt::readfile(file(localdate(apptime())));
  EXPECT_EQ(text.find("crashed"), std::string::npos) << text;
  EXPECT_NE(text.find("parent again"), std::string::npos);
}

TEST_F(Journal, UnopenableJournalIsFatal) {
  int status = kt::inchild([&] {
    jrlopen((tmp / "nowhere").c_str(), "x");
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
}

} // namespace
