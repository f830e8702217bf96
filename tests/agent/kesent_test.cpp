// The kesent program: its refusals, its start-up and end, and its channel
// with a stand-in engine.
#include <gtest/gtest.h>

#include <csignal>
#include <climits>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/bascnf.h"
#include "tests/agent/agenttest.h"
#include "tests/agent/standin.h"

namespace {

class Kesent : public at::AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    writeconf();
  }
  std::vector<std::string> argv(const std::vector<std::string> &more) {
    std::vector<std::string> args = {kt::binpath("agent/kesent"), "-b", dir.path(), "-f", "-d", "2"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  static int status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }
};

TEST_P(Kesent, UsageAndBadOptions) {
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{}, {"-p", "x"}, {"-x", "x"}, {"-t", "soon", "x"}, {"-d"}}) {
    kt::Run r = kt::runprog(argv(args));
    EXPECT_EQ(status(r.status), 255);
    EXPECT_NE(r.err.find("kesent Version "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\t\ttermname     : terminal server name to monitor\n"), std::string::npos);
  }
}

TEST_P(Kesent, TerminalsItDoesNotMonitorEndAtOnceWithoutJournal) {
  addterm(name, "Nortel_Shasta", 0);
  addterm("voip-" + name, "Nortel_Shasta", 4);
  for (const std::string &term : {name, "voip-" + name, "absent-" + name}) {
    kt::Run r = kt::runprog(argv({term}));
    EXPECT_EQ(status(r.status), 0) << r.err;
    EXPECT_NE(r.err.find("Unable to find terminal '" + term + "' definitions"), std::string::npos) << r.err;
  }
  EXPECT_EQ(agentjournal(), "");
  EXPECT_FALSE(kt::exists(lockfile));
}

TEST_P(Kesent, NamesThatWouldLeaveTheirFoldersAreRefused) {
  for (const std::string &term : {std::string("../x"), std::string(".hidden"), std::string(120, 'n')}) {
    kt::Run r = kt::runprog(argv({term}));
    EXPECT_EQ(status(r.status), 255) << term;
    EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
  }
}

TEST_P(Kesent, OpensSendsAwakeTakesOrdersAndClosesOnSigterm) {
  addterm(name, "Nortel_Shasta", 2, 3);
  at::StandinEngine engine(conn);
  engine.orderfirst = "1 early sess-early"; // kept for the first pass, not taken as the status
  rt::Child agent(argv({name}), dir / "agent.out");
  ASSERT_TRUE(engine.until([&] { return !engine.opened.empty(); }, 15000)) << kt::readfile(dir / "agent.out");
  EXPECT_EQ(engine.agent, agent.pid());
  EXPECT_EQ(engine.opened[0], "1 " + std::to_string(agent.pid()) + " 1 " + name + " opening channel");
  // missing 3: an awake message every other second.
  ASSERT_TRUE(engine.until([&] { return engine.awakes.size() >= 2; }, 10000)) << kt::readfile(dir / "agent.out");
  EXPECT_EQ(engine.awakes[0], "5 " + std::to_string(agent.pid()) + " 1 " + name + " awake");
  char target[PATH_MAX] = "";
  ASSERT_GT(readlink(marker().c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), lockfile);
  EXPECT_TRUE(kt::exists(lockfile));
  engine.order(agent.pid(), "1 nobody sess-none");
  ASSERT_TRUE(engine.until(
      [&] { return agentjournal().find("uniqid=<nobody,sess-none> condition (User not found)") != std::string::npos; },
      10000));
  EXPECT_NE(agentjournal().find("Kesent Starting"), std::string::npos);
  EXPECT_NE(agentjournal().find("uniqid=<early,sess-early> condition (User not found)"), std::string::npos);
  db->run("INSERT INTO detected (lastupd,termnum,port,etat,mesure,uniqid) VALUES (NOW(),1,1,1,0,'left')");
  kill(agent.pid(), SIGTERM);
  ASSERT_TRUE(engine.until([&] { return !engine.closed.empty(); }, 10000)) << kt::readfile(dir / "agent.out");
  EXPECT_EQ(engine.closed[0], "1 " + std::to_string(agent.pid()) + " 1 " + name + " closing channel");
  ASSERT_TRUE(rt::waitfor([&] { return agentjournal().find("Kesent normal shutdown") != std::string::npos; }, 10000));
  EXPECT_EQ(count("detected"), 0);
  ASSERT_TRUE(rt::waitfor([&] { return !kt::exists(lockfile); }, 5000));
  struct stat st;
  EXPECT_NE(lstat(marker().c_str(), &st), 0);
}

TEST_P(Kesent, ARefusedOpeningEndsTheAgent) {
  addterm(name, "Nortel_Shasta");
  at::StandinEngine engine(conn, false);
  rt::Child agent(argv({name}), dir / "agent.out");
  ASSERT_TRUE(engine.until([&] { return !engine.opened.empty(); }, 15000)) << kt::readfile(dir / "agent.out");
  ASSERT_TRUE(rt::waitfor([&] { return agentjournal().find("Kesent normal shutdown") != std::string::npos; }, 10000));
  EXPECT_NE(agentjournal().find("Unable to make contact with roviri as <" + name + ">"), std::string::npos);
  EXPECT_TRUE(engine.closed.empty());
  ASSERT_TRUE(rt::waitfor([&] { return !kt::exists(lockfile); }, 5000));
}

TEST_P(Kesent, TheAgentStopsWhenItsParentHasGone) {
  addterm(name, "Nortel_Shasta");
  at::StandinEngine engine(conn);
  std::vector<std::string> args = argv({name});
  fflush(nullptr);
  pid_t parent = fork();
  if (parent == 0) {
    if (fork() == 0) {
      if (kt::tofile(1, dir / "agent.out")) dup2(1, 2);
      kt::execprog(args);
    }
    pause();
    _exit(0);
  }
  ASSERT_TRUE(engine.until([&] { return !engine.opened.empty(); }, 15000)) << kt::readfile(dir / "agent.out");
  kill(parent, SIGKILL);
  waitpid(parent, nullptr, 0);
  pid_t orphan = engine.agent;
  bool closed = engine.until([&] { return !engine.closed.empty(); }, 10000);
  bool ended =
      closed && rt::waitfor([&] { return agentjournal().find("Kesent normal shutdown") != std::string::npos; }, 10000);
  if (!ended) kill(orphan, SIGKILL); // nobody else would stop it
  EXPECT_TRUE(closed) << kt::readfile(dir / "agent.out");
  EXPECT_TRUE(ended);
}

INSTANTIATE_TEST_SUITE_P(Servers, Kesent, KT_SERVERS, kt::servername);

// The lock comes before the data base: one server is enough.
TEST(KesentLock, ALockHeldByALiveProcessStopsIt) {
  kt::TempDir prefix;
  std::string name = "locked" + std::to_string(getpid());
  std::string lockfile = "/var/lock/kestrol2/LCK.kesent-" + name + "-1610";
  kt::makedirs("/var/lock/kestrol2");
  kt::writefile(lockfile, std::to_string(getpid()) + "\n");
  kt::Run r = kt::runprog({kt::binpath("agent/kesent"), "-b", prefix.path(), "-f", name});
  unlink(lockfile.c_str());
  EXPECT_EQ(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, 255);
  EXPECT_NE(r.err.find("Unable to lock, process terminated"), std::string::npos) << r.err;
  EXPECT_FALSE(kt::exists(prefix / "var/lib/kestrol2/data"));
}

} // namespace
