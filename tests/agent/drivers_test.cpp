// Disconnect orders through the telnet and SNMP drivers, against the scripted
// telnet terminal server and snmpsim of the drivers' tests.
#include <gtest/gtest.h>

#include <atomic>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "nas/gesdrv.h"
#include "nas/gester.h"
#include "tests/agent/agenttest.h"
#include "tests/nas/nastest.h"
#include "tests/nas/snmpsim.h"
#include "tests/nas/telpeer.h"

namespace {

// Fixture for orders that go through a real driver dialogue. The driver waits are shortened for
// speed and reset on both sides of a test, so that no other test inherits them.
class DriverOrders : public at::AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be tested
    // here before going on.
    if (HasFatalFailure()) return;
    running = 1;
    resetnaswaits();
    naswait.discpause_ms = 100;
    naswait.forkpause_ms = 20;
  }
  void TearDown() override {
    resetnaswaits();
    AgentTest::TearDown();
  }
  void terminal(const std::string &termname, const std::string &type, int port, const std::string &probecode,
                const std::string &community) {
    db->run(
        "INSERT INTO terminal (termname,termtype,monitoring,port,mxlines,missing,probecode,snmpcode,hunt) VALUES ('" +
        termname + "','" + type + "',1," + std::to_string(port) + ",10,300,'" + probecode + "','" + community +
        "','Default')");
  }
  // Opens the terminal with one session on line.
  void online(const std::string &termname, const std::string &id, int port) {
    // A second call in the same test reuses the open terminal and only adds a session, as the SNMP
    // test does.
    if (tc == nullptr) {
      ASSERT_NE(open(termname), nullptr);
    }
    kt::makedirs(termdir());
    kt::writefile(termdir() + "/" + id, "header\n\tAcct-Status-Type = Start\n\tUser-Name = \"joe\"\n"
                                        "\tAcct-Session-Id = \"" +
                                            id + "\"\n\tNAS-Port = " + std::to_string(port) + "\n");
    ready(id);
    pass();
    // The suffix tells the state: 1 for a session on line, 0 for one that is lost.
    ASSERT_EQ(taken(), id + ":1");
  }
};

TEST_P(DriverOrders, TelnetDisconnectRunsInAChildThroughTheDialogue) {
  kt::TelnetPeer peer(kt::standardscript());
  terminal("127.0.0.1", "Computone", peer.port(), kt::DIALOGUE, "");
  online("127.0.0.1", "sess-t", 17);
  // An order reads as action, user and session id; action 1 is the disconnect.
  doaction(tc, "1 joe sess-t");
  EXPECT_EQ(condition("joe", "sess-t"), "Done via a Telnet connexion");
  sessrec *s = findsession(tc->sessions, "sess-t", tc->termnum);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->etat, c_ajour); // the Stop comes through the accounting file
  // The opening's contact, the pass's keep-alive, then the child's dialogue.
  EXPECT_TRUE(peer.waitfor([](const std::vector<kt::PeerConn> &conns) {
    // Port 17 is the NAS-Port written by online(), so this proves that the session's own port
    // reached the command. Only a connection that has ended counts, since the dialogue must also
    // leave properly.
    for (const kt::PeerConn &c : conns)
      if (c.ended && c.raw().find("kill port 17\nexit\n") != std::string::npos) return true;
    return false;
  }));
  EXPECT_TRUE(rt::waitfor([] { return reapchildren() > 0; }, 5000)); // reaped without waiting
  // The login password travels in the dialogue but must not reach the journal.
  EXPECT_EQ(journal().find(kt::PASSWORD), std::string::npos);
}

// A terminal server that takes the login and never prompts again holds the
// pass's keep-alive probe for the probe's bound, never its reports: they are
// in detected while the probe still waits.
TEST_P(DriverOrders, ASilentTerminalServerHoldsNoReportBack) {
  kt::TelnetPeer peer(kt::standardscript());
  terminal("127.0.0.1", "Computone", peer.port(), kt::DIALOGUE, "");
  online("127.0.0.1", "sess-a", 17);
  kt::TelnetPeer silent(kt::neverprompt());
  naslink *link = static_cast<naslink *>(tc->handle);
  link->port = silent.port();
  link->lastkeep = 0; // the probe is due
  naswait.probe = 4;
  kt::writefile(termdir() + "/sess-b", "header\n\tAcct-Status-Type = Start\n\tUser-Name = \"ann\"\n"
                                       "\tAcct-Session-Id = \"sess-b\"\n\tNAS-Port = 18\n");
  ready("sess-b");
  std::atomic<bool> returned{false};
  std::thread passing([&] {
    pass();
    returned = true;
  });
  bool seen = rt::waitfor(
      [&] {
        for (const at::Report &r : reports(false))
          if (r.uniqid == "sess-b") return true;
        return false;
      },
      20000);
  bool seenfirst = seen && !returned;
  passing.join();
  EXPECT_TRUE(seenfirst) << (seen ? "reported only after the probe" : "never reported");
  EXPECT_GE(link->probefailures, 1);
}

TEST_P(DriverOrders, SnmpDisconnectEndsTheSession) {
  kt::SnmpSim sim;
  ASSERT_TRUE(sim.ready()) << sim.log();
  terminal(sim.peer(), "Patton", 0, "", "patton");
  online(sim.peer(), "0001A", 26);
  doaction(tc, "1 joe 0001A");
  EXPECT_EQ(condition("joe", "0001A"), "Done via an SNMP connexion");
  // Unlike the telnet case, no Stop record is awaited: the next pass already reports the session
  // as lost.
  pass();
  EXPECT_EQ(taken(), "0001A:0");
  // A session the model cannot find: the driver reports failure.
  unlink((termdir() + "/0001A").c_str());
  online(sim.peer(), "xyzzy", 27);
  doaction(tc, "1 joe xyzzy");
  // The order names a session the agent knows, so it gets past the lookup and fails only in the
  // driver. That is why the condition differs from "User not found".
  EXPECT_EQ(condition("joe", "xyzzy"), "Disconnect not reported by routine (trouble?)");
}

INSTANTIATE_TEST_SUITE_P(Servers, DriverOrders, KT_SERVERS, kt::servername);

// The agent's start-up check: with its own rows (demo, radius) registered,
// every kind of the kind table can be driven.
TEST(AgentDrivers, EveryKindHasACompleteRowAtStart) {
  kt::LogLines log;
  EXPECT_EQ(checkagentdrivers(), 0);
  EXPECT_EQ(log.text().find("checknasdrivers"), std::string::npos) << log.text();
  for (const nasinf *kind = nasinftab; kind->name != nullptr; kind++)
    EXPECT_EQ(nasdrivergap(findnasdriver(kind->specy), kind->groupe), nullptr) << kind->name;
}

// A kind whose row lacks its procedure opens no connection: it is told
// before anything is reached, never at the first order.
TEST(AgentDrivers, AKindWithAnIncompleteRowOpensNoConnection) {
  kt::TermPtr term = kt::mkterm("Computone", 1, kt::DIALOGUE);
  nasdriver broken = *findnasdriver(nasspecy(term->termtype));
  broken.telkill = nullptr;
  setnasdrivers(&broken, 1);
  kt::LogLines log;
  termconn *tc = openconnexion(term.get());
  std::string text = log.text();
  clearnasdrivers();
  EXPECT_EQ(tc, nullptr);
  closeconnexion(tc);
  EXPECT_NE(text.find("modusr:openconnexion, terminal kind 'Computone' has no telnet disconnect command: terminal '" +
                      std::string(term->termname) + "' cannot be driven"),
            std::string::npos)
      << text;
}

} // namespace
