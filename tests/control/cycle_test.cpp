// The check cycle: its ticks, which monitors a pass checks, the overrun of
// a long pass, the freeing of ended monitors, lostterm, and the session index.
#include <gtest/gtest.h>

#include "tests/control/ctlfix.h"

namespace {

using kt::Ctl;
using kt::paris;

// Most tests here put monitors in hand-picked states and drive passes with begin and pass, so what
// is under test is the cycle's own choice of whom to check and free, not the counting.
class Cycle : public Ctl {
 protected:
  // A monitor resting in a state that needs no data base.
  monitor *resting(const std::string &uname, cntstate state = p_voiprest, int termnum = 1) {
    monitor *mon = start(uname, uname + "-id");
    // Only the session's number changes: the monitor was made on the fixture's terminal and is
    // counted in its online field whatever number is given here.
    mon->sess->termnum = termnum;
    mon->state = state;
    mon->updated = 0;
    // Zero can't equal the time of a pass, so a later lastchk equal to that time proves that the
    // pass checked this monitor.
    mon->lastchk = 0;
    return mon;
  }
};

// Ticks come from boundaries crossed, not from elapsed time alone: 14 to 15 is one second and
// ticks, 3 to 4 is one second and doesn't. The cases at the same offset (1 to 16, 20 to 80) would
// be missed by a comparison of the offsets within the slice or minute.
TEST_P(Cycle, TicksFromTheLastPass) {
  const time_t slice = 1773000000 / 60 * 60; // a whole minute
  struct {
    const char *what;
    time_t last, now;
    unsigned ticks;
  } cases[] = {
      {"within a slice", slice + 3, slice + 4, 0},
      {"a slice crossed", slice + 14, slice + 15, TICK_15S},
      {"a minute crossed", slice + 59, slice + 60, TICK_15S | TICK_MIN},
      {"a whole slice of gap at the same offset", slice + 1, slice + 16, TICK_15S},
      {"a whole minute of gap at the same offset", slice + 20, slice + 80, TICK_15S | TICK_MIN},
      {"local midnight", paris(10, 23, 59, 58), paris(11, 0, 0, 0), TICK_15S | TICK_MIN | TICK_DAY},
      {"2 s after midnight", paris(11, 0, 0, 0), paris(11, 0, 0, 2), 0},
      {"15 s of gap across midnight", paris(10, 23, 59, 52), paris(11, 0, 0, 7), TICK_15S | TICK_MIN | TICK_DAY},
      {"the same second", slice + 7, slice + 7, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(cntticks(c.last, c.now), c.ticks) << c.what;
}

TEST_P(Cycle, PassChecksUpdatedMonitorsOrAllOnATick) {
  // Two seconds into a slice, so the steps below land where they should: offsets 3 and 4, then 12
  // more seconds reach 16 and cross a slice. The 1200 s stalls are 80 whole slices and keep the
  // offset, so just the length of the gap can make them tick.
  const time_t t0 = 1773000000 / 15 * 15 + 2;
  monitor *mon = resting("quiet");
  begin(t0);
  struct {
    const char *what;
    long step; // seconds from the previous pass
    int updated, activity;
    bool checked;
  } steps[] = {
      {"a second later, nothing new", 1, 0, 0, false},
      {"a report", 1, 1, 0, true},
      {"the same second, a report", 0, 1, 0, false},
      {"the same second, activity, nothing new", 0, 0, 1, false},
      {"the same second, activity and a report", 0, 1, 1, true},
      {"a slice crossed", 12, 0, 0, true},
      {"clock set back 10 s, a report", -10, 1, 0, false},
      {"the following second, a report", 1, 1, 0, true},
      // A long gap forward is a stall of the engine: its pass ticks.
      {"20 minutes stalled, a report", 1200, 1, 0, true},
      {"20 minutes stalled, activity and a report", 1200, 1, 1, true},
      {"20 minutes stalled, nothing new", 1200, 0, 0, true},
  };
  time_t now = t0;
  for (const auto &s : steps) {
    now += s.step;
    // Needed for the steps within the same second: the value left by the previous step would equal
    // now and pass for a new check.
    mon->lastchk = 0;
    mon->updated = s.updated;
    ctx->activity = s.activity;
    pass(now);
    EXPECT_EQ(mon->lastchk == now, s.checked) << s.what;
  }
}

TEST_P(Cycle, LongPassIsJournaledAndRaisesTheOverrun) {
  // The lambda captures nothing, so what it reads must be static; statics outlive a run, hence the
  // fresh values and the reset of next. TearDown puts the real clock back.
  static long readings[4];
  static int next;
  levcnt_msclock = [] { return readings[next++ % 4]; };
  // Start and end of two passes: 7000 - 1000 = 6000 just meets the limit and raises nothing, 7001
  // - 1000 = 6001 exceeds it. The pairs stay aligned only if begin, which has no monitors to
  // check, takes no reading.
  readings[0] = 1000, readings[1] = 7000, readings[2] = 1000, readings[3] = 7001;
  next = 0;
  monitor *mon = resting("slow");
  const time_t t0 = 1773000000;
  begin(t0);
  mon->updated = 1;
  pass(t0 + 1);
  EXPECT_EQ(ctx->overrun, 0);
  EXPECT_TRUE(journal("Cycle").empty());
  mon->updated = 1;
  pass(t0 + 2);
  EXPECT_EQ(ctx->overrun, 1);
  EXPECT_EQ(journal("Cycle"),
            std::vector<std::string>{"Cycle checkalluser too long! nummon=1 (real/max=06001/06000 millisec)"});
  // The next call moves the flag into the activity flag, even without a check.
  pass(t0 + 2);
  EXPECT_EQ(ctx->overrun, 0);
  EXPECT_EQ(ctx->activity, 1);
}

TEST_P(Cycle, EndedMonitorsAreFreedInOneSweepKeepingTheOrder) {
  monitor *a = resting("a", p_tooquick);
  monitor *b = resting("b");
  resting("c", p_tooquick);
  resting("d", p_tooquick);
  monitor *e = resting("e");
  // Both flags are cleared after the monitors are added, so the 1s expected below can come only
  // from the sweep.
  term->changed = 0;
  ctx->monchanged = 0;
  const time_t t0 = 1773000000;
  begin(t0);
  a->updated = 1; // the others ride on the tick
  // t0 is a multiple of 15, so this pass crosses a slice and reaches c and d, which have no
  // report. Afterwards a is freed memory and must not be read.
  pass(t0 + 15);
  ASSERT_EQ(ctx->nummon, 2u);
  EXPECT_EQ(ctx->monlst[0], b);
  EXPECT_EQ(ctx->monlst[1], e);
  // The shortened list keeps a null entry after its last monitor.
  EXPECT_EQ(ctx->monlst[2], nullptr);
  EXPECT_EQ(term->online, 2u);
  EXPECT_EQ(term->changed, 1);
  EXPECT_EQ(ctx->monchanged, 1);
  // Neither gets updated set: the tick at t0 + 30 is what has them checked and freed. The emptied
  // list then gives up its array too.
  b->state = e->state = p_tooquick;
  pass(t0 + 30);
  EXPECT_EQ(ctx->nummon, 0u);
  EXPECT_EQ(ctx->monlst, nullptr);
  EXPECT_EQ(term->online, 0u);
}

// A monitor with billing data goes to p_exiting, so that its use can still be counted; one without
// goes to p_tooquick. Those already ended or out stay as they are. Terminal 0 stands for all
// terminals.
TEST_P(Cycle, LostTerminalEndsItsMonitorsOnly) {
  billinfo *info = newrec<billinfo>();
  info->usecount = 5;
  struct {
    const char *name;
    int termnum;
    cntstate state;
    bool billed;
    cntstate after3, after0; // after lostterm(3), then lostterm(0)
  } cases[] = {
      {"resting", 3, p_dialtime, true, p_exiting, p_exiting},
      {"unchecked", 3, p_starting, false, p_tooquick, p_tooquick},
      {"leaving", 3, p_getout, true, p_exiting, p_exiting},
      {"exiting", 3, p_exiting, true, p_exiting, p_exiting},
      {"tooquick", 3, p_tooquick, false, p_tooquick, p_tooquick},
      {"out", 3, p_isout, false, p_isout, p_isout},
      {"other", 4, p_webbdw, true, p_webbdw, p_exiting},
      {"otherquick", 4, p_squatter, false, p_squatter, p_tooquick},
  };
  std::vector<monitor *> mons;
  for (const auto &c : cases) {
    monitor *mon = resting(c.name, c.state, c.termnum);
    mon->binfo = c.billed ? info : nullptr;
    mon->reason = R_DIALOUT;
    mons.push_back(mon);
  }
  db->run("INSERT INTO useronline (termnum,port,uniqid) VALUES (3,1,'x'),(4,1,'y')");
  lostterm(ctx, 3);
  EXPECT_EQ(count("useronline"), 1);
  for (size_t i = 0; i < mons.size(); i++) {
    EXPECT_EQ(mons[i]->state, cases[i].after3) << cases[i].name;
    // Reason and updated may change only together with the state: "leaving" is marked on its way
    // from p_getout to p_exiting, while "exiting" keeps its first reason.
    bool marked = cases[i].after3 != cases[i].state;
    EXPECT_EQ(mons[i]->reason, marked ? R_TERMLOST : R_DIALOUT) << cases[i].name;
    EXPECT_EQ(mons[i]->updated, marked ? 1 : 0) << cases[i].name;
  }
  lostterm(ctx, 0);
  EXPECT_EQ(count("useronline"), 0);
  for (size_t i = 0; i < mons.size(); i++) EXPECT_EQ(mons[i]->state, cases[i].after0) << cases[i].name;
  // The billing record is made by hand and shared by four monitors. It must be detached before
  // TearDown, which would otherwise release it once for each of them, after the free below.
  for (monitor *mon : mons) mon->binfo = nullptr;
  free(info);
}

// Without a first check there is no billing data, so lostterm picks p_tooquick, and the next pass
// frees the monitor with no transaclog row and no journal line.
TEST_P(Cycle, MonitorLostBeforeItsFirstCheckEndsWithoutCountOrLogout) {
  const time_t t0 = 1773000000;
  begin(t0);
  monitor *mon = start("early", "e1");
  pass(t0); // the same second, no activity: not checked
  EXPECT_EQ(mon->state, p_starting);
  lostterm(ctx, 0);
  EXPECT_EQ(mon->state, p_tooquick);
  pass(t0 + 1);
  EXPECT_EQ(ctx->nummon, 0u);
  EXPECT_EQ(count("transaclog"), 0);
  EXPECT_TRUE(journal().empty());
}

TEST_P(Cycle, SessionIndexFindsSortedAndNewMonitors) {
  monitor *m1 = start("u1", "s1");
  monitor *m2 = start("u2", "s1");
  // The terminal number is part of the key: m1 and m2 share "s1" and differ by it alone. Changed
  // after the monitor was added, it must still be found, so the unsorted part has to be compared
  // by the session's present fields.
  m2->sess->termnum = 2;
  monitor *m3 = start("u3", "");
  free(m3->sess->uniqid);
  m3->sess->uniqid = nullptr; // absent: compares as ""
  // Builds a session that serves only as a search key; the caller frees it.
  auto key = [](const char *uniqid, int termnum) {
    sessrec *s = newsess();
    s->uniqid = uniqid != nullptr ? dupstr(uniqid) : nullptr;
    s->termnum = termnum;
    return s;
  };
  struct {
    const char *uniqid;
    int termnum;
    monitor *found;
  } cases[] = {{"s1", 1, m1}, {"s1", 2, m2}, {"", 1, m3}, {nullptr, 1, m3}, {"s1", 3, nullptr}, {"s9", 1, nullptr}};
  // The same lookups run at each stage, since the answers may not depend on which part of the
  // index holds a monitor.
  auto lookups = [&](const char *when) {
    for (const auto &c : cases) {
      sessrec *s = key(c.uniqid, c.termnum);
      EXPECT_EQ(findmonitor(ctx->idx, s), c.found)
          << when << " " << (c.uniqid ? c.uniqid : "(null)") << "/" << c.termnum;
      freesess(s);
    }
  };
  ASSERT_EQ(ctx->idx->nsorted, 0u);
  lookups("unsorted");
  rebuildsessidx(ctx);
  ASSERT_EQ(ctx->idx->nsorted, 3u);
  ASSERT_EQ(ctx->idx->nunsorted, 0u);
  EXPECT_EQ(ctx->monchanged, 0);
  lookups("sorted");
  // "s0" sorts before every "s1", yet it is added after the rebuild and must be found without
  // another one.
  monitor *m4 = start("u4", "s0");
  sessrec *s = key("s0", 1);
  EXPECT_EQ(findmonitor(ctx->idx, s), m4);
  freesess(s);
  lookups("sorted and new");
  // An empty list still gives a real index, which answers null to a lookup and has to be freed.
  sessidx *empty = buildsessidx(nullptr, 0);
  EXPECT_EQ(empty->nsorted, 0u);
  EXPECT_EQ(findmonitor(empty, m1->sess), nullptr);
  freesessidx(empty);
}

INSTANTIATE_TEST_SUITE_P(Servers, Cycle, ::testing::Values(std::string("postgres")), kt::servername);

} // namespace
