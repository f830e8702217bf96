// The action processor's start and stop with a stand-in ksaction, and the
// mail runner with a stand-in mail script.
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/uniact.h"
#include "tests/engine/enginetest.h"

namespace {

using kt::EngineTest;

class Actions : public EngineTest {
 protected:
  void TearDown() override { EngineTest::TearDown(); }
  bool announced(pid_t pid) {
    for (int i = 0; i < 500; i++) {
      if (count("acttable", "destin=1 AND action=3 AND origin=" + std::to_string(pid)) == 1) return true;
      usleep(20000);
    }
    return false;
  }
};

TEST_P(Actions, NothingStartedOrStoppedWithoutTheStartFlag) {
  EXPECT_EQ(startksaction(0), 0);
  EXPECT_EQ(ksactionpid, 0);
  kt::LogLines log;
  stopksaction(0);
  EXPECT_EQ(log.text(), "");
}

TEST_P(Actions, StartedWithTheDebugLevelAnnouncedAndStoppedAtOnce) {
  // Set before the start because the level travels as an argument: the child is expected to get
  // "-d" and "3".
  debug = 3;
  pid_t pid = startksaction(1);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ksactionpid, pid);
  debug = LEVEL_ALWAYS;
  ASSERT_TRUE(announced(pid));
  EXPECT_EQ(standin("ksaction", "args"), base() + "/bin/ksaction\n-b\n" + dir.path() + "\n-d\n3\nnice=19\n");
  load();
  receiver(ctx, apptime());
  EXPECT_EQ(ctx->kspid, pid);
  kt::LogLines log;
  stopksaction(pid);
  std::string said = log.text();
  EXPECT_NE(said.find("stopping ksaction pid '" + std::to_string(pid) + "'"), std::string::npos);
  EXPECT_NE(said.find("ksaction pid '" + std::to_string(pid) + "' now down"), std::string::npos);
  EXPECT_EQ(said.find("not confirmed killed"), std::string::npos);
  EXPECT_EQ(ksactionpid, 0) << "cleared when reaped";
  // Signal 0 only probes. An unreaped zombie would still answer with 0, so a failure shows that
  // the process has been collected too.
  EXPECT_NE(kill(pid, 0), 0);
}

TEST_P(Actions, OneThatIgnoresSigtermIsKilledAfterTheWait) {
  // Must precede the start, since the child takes its mode from the inherited environment. In this
  // mode it ignores SIGTERM.
  setenv("KT_STANDIN_MODE", "stubborn", 1);
  ksactionstopwait = 1;
  pid_t pid = startksaction(1);
  ASSERT_TRUE(announced(pid));
  kt::LogLines log;
  stopksaction(pid);
  EXPECT_NE(log.text().find("uniact:stopksaction, daemon '" + std::to_string(pid) + "' not confirmed killed"),
            std::string::npos);
  EXPECT_NE(kill(pid, 0), 0) << "killed and reaped";
  EXPECT_EQ(ksactionpid, 0);
}

TEST_P(Actions, AFailedExecEndsTheChildWith255AndAForeignPidIsNotStopped) {
  // Without the binary the fork still succeeds and returns a positive pid; only the exec in the
  // child fails.
  ASSERT_EQ(unlink((base() + "/bin/ksaction").c_str()), 0);
  pid_t pid = startksaction(1);
  ASSERT_GT(pid, 0);
  int status = reaped(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255);
  EXPECT_EQ(journal().find("Crashed"), std::string::npos);
  EXPECT_EQ(ksactionpid, 0);

  // ksactionpid is 0 by now, so this live pid cannot match it and must be left alone.
  kt::Child other([] { return pause(); });
  stopksaction(other.pid()); // announced itself, perhaps, but not started here
  EXPECT_TRUE(other.running()) << "still running";
}

TEST_P(Actions, MailLinesReachTheScriptInOrder) {
  std::string got = out / "mails";
  kt::makedirs(base() + "/shell");
  std::string script = base() + "/shell/kestract.sh";
  kt::writefile(script, "#!/bin/sh\ncat > '" + got + "'\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  char a[] = "E-mail kesmng English trm_missing t1 5 5", b[] = "second line", c[] = "third";
  char *lines[] = {a, b, c, nullptr};
  pid_t pid = pipemails(lines);
  ASSERT_GT(pid, 0);
  int status = reaped(pid);
  // 255 is expected here although the script ran, just as when it is missing, so the exit status
  // does not tell the cases apart; the copied file does.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255);
  EXPECT_EQ(kt::readfile(got), std::string(a) + "\nsecond line\nthird\n");
  char *none[] = {nullptr};
  // An empty list and a null list both return 0, which is no child's pid, so there is nothing to
  // reap.
  EXPECT_EQ(pipemails(none), 0);
  EXPECT_EQ(pipemails(nullptr), 0);
}

TEST_P(Actions, AMissingMailScriptIsLogged) {
  char a[] = "a line";
  char *lines[] = {a, nullptr};
  kt::Capture log; // the child's line
  pid_t pid = pipemails(lines);
  ASSERT_GT(pid, 0);
  int status = reaped(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255);
  EXPECT_NE(log.text().find("Alarm! Unable to pipeexec '" + base() + "/shell/kestract.sh'"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Servers, Actions, ::testing::Values(std::string("postgres")), kt::servername);

} // namespace
