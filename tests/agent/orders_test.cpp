// Orders of the engine carried out by the agent: the RADIUS
// Disconnect-Request against FreeRADIUS's coa listeners, the refusals of -k
// and -s, realms, and orders that cannot be carried out.
#include <gtest/gtest.h>

#include "billing/gesdbd.h"
#include "tests/agent/agenttest.h"

namespace {

// Used both for the terminals and for the client of the RADIUS server; with two different keys the
// answers would not verify.
const std::string key = "coa-s3cret";

// Fixture with one terminal for each outcome of a Disconnect-Request. The server listens on the
// first address to accept and on the second to refuse; the third has a terminal but no listener,
// so requests to it go unanswered.
class Orders : public at::AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    foreground = 1;
    acks = at::loopaddr(1);
    naks = at::loopaddr(2);
    silent = at::loopaddr(3);
    for (const std::string &t : {acks, naks, silent}) addterm(t, "Nortel_Shasta", 1, 300, key);
    addterm("realm-" + name, "Realm");
    addterm("unresolved.invalid", "Nortel_Shasta", 1, 300, key);
    radiusd = std::make_unique<at::Radiusd>(dir.path(), base(),
                                            "coa " + acks + " 1700 ack\ncoa " + naks + " 1700 nak\nclient 127.0.0.1 " +
                                                acks + " " + key + "\n");
    ASSERT_TRUE(radiusd->started());
  }
  void TearDown() override {
    // The server works in the temporary folder, so it is stopped before the base class tears down.
    radiusd.reset();
    AgentTest::TearDown();
  }
  // Opens the terminal and gives it one session on line.
  void online(const std::string &termname, const std::string &id = "sess-1", const std::string &user = "joe") {
    ASSERT_NE(open(termname), nullptr);
    kt::makedirs(termdir());
    kt::writefile(termdir() + "/" + id, "header\n\tAcct-Status-Type = Start\n\tUser-Name = \"" + user +
                                            "\"\n\tAcct-Session-Id = \"" + id + "\"\n\tFramed-IP-Address = 10.9.8.7\n");
    ready(id);
    pass();
    ASSERT_EQ(taken(), id + ":1");
  }
  // Gives -1 when the session is gone, to tell that apart from a state.
  int etat(const std::string &id) {
    sessrec *s = findsession(tc->sessions, id.c_str(), tc->termnum);
    return s != nullptr ? s->etat : -1;
  }
  std::unique_ptr<at::Radiusd> radiusd;
  std::string acks, naks, silent;
};

TEST_P(Orders, DisconnectRequestAnswersAreJournaledAsTheyCame) {
  struct Case {
    std::string *term;
    const char *condition;
  } cases[] = {{&acks, "Done via a radius packet"},
               {&naks, "Radius disconnect refused by the terminal server"},
               {&silent, "Radius disconnect, no answer from the terminal server"}};
  for (const Case &c : cases) {
    online(*c.term);
    tc->chans->interval = 100; // the silent peer's retries, shortened
    tc->chans->maxtries = 2;
    tc->missing = 0;
    EXPECT_EQ(disconnect("1 joe sess-1", "joe", "sess-1"), c.condition) << *c.term;
    EXPECT_NE(journal().find("Disconnect request for user: <sess-1/joe>"), std::string::npos);
    EXPECT_NE(etat("sess-1"), c_fini); // still on line: the Stop comes through the accounting file
    tc = closeconnexion(tc);
  }
}

// A terminal server that never answers does not hold the agent: the order
// returns at once, a repeated order joins the request under way (one on the
// wire), a session written meanwhile is reported at the next pass, and a
// stop reports the request still unanswered.
TEST_P(Orders, AnUnansweredDisconnectHoldsNothingBack) {
  online(silent);
  const std::string head = "Disconnect report uniqid=<joe,sess-1>";
  doaction(tc, "1 joe sess-1");
  doaction(tc, "1 joe sess-1");
  EXPECT_EQ(journal().find(head), std::string::npos);
  EXPECT_EQ(radqueuelen(tc->chans, 0), 1);
  kt::writefile(termdir() + "/sess-2", "header\n\tAcct-Status-Type = Start\n\tUser-Name = \"ann\"\n"
                                       "\tAcct-Session-Id = \"sess-2\"\n");
  ready("sess-2");
  pass();
  EXPECT_NE(taken().find("sess-2:1"), std::string::npos);
  EXPECT_EQ(journal().find(head), std::string::npos); // still under way
  tc = closeconnexion(tc);
  std::string j = journal();
  EXPECT_NE(j.find(head + " condition (Radius disconnect still unanswered when the agent stopped)"), std::string::npos)
      << j;
  EXPECT_EQ(j.find(head), j.rfind(head)); // one report for the two orders
}

