// The limits a session meets on its way: credit weighted by a time frame,
// a change of time frame and of counter (and what the periods between them
// charge), users per name and per contract, the access denial after repeated
// disconnects, a silent terminal.
#include <gtest/gtest.h>

#include "tests/control/ctlfix.h"

namespace {

using kt::Ctl;
using kt::paris;

class Limits : public Ctl {
 protected:
  std::string coefs() {
    std::string all;
    KSresult *r = KSgettuple(conn, "SELECT * FROM transaclog WHERE trtype<>0 ORDER BY start,trtype");
    for (int i = 0; r != nullptr && i < KSntuples(r); i++)
      all += std::string(all.empty() ? "" : " ") + KSgetvalue(r, i, "coef");
    if (r != nullptr) KSresultclean(conn, r);
    return all;
  }
  std::vector<std::string> mails(const std::string &kind) {
    return acts("ksaction 4 P-mail acctmng English " + kind + " ");
  }
};

TEST_P(Limits, CreditWeightedByItsFrameEndsWithReason13) {
  framed("Peak", "M", 100, {"00:00:00-23:59:00 2"});
  product("Busy", "Peak");
  install();
  subscriber("carl", 300, 20260101, 20261231, "Busy");
  const time_t t0 = paris(10, 10, 0, 0);
  monitor *mon = login(t0, "carl", "c1");
  // Quiet checks at the ticks: 50 s pending at weight 2 use up the 100 s.
  for (time_t t = t0 + 15; t <= t0 + 60 && mon->state == p_dialtime; t += 15) pass(t);
  EXPECT_EQ(mon->state, p_getout);
  EXPECT_EQ(mon->reason, R_CREDITUSED);
  EXPECT_EQ(disconnects("carl", "notime"), 1);
  EXPECT_EQ(disconnects("carl", "nocpts"), 0);
  stop(mon);
  pass(t0 + 75);
  EXPECT_EQ(transacs(), std::vector<std::string>{"7 Peak 74 0"});
}

TEST_P(Limits, FrameChangeCountsTheSliceAndGoesOnAtTheNewWeight) {
  framed("Day", "M", 3600, {"00:00:00-11:59:00 1", "12:00:00-23:59:00 0"});
  product("Halfday", "Day");
  install();
  subscriber("dora", 301, 20260101, 20261231, "Halfday");
  const time_t t0 = paris(10, 11, 59, 30);
  freecpts(createcptinfo(conn, 301, "Halfday")); // stored: loaded with the frames to the end of their minute
  monitor *mon = login(t0, "dora", "d1");
  pass(paris(10, 11, 59, 45));
  pass(paris(10, 12, 0, 0)); // the frame ended at 11:59:59
  EXPECT_EQ(mon->state, p_dialtime);
  ASSERT_NE(mon->curcpt, nullptr);
  ASSERT_NE(mon->curcpt->curframe, nullptr);
  EXPECT_EQ(mon->curcpt->curframe->coef, 0);
  stop(mon);
  pass(paris(10, 12, 10, 0));
  // From the first check (11:59:31) to noon 29 s charged at weight 1, then
  // ten free minutes.
  EXPECT_EQ(transacs(), (std::vector<std::string>{"2 Day 29 3571", "3 Day 600 3571"}));
  EXPECT_EQ(coefs(), "1 0");
  EXPECT_EQ(available(301), 3571);
}

// A session counted at a boundary and at its end loses from its counter
// exactly what its rows record: each row's seconds times its coefficient,
// truncated per count. A boundary second charged to both periods would take
// one second (times the weight) more per period.
TEST_P(Limits, PeriodsOfASessionAddUpToWhatItsCounterLost) {
  framed("Split", "M", 3600, {"00:00:00-11:59:00 1.5", "12:00:00-23:59:00 1"});
  product("Twoweights", "Split");
  install();
  struct {
    const char *what;
    time_t login; // first check a second later
    std::vector<time_t> passes;
    time_t stop;
    long lost; // from the scenario
  } cases[] = {
      // 11:59:31 to noon at 1.5 (29 s: 43.5, truncated 43), then 100 s at 1.
      {"frame change",
       paris(10, 11, 59, 30),
       {paris(10, 11, 59, 45), paris(10, 12, 0, 0), paris(10, 12, 0, 15)},
       paris(10, 12, 1, 40),
       43 + 100},
      // 23:59:41 to midnight at 1 (19 s), then 60 s at 1.5 (90).
      {"day change",
       paris(10, 23, 59, 40),
       {paris(10, 23, 59, 45), paris(11, 0, 0, 0), paris(11, 0, 0, 15)},
       paris(11, 0, 1, 0),
       19 + 90},
  };
  uint64_t numcnt = 320;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "lena" + std::to_string(numcnt);
    subscriber(id, numcnt, 20260101, 20261231, "Twoweights");
    freecpts(createcptinfo(conn, numcnt, "Twoweights"));
    resetcheckpass();
    monitor *mon = login(c.login, id, id);
    for (time_t t : c.passes) pass(t);
    at(c.stop);
    stop(mon);
    pass(c.stop);
    EXPECT_EQ(ctx->nummon, 0u);
    ks::Rows rows(conn, "SELECT * FROM transaclog WHERE trtype NOT IN (0,27,28) AND username=" + q(id));
    EXPECT_EQ(rows.count(), 2) << "one row per period";
    long charged = 0;
    for (int i = 0; i < rows.count(); i++)
      charged += static_cast<long>(static_cast<double>(KStime(rows.text(i, "duration"))) * rows.real(i, "coef"));
    EXPECT_EQ(charged, c.lost);
    EXPECT_EQ(3600 - available(numcnt), charged) << "the counter lost what the rows record";
    numcnt++;
  }
}

