// A run of the engine that ends without its final counts (killed): what each
// session was charged, and up to when, is in its useronline row, and the
// next run continues the sessions from there; a stop is charged up to the
// instant its record gives; every kind of session ends when it goes silent.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "tests/control/ctlfix.h"

namespace {

using kt::Ctl;
using kt::paris;

class Recovery : public Ctl {
 protected:
  // The run ends as a kill ends it: no final count, no logout, nothing
  // written; the data base keeps what the run wrote. A new context follows.
  void kill() {
    for (uint32_t i = 0; i < ctx->nummon; i++) {
      ctx->monlst[i]->binfo = releasecnt(ctx->monlst[i]->binfo, ctx->monlst[i]->sess);
      freemonitor(ctx->monlst[i]);
    }
    ctx->nummon = 0;
    termrec **onterms = ctx->onterms;
    huntrec **hunts = ctx->hunts;
    ctx->onterms = nullptr;
    ctx->hunts = nullptr;
    freecntctx(ctx);
    term->online = 0;
    ctx = newcntctx(conn, kspid);
    ctx->onterms = onterms;
    ctx->hunts = hunts;
    resetcheckpass();
  }
  // The next run: the rows the last one left, its terminal back on line.
  monitor *restart(time_t t) {
    at(t);
    takeleftover(ctx);
    EXPECT_EQ(resumeterm(ctx, term), 1);
    EXPECT_EQ(ctx->nummon, 1u);
    begin(t);
    return ctx->nummon > 0 ? ctx->monlst[0] : nullptr;
  }
  // The stop report of the session, its record made at the instant given.
  void stopped(monitor *mon, time_t when) {
    mon->sess->etat = c_fini;
    mon->sess->evtime = when;
    mon->lastrep = apptime();
    mon->updated = 1;
    endmonitor(mon, -1);
  }
  long rowcharged(const char *column) { return static_cast<long>(num("SELECT * FROM useronline", column)); }
  // The engine's rows as "kind start-end seconds in out", instants as
  // seconds after from.
  std::vector<std::string> periods(time_t from) {
    std::vector<std::string> rows;
    KSresult *r = KSgettuple(conn, "SELECT * FROM transaclog WHERE trtype NOT IN (0,27,28) ORDER BY start");
    for (int i = 0; r != nullptr && i < KSntuples(r); i++)
      rows.push_back(std::string(KSgetvalue(r, i, "trtype")) + " " +
                     std::to_string(KStimestamp(KSgetvalue(r, i, "start")) - from) + "-" +
                     std::to_string(KStimestamp(KSgetvalue(r, i, "stop")) - from) + " " +
                     std::to_string(KStime(KSgetvalue(r, i, "duration"))) + " " +
                     std::to_string(atoll(KSgetvalue(r, i, "bytesin"))) + " " +
                     std::to_string(atoll(KSgetvalue(r, i, "bytesout"))));
    if (r != nullptr) KSresultclean(conn, r);
    return rows;
  }
  // One run up to its kill: a login before midnight, a report, the
  // midnight count, another report; killed at midnight + 30.
  void firstrun() {
    subscriber("alice", 100, 20260101, 20261231);
    monitor *mon = login(t0, "alice", "s1");
    at(t0 + 31);
    report(mon, 1000, 2000);
    pass(t0 + 31);
    pass(midnight);
    at(midnight + 30);
    report(mon, 1500, 2600);
    pass(midnight + 30);
    EXPECT_EQ(rowcharged("cntupto"), midnight);
    EXPECT_EQ(rowcharged("basein"), 1000);
    EXPECT_EQ(rowcharged("baseout"), 2000);
    kill();
  }

