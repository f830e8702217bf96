// VOIP calls: time, cost and fixed counters, over-charge, free calls and
// calls whose numbers cannot be charged.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/control/ctlfix.h"

namespace {

using kt::Ctl;
using kt::paris;

class Voip : public Ctl {
 protected:
  void catalogue() override {
    counter("Vtime", "MV", 90);
    counter("Vcost", "MVB", 100);
    product("Phone", "Vtime,Vcost");
  }
  // A call of vic, started at t, seen at once.
  monitor *call(time_t t, int type, int seconds, float mcost, float cost, const char *id = "call1") {
    db->run(std::string("INSERT INTO voip (status,start,stop,userid,callid,call_cost,call_mcost,call_type) VALUES "
                        "(1,") +
            kt::instantlit(t) + "," + kt::instantlit(t + seconds) + ",'vic','" + id + "'," + std::to_string(cost) +
            "," + std::to_string(mcost) + "," + std::to_string(type) + ")");
    at(t);
    monitor *mon = start("vic", id, M_VOIP);
    mon->sess->start = t;
    mon->sess->stop = t + seconds;
    mon->sess->duree = seconds;
    mon->sess->call_type = type;
    mon->sess->call_mcost = mcost;
    mon->sess->call_cost = cost;
    if (ctx->nummon == 1) begin(t);
    pass(t + 1);
    return mon;
  }
  // A call of 0.6 a minute started at t on fresh transaction and billed-call
  // tables whose transaction rows the server refuses unless they meet check
  // (lifted with allowrows("transaclog")).
  monitor *refusedcall(const std::string &check, time_t t, int type, int seconds, float cost) {
    db->run("DELETE FROM transaclog");
    db->run("DELETE FROM logvoip");
    refuserows("transaclog", check);
    const std::string id = "refused" + std::to_string(++refusedcalls);
    return call(t, type, seconds, 0.6f, cost, id.c_str());
  }
  int refusedcalls = 0;
  void hangup(monitor *mon, time_t t) {
    at(t);
    stop(mon);
    pass(t);
  }
  std::vector<std::string> logvoip() {
    std::vector<std::string> rows;
    KSresult *r = KSgettuple(conn, "SELECT * FROM logvoip ORDER BY itemname");
    for (int i = 0; r != nullptr && i < KSntuples(r); i++)
      rows.push_back(std::string(KSgetvalue(r, i, "itemname")) + " " + KSgetvalue(r, i, "numcnt") + " " +
                     KSgetvalue(r, i, "duration") + " " +
                     std::to_string(static_cast<int>(std::lround(atof(KSgetvalue(r, i, "amount")) * 100))));
    if (r != nullptr) KSresultclean(conn, r);
    return rows;
  }
  void SetUp() override {
    Ctl::SetUp();
    if (HasFatalFailure()) return;
    subscriber("vic", 700, 20260101, 20261231, "Phone");
  }
};

// The 90 seconds of Vtime cover the whole call, leaving 30. The cost counter is not touched, and
// the voip log shows an amount of 0.
TEST_P(Voip, TimeCounterCoversTheCall) {
  const time_t t0 = paris(10, 10, 0, 0);
  monitor *mon = call(t0, 1, 60, 0.6f, 0.6f);
  EXPECT_EQ(mon->state, p_voiprest);
  EXPECT_EQ(mon->reason, R_VOIPALLOWED);
  EXPECT_EQ(mon->counted, 1);
  hangup(mon, t0 + 61);
  EXPECT_EQ(transacs(), std::vector<std::string>{"25 Vtime 60 30"});
  EXPECT_EQ(available(700, 1), 30);
  EXPECT_EQ(logvoip(), std::vector<std::string>{"Vtime 700 60 0"});
  EXPECT_TRUE(acts().empty());
  EXPECT_EQ(journal("Logout").size(), 1u);
}

// The price is per minute: 120 s at 0.60 make 1.20. Only the seconds that Vtime cannot pay are
// priced, so Vcost falls from 100 to 70. duree is 0 once all seconds are paid.
TEST_P(Voip, TimeThenCostCounters) {
  const time_t t0 = paris(10, 10, 0, 0);
  monitor *mon = call(t0, 1, 120, 0.6f, 1.2f);
  // 90 s on time; the 30 s left cost 0.30 on the cost counter.
  EXPECT_EQ(mon->state, p_voiprest);
  EXPECT_EQ(mon->sess->duree, 0);
  EXPECT_EQ(transacs(), (std::vector<std::string>{"25 Vtime 90 0", "26 Vcost 30 70"}));
  EXPECT_EQ(available(700, 2), 70);
  EXPECT_EQ(logvoip(), (std::vector<std::string>{"Vcost 0 30 30", "Vtime 700 90 0"}));
}

// A counter's charge whose transaction row is refused leaves that counter
// and the call as they were (the counter charged before keeps its charge);
// the next check charges the rest once, the billed-call row with it.
TEST_P(Voip, ARefusedChargeIsChargedOnceAtTheNextCheck) {
  struct {
    int refused;     // the kind of the row the server refuses
    cntstate waits;  // the state the call waits in
    size_t rowsthen; // the rows written meanwhile (of the counters before)
  } cases[] = {{TR_VOIPTIME, p_voiptime, 0}, {TR_VOIPCOST, p_voipcost, 1}};
  time_t t = paris(10, 10, 0, 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.refused);
    db->run("UPDATE cptinfo SET available=90 WHERE ordernum=1");
    db->run("UPDATE cptinfo SET available=100 WHERE ordernum=2");
    monitor *mon = refusedcall("trtype <> " + std::to_string(c.refused), t, 1, 120, 1.2f);
    EXPECT_EQ(mon->state, c.waits);
    EXPECT_EQ(transacs().size(), c.rowsthen);
    EXPECT_EQ(logvoip().size(), c.rowsthen);
    EXPECT_EQ(available(700, 2), 100);
    allowrows("transaclog");
    pass(t + 2);
    EXPECT_EQ(mon->state, p_voiprest);
    EXPECT_EQ(transacs(), (std::vector<std::string>{"25 Vtime 90 0", "26 Vcost 30 70"}));
    EXPECT_EQ(available(700, 1), 0);
    EXPECT_EQ(available(700, 2), 70);
    EXPECT_EQ(logvoip(), (std::vector<std::string>{"Vcost 0 30 30", "Vtime 700 90 0"}));
    hangup(mon, t + 121);
    t += 3600;
  }
}

