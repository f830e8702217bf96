#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/stat.h>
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
    // The journal is global state: left open, it would carry over into the next test.
    if (jrlisopen()) jrlclose("end");
    appid[0] = '\0';
  }
  std::string file(kdate date) { return tmp / ("data/testjrl-nas1-1610-" + std::to_string(date) + ".jrl"); }
};

// The day change of the journal follows the local date, in a zone with
// daylight saving too: a summer night and the night the clocks go forward,
// reached through the -D offset or the clock itself.
TEST_F(Journal, DayChangeUnderShiftedClock) {
  struct Case {
    const char *zone;
    int year, month, day; // the evening; the journal changes at the next midnight
    kdate before, after;
    bool byoffset; // the evening reached with -D from another date
  };
  const Case cases[] = {
      {"UTC", 2024, 3, 10, 20240310, 20240311, true},
      {"Europe/Paris", 2024, 7, 10, 20240710, 20240711, true},
      {"Europe/Paris", 2024, 3, 30, 20240330, 20240331, false},
      {"Europe/Paris", 2024, 10, 26, 20241026, 20241027, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.before));
    setenv("TZ", c.zone, 1);
    tzset();
    kt::StoppedClock clock(kt::localat(c.year, c.month, c.day, 23, 59, 58));
    off_time = off_date = 0;
    if (c.byoffset) {
      // For the July case the clock stands at 15 January 23:59:58 while setappdate gets
      // 10/07/2024; seven seconds later the journal must move from 20240710 to 20240711, although
      // the real date is in winter.
      clock.set(kt::localat(2024, 1, 15, 23, 59, 58)); // winter, another day
      char date[16];
      snprintf(date, sizeof date, "%02d/%02d/%04d", c.day, c.month, c.year);
      setappdate(date);
    }
    jrlopen(tmp.path().c_str(), "Kesent Starting");
    jrlprintf("%s", "100% done");
    clock.set(c.byoffset ? kt::localat(2024, 1, 16, 0, 0, 5) : kt::localat(c.year, c.month, c.day + 1, 0, 0, 5));
    jrlprintf("Login %s", "bob");
    jrlclose("Kesent normal shutdown");
    jrlprintf("after close");
    EXPECT_EQ(kt::readfile(file(c.before)),
              "23:59:58  Kesent Starting\n23:59:58  100% done\n00:00:05  Journal closed for today\n");
    EXPECT_EQ(kt::readfile(file(c.after)),
              "00:00:05  Login bob\n00:00:05  Kesent normal shutdown\n00:00:05  after close\n");
    jrlclose("end"); // "after close" opened it again
    unlink(file(c.before).c_str());
    unlink(file(c.after).c_str());
  }
  // The zone belongs to the whole process, so it is cleared for the tests that follow.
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
  // 19 is the length of the last line, newline included.
  EXPECT_EQ(text.substr(text.size() - 19), "Kestrol Terminated\n");
}

TEST_F(Journal, ForkedChildNeverWritesTheParentsJournal) {
  jrlopen(tmp.path().c_str(), "parent line");
  int status = kt::inchild([&] {
    crashnow("exec failed");
    return 0;
  });
  EXPECT_TRUE(WIFSIGNALED(status));
  jrlprintf("parent again");
  std::string text = kt::readfile(file(localdate(apptime())));
  EXPECT_EQ(text.find("crashed"), std::string::npos) << text;
  EXPECT_NE(text.find("parent again"), std::string::npos);
}

// The journal names every subscriber: only its owner and group read it, and
// a user name cannot forge a line or drive a terminal through it.
TEST_F(Journal, IsPrivateToItsGroupAndEscapesItsTexts) {
  std::string path = file(localdate(apptime()));
  kt::writefile(path, "earlier\n");
  chmod(path.c_str(), 0644);
  jrlopen(tmp.path().c_str(), "Login %s at %d", "eve\n00:00:00  Logout root\x1b[2J", 3);
  jrlprintf("two lines\n%-6s:%s", "next", "ok");
  jrlclose("end");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::string text = kt::readfile(path);
  EXPECT_NE(text.find("  Login eve\\01200:00:00  Logout root\\033[2J at 3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  two lines\nnext  :ok\n"), std::string::npos) << text;
  unlink(path.c_str());
  jrlopen(tmp.path().c_str(), "new");
  jrlclose("end");
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A link planted where today's journal goes is never followed, nor a second
// name of another file: the open is refused, saying why, rather than write
// through them.
TEST_F(Journal, APlantedLinkIsNeverWrittenThrough) {
  std::string target = tmp / "target";
  std::string path = file(localdate(apptime()));
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    kt::writefile(target, "root's file\n");
    ASSERT_EQ(hard ? link(target.c_str(), path.c_str()) : symlink(target.c_str(), path.c_str()), 0);
    kt::LogLines log;
    EXPECT_EQ(jrlopen(tmp.path().c_str(), "Kesent Starting"), hard ? EMLINK : ELOOP);
    EXPECT_FALSE(jrlisopen());
    EXPECT_EQ(kt::readfile(target), "root's file\n");
    unlink(path.c_str());
  }
}

// A journal that cannot be opened is the caller's to decide on: the open
// says why, its line names the file and the reason once however many lines
// try again, and the program goes on.
TEST_F(Journal, UnopenableJournalIsReportedWithItsCause) {
  const std::string nowhere = tmp / "nowhere"; // the journal borrows the directory's name
  const std::string path = nowhere + "/data/testjrl-nas1-1610-" + std::to_string(localdate(apptime())) + ".jrl";
  kt::LogLines log;
  EXPECT_EQ(jrlopen(nowhere.c_str(), "x"), ENOENT);
  jrlprintf("y");
  EXPECT_FALSE(jrlisopen());
  jrlclose("z");
  EXPECT_EQ(log.text(), "Unable to open journal '" + path + "' (strerror='" + strerror(ENOENT) + "')\n");
  EXPECT_EQ(jrlopen(tmp.path().c_str(), "x"), 0); // the same process journals once it can
  EXPECT_TRUE(jrlisopen());
}

} // namespace
