#include <gtest/gtest.h>

#include <functional>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/subrou.h"
#include "tests/support/testsupport.h"

namespace {

// sigprog started with its outputs in files of its own.
class SigProg : public kt::Child {
 public:
  // before runs in the child just before the exec.
  explicit SigProg(std::vector<std::string> args, const std::function<void()> &before = {})
      : kt::Child(withprog(std::move(args)), prepared(before)) {}
  // Waits until text appears on standard error (or output); false after 10 s.
  bool waitfor(const std::string &text, bool onout = false) const { return kt::Child::waitfor(text, 10, !onout); }
  // The pause lets sigprog, whose main loop flushes about every 10 ms, handle one signal before
  // the next is sent. Ordinary signals do not queue: two equal ones pending together would merge
  // into one, and tests that count deliveries or debug steps would fall short.
  void send(int sig) {
    signal(sig);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  int wait() { return finish(10); }
  // Compares the link targets under /proc/<pid>/fd with path. If the directory cannot be opened
  // the loop is empty and the result is false, so false is meaningful only while the program is
  // running. An unlinked file does not match either, since its link target gains a " (deleted)"
  // suffix.
  bool hasopen(const std::string &path) {
    std::error_code ec;
    for (auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid()) + "/fd", ec))
      if (std::filesystem::read_symlink(fd.path(), ec) == path) return true;
    return false;
  }

 private:
  // The program's path must come first, since callers pass only the options and operands.
  static std::vector<std::string> withprog(std::vector<std::string> args) {
    args.insert(args.begin(), kt::binpath("tests/base/sigprog"));
    return args;
  }
  static kt::ChildSetup prepared(const std::function<void()> &before) {
    kt::ChildSetup setup;
    setup.prepare = before;
    return setup;
  }
};

// Moves on by one character after each hit, so overlapping matches count too: "aa" in "aaa" gives
// 2.
size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

TEST(Signals, DebugLevelAndDebugFile) {
  SigProg p({"-f", "-f"});
  ASSERT_TRUE(p.waitfor("ready", true));
  char name[64];
  // The process id is padded to five digits, so process 812 uses the ending 00812.
  snprintf(name, sizeof name, "/var/tmp/sigprog-dbg.%05d", (int)p.pid());
  // A file left by an earlier process with the same id would otherwise satisfy the existence check
  // below.
  unlink(name);
  p.send(SIGUSR2); // at 0 it stays 0 and still says so
  ASSERT_TRUE(p.waitfor("Decreasing debug Level, now '0'"));
  for (int i = 0; i < 9; i++) p.send(SIGUSR1);
  ASSERT_TRUE(p.waitfor("Increasing debug Level, now '9'"));
  EXPECT_TRUE(kt::exists(name));
  EXPECT_TRUE(p.hasopen(name));
  p.send(SIGUSR2);
  ASSERT_TRUE(p.waitfor("Decreasing debug Level, now '8'"));
  EXPECT_FALSE(p.hasopen(name)); // closed by the next message written
  std::string dbg = kt::readfile(name);
  EXPECT_NE(dbg.find("Increasing debug Level, now '9'"), std::string::npos);
  // The message about level 8 reaches standard error but not the file, which ends with what was
  // written at level 9.
  EXPECT_EQ(dbg.find("now '8'"), std::string::npos);
  p.send(SIGTERM);
  int status = p.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string err = p.err();
  EXPECT_NE(err.find("sigalrm signal <Terminated> received (by pid='" + std::to_string(p.pid()) + "')"),
            std::string::npos);
  EXPECT_NE(err.find("Signal to stop processing received (wait for proceeding)"), std::string::npos);
  EXPECT_NE(err.find("sigalrm signal <Terminated> now catched  (by pid="), std::string::npos);
  // Nine steps up from 0 and one down leave 8, and SIGTERM leaves sighup at 0, unlike SIGHUP in
  // the next test.
  EXPECT_NE(err.find("stopped sighup=0 debug=8"), std::string::npos);
  unlink(name);
}