TEST_P(Limits, SessionInAFramesLastMinuteKeepsItsCounter) {
  framed("Day", "M", 3600, {"00:00:00-11:59:00 1", "12:00:00-23:59:00 0"});
  product("Halfday", "Day");
  install();
  struct Case {
    const char *why;
    bool stored; // the counters exist before the login
  };
  uint64_t numcnt = 310;
  for (const Case &c : {Case{"counters created at the login", false}, Case{"counters loaded from rows", true}}) {
    SCOPED_TRACE(c.why);
    std::string id = "gus" + std::to_string(numcnt);
    subscriber(id, numcnt, 20260101, 20261231, "Halfday");
    if (c.stored) freecpts(createcptinfo(conn, numcnt, "Halfday"));
    monitor *mon = login(paris(10, 11, 59, 1), id, id);
    for (int second : {15, 30, 45, 59}) pass(paris(10, 11, 59, second));
    EXPECT_EQ(mon->state, p_dialtime);
    ASSERT_NE(mon->curcpt, nullptr);
    EXPECT_STREQ(mon->curcpt->cptname, "Day");
    EXPECT_TRUE(journal("Disconnect").empty());
    stop(mon);
    pass(paris(10, 12, 5, 0));
    numcnt++;
  }
}

TEST_P(Limits, UsedUpCounterGivesWayToTheNextWithItsMail) {
  counter("First", "M", 30);
  counter("Second", "MM", 3600);
  product("Two", "First,Second");
  install();
  subscriber("erin", 302, 20260101, 20261231, "Two");
  const time_t t0 = paris(10, 10, 0, 0);
  monitor *mon = login(t0, "erin", "e1");
  for (time_t t = t0 + 15; t <= t0 + 45; t += 15) pass(t);
  EXPECT_EQ(mon->state, p_dialtime);
  ASSERT_NE(mon->curcpt, nullptr);
  EXPECT_STREQ(mon->curcpt->cptname, "Second");
  EXPECT_EQ(mails("new_counter"),
            std::vector<std::string>{
                "ksaction 4 P-mail acctmng English new_counter erin erin@example.net 3600 20260101 20261231 Two 302 "
                "Second"});
  // First, counted from the first check (t0 + 1) to t0 + 30, pays 29 of its
  // 30 s; the pending second of the login's check keeps it from being chosen
  // again.
  EXPECT_EQ(transacs(), std::vector<std::string>{"2 First 29 1"});
  EXPECT_EQ(available(302, 1), 1);
  EXPECT_TRUE(journal("Disconnect").empty());
  // The mail goes once: Second is no longer whole.
  stop(mon);
  pass(t0 + 100);
  EXPECT_EQ(mails("new_counter").size(), 1u);
  EXPECT_EQ(transacs(), (std::vector<std::string>{"2 First 29 1", "3 Second 70 3530"}));
}

