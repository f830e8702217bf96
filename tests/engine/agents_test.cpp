// Agent starts: the command line, the start rule under load and overrun,
// and the order of the starts.
#include <sys/stat.h>
#include <unistd.h>

#include "base/subsys.h"
#include "tests/engine/enginetest.h"

namespace {

using kt::EngineTest;

class Agents : public EngineTest {
 protected:
  void TearDown() override {
    // The fixture's SetUp resets nokill and simkill but not memleak, so a value left here would
    // put "-l" on the command lines of later tests.
    memleak = 0;
    EngineTest::TearDown();
  }
  // The arguments a stand-in was started with, once it wrote them.
  std::string argsof(const std::string &name) {
    for (int i = 0; i < 500 && standin(name, "args").find("nice=") == std::string::npos; i++) usleep(20000);
    return standin(name, "args");
  }
  std::vector<std::string> started() {
    std::vector<std::string> names;
    // The lambda captures nothing, so that it can pass as a plain function pointer; the vector
    // travels through the data pointer instead.
    foreachagent(
        [](const char *name, pid_t, void *data) {
          static_cast<std::vector<std::string> *>(data)->push_back(name);
          return 0;
        },
        &names);
    return names;
  }
};

TEST_P(Agents, CommandLineFollowsTheOptionsAndTheTerminal) {
  setenv("KT_STANDIN_MODE", "never", 1);
  struct Case {
    const char *name;
    int monitoring, nokill, simkill, leak;
    std::string flags; // between the program and -b
  };
  const Case cases[] = {
      {"plain", 1, 0, 0, 0, ""},
      {"simul", 3, 0, 0, 0, "-s\n-k\n"},
      {"nokill", 1, 1, 0, 0, "-s\n-k\n"},
      {"both", 1, 1, 1, 0, "-s\n-k\n-s\n"},
      {"simulboth", 3, 1, 1, 0, "-s\n-k\n-s\n"},
      {"nokilltwice", 1, 2, 0, 0, ""},
      {"simkilltwice", 1, 0, 2, 0, ""},
      {"leak", 1, 0, 0, 1, "-l\n"},
  };
  debug = 5; // never handed to the agents
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    enginenokill = c.nokill;
    enginesimkill = c.simkill;
    memleak = c.leak;
    ASSERT_GT(startagent(c.name, c.monitoring, 3), 0);
    std::string want = base() + "/bin/kesent\n" + c.flags + "-b\n" + dir.path() + "\n-t3\n" + c.name + "\nnice=19\n";
    EXPECT_EQ(argsof(c.name), want);
  }
}

TEST_P(Agents, OneStartPerCallInNameOrderAndNoneUnderLoadOrOverrun) {
  setenv("KT_STANDIN_MODE", "never", 1);
  // The rows go in out of order, so a start order of a, b, c, d must come from the names. The
  // terminals with monitoring 2 and 0 must not turn up in any step.
  for (const char *name : {"d", "b", "c", "a"}) terminal(name, 1);
  terminal("byhand", 2);
  terminal("off", 0);
  load();
  struct Step {
    const char *load;
    int overrun;
    std::vector<std::string> started; // afterwards
    int high;
  };
  // A load of 5.00 sets loadhigh and 4.00 does not clear it, but 3.00 does and lets "c" start. The
  // overrun step starts nothing either, yet leaves loadhigh at 0.
  const Step steps[] = {
      {"0.50", 0, {"a"}, 0},
      {"0.50", 0, {"a", "b"}, 0},
      {"5.00", 0, {"a", "b"}, 1},
      {"4.00", 0, {"a", "b"}, 1},
      {"3.00", 0, {"a", "b", "c"}, 0}, // back to normal, and a start in the same call
      {"4.99", 1, {"a", "b", "c"}, 0}, // overrun
      {"4.99", 0, {"a", "b", "c", "d"}, 0},
      {"0.10", 0, {"a", "b", "c", "d"}, 0}, // each started within the minute
  };
  kt::LogLines log;
  for (const Step &step : steps) {
    SCOPED_TRACE(std::string("load ") + step.load);
    kt::writefile(loadfile, std::string(step.load) + " 1.00 1.00 1/100 4242\n");
    ctx->overrun = step.overrun;
    monitoring(ctx, MONITOR_START);
    EXPECT_EQ(started(), step.started);
    EXPECT_EQ(loadhigh, step.high);
  }
  std::string said = log.text();
  size_t normal = said.find("roviri:monitoring, Load ('3.00') back to normal");
  EXPECT_NE(normal, std::string::npos);
  // The inner search finds the words inside the message at normal; the outer one looks beyond them
  // for a second message.
  EXPECT_EQ(said.find("back to normal", said.find("back to normal", normal) + 1), std::string::npos) << "said once";
  time_t now = apptime();
  for (const char *name : {"a", "b", "c", "d"}) EXPECT_GE(term(name)->laststart, now - 5) << name;
}

TEST_P(Agents, AStartThatNeverOpenedGivesWayToTheNextOne) {
  setenv("KT_STANDIN_MODE", "never", 1);
  terminal("t1", 1);
  load();
  monitoring(ctx, MONITOR_START);
  pid_t first = startedagent("t1");
  ASSERT_GT(first, 0);
  // Moves the recorded start back past the one-minute wait, so the next call may start t1 again
  // without the test sleeping.
  term("t1")->laststart -= 61;
  monitoring(ctx, MONITOR_START);
  pid_t second = startedagent("t1");
  EXPECT_NE(second, first);
  int status = reaped(first);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The first one's opening, had it come late, would not count any more.
  EXPECT_EQ(agentterminal(first), nullptr);
}

TEST_P(Agents, AFailedExecEndsTheChildWith255) {
  ASSERT_EQ(unlink((base() + "/bin/kesent").c_str()), 0);
  pid_t pid = startagent("t1", 1, 0);
  ASSERT_GT(pid, 0);
  int status = reaped(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255);
  // The reason reaches the engine's journal, which a detached engine's
  // operator reads (its other lines go to syslog only).
  EXPECT_NE(journal().find("Alarm! Unable to execv <" + base() + "/bin/kesent> (No such file or directory)"),
            std::string::npos)
      << journal();
}

// How an agent ended reaches the engine's journal when it is not a clean
// end: a crash or a failing status says so, with the terminal and the pid;
// status 0 says nothing.
TEST_P(Agents, AnAbnormalEndReachesTheJournal) {
  struct {
    const char *script; // the body of bin/kesent
    std::string said;   // after "ended ", or empty: no line
  } cases[] = {{"kill -SEGV $$", "by signal 11 (Segmentation fault)"}, {"exit 3", "with status 3"}, {"exit 0", ""}};
  const std::string path = base() + "/bin/kesent";
  for (const auto &c : cases) {
    unlink(path.c_str());
    kt::writefile(path, std::string("#!/bin/sh\n") + c.script + "\n");
    chmod(path.c_str(), 0755);
    pid_t pid = startagent("t1", 1, 0);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 500 && startedagent("t1") == pid; i++) {
      reapengine();
      usleep(20000);
    }
    ASSERT_EQ(startedagent("t1"), 0) << c.script;
    std::string line = "Child kesent 't1' (pid='" + std::to_string(pid) + "') ended ";
    if (c.said.empty())
      EXPECT_EQ(journal().find(line), std::string::npos) << journal();
    else
      EXPECT_NE(journal().find(line + c.said), std::string::npos) << journal();
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, Agents, ::testing::Values(std::string("postgres")), kt::servername);

} // namespace
