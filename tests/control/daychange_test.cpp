// Squatters, the day change at local midnight (application clock moved as
// with -H) and the renewal of a used-up prepaid contract, for a payer with
// one session and with two.
#include <gtest/gtest.h>

#include "tests/control/ctlfix.h"

namespace {

using kt::Ctl;
using kt::paris;

const std::string pad31(31, ' ');

class DayChange : public Ctl {
 protected:
  // A prepaid contract whose hour is nearly used, and its follow-up.
  void prepaid(const std::string &id, long left, kdate nextstart) {
    subscriber(id, 400, 20260101, 20261231, "Net", "Previous_End");
    freecpts(createcptinfo(conn, 400, "Net"));
    db->run("UPDATE cptinfo SET available=" + std::to_string(left) + ",last='2026-03-01' WHERE numcnt=400");
    contract(id, 401, nextstart, 20261231, "Net", "Date", 'N');
    db->run("UPDATE userbill SET nexinvseq=401 WHERE userid=" + q(id));
  }
};

TEST_P(DayChange, SquatterIsAnnouncedRefusedTwiceAndBecomesAUser) {
  const time_t t0 = paris(10, 10, 0, 0);
  monitor *first = login(t0, "sq", "q1");
  EXPECT_EQ(first->state, p_squatter);
  EXPECT_EQ(first->usrkind, USR_SQUATTER);
  EXPECT_EQ(journal("Login"),
            std::vector<std::string>{"Login          Squatter:\"sq\", SessionID=\"q1\" NAS:nas1           "});
  EXPECT_EQ(acts(), (std::vector<std::string>{"ksaction 3 4 sq q1",
                                              "ksaction 4 P-mail acctmng English squatter_alert sq 10:00:01 nas1"}));
  EXPECT_EQ(online("prodname"), "Squatter");
  monitor *second = login(t0 + 10, "sq", "q2");
  EXPECT_EQ(second->state, p_getout);
  EXPECT_EQ(second->reason, R_SQUATTERS);
  EXPECT_EQ(acts("agent"), std::vector<std::string>{"agent 3 1 sq q2"});
  EXPECT_EQ(journal("Disconnect"),
            std::vector<std::string>{"Disconnect     squatter:\"sq\", SessionID=\"q2\" NAS:nas1           "});
  EXPECT_EQ(acts("ksaction 3").size(), 1u) << "no second squatter account";
  at(t0 + 20);
  stop(second);
  pass(t0 + 20);
  // Each minute the squatter's payer is looked for; the alert again after an
  // hour. Its agent tells it is still on line (else its silence ends it).
  for (time_t t = t0 + 70; t <= t0 + 3670; t += 60) {
    at(t);
    report(first, 0, 0);
    pass(t);
  }
  EXPECT_EQ(first->state, p_squatter);
  EXPECT_EQ(acts("ksaction 4 P-mail acctmng English squatter_alert sq").size(), 2u);
  subscriber("sq", 500, 20260101, 20261231);
  at(t0 + 3730);
  report(first, 0, 0); // still on line
  pass(t0 + 3730);
  EXPECT_EQ(first->state, p_dialtime);
  EXPECT_EQ(first->usrkind, USR_USER);
  EXPECT_EQ(first->numcnt, 500u);
  EXPECT_EQ(journal("Login").back(), "Login              User:\"sq\", SessionID=\"q1\" NAS:nas1           ");
  EXPECT_EQ(online("prodname"), "Net");
}

TEST_P(DayChange, MidnightCountsTheDayAndReloads) {
  subscriber("nina", 600, 20260101, 20261231);
  db->run("UPDATE userreg SET maxuser=2 WHERE userid='nina'");
  monitor *a = login(paris(10, 23, 59, 40), "nina", "n1");
  monitor *b = login(paris(10, 23, 59, 44), "nina", "n2");
  pass(paris(10, 23, 59, 45));
  pass(paris(11, 0, 0, 0));
  for (monitor *mon : {a, b}) {
    EXPECT_EQ(mon->state, p_dialtime);
    EXPECT_EQ(mon->cntupto, paris(11, 0, 0, 0));
    ASSERT_NE(mon->binfo, nullptr);
  }
  EXPECT_EQ(a->binfo, b->binfo);
  EXPECT_EQ(a->binfo->usecount, 2);
  ASSERT_NE(sharedbillinfos(), nullptr);
  EXPECT_EQ(arrcount(sharedbillinfos()), 1u);
  // Counted from their first checks (23:59:41 and :45) to midnight: 19 s and
  // 15 s off the shared hour, b's first (a's day change charges every
  // session of the payer up to midnight before the reload).
  EXPECT_EQ(transacs(), (std::vector<std::string>{"2 Hours 19 3566", "2 Hours 15 3585"}));
  pass(paris(11, 0, 0, 15));
  at(paris(11, 0, 1, 0));
  stop(a);
  stop(b);
  pass(paris(11, 0, 1, 0));
  EXPECT_EQ(transacs("start>=" + kt::instantlit(paris(11, 0, 0, 0))),
            (std::vector<std::string>{"3 Hours 60 3506", "3 Hours 60 3446"}));
  EXPECT_TRUE(journal("Disconnect").empty());
  EXPECT_EQ(available(600), 3446); // 3600 - 19 - 15 - 60 - 60
  EXPECT_EQ(sharedbillinfos(), nullptr);
}

TEST_P(DayChange, MidnightAfterALongGapStillRotates) {
  subscriber("olga", 601, 20260101, 20261231);
  monitor *mon = login(paris(10, 23, 59, 40), "olga", "o1");
  pass(paris(11, 0, 0, 7)); // 26 s without a pass, across midnight
  EXPECT_EQ(mon->state, p_dialtime);
  // The old day is charged up to midnight; the 7 s after it go to the new day.
  EXPECT_EQ(mon->cntupto, paris(11, 0, 0, 0));
  EXPECT_EQ(transacs(), std::vector<std::string>{"2 Hours 19 3581"});
}

TEST_P(DayChange, UsedUpPrepaidGoesOnWithItsFollowUp) {
  prepaid("pat", 20, 20260101);
  const time_t t0 = paris(10, 10, 0, 0);
  monitor *mon = login(t0, "pat", "p1");
  EXPECT_EQ(mon->numcnt, 400u);
  pass(t0 + 15);
  pass(t0 + 30); // 30 s pending on 20 s left
  EXPECT_EQ(mon->state, p_dialtime);
  EXPECT_EQ(mon->numcnt, 401u);
  EXPECT_EQ(cell("SELECT * FROM contract WHERE numcnt=400", "status"), "P");
  EXPECT_EQ(cell("SELECT * FROM userbill WHERE userid='pat'", "curinvseq"), "401");
  EXPECT_TRUE(journal("Disconnect").empty());
  EXPECT_EQ(transacs(), std::vector<std::string>{"2 Hours 29 0"}) << "no row of an empty period";
}

TEST_P(DayChange, UsedUpPrepaidOfAPayerWithTwoSessionsReachesBoth) {
  prepaid("pat", 20, 20260101);
  db->run("UPDATE userreg SET maxuser=2 WHERE userid='pat'");
  const time_t t0 = paris(10, 10, 0, 0);
  monitor *a = login(t0, "pat", "p1");
  monitor *b = login(t0 + 5, "pat", "p2");
  pass(t0 + 15); // 2 + 14 + 9 s pending on 20 s left: b finds the counter used up
  EXPECT_EQ(b->numcnt, 401u);
  EXPECT_EQ(b->state, p_dialtime);
  EXPECT_EQ(a->state, p_current) << "a chooses again at its next check";
  pass(t0 + 16);
  EXPECT_EQ(a->numcnt, 401u);
  EXPECT_EQ(a->state, p_dialtime);
  ASSERT_NE(a->curcpt, nullptr);
  EXPECT_EQ(a->curcpt, b->curcpt);
  EXPECT_EQ(a->binfo, b->binfo);
  EXPECT_EQ(a->binfo->cnts[CNT_CUR]->numcnt, 401u);
  EXPECT_TRUE(journal("Disconnect").empty());
  EXPECT_LE(count("transaclog"), 6);
  // The old counter is not written again over the renewed one.
  pass(t0 + 30);
  at(t0 + 40);
  stop(a);
  stop(b);
  pass(t0 + 40);
  EXPECT_EQ(count("cptinfo", "numcnt=400"), 0);
  // Both sessions moved to the follow-up at t0 + 15 and each used it 25 s.
  EXPECT_EQ(available(401), 3600 - 25 - 25);
}

TEST_P(DayChange, FollowUpThatCannotServeYetEndsTheSessionOnce) {
  prepaid("pat", 20, 20260320); // starts later: the reload cannot make it current
  const time_t t0 = paris(10, 10, 0, 0);
  monitor *mon = login(t0, "pat", "p1");
  pass(t0 + 15);
  pass(t0 + 30);
  EXPECT_EQ(mon->state, p_getout);
  EXPECT_EQ(mon->reason, R_NOTIME);
  EXPECT_EQ(mon->numcnt, 400u);
  EXPECT_EQ(journal("Disconnect").size(), 1u);
  EXPECT_LE(count("transaclog"), 6);
}

INSTANTIATE_TEST_SUITE_P(Servers, DayChange, KT_SERVERS, kt::servername);

} // namespace