TEST_P(Limits, SecondLoginOfANameEndsTheSessionSeenFirst) {
  subscriber("fred", 303, 20260101, 20261231);
  const time_t t0 = paris(10, 10, 0, 0);
  monitor *first = login(t0, "fred", "f1");
  // A later report resets the copy's start; the control start stays.
  at(t0 + 30);
  report(first, 10, 10);
  first->sess->start = t0 + 30;
  monitor *second = login(t0 + 20, "fred", "f2");
  second->sess->start = t0 + 20;
  EXPECT_EQ(first->state, p_tobeout);
  EXPECT_EQ(first->reason, R_MAXID);
  EXPECT_EQ(second->state, p_dialtime);
  pass(t0 + 45);
  EXPECT_EQ(first->state, p_getout);
  EXPECT_EQ(acts().front(), "agent 3 1 fred f1");
  EXPECT_EQ(disconnects("fred", "mxid"), 1);
}

TEST_P(Limits, NoSessionAllowedToANameWithMaxuser0) {
  subscriber("gina", 304, 20260101, 20261231);
  db->run("UPDATE userreg SET maxuser=0 WHERE userid='gina'");
  monitor *mon = login(paris(10, 10, 0, 0), "gina", "g1");
  EXPECT_EQ(mon->state, p_getout);
  EXPECT_EQ(mon->reason, R_MAXID);
}

TEST_P(Limits, ThirdSessionOfAContractForTwoEnds) {
  subscriber("corp", 305, 20260101, 20261231);
  db->run("UPDATE userbill SET maxsimul=2 WHERE userid='corp'");
  for (const char *user : {"h1", "h2", "h3"})
    db->run(std::string("INSERT INTO userreg (userid,billedto,maxuser) VALUES ('") + user + "','corp',1)");
  const time_t t0 = paris(10, 10, 0, 0);
  monitor *a = login(t0, "h1", "x1");
  monitor *b = login(t0 + 10, "h2", "x2");
  monitor *c = login(t0 + 20, "h3", "x3");
  EXPECT_EQ(a->state, p_dialtime);
  EXPECT_EQ(b->state, p_dialtime);
  EXPECT_EQ(c->state, p_getout);
  EXPECT_EQ(c->reason, R_MAXCONTRACT);
  ASSERT_NE(a->binfo, nullptr);
  EXPECT_EQ(a->binfo, c->binfo);
  EXPECT_EQ(a->binfo->usecount, 3);
  EXPECT_EQ(online("billedto"), "corp");
}

TEST_P(Limits, RepeatedDisconnectsDenyAccess) {
  subscriber("ivan", 306, 20260101, 20260301); // expired
  at(paris(10, 9, 0, 0));
  for (int i = 0; i < 4; i++) countdisc(conn, "ivan", R_NOCONTRACT);
  monitor *mon = login(paris(10, 10, 0, 0), "ivan", "i1");
  EXPECT_EQ(mon->sess->accdeny, 1);
  EXPECT_EQ(cell("SELECT * FROM userreg WHERE userid='ivan'", "accdeny"), "1");
  EXPECT_EQ(cell("SELECT * FROM comments WHERE userid='ivan'", "remark"),
            "Problem with user contract setting access deny (condition=\"no_valid_contract\")");
  EXPECT_EQ(cell("SELECT * FROM comments WHERE userid='ivan'", "kind"), "R");
  std::vector<std::string> rows = acts();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "ksaction 3 9 ivan i1");
  EXPECT_EQ(rows[1].rfind("ksaction 4 P-mail acctmng English disconnect_notice ivan ivan@example.net "
                          "no_valid_contract nas1 ",
                          0),
            0u)
      << rows[1];
  EXPECT_EQ(rows[2], "agent 3 1 ivan i1");
  EXPECT_EQ(journal("ACCESS DENY"),
            std::vector<std::string>{"ACCESS DENY message code='no_valid_contract', user:ivan, NAS:nas1"});
  EXPECT_EQ(journal("Disconnect"),
            std::vector<std::string>{"Disconnect     squatter:\"ivan\", SessionID=\"i1\" NAS:nas1           "});
  EXPECT_EQ(disconnects("ivan", "nocnts"), 5);
}

TEST_P(Limits, SilentTerminalLosesItsSessionAfterMissingAnd15s) {
  subscriber("jane", 307, 20260101, 20261231);
  const time_t t0 = paris(10, 10, 0, 0);
  monitor *mon = login(t0, "jane", "j1");
  mon->lastrep = t0;
  pass(t0 + 75); // a report 75 s old, missing 60: not yet
  EXPECT_EQ(mon->state, p_dialtime);
  EXPECT_TRUE(journal("Lost!").empty());
  mon->lastrep = t0 + 14;
  pass(t0 + 90); // 76 s old
  EXPECT_EQ(ctx->nummon, 0u);
  EXPECT_EQ(journal("Lost!"),
            std::vector<std::string>{"Lost!           User:\"jane\", SessionID=\"j1\" NAS:nas1           "});
  EXPECT_EQ(journal("Logout").size(), 1u);
  EXPECT_EQ(transacs(), std::vector<std::string>{"15 Hours 89 3511"}); // from the first check at t0 + 1
}

