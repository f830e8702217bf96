// The agent with the real engine: roviri starts it from bin/ of the base
// directory, takes its opening and awake messages and stops it with itself;
// a terminal the engine does not know has its opening refused.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/agent/agenttest.h"

namespace {

class WithRoviri : public at::AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    writeconf(true);
    kt::makedirs(base() + "/bin");
    ASSERT_EQ(symlink(kt::binpath("agent/kesent").c_str(), (base() + "/bin/kesent").c_str()), 0);
  }
  void TearDown() override {
    roviri.reset(); // before its data base goes
    AgentTest::TearDown();
  }
  void startroviri() {
    kt::writefile(dir / "loadavg", "0.10 0.10 0.10 1/100 1\n");
    setenv("KESTROL_TEST_LOADAVG", (dir / "loadavg").c_str(), 1);
    roviri = std::make_unique<rt::Child>(std::vector<std::string>{ROVIRI_BIN, "-b", dir.path(), "-f", "-r", "-d", "1"},
                                         dir / "roviri.out");
    unsetenv("KESTROL_TEST_LOADAVG");
  }
  std::string rovirijournal() {
    return kt::readfile(base() + "/data/roviri2-" + sqlport() + "-" + std::to_string(localdate(apptime())) + ".jrl");
  }
  bool journaled(const std::function<std::string()> &text, const std::string &what, int ms) {
    return rt::waitfor([&] { return text().find(what) != std::string::npos; }, ms);
  }
  std::unique_ptr<rt::Child> roviri;
};

TEST_P(WithRoviri, TheEngineStartsKeepsAndStopsItsAgent) {
  addterm(name, "Nortel_Shasta", 1, 6); // awake every other second or so, lost after 6 s without
  startroviri();
  ASSERT_TRUE(journaled([&] { return rovirijournal(); }, "Terminal up, " + name, 30000))
      << kt::readfile(dir / "roviri.out");
  EXPECT_NE(agentjournal().find("Kesent Starting"), std::string::npos);
  EXPECT_NE(kt::readfile(dir / "roviri.out").find("Starting kesent '" + name + "' in '3' seconds"), std::string::npos);
  char target[PATH_MAX] = "";
  ASSERT_GT(readlink(marker().c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), lockfile);
  // Twice the terminal's missing: its awake messages keep it on line.
  sleep(12);
  EXPECT_EQ(kt::readfile(dir / "roviri.out").find("Terminal server '" + name + "' lost"), std::string::npos);
  EXPECT_EQ(rovirijournal().find("Terminal down, " + name), std::string::npos);
  // The engine's stop: it answers the agent's closing and takes the
  // terminal down (the agent ends then; see the stand-in engine's tests for
  // what it does while it can).
  kill(roviri->pid(), SIGTERM);
  EXPECT_TRUE(journaled([&] { return kt::readfile(dir / "roviri.out"); },
                        "sendstatus msg=<1 OK, terminal server <" + name + "> off-line>", 30000));
  EXPECT_TRUE(journaled([&] { return rovirijournal(); }, "Terminal down, " + name, 10000));
  EXPECT_EQ(count("detected"), 0);
  roviri->stop();
}

TEST_P(WithRoviri, ATerminalTheEngineDoesNotKnowIsRefused) {
  startroviri();
  // Added after the engine loaded its terminals, started by hand.
  ASSERT_TRUE(journaled([&] { return kt::readfile(dir / "roviri.out"); }, "processed Usrs=", 30000))
      << kt::readfile(dir / "roviri.out");
  addterm(name, "Nortel_Shasta", 2);
  kt::Run r = kt::runprog({base() + "/bin/kesent", "-b", dir.path(), "-f", name});
  EXPECT_EQ(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, 0) << r.err;
  EXPECT_NE(agentjournal().find("Unable to make contact with roviri as <" + name + ">"), std::string::npos)
      << r.err << kt::readfile(dir / "roviri.out");
  EXPECT_FALSE(kt::exists(lockfile));
}

INSTANTIATE_TEST_SUITE_P(Servers, WithRoviri, KT_SERVERS, kt::servername);

} // namespace
