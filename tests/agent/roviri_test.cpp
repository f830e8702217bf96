// The agent with the real engine: roviri starts it from bin/ of the base
// directory, takes its opening and awake messages and stops it with itself;
// a terminal the engine does not know has its opening refused.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <sstream>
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
    // At the SQL level each pass says how many messages it took.
    roviri = std::make_unique<rt::Child>(std::vector<std::string>{ROVIRI_BIN, "-b", dir.path(), "-f", "-r", "-d", "10"},
                                         dir / "roviri.out");
    unsetenv("KESTROL_TEST_LOADAVG");
  }
  std::string rovirijournal() {
    return kt::readfile(base() + "/data/roviri2-" + sqlport() + "-" + std::to_string(localdate(apptime())) + ".jrl");
  }
  bool journaled(const std::function<std::string()> &text, const std::string &what, int ms) {
    return rt::waitfor([&] { return text().find(what) != std::string::npos; }, ms);
  }
  // The engine's passes in roviri.out from offset on: the second of its clock
  // at each (seconds of the day, going on past midnight) and whether it took
  // messages.
  struct pass {
    long second;
    bool took;
  };
  std::vector<pass> passes(size_t offset) {
    std::vector<pass> found;
    std::istringstream lines(kt::readfile(dir / "roviri.out").substr(offset));
    for (std::string l; std::getline(lines, l);) {
      size_t at = l.find(" messages treated");
      int h = 0, m = 0, sec = 0;
      if (at == std::string::npos || sscanf(l.c_str(), "%d:%d:%d", &h, &m, &sec) != 3) continue;
      long second = h * 3600L + m * 60 + sec;
      if (!found.empty() && second < found.front().second) second += 86400;
      found.push_back({second, l.find("'0' messages treated") == std::string::npos});
    }
    return found;
  }
  std::unique_ptr<rt::Child> roviri;
};

TEST_P(WithRoviri, TheEngineStartsKeepsAndStopsItsAgent) {
  const long missing = 6; // awake every third second, lost after 6 s without
  addterm(name, "Nortel_Shasta", 1, int(missing));
  startroviri();
  ASSERT_TRUE(journaled([&] { return rovirijournal(); }, "Terminal up, " + name, 30000))
      << kt::readfile(dir / "roviri.out");
  const size_t up = kt::readfile(dir / "roviri.out").size(); // the passes after the opening
  EXPECT_NE(agentjournal().find("Kesent Starting"), std::string::npos);
  EXPECT_NE(kt::readfile(dir / "roviri.out").find("Starting kesent '" + name + "' in '3' seconds"), std::string::npos);
  char target[PATH_MAX] = "";
  ASSERT_GT(readlink(marker().c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), lockfile);
  // Its awake messages (the agent's only messages now) keep it on line: a
  // whole missing of the engine's clock passes, each pass that took messages
  // within missing of the one before.
  ASSERT_TRUE(rt::waitfor(
      [&] {
        std::vector<pass> seen = passes(up);
        return !seen.empty() && seen.back().second > seen.front().second + missing;
      },
      30000))
      << kt::readfile(dir / "roviri.out").substr(up, 4000);
  std::vector<pass> seen = passes(up);
  long last = seen.front().second, awakes = 0;
  for (const pass &p : seen) {
    if (!p.took) continue;
    EXPECT_LE(p.second - last, missing) << "no awake message taken for too long";
    last = p.second;
    awakes++;
  }
  EXPECT_GE(awakes, 2);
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