TEST(Signals, PipeIsOnlyLoggedHangupStops) {
  SigProg p({"-f"});
  ASSERT_TRUE(p.waitfor("ready", true));
  p.send(SIGPIPE);
  p.send(SIGPIPE);
  ASSERT_TRUE(p.waitfor("Signal [13] received"));
  ASSERT_TRUE(p.waitfor("now catched"));
  // Leaves time for some twenty main-loop cycles, so a delayed stop would show up in the check
  // that follows.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(p.running()); // goes on
  p.send(SIGHUP);
  int status = p.wait();
  ASSERT_TRUE(WIFEXITED(status));
  std::string err = p.err();
  EXPECT_EQ(count(err, "Signal [13] received"), 2u);
  EXPECT_NE(err.find("stopped sighup=1"), std::string::npos);
  // Each line is the application time and the text.
  EXPECT_EQ(err[2], ':');
  EXPECT_EQ(err[8], ' ');
}

TEST(Signals, PendingDeliveriesAreWrittenInTheirOrder) {
  // Three deliveries recorded before the main loop's flush: each one's lines
  // come together and in the order the signals came.
  kt::Child child([&] {
    foreground = 1;
    debug = LEVEL_ALWAYS;
    static const int usr[] = {SIGUSR1, SIGUSR2, 0};
    installsignals(usr);
    // raise() returns only after the handler has run, so the two equal signals cannot merge and
    // all three are recorded before the flush.
    raise(SIGUSR1);
    raise(SIGUSR1);
    raise(SIGUSR2);
    flushsignals();
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(child.finish()));
  std::string err = child.err();
  size_t first = err.find("Increasing debug Level, now '1'");
  size_t second = err.find("Increasing debug Level, now '2'");
  size_t third = err.find("Decreasing debug Level, now '1'");
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_LT(first, second) << err;
  EXPECT_LT(second, third) << err;
  EXPECT_EQ(count(err, "received (by pid="), 3u);
  // The closing line of the first delivery comes before the second starts.
  size_t catched = err.find("now catched");
  EXPECT_LT(first, catched);
  EXPECT_LT(catched, second);
}

TEST(Signals, MemoryFaultDumpsIntoTheCrashFolder) {
  kt::TempDir base;
  SigProg p({"-f", "-b", base.path(), "crash"});
  int status = p.wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  // The logged signal is the segmentation fault, but the process finally dies of SIGABRT.
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  std::string out = p.out();
  EXPECT_NE(out.find("Fatal error: <Program memory fault>\n"), std::string::npos) << out;
  std::string dump = "Trying to CORE DUMP 'sigprog' (in " + base.path() + "/var/lib/kestrol2/crash/core." +
                     std::to_string(p.pid()) + ")\n\n";
  EXPECT_NE(out.find(dump), std::string::npos) << out;
  std::string err = p.err();
  EXPECT_NE(err.find("Crashed 'test crash'"), std::string::npos);
  EXPECT_NE(err.find("sigalrm signal <Segmentation fault> received"), std::string::npos);
}

// A daemon's memory fault also leaves its line in the journal it has open,
// for a machine without a syslog daemon.
TEST(Signals, MemoryFaultLineReachesTheJournal) {
  kt::TempDir base;
  const std::string data = base.path() + "/var/lib/kestrol2/data";
  kt::makedirs(data);
  SigProg p({"-b", base.path(), "fault"});
  int status = p.wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  std::string journal;
  for (const auto &entry : std::filesystem::directory_iterator(data)) journal += kt::readfile(entry.path());
  EXPECT_TRUE(journal.find("  sigprog starting\n") != std::string::npos) << journal;
  size_t at = journal.find("  Fatal error <Program memory fault>\n");
  ASSERT_NE(at, std::string::npos) << journal;
  // Stamped like the journal's other lines: HH:MM:SS and two blanks.
  size_t start = journal.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  EXPECT_EQ(at - start, 8u) << journal;
  EXPECT_EQ(journal[start + 2], ':');
  EXPECT_EQ(journal[start + 5], ':');
}

TEST(Signals, MemoryFaultLineGoesWhereLogLinesGo) {
  // The handler's own line follows the outputs of every other line: syslog
  // only for a daemon, standard error with -f or -v.
  const struct {
    std::vector<std::string> opts;
    bool onstderr;
  } cases[] = {{{}, false}, {{"-v"}, true}, {{"-f"}, true}};
  for (const auto &c : cases) {
    kt::TempDir base;
    std::vector<std::string> args = c.opts;
    // Options go before "crash", which sigprog looks for as its first positional argument.
    args.insert(args.end(), {"-b", base.path(), "crash"});
    SigProg p(args);
    int status = p.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_NE(p.out().find("Fatal error: <Program memory fault>\n"), std::string::npos);
    std::string err = p.err();
    // Comparing the two booleans checks both directions: the line must be there with -v or -f and
    // absent without them.
    EXPECT_EQ(err.find("sigalrm signal <Segmentation fault> received") != std::string::npos, c.onstderr)
        << c.opts.size() << " options: " << err;
  }
}

// The memory-fault lines, written without syslog(3), go to the facility of
// the program's syslog set-up, as its other lines do (a private /dev/log),
// and like the line of the stop itself (through syslog(3)) at the error
// priority.
TEST(Signals, MemoryFaultLinesKeepTheProgramsFacility) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  struct Case {
    bool user;
    const char *priority; // facility | LOG_ERR
  };
  for (const Case &c : {Case{false, "<27>"}, Case{true, "<11>"}}) {
    SCOPED_TRACE(c.priority);
    kt::TempDir base;
    kt::PrivateDevLog devlog;
    SigProg p({"-b", base.path(), "crash"}, [&] {
      if (!devlog.enter()) _exit(123);
      if (c.user) setenv("SIGPROG_USER", "1", 1);
    });
    int status = p.wait();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 123) GTEST_SKIP() << "no mount namespace here";
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    std::string lines = devlog.lines();
    for (const char *text : {"Crashed 'test crash'", "sigalrm signal <Segmentation fault> received",
                             "Fatal error <Program memory fault>", "Trying to CORE DUMP 'sigprog'"}) {
      size_t at = lines.find(text);
      ASSERT_NE(at, std::string::npos) << text << "\n" << lines;
      size_t start = lines.rfind('\n', at);
      start = start == std::string::npos ? 0 : start + 1;
      EXPECT_EQ(lines.substr(start, 4), c.priority) << lines.substr(start, at - start + 40);
    }
  }
}

