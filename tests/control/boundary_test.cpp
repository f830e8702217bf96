// Charges at the boundaries of a session's periods: the minimum fee, the
// day change of a payer with several sessions, the change of time frame
// under sessions sharing a counter, a long stall of the engine, and the
// amounts that sessions keep beside their counter (pending seconds,
// provisional bytes) across counts.
#include <gtest/gtest.h>

#include "tests/control/ctlfix.h"

namespace {

using kt::Ctl;
using kt::paris;

class Boundary : public Ctl {
 protected:
  void catalogue() override {
    counter("Hours", "M", 3600);
    counter("Day", "D", 3600);
    framed("Peak", "M", 3600, {"00:00:00-07:59:00 0.5", "08:00:00-17:59:00 1", "18:00:00-23:59:00 0.8"});
    product("Net", "Hours");
    product("Daily", "Day");
    product("Timed", "Peak");
    db->run("INSERT INTO products (prodname,prodtype,minfee,cpnts1) VALUES ('Fee','D',60,'Hours')");
  }
  // Two sessions of one payer may be on line.
  void twice(const std::string &id) { db->run("UPDATE userreg SET maxuser=2 WHERE userid=" + q(id)); }
  // A payer of two sessions whose product has one counter of that period
  // letter and credit.
  void sharer(const std::string &id, uint64_t numcnt, const std::string &type, long credit) {
    counter("Only", type, credit);
    product("Sole", "Only");
    install();
    subscriber(id, numcnt, 20260101, 20261231, "Sole");
    twice(id);
  }
  // Passes every 15 s at 7 s past each slice, from..to, the terminal
  // reporting before each (the sessions are alive).
  void passes(time_t from, time_t to) {
    for (time_t t = from / 15 * 15 + 7; t <= to; t += 15)
      if (t >= from) alive(t);
  }
  void alive(time_t t) {
    for (uint32_t i = 0; i < ctx->nummon; i++) ctx->monlst[i]->lastrep = t;
    pass(t);
  }
  void stopat(time_t t, std::initializer_list<monitor *> mons) {
    at(t);
    for (monitor *mon : mons) stop(mon);
    pass(t);
  }
};

TEST_P(Boundary, MinimumFeeIsChargedOnceForTheWholeSession) {
  struct {
    const char *what;
    time_t login, stop; // the first check is a second after the login
    long charged;
  } cases[] = {
      {"29 s within a day", paris(10, 12, 0, 0), paris(10, 12, 0, 30), 60},
      {"29 s across midnight", paris(10, 23, 59, 45), paris(11, 0, 0, 15), 60},
      {"90 s across midnight: no fee", paris(11, 23, 59, 0), paris(12, 0, 0, 31), 90},
  };
  uint64_t numcnt = 700;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "fee" + std::to_string(numcnt);
    subscriber(id, numcnt, 20260101, 20261231, "Fee");
    monitor *mon = login(c.login, id, id);
    passes(c.login + 2, c.stop - 1);
    stopat(c.stop, {mon});
    EXPECT_EQ(available(numcnt), 3600 - c.charged);
    numcnt++;
  }
}

TEST_P(Boundary, MidnightChargesEverySessionOfThePayerOnTheOldDay) {
  subscriber("nina", 600, 20260101, 20261231, "Daily");
  twice("nina");
  monitor *a = login(paris(10, 23, 59, 40), "nina", "n1");
  monitor *b = login(paris(10, 23, 59, 44), "nina", "n2");
  pass(paris(10, 23, 59, 45));
  pass(paris(11, 0, 0, 0));
  long before = 0;
  for (const auto &row : periods()) {
    EXPECT_EQ(row.stop, paris(11, 0, 0, 0)) << row.user;
    before += row.duration;
  }
  EXPECT_EQ(before, (paris(11, 0, 0, 0) - paris(10, 23, 59, 41)) + (paris(11, 0, 0, 0) - paris(10, 23, 59, 45)));
  // The refilled day is whole: nothing of the old day was taken from it.
  ASSERT_NE(a->curcpt, nullptr);
  EXPECT_EQ(a->curcpt, b->curcpt);
  EXPECT_EQ(a->curcpt->available, 3600u);
  stopat(paris(11, 0, 0, 30), {a, b});
  EXPECT_EQ(available(600), 3600 - 30 - 30);
}

TEST_P(Boundary, EachSessionIsChargedAtTheFrameEachSecondFellIn) {
  struct {
    const char *what;
    time_t first, change, end;
  } cases[] = {
      {"peak to evening", paris(10, 17, 59, 10), paris(10, 18, 0, 0), paris(10, 18, 1, 0)},
      {"evening to night (midnight)", paris(12, 23, 59, 10), paris(13, 0, 0, 0), paris(13, 0, 1, 0)},
  };
  uint64_t numcnt = 800;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    db->run("DELETE FROM transaclog");
    const std::string id = "tim" + std::to_string(numcnt);
    subscriber(id, numcnt, 20260101, 20261231, "Timed");
    twice(id);
    monitor *a = login(c.first, id, id + "a");
    monitor *b = login(c.first + 10, id, id + "b");
    passes(c.first + 12, c.end - 1);
    stopat(c.end, {a, b});
    long charged = 0, seconds = 0;
    for (const auto &row : periods()) {
      SCOPED_TRACE(row.user + " from " + std::to_string(row.start - c.change));
      const long tod = secofday(row.start);
      const double coef = tod < 8 * 3600 ? 0.5 : tod < 18 * 3600 ? 1.0 : 0.8;
      EXPECT_FLOAT_EQ(row.coef, coef);
      EXPECT_TRUE(row.stop <= c.change || row.start >= c.change) << "a row within one frame";
      charged += static_cast<long>(static_cast<float>(row.duration) * static_cast<float>(coef));
      seconds += row.duration;
    }
    EXPECT_EQ(seconds, (c.end - c.first - 1) + (c.end - c.first - 11));
    EXPECT_EQ(available(numcnt), 3600 - charged);
    numcnt++;
  }
}