TEST_P(Limits, LostTerminalsEndTheirSessionsAtTheNextPass) {
  subscriber("kim", 308, 20260101, 20261231);
  termrec *other = mktrm(MON_ON, 2, "nas2", 23, "", "Demo", "", "Modems", 1, 30, 60);
  const time_t t0 = paris(10, 10, 0, 0);
  at(t0);
  monitor *a = start("kim", "k1");
  monitor *b = start("kim", "k2", M_DIAL, other);
  db->run("UPDATE userreg SET maxuser=2 WHERE userid='kim'");
  begin(t0);
  pass(t0 + 1);
  lostterm(ctx, 2);
  EXPECT_EQ(a->state, p_dialtime);
  EXPECT_EQ(b->state, p_exiting);
  pass(t0 + 20);
  EXPECT_EQ(ctx->nummon, 1u);
  EXPECT_EQ(other->online, 0u);
  lostterm(ctx, 0);
  pass(t0 + 30);
  EXPECT_EQ(ctx->nummon, 0u);
  // Both counted from the first check at t0 + 1: k2 to t0 + 20, k1 to t0 + 30.
  EXPECT_EQ(transacs(), (std::vector<std::string>{"15 Hours 19 3581", "15 Hours 29 3552"}));
  EXPECT_EQ(journal("Logout").size(), 2u);
  freetrm(other);
}

// Bad rows around one session leave the session next to it alone.
TEST_P(Limits, BadAccountsEndTheirOwnSessionsOnly) {
  subscriber("alice", 310, 20260101, 20261231);
  db->run("UPDATE userreg SET maxuser=5 WHERE userid='alice'");
  db->run("INSERT INTO userreg (userid,billedto) VALUES ('loop1','loop2'),('loop2','loop1')");
  subscriber("gone", 311, 20260101, 20261231, "NoSuchProduct");
  subscriber("o'brien\\x", 312, 20260101, 20261231);
  subscriber("late", 313, 20260101, 20261231);
  struct {
    const char *user;
    cntstate state;
    int reason;
    const char *logged;
  } cases[] = {
      {"loop1", p_squatter, R_DIALOUT, "Too many billedto redirection from user loop1"},
      {"gone", p_getout, R_NOTIME, nullptr},
      {"o'brien\\x", p_dialtime, R_DIALOUT, nullptr},
      {"", p_squatter, R_DIALOUT, nullptr},
  };
  time_t t = kt::paris(10, 23, 58, 0);
  monitor *bystander = login(t, "alice", "a1");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.user);
    kt::LogLines err;
    t += 10;
    monitor *mon = login(t, c.user, std::string("id-") + c.user);
    std::string logged = err.text();
    EXPECT_EQ(mon->state, c.state);
    EXPECT_EQ(mon->reason, c.reason);
    if (c.logged != nullptr) {
      EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    }
  }
  // A contract that went while its user was on line: seen at the next reload.
  monitor *late = login(t + 10, "late", "l1");
  db->run("DELETE FROM userbill WHERE userid='late'");
  db->run("DELETE FROM contract WHERE numcnt=313");
  kt::LogLines err;
  for (time_t at = kt::paris(10, 23, 59, 45); at <= kt::paris(11, 0, 0, 0); at += 15) {
    for (uint32_t i = 0; i < ctx->nummon; i++) ctx->monlst[i]->lastrep = ctx->monlst[i]->lastchk = at - 1;
    resetcheckpass();
    begin(at - 1);
    pass(at);
  }
  EXPECT_NE(err.text().find("contract for user 'late' removed while user connected!"), std::string::npos);
  EXPECT_EQ(late->state, p_getout);
  EXPECT_EQ(late->reason, R_NOCONTRACT);
  EXPECT_EQ(bystander->state, p_dialtime);
  EXPECT_EQ(bystander->numcnt, 310u);
  EXPECT_EQ(acts("agent 3 1 alice").size(), 0u);
  EXPECT_EQ(count("useronline", "uname=" + q("o'brien\\x")), 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, Limits, KT_SERVERS, kt::servername);

} // namespace