TEST(StartUp, BadOptionPrintsUsage) {
  kt::Run r = kt::runprog({kt::binpath("tests/base/sigprog"), "-z"});
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 255);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(r.err.rfind("sigprog Version " KESTROL_VERSION_TEXT "\nusage: sigprog", 0), 0u) << r.err;
  r = kt::runprog({kt::binpath("tests/base/sigprog"), "-d"});
  EXPECT_EQ(WEXITSTATUS(r.status), 255);
  r = kt::runprog({kt::binpath("tests/base/sigprog"), "-d", "x1"});
  EXPECT_EQ(WEXITSTATUS(r.status), 255);
}

TEST(StartUp, ClockOptionsAreTakenAndAnnounced) {
  SigProg p({"-f", "-x", "-H", "10:30:00", "-D", "24/12/2030"});
  ASSERT_TRUE(p.waitfor("ready", true));
  EXPECT_NE(p.err().find("New application time is now"), std::string::npos);
  // The last digit of the seconds is left open, which allows start-up to take up to 9 seconds.
  EXPECT_NE(p.out().find("ready " + std::to_string(p.pid()) + " 10:30:0"), std::string::npos) << p.out();
  p.send(SIGINT);
  EXPECT_TRUE(WIFEXITED(p.wait()));
}

TEST(StartUp, ChildRunsOnTheParentsClock) {
  // The parent's application clock is 26 hours ahead: the child gets -H and
  // -D and must show the same time and date.
  off_time = 2 * 3600;
  off_date = 86400;
  char *argv[16] = {const_cast<char *>("sigprog"), const_cast<char *>("-f")};
  int argc = addstdargs("", 2, argv, LEVEL_ALWAYS);
  // Skips argv[0], because SigProg puts the program's path in front itself.
  std::vector<std::string> args(argv + 1, argv + argc);
  // Taken before the child starts, so the child's time can only be equal or later.
  time_t expect = apptime();
  SigProg p(args);
  ASSERT_TRUE(p.waitfor("ready", true));
  std::istringstream out(p.out());
  std::string word, pid, hms, date;
  out >> word >> pid >> hms >> date;
  EXPECT_EQ(date, std::to_string(localdate(expect)));
  int h = 0, m = 0, sec = 0;
  ASSERT_EQ(sscanf(hms.c_str(), "%d:%d:%d", &h, &m, &sec), 3);
  // Adding a day before the modulo keeps the difference right across midnight: 23:59:58 expected
  // and 00:00:01 shown gives (1 - 86398 + 86400) % 86400 = 3.
  long drift = (h * 3600L + m * 60L + sec - secofday(expect) + 86400L) % 86400L;
  EXPECT_LE(drift, 5) << hms;
  p.send(SIGTERM);
  EXPECT_TRUE(WIFEXITED(p.wait()));
}

} // namespace