// A call of type 2 has a fixed cost and goes straight to the cost counter, although Vtime still
// has 90 seconds. The cost of 1.234 is taken as 123 cents, and the seconds are divided in the same
// proportion as the money.
TEST_P(Voip, FixedCostBeyondTheCounterIsOvercharged) {
  const time_t t0 = paris(10, 10, 0, 0);
  monitor *mon = call(t0, 2, 123, 0.6f, 1.234f);
  // 123 cents asked, 100 left: 100 s of 123 paid, 0.23 and 23 s over.
  EXPECT_EQ(mon->state, p_voipstop);
  EXPECT_STREQ(mon->voipcmt, "Account not provisionned");
  EXPECT_EQ(transacs(), (std::vector<std::string>{"26 Vcost 100 0", "26 __OVER__ 23 0"}));
  EXPECT_EQ(logvoip(), (std::vector<std::string>{"Vcost 0 100 100", "__OVER__ 0 23 23"}));
  // The denial takes a second pass: the first leaves the call in p_voipstop, this one brings it to
  // rest with its reason.
  pass(t0 + 15);
  EXPECT_EQ(mon->state, p_voiprest);
  EXPECT_EQ(mon->reason, R_VOIPDENIED);
  hangup(mon, t0 + 124);
  EXPECT_EQ(acts().front(), "ksaction 3 6 vic call1");
  EXPECT_EQ(cell("SELECT * FROM comments WHERE userid='vic'", "remark"),
            "Sending STOPOPL, contract=700 (comment=Account not provisionned)");
  EXPECT_EQ(journal("STOPOPL"),
            std::vector<std::string>{
                "STOPOPL request code='VOIP Transaction denied Account not provisionned', user:vic, NAS:nas1"});
  EXPECT_EQ(transacs("trtype=31").size(), 0u) << "the cost counter counted the call";
}

// A call's own row refused (the cost over the counters, a free call's):
// nothing of it is written, and the next check writes it once.
TEST_P(Voip, ARefusedCallRowIsWrittenOnceAtTheNextCheck) {
  using rows = std::vector<std::string>;
  struct {
    const char *item;
    int type, seconds;
    float cost;
    cntstate waits, then;
    rows transacs, logvoip;
  } cases[] = {
      {"__OVER__",
       2,
       123,
       1.234f,
       p_voiextbill,
       p_voipstop,
       {"26 Vcost 100 0", "26 __OVER__ 23 0"},
       {"Vcost 0 100 100", "__OVER__ 0 23 23"}},
      {"Not_counted", 0, 45, 0, p_voipnocharge, p_voiprest, {"3 Not_counted 45 0"}, {}},
  };
  time_t t = paris(10, 10, 0, 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.item);
    monitor *mon = refusedcall(std::string("itemname <> '") + c.item + "'", t, c.type, c.seconds, c.cost);
    EXPECT_EQ(mon->state, c.waits);
    EXPECT_EQ(transacs().size(), c.transacs.size() - 1);
    EXPECT_EQ(logvoip().size(), c.logvoip.size() - (c.logvoip.empty() ? 0 : 1));
    allowrows("transaclog");
    pass(t + 2);
    EXPECT_EQ(mon->state, c.then);
    EXPECT_EQ(transacs(), c.transacs);
    EXPECT_EQ(logvoip(), c.logvoip);
    t += 3600;
  }
}