// At the end of the frame of the night's free counter the day's counter
// takes over: from that second on, whenever the checks fall.
TEST_P(Boundary, TheNextCounterChargesFromTheEndOfTheFrame) {
  framed("Night", "M", 3600, {"00:00:00-07:59:00 0"});
  framed("Daytime", "M", 3600, {"08:00:00-23:59:00 1"});
  product("Owl", "Night,Daytime");
  install();
  subscriber("owen", 650, 20260101, 20261231, "Owl");
  const time_t eight = paris(10, 8, 0, 0);
  monitor *mon = login(eight - 31, "owen", "o1");
  passes(eight - 29, eight + 59);
  stopat(eight + 60, {mon});
  long seconds = 0;
  for (const auto &row : periods()) {
    SCOPED_TRACE(row.item + " from " + std::to_string(row.start - eight));
    EXPECT_EQ(row.item, row.start < eight ? "Night" : "Daytime");
    EXPECT_TRUE(row.stop <= eight || row.start >= eight) << "a row within one frame";
    EXPECT_FLOAT_EQ(row.coef, row.start < eight ? 0.0f : 1.0f);
    seconds += row.duration;
  }
  EXPECT_EQ(seconds, 60 + 30);
  EXPECT_EQ(available(650, 1), 3600);
  EXPECT_EQ(available(650, 2), 3600 - 60);
}

TEST_P(Boundary, ALongStallAcrossMidnightStillChangesTheDay) {
  subscriber("stan", 610, 20260101, 20260310); // ends with the 10th
  monitor *mon = login(paris(10, 23, 50, 0), "stan", "s1");
  passes(paris(10, 23, 50, 2), paris(10, 23, 55, 0));
  alive(paris(10, 23, 55, 0) + 1200); // 20 minutes without a pass
  EXPECT_EQ(mon->reason, R_NOCONTRACT);
  EXPECT_EQ(mon->state, p_getout);
  const auto rows = periods();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().stop, paris(11, 0, 0, 0)) << "the old contract charged up to midnight";
  EXPECT_EQ(rows.front().duration, paris(11, 0, 0, 0) - paris(10, 23, 50, 1));
}

// A session's bytes are its share of the counter's provisional bytes once,
// however many reports it sends; a count takes its seconds off the pending
// seconds, so that the next session on the counter gets the credit left.
TEST_P(Boundary, SharedAmountsFollowTheSessions) {
  counter("Small", "M", 100, ",bytesin,band_coef", ",10,1");
  product("Quota", "Small");
  install();
  subscriber("vera", 620, 20260101, 20261231, "Quota");
  const time_t t0 = paris(10, 10, 0, 0);
  monitor *a = login(t0, "vera", "v1");
  for (int i = 1; i <= 4; i++) { // 2 MB more at each report
    at(t0 + 1 + i);
    report(a, static_cast<uint64_t>(i) * 2 * MEGABYTE, 0);
    pass(t0 + 1 + i);
  }
  ASSERT_NE(a->curcpt, nullptr);
  EXPECT_EQ(a->curcpt->provcarin, 8 * MEGABYTE);
  EXPECT_EQ(a->state, p_dialtime) << "8 MB of 10 MB are not over the quota";
  stopat(t0 + 51, {a}); // 50 s of 100 s charged
  monitor *b = login(t0 + 60, "vera", "v2");
  passes(t0 + 62, t0 + 100); // 40 s on the 50 s left
  EXPECT_EQ(b->state, p_dialtime);
  EXPECT_TRUE(journal("Disconnect").empty());
}

// A count takes its seconds off the pending seconds of the counter the
// payer's sessions share: the session that goes on keeps the credit the
// ended one left it, no more and no less.
TEST_P(Boundary, AnEndedSessionsCountLeavesTheOtherItsCredit) {
  sharer("rita", 630, "M", 100);
  const time_t t0 = paris(10, 10, 0, 0);
  monitor *a = login(t0, "rita", "r1");
  monitor *b = login(t0 + 1, "rita", "r2");
  passes(t0 + 3, t0 + 30);
  stopat(t0 + 31, {a}); // a charged 30 s: 70 s left
  passes(t0 + 32, t0 + 60);
  EXPECT_EQ(b->state, p_dialtime) << "b has used about 59 s of the 70 s";
  passes(t0 + 61, t0 + 90);
  EXPECT_EQ(b->state, p_getout) << "b has used about 89 s of the 70 s";
}

// The seconds the sessions have used and not yet charged stay with the
// counter when a reload replaces it: after a stall across midnight, the
// new day's credit of 700 s meets the 600 s each session used since.
TEST_P(Boundary, AReloadKeepsWhatTheSessionsHaveNotCharged) {
  sharer("rita", 640, "D", 700);
  monitor *a = login(paris(10, 23, 58, 58), "rita", "r1");
  monitor *b = login(paris(10, 23, 58, 59), "rita", "r2");
  alive(paris(10, 23, 59, 0));
  alive(paris(11, 0, 10, 0));
  EXPECT_TRUE(a->state == p_getout || b->state == p_getout)
      << "1 200 s used on 700 s (states " << a->state << ", " << b->state << ")";
}

INSTANTIATE_TEST_SUITE_P(Servers, Boundary, KT_SERVERS, kt::servername);

} // namespace
