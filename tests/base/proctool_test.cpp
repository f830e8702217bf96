// The process toolkit: starts without a shell, the failed exec, site scripts,
// pid files and the liveness test.
#include <gtest/gtest.h>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/proctool.h"
#include "tests/support/testsupport.h"

namespace {

// Logging to standard error at level 9 for the rest of the test (the test
// environment puts the globals back).
void foregroundlog() {
  // Children forked later inherit these globals, so a test that looks for a line logged by a child
  // calls this before it starts the child.
  debug = LEVEL_TRACE;
  foreground = 1;
  verbose = 0;
}

// The status starts at -1, for which WIFEXITED is false on Linux, so a wait that stores nothing
// fails the callers' checks instead of looking like a clean exit.
int reaped(pid_t pid) {
  int status = -1;
  waitchild(pid, "test", &status);
  return status;
}

TEST(StartProg, ArgumentsReachTheProgramAsTheyAre) {
  kt::TempDir tmp;
  const std::string out = tmp / "out";
  // A shell would split, expand or unquote these words. The expected text below shows them
  // unchanged, joined by the single blanks that echo puts between its arguments.
  const std::vector<std::string> argv = {"/bin/echo", "a b", "$(id)", "`id`;*", "'q'"};
  childexec how;
  how.prepare = [&] { kt::tofile(1, out); };
  pid_t pid = startprog(argv, how);
  ASSERT_GT(pid, 0);
  int status = reaped(pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(kt::readfile(out), "a b $(id) `id`;* 'q'\n");
}

TEST(StartProg, AFailedExecIsLoggedByTheChild) {
  kt::TempDir tmp;
  foregroundlog();
  const std::string missing = tmp / "nothing";
  {
    kt::Capture log;
    // Without a childexec, a failed exec ends the child with 255. The logged command has a blank
    // after each argument, hence the blank before the closing bracket.
    int status = reaped(startprog({missing, "-x"}));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
    EXPECT_NE(log.text().find("Unable to start the execv, aborting! <" + missing + " -x >"), std::string::npos);
  }
  kt::Capture log;
  childexec how;
  how.failed = [](char *const *argv, int error) { logmsg(LEVEL_ALWAYS, "own line %s %d", argv[0], error); };
  // 7 differs from the default 255, so the check shows that the status came from this field.
  how.failstatus = 7;
  int status = reaped(startprog({missing}, how));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
  EXPECT_NE(log.text().find("own line " + missing + " " + std::to_string(ENOENT)), std::string::npos);
}

TEST(SiteScript, ConfShellBeforeShell) {
  kt::TempDir tmp;
  setbasedir(APPDIR, tmp.path().c_str());
  const std::string base = getcurbase();
  EXPECT_EQ(sitescript("x.sh"), base + "/shell/x.sh"); // neither exists
  kt::makedirs(base + "/shell");
  kt::writefile(base + "/shell/x.sh", "");
  EXPECT_EQ(sitescript("x.sh"), base + "/shell/x.sh");
  kt::makedirs(base + "/conf/shell");
  kt::writefile(base + "/conf/shell/x.sh", "");
  // The copy under shell is still there, so this shows the order of the search and not just a
  // fallback.
  EXPECT_EQ(sitescript("x.sh"), base + "/conf/shell/x.sh");
  setbasedir(APPDIR, nullptr);
}

TEST(SplitWords, Blanks) {
  struct Case {
    const char *text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {nullptr, {}},
      {"", {}},
      {"   ", {}},
      {"bob", {"bob"}},
      {"  bob   s1 ", {"bob", "s1"}},
      {"a\tb c", {"a\tb", "c"}}, // only blanks separate
  };
  for (const Case &c : cases) EXPECT_EQ(splitwords(c.text), c.words) << (c.text ? c.text : "null");
}

TEST(PidFile, FirstLineNumber) {
  kt::TempDir tmp;
  struct Case {
    const char *content;
    long pid;
  };
  // Leading zeros stay decimal, so 000042 is 42 and not an octal number. An empty first line gives
  // -1 even with a number on the second. -3 comes back as it stands, so a caller has to expect
  // negative values other than -1, and 12345678901 needs more than 32 bits.
  const Case cases[] = {
      {"000042\n", 42}, {"  17 more\nx\n", 17},          {"99", 99}, {"\n42\n", -1}, {"garbage\n", -1}, {"", -1},
      {"-3\n", -3},     {"12345678901\n", 12345678901L},
  };
  for (const Case &c : cases) {
    kt::writefile(tmp / "pid", c.content);
    EXPECT_EQ(readpidfile((tmp / "pid").c_str()), c.pid) << c.content;
  }
  EXPECT_EQ(readpidfile((tmp / "missing").c_str()), -1);
}

TEST(PidAlive, LiveDeadAndForeign) {
  EXPECT_TRUE(pidalive(getpid()));
  const pid_t dead = kt::deadpid();
  // To kill(), 0 and -1 name groups of processes and could succeed, so pidalive has to refuse
  // them. 1L << 40 cut down to a 32-bit pid_t would become 0 and hit the same case.
  for (long pid : {static_cast<long>(dead), 0L, -1L, 1L << 40}) EXPECT_FALSE(pidalive(pid)) << pid;
  // Process 1 belongs to root: seen from another user, kill(1, 0) gives
  // EPERM, and that still means alive.
  int status = kt::inchild([] {
    // Root may signal process 1, so the child becomes nobody first. The group changes before the
    // user, since setuid gives up the right to change it.
    if (geteuid() == 0) {
      struct passwd *nobody = getpwnam("nobody");
      if (nobody == nullptr || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) return 2;
    }
    errno = 0;
    if (kill(1, 0) == 0 || errno != EPERM) return 3;
    // Exit status 1 means a wrong answer from pidalive, 2 that the user could not be changed, and
    // 3 that kill gave no EPERM.
    return pidalive(1) ? 0 : 1;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SpawnScript, HelperRunsTheScriptAndEndsWithZero) {
  kt::TempDir tmp;
  setbasedir(APPDIR, tmp.path().c_str());
  const std::string base = getcurbase();
  kt::makedirs(base + "/shell");
  const std::string out = tmp / "args";
  kt::writefile(base + "/shell/s.sh",
                "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + out + "\nexit 3\n");
  chmod((base + "/shell/s.sh").c_str(), 0755);
  // The script exits with 3 but the helper with 0, so the script's own status does not reach the
  // caller. The user text becomes two arguments, and $(x) stays literal.
  int status = reaped(spawnscript("s.sh", "STOP", " u1  s$(x) ", 0, "t:"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(kt::readfile(out), "STOP\nu1\ns$(x)\n");
  // With the first run's output gone, a file found after the next call could come only from that
  // call.
  unlink(out.c_str());
  status = reaped(spawnscript("s.sh", "STOP", "  ", 0, "t:")); // no word: nothing runs
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(kt::exists(out));
  foregroundlog();
  kt::Capture log;
  status = reaped(spawnscript("none.sh", "STOP", "u1", 0, "t:"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(log.text().find("t: Unable to run <" + base + "/shell/none.sh> (error=<"), std::string::npos);
  setbasedir(APPDIR, nullptr);
}

TEST(StopChild, LogsBeforeTheKill) {
  foregroundlog();
  kt::Capture log;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = forkproc();
  if (pid == 0) {
    signal(SIGTERM, SIG_IGN);
    (void)!write(ready[1], "x", 1);
    for (;;) pause();
  }
  char c;
  // Without this wait the signal could arrive before SIG_IGN is set, and the child would simply
  // die of it.
  ASSERT_EQ(read(ready[0], &c, 1), 1); // ignoring SIGTERM from here on
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(stopchild(pid, 0, "tag,"), 2);
  EXPECT_NE(log.text().find("tag, daemon '" + std::to_string(pid) + "' not confirmed killed"), std::string::npos);
}

} // namespace