// A free call uses no counter, but its 45 seconds are still recorded when it ends.
TEST_P(Voip, FreeCallIsWrittenUncharged) {
  const time_t t0 = paris(10, 10, 0, 0);
  monitor *mon = call(t0, 0, 45, 0, 0);
  EXPECT_EQ(mon->state, p_voiprest);
  hangup(mon, t0 + 46);
  EXPECT_EQ(transacs(), std::vector<std::string>{"3 Not_counted 45 0"});
  EXPECT_EQ(available(700, 1), 90);
}

TEST_P(Voip, UnusableCallIsDeniedAndNeverChargedBack) {
  struct {
    const char *what;
    int type, seconds;
    float mcost, cost;
    long written; // the duration of its not-counted row
  } cases[] = {
      {"call type 7", 7, 60, 0.6f, 0.6f, 60},
      {"negative duration", 1, -30, 0.6f, 0.6f, 0},
      {"negative cost", 2, 60, 0.6f, -1.0f, 60},
  };
  time_t t = paris(10, 10, 0, 0);
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string id = "bad" + std::to_string(++n);
    monitor *mon = call(t, c.type, c.seconds, c.mcost, c.cost, id.c_str());
    EXPECT_EQ(mon->state, p_voiprest);
    EXPECT_EQ(mon->reason, R_VOIPDENIED);
    hangup(mon, t + 61);
    // Rows of the earlier cases remain in the tables, so only the last one belongs to this call.
    EXPECT_EQ(transacs("trtype=31").back(), "31 Not_counted " + std::to_string(c.written) + " 0");
    EXPECT_EQ(acts("ksaction 3 ").back(), "ksaction 3 6 vic " + id);
    t += 3600;
  }
  EXPECT_EQ(available(700, 1), 90);
  EXPECT_EQ(available(700, 2), 100);
  EXPECT_EQ(transacs().size(), 3u);
}

TEST_P(Voip, NewVoipContractIsAnnouncedOnceAPayer) {
  payer("neo");
  contract("neo", 710, 20260101, 20261231, "Phone", "Date", 'N');
  // nexinvseq is set to the number of the contract itself, 710, before the first login.
  db->run("UPDATE userbill SET nexinvseq=710 WHERE userid='neo'");
  const time_t t0 = paris(10, 10, 0, 0);
  login(t0, "neo", "n1");
  login(t0 + 5, "neo", "n2"); // dial sessions: the product has no dial time
  // Two logins of one payer give one request, in the name of the first session, and one comment
  // row.
  EXPECT_EQ(acts("ksaction 3 "), std::vector<std::string>{"ksaction 3 7 neo n1"});
  EXPECT_EQ(cell("SELECT * FROM comments WHERE userid='neo'", "remark"), "New VOIP contrat 710");
  EXPECT_EQ(count("comments", "userid='neo' AND kind='2'"), 1);
}

TEST_P(Voip, StockCostCounterWritesNoVoipLogRow) {
  counter("Vstock", "MVP", 100);
  product("Prepaid", "Vstock");
  install();
  subscriber("pia", 720, 20260101, 20261231, "Prepaid");
  const time_t t0 = paris(10, 10, 0, 0);
  db->run("UPDATE voip SET userid='pia'");
  at(t0);
  // The session is built by hand because call() always starts one for vic.
  monitor *mon = start("pia", "pcall", M_VOIP);
  mon->sess->start = t0;
  mon->sess->stop = t0 + 60;
  mon->sess->duree = 60;
  mon->sess->call_type = 2;
  mon->sess->call_mcost = 0.6f;
  mon->sess->call_cost = 0.6f;
  begin(t0);
  pass(t0 + 1);
  EXPECT_EQ(mon->state, p_voiprest);
  // The 0.60 is charged as 60 of 100 cents, as for Vcost, but a counter of type MVP leaves the
  // voip log empty where MVB writes a row.
  EXPECT_EQ(transacs(), std::vector<std::string>{"26 Vstock 60 40"});
  EXPECT_TRUE(logvoip().empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, Voip, KT_SERVERS, kt::servername);

} // namespace