TEST_P(Orders, RefusedSimulatedAndUnreachableDisconnects) {
  online(acks);
  agentnokill = 1;
  tc->nokill = 1;
  doaction(tc, "1 joe sess-1");
  EXPECT_EQ(condition("joe", "sess-1"), "Not allowed to kill");
  EXPECT_EQ(etat("sess-1"), c_ajour);
  agentsimkill = 2; // -s twice: refused, not simulated
  doaction(tc, "1 joe sess-1");
  EXPECT_EQ(etat("sess-1"), c_ajour);
  agentsimkill = 1;
  doaction(tc, "1 joe sess-1");
  EXPECT_EQ(etat("sess-1"), c_fini);
  pass();
  EXPECT_EQ(taken(), "sess-1:0");
  EXPECT_NE(journal().find("Dial       lost id=<sess-1>"), std::string::npos);
  tc = closeconnexion(tc);

  agentnokill = 0;
  online("realm-" + name);
  doaction(tc, "1 joe sess-1");
  EXPECT_EQ(condition("joe", "sess-1"), "No disconnect on Realm connection");
  tc = closeconnexion(tc);

  online("unresolved.invalid");
  kt::LogLines err;
  doaction(tc, "1 joe sess-1");
  EXPECT_NE(err.text().find("terminal name 'unresolved.invalid' does not resolve"), std::string::npos);
  EXPECT_EQ(condition("joe", "sess-1"), "Disconnect not reported by routine (trouble?)");
}

TEST_P(Orders, MaskedNamesMalformedAndUnknownOrders) {
  online(acks, "sess-2", "joe smith");
  EXPECT_EQ(disconnect("1 joe%20smith sess-2", "joe smith", "sess-2"), "Done via a radius packet");
  doaction(tc, "1 joe sess-unknown");
  EXPECT_EQ(condition("joe", "sess-unknown"), "User not found");
  kt::LogLines err;
  doaction(tc, "1 joe");
  doaction(tc, "7 joe sess-2");
  doaction(tc, "2 joe%20smith sess-2");
  std::string text = err.text();
  EXPECT_NE(text.find("modusr:doaction, got <1 joe> msg wrong format"), std::string::npos) << text;
  EXPECT_NE(text.find("modusr:doaction, unexpected action type '7' (BUG!)"), std::string::npos);
  EXPECT_NE(text.find("modusr:doreconnexion,unexpected terminal groupe '3' (BUG!)"), std::string::npos);
  EXPECT_NE(text.find("modusr:doreconnexion, Unable to reconnect user 'joe smith' on terminal"), std::string::npos);
}

// The engine's masked words come back exactly: a session id with '%' or
// '&' and '+', a user name with '%' and a blank.
TEST_P(Orders, MaskedWordsFindTheSessionAsWritten) {
  online(acks, "pct%41&b+c", "100% me");
  std::string order = "1 " + maskedword("100% me") + " " + maskedword("pct%41&b+c");
  EXPECT_EQ(order, "1 100%25%20me pct%2541%=b%-c");
  EXPECT_EQ(disconnect(order, "100% me", "pct%41&b+c"), "Done via a radius packet");
}

TEST_P(Orders, FeedbackAppliesAStateByPort) {
  online(acks);
  // No session id is set: feedback finds the session by terminal and port.
  sessrec *record = newsess();
  record->termnum = tc->termnum;
  record->uname = dupstr("joe");
  record->etat = c_termine;
  kt::LogLines err;
  // The name "joe" matches a live session, yet nothing is found, so the port decides.
  record->port = 99;
  feedback(tc, record); // no session on that port
  record->port = tc->sessions[0]->port;
  // A state that feedback does not expect is only logged, and the session stays on line.
  record->etat = 4;
  feedback(tc, record);
  EXPECT_EQ(etat("sess-1"), c_ajour);
  record->etat = c_termine;
  // c_termine removes the session. It was the last one, so the list becomes null.
  feedback(tc, record);
  EXPECT_EQ(tc->sessions, nullptr);
  std::string text = err.text();
  EXPECT_NE(text.find("modusr,feedback: non existing user 'joe'"), std::string::npos) << text;
  EXPECT_NE(text.find("modusr,ackdial: unexpected stat type (ctype='4')"), std::string::npos);
  // feedback leaves the record with its caller, which is why one record serves three calls and is
  // freed here.
  freesess(record);
}

INSTANTIATE_TEST_SUITE_P(Servers, Orders, KT_SERVERS, kt::servername);

} // namespace
