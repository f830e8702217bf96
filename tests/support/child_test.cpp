// The tests' child helper: what reaches the child, what comes back, and the
// bounds of its waits.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/testsupport.h"

namespace {

TEST(Child, ArgumentsEnvironmentFolderAndInputReachTheProgram) {
  kt::TempDir tmp;
  // Both variables go into the test's own environment before a child starts: KT_CHILD_KEPT shows
  // what is inherited, and KT_CHILD_OVER shows that an entry of env wins over the inherited value,
  // so "after" comes out and not "before".
  setenv("KT_CHILD_KEPT", "kept", 1);
  setenv("KT_CHILD_OVER", "before", 1);
  struct Case {
    const char *what;
    kt::ChildSetup setup;
    std::vector<std::string> argv;
    std::string out, err;
    int code;
  };
  kt::ChildSetup env, only, dir, input, joined;
  env.env = {"KT_CHILD_OVER=after", "KT_CHILD_NEW=new"};
  only.env = {"KT_CHILD_NEW=new"};
  only.onlyenv = true;
  dir.dir = tmp.path();
  input.input = "line 1\nline 2\n";
  joined.joined = true;
  const std::vector<std::string> printenv = {"/usr/bin/printenv", "KT_CHILD_KEPT", "KT_CHILD_OVER", "KT_CHILD_NEW"};
  const Case cases[] = {
      {"no shell", {}, {"/bin/echo", "a b", "$(id)", "*"}, "a b $(id) *\n", "", 0},
      {"both outputs", {}, {"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, "out\n", "err\n", 3},
      {"joined outputs", joined, {"/bin/sh", "-c", "echo out; echo err >&2"}, "out\nerr\n", "out\nerr\n", 0},
      {"over the environment", env, printenv, "kept\nafter\nnew\n", "", 0},
      {"only its environment", only, printenv, "new\n", "", 1}, // printenv: not every name is there
      {"working folder", dir, {"/bin/pwd"}, tmp.path() + "\n", "", 0},
      {"input text", input, {"/bin/cat"}, "line 1\nline 2\n", "", 0},
      {"no input", {}, {"/bin/cat"}, "", "", 0},
      {"failed exec", {}, {tmp / "missing"}, "", "exec: No such file or directory\n", 127},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kt::Child child(c.argv, c.setup);
    // finish gives the raw wait status, so the test first asks whether the child exited at all;
    // code() then holds the plain number, 3 for "exit 3".
    int status = child.finish(60);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(child.code(), c.code);
    EXPECT_EQ(child.out(), c.out);
    EXPECT_EQ(child.err(), c.err);
  }
  unsetenv("KT_CHILD_KEPT");
  unsetenv("KT_CHILD_OVER");
}

TEST(Child, AFedInputEndsWhenClosed) {
  kt::ChildSetup setup;
  setup.feed = true;
  kt::Child child({"/bin/cat"}, setup);
  child.send("first\n");
  EXPECT_TRUE(child.waitfor("first\n"));
  EXPECT_TRUE(child.running());
  child.send("second\n");
  // finish closes the pipe before it waits. Without that cat would go on reading until the bound
  // killed it, and the raw status would not be 0.
  EXPECT_EQ(child.finish(60), 0); // cat saw the end of its input
  EXPECT_EQ(child.out(), "first\nsecond\n");
}

TEST(Child, FunctionsEndWithTheirResultAndKeepNothingOfTheParentsExit) {
  kt::Child child([] {
    // This handler would run if the child ended through exit(); the exact match on "ran\n" below
    // proves that it did not.
    atexit([] { (void)!write(1, "atexit\n", 7); });
    (void)!write(1, "ran\n", 4);
    return 7;
  });
  child.finish(60);
  EXPECT_EQ(child.code(), 7);
  EXPECT_EQ(child.out(), "ran\n");
}

// The bounds: a child that does not end is killed, one that ignores SIGTERM
// too, and one still running when its object goes is stopped and reaped.
TEST(Child, WaitsAreBoundedAndNothingIsLeftRunning) {
  kt::Child sleeper({"/bin/sleep", "60"});
  EXPECT_FALSE(sleeper.wait(0));
  // A bound of 0 has run out long before the 60 seconds of sleep, so finish goes on to the kill.
  int status = sleeper.finish(0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  kt::Child stubborn([] {
    signal(SIGTERM, SIG_IGN);
    (void)!write(1, "ignoring\n", 9);
    for (;;) pause();
    return 0;
  });
  // The line is written after SIGTERM is ignored, so seeing it means the signal can no longer end
  // the child. Stopping earlier could give a status of SIGTERM instead of SIGKILL.
  ASSERT_TRUE(stubborn.waitfor("ignoring"));
  status = stubborn.stop(0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  pid_t pid;
  {
    kt::Child left([] { return pause(); });
    pid = left.pid();
  }
  // A zombie keeps its /proc entry, so a missing entry shows both that the child ended and that it
  // was reaped.
  EXPECT_FALSE(kt::exists("/proc/" + std::to_string(pid))) << "still there, or never reaped";
}

TEST(Child, ADeadPidNamesNoProcess) {
  pid_t pid = kt::deadpid();
  EXPECT_GT(pid, 0);
  // Signal 0 delivers nothing and only checks whether the process can be signalled.
  EXPECT_NE(kill(pid, 0), 0);
}

} // namespace
