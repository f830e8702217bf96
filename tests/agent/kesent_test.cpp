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
#include "tests/nas/nastest.h"
#include "tests/nas/telpeer.h"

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
  // The agent started by a parent that is killed once the agent's opening
  // is answered: the agent's pid, 0 when it never opened.
  pid_t orphaned(at::StandinEngine &engine) {
    std::vector<std::string> args = argv({name});
    kt::Child parent([&] {
      rt::Child agent(args, dir / "agent.out");
      return pause();
    });
    bool opened = engine.until([&] { return !engine.opened.empty(); }, 15000);
    EXPECT_TRUE(opened) << kt::readfile(dir / "agent.out");
    parent.signal(SIGKILL);
    parent.finish();
    return opened ? engine.agent : 0;
  }
};

TEST_P(Kesent, UsageAndBadOptions) {
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{}, {"-p", "x"}, {"-x", "x"}, {"-t", "soon", "x"}, {"-d"}}) {
    kt::Run r = kt::runprog(argv(args));
    EXPECT_EQ(status(r.status), 255);
    EXPECT_NE(r.err.find("kesent Version "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\t\ttermname     : terminal server name to monitor\n"), std::string::npos);
    EXPECT_NE(r.err.find("\t\t-b basename  : prefix of the base directory <basename>/var/lib/kestrol2\n"),
              std::string::npos);
  }
}

TEST_P(Kesent, TerminalsItDoesNotMonitorEndAtOnceWithoutJournal) {
  // Three ways to be left alone: monitoring 0, monitoring 4, and a name with no row at all. The
  // program answers them alike and ends with status 0, as this is no error.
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

// A RADIUS terminal's agent without its dictionary: one line naming the
// file and the setting, the reason in its journal, an orderly end (no crash).
TEST_P(Kesent, AMissingDictionaryIsOneLineNotACrash) {
  addterm(name, "Nortel_Shasta");
  std::string path = dir / "etc/kesrad/dictionary";
  ASSERT_EQ(unlink(path.c_str()), 0);
  kt::Run r = kt::runprog(argv({name}));
  EXPECT_EQ(status(r.status), 0) << r.status << "\n" << r.err;
  EXPECT_NE(r.err.find("no RADIUS dictionary '" + path + "' (RADDIR in '" + base() + "/conf/kestrol.conf')"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Crashed"), std::string::npos) << r.err;
  EXPECT_NE(agentjournal().find("Unable to open connexion to <" + name + ">"), std::string::npos) << agentjournal();
  EXPECT_NE(agentjournal().find("Kesent normal shutdown"), std::string::npos) << agentjournal();
  EXPECT_FALSE(kt::exists(lockfile));
}

TEST_P(Kesent, NamesThatWouldLeaveTheirFoldersAreRefused) {
  // A path that climbs out of its folder, a name starting with a dot, and one of 120 characters.
  // These end with 255, unlike a well-formed name that is merely unknown.
  for (const std::string &term : {std::string("../x"), std::string(".hidden"), std::string(120, 'n')}) {
    kt::Run r = kt::runprog(argv({term}));
    EXPECT_EQ(status(r.status), 255) << term;
    EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
  }
}

TEST_P(Kesent, OpensSendsAwakeTakesOrdersAndClosesOnSigterm) {
  addterm(name, "Nortel_Shasta", 2, 3);
  at::StandinEngine engine(conn);
  // Set before the agent starts, so that the order is in the channel ahead of the answer to the
  // opening. The journal check further down shows that it was carried out and not lost.
  engine.orderfirst = "1 early sess-early"; // kept for the first pass, not taken as the status
  rt::Child agent(argv({name}), dir / "agent.out");
  // The engine is served while until() waits, so the agent gets its answers. The agent's own
  // output is shown if the wait fails.
  ASSERT_TRUE(engine.until([&] { return !engine.opened.empty(); }, 15000)) << kt::readfile(dir / "agent.out");
  EXPECT_EQ(engine.agent, agent.pid());
  EXPECT_EQ(engine.opened[0], "1 " + std::to_string(agent.pid()) + " 1 " + name + " opening channel");
  // missing 3: an awake message every other second.
  ASSERT_TRUE(engine.until([&] { return engine.awakes.size() >= 2; }, 10000)) << kt::readfile(dir / "agent.out");
  EXPECT_EQ(engine.awakes[0], "5 " + std::to_string(agent.pid()) + " 1 " + name + " awake");
  // readlink does not end the text with a null; the zeroed buffer and the size less one make sure
  // that one is there.
  char target[PATH_MAX] = "";
  ASSERT_GT(readlink(marker().c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), lockfile);
  EXPECT_TRUE(kt::exists(lockfile));
  engine.order(agent.pid(), "1 nobody sess-none");
  // The order is handled in another process, so its line in the journal has to be waited for.
  ASSERT_TRUE(engine.until(
      [&] { return agentjournal().find("uniqid=<nobody,sess-none> condition (User not found)") != std::string::npos; },
      10000));
  EXPECT_NE(agentjournal().find("Kesent Starting"), std::string::npos);
  EXPECT_NE(agentjournal().find("uniqid=<early,sess-early> condition (User not found)"), std::string::npos);
  // A row left for this terminal, which must be gone once the agent has shut down.
  db->run("INSERT INTO detected (lastupd,termnum,port,etat,mesure,uniqid) VALUES (NOW(),1,1,1,0,'left')");
  kill(agent.pid(), SIGTERM);
  ASSERT_TRUE(engine.until([&] { return !engine.closed.empty(); }, 10000)) << kt::readfile(dir / "agent.out");
  EXPECT_EQ(engine.closed[0], "1 " + std::to_string(agent.pid()) + " 1 " + name + " closing channel");
  // The end comes in steps: the closing message, the journal line, then the removal of the lock.
  // Each is waited for, since seeing one does not mean that the next has happened.
  ASSERT_TRUE(rt::waitfor([&] { return agentjournal().find("Kesent normal shutdown") != std::string::npos; }, 10000));
  EXPECT_EQ(count("detected"), 0);
  ASSERT_TRUE(rt::waitfor([&] { return !kt::exists(lockfile); }, 5000));
  struct stat st;
  // lstat looks at the link itself. With stat, a link left behind would pass as absent once the
  // lock it points to is gone.
  EXPECT_NE(lstat(marker().c_str(), &st), 0);
}

// The data base gone between the terminal's read and the connection: the
// agent's cycle reports it to the program (which ends with 255 after its
// lock, marker and journal), never ends the process from inside.
TEST_P(Kesent, ADataBaseThatCannotBeOpenedIsReportedToTheProgram) {
  addterm(name, "Nortel_Shasta");
  termrec *term = findmyterm(name.c_str());
  ASSERT_NE(term, nullptr);
  const std::string sqlname = getkesenv("SQLNAME");
  setkesenv("SQLNAME", "kestrol_nosuchbase");
  int nobase = 0;
  EXPECT_EQ(openconnexion(term, &nobase), nullptr);
  EXPECT_EQ(nobase, 1);
  EXPECT_EQ(kesentcycle(term), 255);
  EXPECT_NE(journal().find("Unable to open connexion to <" + name + "> (the reason in the log)"), std::string::npos)
      << journal();
  setkesenv("SQLNAME", sqlname.c_str());
  tc = openconnexion(term, &nobase);
  EXPECT_NE(tc, nullptr);
  EXPECT_EQ(nobase, 0);
  freetrm(term);
}

TEST_P(Kesent, ARefusedOpeningEndsTheAgent) {
  addterm(name, "Nortel_Shasta");
  // The false makes this engine refuse the opening.
  at::StandinEngine engine(conn, false);
  rt::Child agent(argv({name}), dir / "agent.out");
  ASSERT_TRUE(engine.until([&] { return !engine.opened.empty(); }, 15000)) << kt::readfile(dir / "agent.out");
  ASSERT_TRUE(rt::waitfor([&] { return agentjournal().find("Kesent normal shutdown") != std::string::npos; }, 10000));
  EXPECT_NE(agentjournal().find("Unable to make contact with roviri as <" + name + ">"), std::string::npos);
  // The channel was never open, so no closing message is due.
  EXPECT_TRUE(engine.closed.empty());
  ASSERT_TRUE(rt::waitfor([&] { return !kt::exists(lockfile); }, 5000));
}

TEST_P(Kesent, TheAgentStopsWhenItsParentHasGone) {
  addterm(name, "Nortel_Shasta");
  at::StandinEngine engine(conn);
  pid_t orphan = orphaned(engine);
  ASSERT_GT(orphan, 0);
  bool closed = engine.until([&] { return !engine.closed.empty(); }, 10000);
  bool ended =
      closed && rt::waitfor([&] { return agentjournal().find("Kesent normal shutdown") != std::string::npos; }, 10000);
  if (!ended) kill(orphan, SIGKILL); // nobody else would stop it
  EXPECT_TRUE(closed) << kt::readfile(dir / "agent.out");
  EXPECT_TRUE(ended);
}

// An engine killed before it answers the closing (its agent's parent gone):
// the agent ends without waiting out the reply that will never come.
TEST_P(Kesent, AnOrphanedAgentEndsWithoutWaitingForTheDeadEngine) {
  addterm(name, "Nortel_Shasta");
  at::StandinEngine engine(conn);
  pid_t orphan = orphaned(engine); // nobody answers from now on
  ASSERT_GT(orphan, 0);
  // The wait for a reply lasts 90 s: the bound here is well within it.
  bool ended = rt::waitfor([&] { return agentjournal().find("Kesent normal shutdown") != std::string::npos; }, 30000);
  if (!ended) kill(orphan, SIGKILL);
  EXPECT_TRUE(ended) << kt::readfile(dir / "agent.out");
  EXPECT_NE(kt::readfile(dir / "agent.out").find("roviri has gone: no closing status to wait for"), std::string::npos)
      << kt::readfile(dir / "agent.out");
  EXPECT_TRUE(rt::waitfor([&] { return !kt::exists(lockfile); }, 5000));
}

TEST_P(Kesent, FindsItsTerminalNumberedAsTheEngineNumbersIt) {
  addterm("b-" + name, "Nortel_Shasta", 1);
  addterm("a-" + name, "Nortel_Shasta", 0);
  addterm("d-" + name, "Nortel_Shasta", 4);
  db->run("INSERT INTO terminal (termname,termtype,monitoring,mxlines,missing,hunt) VALUES ('c-" + name +
          "','Nortel_Shasta',2,0,60,'nosuchgroup')");
  struct Case {
    std::string termname;
    int termnum; // 0: not found
  } cases[] = {
      {"b-" + name, 2},    // the engine's numbering counts the terminals it does not monitor
      {"c-" + name, 3},    // monitoring 2 is accepted
      {"a-" + name, 0},    // not monitored
      {"d-" + name, 0},    // monitoring 4
      {"B-" + name, 0},    // names compare exactly
      {"Channel_voip", 0}, // the engine's pseudo-terminal is none of the agent's
  };
  for (const Case &c : cases) {
    LogCapture log(LEVEL_DETAIL);
    termrec *term = findmyterm(c.termname.c_str());
    std::string text = log.take();
    EXPECT_EQ(term != nullptr ? term->termnum : 0, c.termnum) << c.termname;
    if (term != nullptr && c.termnum == 3) {
      EXPECT_EQ(term->mxlines, 1);
      EXPECT_EQ(term->huntidx, 1);
      EXPECT_EQ(term->missing, 60);
    }
    // Both sides load with the same routine, its messages included.
    EXPECT_NE(text.find("modtrm, getterm, hunt group missing, for terminal 'c-" + name + "', assigning a default one"),
              std::string::npos)
        << text;
    freetrm(term);
  }
}

TEST_P(Kesent, AwakeMessagesGoOnWhileTheTelnetDialogueStalls) {
  // The terminal server logs the agent in and then answers nothing: the
  // first pass's keep-alive probe waits for a prompt that never comes (60 s).
  kt::PeerScript script = kt::standardscript();
  script.answers = {{"", kt::PEERSILENT}};
  kt::TelnetPeer peer(script);
  name = "127.0.0.1";
  writeconf(true); // a lock of this test's own
  db->run("INSERT INTO terminal (termname,termtype,monitoring,port,mxlines,missing,probecode,hunt) VALUES ('" + name +
          "','Computone',1," + std::to_string(peer.port()) + ",10,3,'" + kt::DIALOGUE + "','Default')");
  at::StandinEngine engine(conn);
  rt::Child agent(argv({name}), dir / "agent.out");
  auto stalled = [](const std::vector<kt::PeerConn> &c) {
    return c.size() == 2 && c[1].lines.size() == 3 && c[1].lines[2].second.empty() && !c[1].ended;
  };
  ASSERT_TRUE(engine.until([&] { return stalled(peer.conns()); }, 20000)) << kt::readfile(dir / "agent.out");
  ASSERT_FALSE(engine.opened.empty());
  // missing 3: an awake message every other second, the wait going on.
  size_t before = engine.awakes.size();
  ASSERT_TRUE(engine.until([&] { return engine.awakes.size() >= before + 2; }, 15000))
      << kt::readfile(dir / "agent.out");
  EXPECT_TRUE(stalled(peer.conns())) << "the dialogue must still be waiting";
  EXPECT_EQ(engine.awakes.back(), "5 " + std::to_string(agent.pid()) + " 1 " + name + " awake");
  kill(agent.pid(), SIGTERM); // ends the wait, the pass and the agent
  ASSERT_TRUE(engine.until([&] { return !engine.closed.empty(); }, 15000)) << kt::readfile(dir / "agent.out");
  ASSERT_TRUE(rt::waitfor([&] { return agentjournal().find("Kesent normal shutdown") != std::string::npos; }, 15000));
  EXPECT_EQ(kt::readfile(dir / "agent.out").find(kt::PASSWORD), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Servers, Kesent, KT_SERVERS, kt::servername);

// The lock comes before the data base: one server is enough.
TEST(KesentLock, ALockHeldByALiveProcessStopsIt) {
  kt::TempDir prefix;
  std::string name = "locked" + std::to_string(getpid());
  std::string lockfile = prefix / ("var/lib/kestrol2/run/lock/LCK.kesent-" + name + "-1610");
  kt::makedirs(prefix / "var/lib/kestrol2/run/lock");
  kt::writefile(lockfile, std::to_string(getpid()) + "\n");
  kt::Run r = kt::runprog({kt::binpath("agent/kesent"), "-b", prefix.path(), "-f", name});
  unlink(lockfile.c_str());
  EXPECT_EQ(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, 255);
  EXPECT_NE(r.err.find("Unable to lock, process terminated"), std::string::npos) << r.err;
  EXPECT_FALSE(kt::exists(prefix / "var/lib/kestrol2/data"));
}

} // namespace