  void SetUp() override {
    Ctl::SetUp(); // the time zone first
    t0 = paris(10, 23, 59, 0);
    midnight = paris(11, 0, 0, 0);
  }
  time_t t0 = 0, midnight = 0;
};

TEST_P(Recovery, ASessionOnLineAtTheKillContinuesFromItsLastChargedInstant) {
  firstrun();
  monitor *mon = restart(midnight + 120);
  ASSERT_NE(mon, nullptr);
  at(midnight + 125);
  report(mon, 2000, 3000);
  pass(midnight + 125);
  EXPECT_EQ(mon->state, p_dialtime);
  EXPECT_EQ(count("useronline"), 1) << "the row of the last run serves on";
  at(midnight + 180);
  stopped(mon, midnight + 170);
  pass(midnight + 180);
  EXPECT_EQ(ctx->nummon, 0u);
  EXPECT_EQ(count("useronline"), 0);
  // Before midnight from its first check; after it up to its stop, with the
  // bytes since the midnight count.
  const long before = midnight - (t0 + 1), after = 170;
  EXPECT_EQ(periods(midnight), (std::vector<std::string>{"2 " + std::to_string(t0 + 1 - midnight) + "-0 " +
                                                             std::to_string(before) + " 1000 2000",
                                                         "3 0-170 " + std::to_string(after) + " 1000 1000"}));
  EXPECT_EQ(available(100), 3600 - before - after);
  EXPECT_EQ(journal("Login").size(), 1u);
  EXPECT_EQ(journal("Logout").size(), 1u);
}

TEST_P(Recovery, ASessionThatStoppedWhileTheEngineWasDownIsChargedUpToItsStop) {
  firstrun();
  monitor *mon = restart(midnight + 120);
  ASSERT_NE(mon, nullptr);
  mon->sess->carin = 1800;
  mon->sess->carout = 2900;
  stopped(mon, midnight + 50); // before its first check in this run
  EXPECT_EQ(mon->state, p_starting);
  pass(midnight + 121);
  EXPECT_EQ(ctx->nummon, 0u);
  EXPECT_EQ(periods(midnight).back(), "3 0-50 50 800 900");
  EXPECT_EQ(journal("Logout").size(), 1u);
  EXPECT_EQ(count("useronline"), 0);
}

// Two sessions of a user allowed one, both left by the last run: the older
// is the one to end, but it stopped meanwhile, so no request goes out for it.
TEST_P(Recovery, NoDisconnectForASessionThatEndedMeanwhile) {
  subscriber("alice", 100, 20260101, 20261231);
  const time_t t1 = paris(10, 10, 0, 0);
  db->run("INSERT INTO useronline (termnum,port,uname,termname,uniqid,start,cntupto) VALUES "
          "(1,8,'alice','nas1','new'," +
          kt::instantlit(t1 - 20) + "," + std::to_string(t1 - 10) +
          "),"
          "(1,7,'alice','nas1','old'," +
          kt::instantlit(t1 - 100) + "," + std::to_string(t1 - 50) + ")");
  at(t1);
  takeleftover(ctx);
  ASSERT_EQ(resumeterm(ctx, term), 2);
  for (uint32_t i = 0; i < ctx->nummon; i++) ctx->monlst[i]->sess->maxuser = 1;
  monitor *old = strcmp(ctx->monlst[0]->sess->uniqid, "old") == 0 ? ctx->monlst[0] : ctx->monlst[1];
  // The newer one first: when the older one's turn comes, it finds two.
  if (ctx->monlst[0] == old) std::swap(ctx->monlst[0], ctx->monlst[1]);
  begin(t1);
  report(ctx->monlst[0], 0, 0);
  stopped(old, t1 - 30);
  pass(t1 + 1);
  ASSERT_EQ(ctx->nummon, 1u);
  EXPECT_EQ(std::string(ctx->monlst[0]->sess->uniqid), "new");
  EXPECT_TRUE(journal("Disconnect").empty()) << "no request for a session that ended";
  EXPECT_TRUE(acts("agent").empty());
  EXPECT_EQ(KStimestamp(cell("SELECT * FROM transaclog WHERE trtype<>0 AND port=7", "stop").c_str()), t1 - 30);
}

// A continued session waits for its agent's report: nothing is decided nor
// charged before; silent past the terminal's limit, it ends as lost.
TEST_P(Recovery, AContinuedSessionWaitsForItsReportAndEndsWhenSilent) {
  firstrun();
  monitor *mon = restart(midnight + 120);
  ASSERT_NE(mon, nullptr);
  const long silence = term->missing + 15;
  pass(midnight + 120 + silence);
  EXPECT_EQ(mon->state, p_starting) << "waiting for its report";
  EXPECT_EQ(mon->binfo, nullptr);
  const long lost = (120 + silence) / 15 * 15 + 15; // the next check, at a 15-second tick
  pass(midnight + lost);
  EXPECT_EQ(ctx->nummon, 0u);
  EXPECT_EQ(periods(midnight).back(), std::to_string(getetat(R_TERMLOST, "")) + " 0-" + std::to_string(lost) + " " +
                                          std::to_string(lost) + " 500 600");
  EXPECT_EQ(count("useronline"), 0);
}

TEST_P(Recovery, TheEndOfTheRunAfterARestartChargesTheSessionsNotCheckedYet) {
  firstrun();
  monitor *mon = restart(midnight + 120);
  ASSERT_NE(mon, nullptr);
  lostterm(ctx, 0);
  pass(midnight + 121);
  EXPECT_EQ(ctx->nummon, 0u);
  EXPECT_EQ(periods(midnight).back(), std::to_string(getetat(R_TERMLOST, "")) + " 0-121 121 500 600");
}

TEST_P(Recovery, TheRowFollowsEveryCountAlsoWhenNoRefreshComesAfterIt) {
  quotacatalogue();
  subscriber("quinn", 805, 20260101, 20261231, "Quota");
  const time_t t1 = paris(10, 10, 0, 0);
  monitor *mon = login(t1, "quinn", "v1");
  EXPECT_EQ(rowcharged("cntupto"), t1 + 1);
  at(t1 + 10);
  report(mon, 3 * MEGABYTE, 0);
  pass(t1 + 10); // the quota's count gives the counter up: a disconnect, no refresh
  EXPECT_EQ(mon->state, p_getout);
  EXPECT_EQ(mon->cntupto, t1 + 10);
  EXPECT_EQ(rowcharged("cntupto"), t1 + 10);
  EXPECT_EQ(rowcharged("basein"), static_cast<long>(3 * MEGABYTE));
}

// Where a stop's record says the session ended, within what is possible.
TEST_P(Recovery, TheLastCountEndsAtTheStopsInstant) {
  subscriber("alice", 100, 20260101, 20261231);
  const time_t t1 = paris(10, 10, 0, 0);
  struct {
    const char *what;
    time_t record; // the stop record's instant after t1 (0: none)
    long charged;  // seconds charged from the first check at t1 + 1
  } cases[] = {
      {"a late stop", 40, 39},
      {"a record from the future", 500, 99},
      {"no instant", 0, 99},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    db->run("DELETE FROM transaclog");
    monitor *mon = login(t1, "alice", std::string("s-") + c.what);
    at(t1 + 100);
    stopped(mon, c.record != 0 ? t1 + c.record : 0);
    pass(t1 + 100);
    EXPECT_EQ(transacs(),
              std::vector<std::string>{"3 Hours " + std::to_string(c.charged) + " " + std::to_string(available(100))});
    EXPECT_EQ(KStimestamp(cell("SELECT * FROM transaclog WHERE trtype=3", "stop").c_str()), t1 + 1 + c.charged);
  }
}

// A new session is charged from the start its record gives, not from before
// the run's or its terminal's charge floor.
TEST_P(Recovery, ANewSessionIsChargedFromItsStart) {
  subscriber("alice", 100, 20260101, 20261231);
  const time_t t1 = paris(10, 10, 0, 0);
  struct {
    const char *what;
    long start, runfloor, termfloor; // before t1
    long from;                       // charged from, before t1
  } cases[] = {
      {"started while the engine was down", 40, 60, 0, 40},
      {"started before the last run ended", 90, 60, 0, 60},
      {"started before its terminal was lost", 90, 100, 30, 30},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    db->run("DELETE FROM transaclog");
    ctx->chargefloor = t1 - c.runfloor;
    term->chargefloor = c.termfloor != 0 ? t1 - c.termfloor : 0;
    at(t1);
    monitor *mon = start("alice", std::string("s-") + c.what);
    mon->sess->sessstart = t1 - c.start;
    mon->sess->carin = mon->basein = 700; // its first report, as the queue takes it
    if (ctx->nummon == 1) begin(t1);
    pass(t1 + 1);
    EXPECT_EQ(mon->cntupto, t1 - c.from);
    at(t1 + 10);
    stopped(mon, t1 + 10);
    pass(t1 + 10);
    EXPECT_EQ(KStimestamp(cell("SELECT * FROM transaclog WHERE trtype=3", "start").c_str()), t1 - c.from);
    // Its bytes since its start are charged when its time is, from its start.
    EXPECT_EQ(cell("SELECT * FROM transaclog WHERE trtype=3", "bytesin").substr(0, 3), c.from == c.start ? "700" : "0");
  }
}

// Every kind of session ends when its reports stop coming for the
// terminal's missing seconds and a check; a report in time keeps it.
TEST_P(Recovery, SilentSessionsOfEveryKindEnd) {
  subscriber("alice", 100, 20260101, 20261231);
  const time_t t1 = paris(10, 10, 0, 0);
  const long silence = term->missing + 15;
  monitor *squat = login(t1, "nobody", "q1");
  EXPECT_EQ(squat->state, p_squatter);
  pass(t1 + silence);
  EXPECT_EQ(squat->state, p_squatter) << "within the silence allowed";
  at(t1 + silence + 10);
  report(squat, 0, 0);
  pass(t1 + silence + 10);
  pass(t1 + 2 * silence + 10);
  EXPECT_EQ(squat->state, p_squatter);
  pass(t1 + 2 * silence + 12);
  EXPECT_EQ(ctx->nummon, 0u) << "silent past the limit";
  EXPECT_EQ(journal("Lost!").size(), 1u);
  EXPECT_EQ(journal("Logout").size(), 1u);
  EXPECT_EQ(transacs(), std::vector<std::string>{std::to_string(getetat(R_TERMLOST, "")) + " Not_counted " +
                                                 std::to_string(2 * silence + 11) + " 0"});
}

INSTANTIATE_TEST_SUITE_P(Servers, Recovery, KT_SERVERS, kt::servername);

} // namespace
