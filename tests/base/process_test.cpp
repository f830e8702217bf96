#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <pwd.h>
#include <cstring>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include "base/subrou.h"
#include "tests/support/testsupport.h"

namespace {

std::string lockname() {
  static int n = 0;
  return "test-" + std::to_string(getpid()) + "-" + std::to_string(n++);
}

std::string lockfile(const std::string &name) {
  char path[300];
  return lockpath(path, sizeof path, APPDIR, name.c_str());
}

// The locks of a private prefix: they lie in run/lock of its base directory.
class Locks : public ::testing::Test {
 protected:
  kt::TempDir prefix;
  void SetUp() override { kt::makedirs(setbasedir(APPDIR, prefix.path().c_str())); }
};

TEST_F(Locks, LieInRunOfTheBaseDirectory) {
  EXPECT_EQ(lockfile("roviri2-1610"), std::string(getcurbase()) + "/run/lock/LCK.roviri2-1610");
  char path[300];
  EXPECT_STREQ(baselockpath(path, sizeof path, "/b", "kesent-t-1"), "/b/run/lock/LCK.kesent-t-1");
}

TEST_F(Locks, TakeContentAndRelease) {
  std::string name = lockname();
  ASSERT_EQ(applock(APPDIR, name.c_str(), 1, 1), 1);
  char expect[16];
  snprintf(expect, sizeof expect, "%06d\n", (int)getpid());
  EXPECT_EQ(kt::readfile(lockfile(name)), expect);
  struct stat st;
  ASSERT_EQ(stat(lockfile(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(applock(APPDIR, name.c_str(), 0, 1), 1);
  EXPECT_FALSE(kt::exists(lockfile(name)));
}

TEST_F(Locks, DeadHolderIsReplacedGarbageIsNot) {
  std::string name = lockname();
  ASSERT_EQ(applock(APPDIR, name.c_str(), 1, 1), 1);
  kt::writefile(lockfile(name), std::to_string(kt::deadpid()) + "\n");
  time_t before = time(nullptr);
  EXPECT_EQ(applock(APPDIR, name.c_str(), 1, 2), 1); // removed, then taken without a sleep
  EXPECT_LE(time(nullptr) - before, 1);
  char mine[16];
  snprintf(mine, sizeof mine, "%06d\n", (int)getpid());
  EXPECT_EQ(kt::readfile(lockfile(name)), mine);
  // A file without a number may be a lock being written: every attempt is
  // spent at once and the file stays.
  for (const char *content : {"garbage\n", ""}) {
    kt::writefile(lockfile(name), content);
    before = time(nullptr);
    EXPECT_EQ(applock(APPDIR, name.c_str(), 1, 3), -1) << content;
    EXPECT_LE(time(nullptr) - before, 1);
    EXPECT_EQ(kt::readfile(lockfile(name)), content);
  }
  unlink(lockfile(name).c_str());
}

TEST_F(Locks, LiveHolderBlocksAndForeignLockStays) {
  std::string name = lockname();
  kt::Child holder([] { return pause(); });
  ASSERT_EQ(applock(APPDIR, name.c_str(), 1, 1), 1);
  char text[16];
  snprintf(text, sizeof text, "%06d\n", (int)holder.pid());
  kt::writefile(lockfile(name), text);
  time_t before = time(nullptr);
  EXPECT_EQ(applock(APPDIR, name.c_str(), 1, 2), -1);
  EXPECT_GE(time(nullptr) - before, 1); // one sleep between the two attempts
  EXPECT_EQ(applock(APPDIR, name.c_str(), 0, 1), 1);
  EXPECT_TRUE(kt::exists(lockfile(name))); // not ours: kept
  holder.signal(SIGKILL);
  holder.finish();
  EXPECT_EQ(applock(APPDIR, name.c_str(), 1, 2), 1);
  applock(APPDIR, name.c_str(), 0, 1);
}

// Two processes find the same lock of a dead holder at the same moment: both
// may try to take it over, and never may both hold it.
TEST_F(Locks, TwoTakersOfADeadLockNeverBothWin) {
  const std::string name = lockname();
  const std::string path = lockfile(name);
  ASSERT_EQ(applock(APPDIR, name.c_str(), 1, 1), 1); // the folder exists
  debug = LEVEL_ALWAYS;
  int doubles = 0, singles = 0;
  const int trials = 300;
  for (int trial = 0; trial < trials; trial++) {
    kt::writefile(path, std::to_string(kt::deadpid()) + "\n");
    // go: both start when it closes; result: each taker's answer; done: the
    // takers stay alive (a winner that ended would leave a dead lock) until
    // it closes.
    int go[2], result[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(result), 0);
    ASSERT_EQ(pipe(done), 0);
    std::unique_ptr<kt::Child> takers[2];
    for (auto &taker : takers)
      taker = std::make_unique<kt::Child>([&] {
        close(go[1]);
        close(done[1]);
        char c;
        (void)!read(go[0], &c, 1);
        lockretryms = 0;
        c = applock(APPDIR, name.c_str(), 1, 2) == 1 ? 'W' : 'L';
        (void)!write(result[1], &c, 1);
        (void)!read(done[0], &c, 1);
        return 0;
      });
    close(go[0]);
    close(go[1]);
    int won = 0;
    for (int i = 0; i < 2; i++) {
      char c = 0;
      ASSERT_EQ(read(result[0], &c, 1), 1);
      won += c == 'W';
    }
    close(done[1]);
    for (auto &taker : takers) taker->finish();
    for (int fd : {result[0], result[1], done[0]}) close(fd);
    doubles += won == 2;
    singles += won == 1;
  }
  unlink(path.c_str());
  EXPECT_EQ(doubles, 0) << "of " << trials << " trials";
  EXPECT_GT(singles, 0);
}

// The lock folder of another user, or one that others may write, would let
// them remove or plant locks: refused with a level-0 line. A missing one is
// created, with run/ above it when that is missing too.
TEST_F(Locks, OnlyASafeFolderServes) {
  struct passwd *nobody = getpwnam("nobody");
  const std::string dir = "kestrol-test";
  const std::string run = prefix / ("var/lib/" + dir + "/run");
  const std::string path = run + "/lock";
  kt::makedirs(prefix / ("var/lib/" + dir));
  kt::TempDir tmp;
  struct Case {
    const char *what;
    std::function<void()> make; // from a missing folder
    const char *refusal;        // null: the lock is taken
  };
  const Case cases[] = {
      {"missing", [] {}, nullptr},
      {"private", [&] { mkdir(path.c_str(), 0700); }, nullptr},
      {"writable by others",
       [&] {
         mkdir(path.c_str(), 0777);
         chmod(path.c_str(), 0777);
       },
       "writable by group or others"},
      {"writable by its group",
       [&] {
         mkdir(path.c_str(), 0775);
         chmod(path.c_str(), 0775);
       },
       "writable by group or others"},
      {"another user's",
       [&] {
         mkdir(path.c_str(), 0755);
         if (nobody) (void)!chown(path.c_str(), nobody->pw_uid, nobody->pw_gid);
       },
       geteuid() == 0 && nobody ? "owned by another user" : nullptr},
      {"a link to a folder", [&] { symlink(tmp.path().c_str(), path.c_str()); }, "not a directory"},
      {"a file", [&] { kt::writefile(path, ""); }, "not a directory"},
  };
  debug = LEVEL_ALWAYS;
  foreground = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    rmdir(path.c_str());
    unlink(path.c_str());
    rmdir(run.c_str());
    if (strcmp(c.what, "missing") != 0) kt::makedirs(run);
    c.make();
    kt::Capture log;
    int got = applock(dir.c_str(), "x", 1, 1);
    std::string text = log.text();
    if (c.refusal == nullptr) {
      EXPECT_EQ(got, 1) << text;
      struct stat st;
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 022, 0u);
      applock(dir.c_str(), "x", 0, 1);
    } else {
      EXPECT_EQ(got, -1);
      EXPECT_NE(text.find("Lock directory '" + path + "' refused (" + c.refusal + ")"), std::string::npos) << text;
      EXPECT_FALSE(kt::exists(tmp / "LCK.x"));
      unlink((path + "/LCK.x").c_str());
    }
  }
  rmdir(path.c_str());
  unlink(path.c_str());
}

TEST_F(Locks, ALinkInPlaceOfTheLockIsRefused) {
  const std::string name = lockname();
  ASSERT_EQ(applock(APPDIR, name.c_str(), 1, 1), 1);
  applock(APPDIR, name.c_str(), 0, 1);
  kt::TempDir tmp;
  const std::string target = tmp / "target";
  kt::writefile(target, "000001\n"); // a live holder seen through the link
  ASSERT_EQ(symlink(target.c_str(), lockfile(name).c_str()), 0);
  debug = LEVEL_ALWAYS;
  foreground = 1;
  kt::Capture log;
  EXPECT_EQ(applock(APPDIR, name.c_str(), 1, 3), -1);
  std::string text = log.text();
  EXPECT_NE(text.find("Lock file <" + lockfile(name) + "> is a symbolic link, refused"), std::string::npos) << text;
  EXPECT_EQ(kt::readfile(target), "000001\n");
  unlink(lockfile(name).c_str());
}

// A folder its user cannot search or cannot read gives -1 and the line of
// the step that failed, never an empty list.
TEST(ScanDir, AFolderThatCannotBeListedIsAnError) {
  struct passwd *nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  kt::TempDir tmp;
  chmod(tmp.path().c_str(), 0755);
  struct Case {
    mode_t mode;
    const char *line;
  };
  const Case cases[] = {
      {0644, "subrou:kesscandir, can't move to '"},  // readable, not searchable
      {0311, "subrou:kesscandir, Unable to open <"}, // searchable, not readable
      {0755, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string dir = tmp / ("d" + std::to_string(c.mode));
    kt::makedirs(dir);
    kt::writefile(dir + "/acct", "x");
    ASSERT_EQ(chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(chown((dir + "/acct").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
    kt::Child child([&] {
      if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) return 100;
      foreground = 1;
      debug = LEVEL_DETAIL;
      struct dirent **list = nullptr;
      int n = kesscandir(dir.c_str(), &list, 0, time(nullptr) + 100, seltfile);
      freescandir(list, n);
      return n + 1; // 0 for -1
    });
    int status = child.finish();
    ASSERT_TRUE(WIFEXITED(status));
    std::string text = child.err();
    if (c.line == nullptr) {
      EXPECT_EQ(WEXITSTATUS(status), 2) << text; // the one file
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << text;
      EXPECT_NE(text.find(c.line + dir), std::string::npos) << text;
    }
  }
}

TEST(BaseDir, PrefixAndDefault) {
  EXPECT_STREQ(setbasedir(APPDIR, "/opt/k"), "/opt/k/var/lib/kestrol2");
  EXPECT_STREQ(getappbase(), "/opt/k");
  EXPECT_STREQ(setbasedir(APPDIR, nullptr), "/var/lib/kestrol2");
  EXPECT_STREQ(getappbase(), "");
  clearbase();
  EXPECT_STREQ(getcurbase(), "");
}

TEST(StdArgs, AppendedInOrder) {
  char *argv[16] = {const_cast<char *>("prog")};
  off_time = off_date = 0;
  EXPECT_EQ(addstdargs("", 1, argv, LEVEL_ALWAYS), 1);
  EXPECT_EQ(argv[1], nullptr);
  off_time = 3600;
  off_date = 86400 * 3;
  int n = addstdargs("/opt/k", 1, argv, 3);
  ASSERT_EQ(n, 9);
  std::vector<std::string> got(argv + 1, argv + n);
  EXPECT_EQ(got[0], "-b");
  EXPECT_EQ(got[1], "/opt/k");
  EXPECT_EQ(got[2], "-d");
  EXPECT_EQ(got[3], "3");
  EXPECT_EQ(got[4], "-H");
  time_t app = apptime();
  struct tm tm;
  localtime_r(&app, &tm);
  char hms[16];
  snprintf(hms, sizeof hms, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  EXPECT_EQ(got[5], hms);
  EXPECT_EQ(got[6], "-D");
  char date[16];
  snprintf(date, sizeof date, "%02d/%02d/%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
  EXPECT_EQ(got[7], date);
  EXPECT_EQ(argv[n], nullptr);
  // A time offset that crossed midnight passes the date on as well.
  off_date = 0;
  off_time = 86400 - secofday(time(nullptr)) + 60;
  n = addstdargs("", 1, argv, LEVEL_ALWAYS);
  ASSERT_EQ(n, 5);
  EXPECT_STREQ(argv[3], "-D");
}

TEST(Children, BoundedWaitKillsAChildIgnoringTerm) {
  pid_t pid = forkproc();
  if (pid == 0) {
    signal(SIGTERM, SIG_IGN);
    for (;;) pause();
  }
  usleep(50000);
  EXPECT_EQ(waitchildfor(pid, 0, "test"), 0);
  EXPECT_EQ(stopchild(pid, 1, "test"), 2);
  EXPECT_EQ(kill(pid, 0), -1); // gone and reaped
  pid = forkproc();
  if (pid == 0) {
    pause();
    _exit(0);
  }
  EXPECT_EQ(stopchild(pid, 5, "test"), 1);
  EXPECT_EQ(waitchild(getpid(), "test"), 0); // not a child: quiet 0
}

TEST(Children, ReapAndWait) {
  for (int i = 0; i < 3; i++)
    if (forkproc() == 0) _exit(0);
  usleep(200000);
  EXPECT_EQ(reapchildren(), 3);
  pid_t pid = forkproc();
  if (pid == 0) _exit(7);
  EXPECT_EQ(waitchild(pid, "test"), 1);
}

TEST(Load, ReadsAPositiveNumber) {
  float load = readloadavg();
  EXPECT_GE(load, 0.0f);
  EXPECT_EQ(isoverloaded(1e9f), 0);
}

// In a private mount namespace the test decides what /proc/loadavg says:
// its first number, strictly compared with the threshold, or 1.0 and the
// two lines when it holds none.
TEST(Load, TheFirstNumberOfTheFileOrOne) {
  kt::TempDir tmp;
  struct Case {
    const char *content;
    float load;
    const char *line; // logged, or null
  };
  const Case cases[] = {
      {"3.25 0.30 0.20 1/100 1234\n", 3.25f, nullptr},
      {"0.00 0.01 0.05 1/99 77\n", 0.0f, nullptr},
      {"garbage\n", 1.0f, "Unable to get the system load!"},
      {"", 1.0f, "Unable to get the system load!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.content);
    kt::writefile(tmp / "loadavg", c.content);
    kt::Child child([&] {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount((tmp / "loadavg").c_str(), "/proc/loadavg", nullptr, MS_BIND, nullptr) != 0)
        return 99;
      foreground = 1;
      debug = LEVEL_ALWAYS;
      float load = readloadavg();
      if (load != c.load) return 1;
      if (isoverloaded(c.load) != 0 || isoverloaded(c.load - 0.5f) != 1) return 2;
      return 0;
    });
    int status = child.finish();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 99) GTEST_SKIP() << "no mount namespace here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << child.err();
    if (c.line != nullptr) {
      EXPECT_NE(child.err().find(c.line), std::string::npos);
    }
  }
}

// The same parse for a file of the caller's; a missing file is named.
TEST(Load, FromAGivenFile) {
  kt::TempDir tmp;
  foreground = 1; // the lines go to stderr
  struct Case {
    const char *content; // null: no file
    float load;
    const char *line;
  };
  const Case cases[] = {
      {"3.25 0.30 0.20 1/100 1234\n", 3.25f, nullptr},
      {"garbage\n", 1.0f, "Unable to get the system load!"},
      {nullptr, 1.0f, "make sure <"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.content != nullptr ? c.content : "no file");
    const std::string path = tmp / "loadavg";
    unlink(path.c_str());
    if (c.content != nullptr) kt::writefile(path, c.content);
    kt::Capture log;
    EXPECT_EQ(readloadavg(path.c_str()), c.load);
    if (c.line != nullptr)
      EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    else
      EXPECT_EQ(log.text(), "");
  }
}

// The domain is the node name after its first dot, in a host name of the
// test's own (a private UTS namespace); a fresh process for each, since
// the first answer is kept.
TEST(Domain, TheNodeNameAfterItsFirstDot) {
  struct Case {
    const char *node, *domain;
  };
  const Case cases[] = {
      {"nas1.example.org", "example.org"},
      {"plain", "(none)"},
      {"a.b", "b"},
      {"trailing.", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.node);
    kt::ChildSetup uts;
    uts.prepare = [&] {
      if (unshare(CLONE_NEWUTS) != 0 || sethostname(c.node, strlen(c.node)) != 0) _exit(99);
    };
    kt::Child child({kt::binpath("tests/base/sigprog"), "domain"}, uts);
    int status = child.finish();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 99) GTEST_SKIP() << "no UTS namespace here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(child.out(), std::string(c.domain) + "\n");
  }
}

// A program that cannot go to the background ends with status 1; in the
// foreground nothing is forked.
TEST(Children, ForkdetachWithoutAChildEndsWithOne) {
  struct passwd *nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  int status = kt::inchild([&] {
    // No process left for this user: fork fails.
    struct rlimit none = {0, 0};
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0 || setrlimit(RLIMIT_NPROC, &none) != 0) return 99;
    foreground = 0;
    debug = LEVEL_ALWAYS;
    if (forkdetach("test", 1) != 0) return 43; // foreground: returns, no fork
    if (forkdetach("test", 0) != 0) return 1;
    return 42;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

TEST(ScanDir, FiltersAndSorts) {
  kt::TempDir tmp;
  for (const char *f : {"b", "a", ".hidden"}) kt::writefile(tmp / f, "x");
  kt::makedirs(tmp / "c");
  symlink((tmp / "a").c_str(), (tmp / "link").c_str());
  time_t t = time(nullptr) - 100;
  struct utimbuf times = {t, t};
  for (const char *f : {"a", "b", ".hidden", "c"}) utime((tmp / f).c_str(), &times);
  struct dirent **list = nullptr;
  // the link follows to a; its own times are those of a
  int n = kesscandir(tmp.path().c_str(), &list, t - 10, t + 10, seltfile);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(list[0]->d_name, "a");
  EXPECT_STREQ(list[1]->d_name, "b");
  EXPECT_STREQ(list[2]->d_name, "link");
  freescandir(list, n);
  // the window is [from, to)
  struct dirent **none = nullptr;
  EXPECT_EQ(kesscandir(tmp.path().c_str(), &none, t - 10, t, seltfile), 0);
  EXPECT_EQ(none, nullptr);
  n = kesscandir(tmp.path().c_str(), &list, t, t + 1, seltfile);
  EXPECT_EQ(n, 3);
  freescandir(list, n);
  n = kesscandir(tmp.path().c_str(), &list, 0, 0, nullptr);
  EXPECT_EQ(n, 7); // ., .., a, b, .hidden, c, link
  freescandir(list, n);
  struct dirent **untouched = reinterpret_cast<struct dirent **>(0x1);
  EXPECT_EQ(kesscandir((tmp / "missing").c_str(), &untouched, 0, 0, nullptr), -1);
  EXPECT_EQ(untouched, reinterpret_cast<struct dirent **>(0x1));
}

TEST(ScanDir, WorksWithoutANameableWorkingDirectory) {
  kt::TempDir tmp;
  kt::writefile(tmp / "f", "x");
  std::string gone = tmp / "gone";
  kt::makedirs(gone);
  int status = kt::inchild([&] {
    if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) return 2;
    struct dirent **list = nullptr;
    int n = kesscandir(tmp.path().c_str(), &list, 0, time(nullptr) + 100, seltfile);
    freescandir(list, n);
    return n == 1 ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Every text that crosses a channel as a word comes back as it was written,
// and its masked form is one word of a line whatever it holds.
TEST(Strings, MaskedWordsComeBackExactlyAndNeverSplit) {
  std::string all;
  for (int c = 1; c < 256; c++) all += static_cast<char>(c);
  const std::string texts[] = {
      "alice smith", "tab\there", "new\nline\r",          "100%", "%41", "%2",       "%", "a=b-c", "%=%-",
      "&+",          "x&y+z",     "caf\xc3\xa9 \xff\x80", "",     " ",   "\x7f\x01", all};
  for (const std::string &text : texts) {
    std::string masked = maskedword(text);
    EXPECT_EQ(unmaskedword(masked), text) << masked;
    for (char c : masked) {
      auto u = static_cast<unsigned char>(c);
      EXPECT_TRUE(u > 0x20 && u != 0x7f) << "byte " << int(u) << " in <" << masked << ">";
    }
    char *m = maskword(text.c_str()), *u = unmaskword(m);
    EXPECT_EQ(m, masked);
    EXPECT_EQ(u, text);
    free(m), free(u);
  }
  // What the older writers sent: the engine's "%XX" of any white space and
  // the "%=" and "%-" of the mail lines.
  EXPECT_EQ(unmaskedword("pct%2541%09tab%0Aline%=%-"), "pct%41\ttab\nline&+");
  EXPECT_EQ(unmaskedword("bad%2 end%zz%"), "bad%2 end%zz%") << "a '%' that starts no mask stays";
}

TEST(Strings, RoutinesOfTheRecords) {
  char *s = setstr(nullptr, nullptr);
  EXPECT_STREQ(s, "");
  s = setstr(s, "longer text");
  EXPECT_STREQ(s, "longer text");
  s = freeptr(s);
  EXPECT_EQ(s, nullptr);
  char *m = maskword("a b&c+d%");
  EXPECT_STREQ(m, "a%20b%=c%-d%25");
  free(m);
  m = maskword(std::string(100, ' ').c_str());
  EXPECT_EQ(strlen(m), 300u);
  free(m);
  m = maskword(nullptr);
  EXPECT_STREQ(m, "MSK_UKN");
  free(m);
  char *j = joinname("roviri2", "1610");
  EXPECT_STREQ(j, "roviri2-1610");
  free(j);
  j = joinname("kesent", nullptr);
  EXPECT_STREQ(j, "kesent");
  free(j);
  char text[] = "a b c";
  EXPECT_STREQ(replacechar(text, ' ', '_'), "a_b_c");
  EXPECT_EQ(replacechar(nullptr, ' ', '_'), nullptr);
  EXPECT_EQ(hostaddr("192.0.2.1"), 0xC0000201u);
  EXPECT_EQ(hostaddr("127.0.0.1"), 0x7F000001u);
  EXPECT_EQ(hostaddr("no-such-host.invalid"), 0u);
  EXPECT_NE(getdomain(), nullptr);
  EXPECT_EQ(getdomain(), getdomain());
}

TEST(Lists, CountedAppendRestarts) {
  uint32_t count = 42;
  int **list = nullptr;
  int a = 1, b = 2;
  list = arraddcnt(list, &count, &a);
  EXPECT_EQ(count, 1u);
  list = arraddcnt(list, &count, &b);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(list[2], nullptr);
  list = arrremove(list, 0);
  EXPECT_EQ(*list[0], 2);
  list = arrremove(list, 0);
  EXPECT_EQ(list, nullptr);
}

} // namespace
