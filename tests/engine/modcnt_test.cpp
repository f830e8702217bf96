// The session update queue on both servers: reports taken from detected, the
// order in which stops and starts reach the monitors, the scanning limit, the
// dispatch cases, the per-minute stats row, the notices and the manual drop.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "billing/gesdbd.h"
#include "control/levcnt.h"
#include "engine/modcnt.h"
#include "engine/roviri.h"
#include "records/unitrm.h"
#include "tests/support/dbfixture.h"

namespace {

class Queue : public kt::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (HasFatalFailure()) return;
    kt::makedirs(base() + "/data");
    jrlopen(getcurbase(), "Queue test");
    ctx = newcntctx(conn, 0);
    for (auto [num, name] : {std::pair{1, "alpha"}, std::pair{3, "gamma"}}) {
      termrec *term = mktrm(MON_ON, num, name, 23, "", "manual", "", "north", 1, 40, 90);
      term->agentpid = 4000 + num;
      ctx->terms = arradd(ctx->terms, term);
      ctx->onterms = addtrm(ctx->onterms, term);
    }
  }
  void TearDown() override {
    if (ctx != nullptr) {
      for (uint32_t i = 0; i < ctx->nummon; i++) freemonitor(ctx->monlst[i]);
      ctx->nummon = 0;
      free(ctx->onterms);
      freetrms(ctx->terms);
      freecntctx(ctx);
    }
    if (jrlisopen()) jrlclose("Queue test done");
    DbTest::TearDown();
  }
  // One detected row; age: seconds before now of its lastupd.
  void report(int termnum, int etat, const std::string &uniqid, const std::string &uname, int age = 0,
              unsigned port = 7, unsigned long long carin = 0, unsigned long long carout = 0) {
    db->run("INSERT INTO detected (lastupd,termnum,port,etat,mesure,uniqid,uname,carin,carout) VALUES (" +
            kt::instantlit(time(nullptr) - age) + "," + std::to_string(termnum) + "," + std::to_string(port) + "," +
            std::to_string(etat) + ",0,'" + uniqid + "','" + uname + "'," + std::to_string(carin) + "," +
            std::to_string(carout) + ")");
  }
  // Intake and one queue pass, as the main cycle makes them.
  void pass() {
    for (termrec **t = ctx->onterms; *t != nullptr; t++) (*t)->lastread = 0;
    collectdetected(ctx);
    checkusr(ctx);
  }
  monitor *find(int termnum, const char *uniqid) {
    for (uint32_t i = 0; i < ctx->nummon; i++)
      if (ctx->monlst[i]->sess->termnum == termnum && strcmp(ctx->monlst[i]->sess->uniqid, uniqid) == 0)
        return ctx->monlst[i];
    return nullptr;
  }
  cntctx *ctx = nullptr;
};

// A stop never reaches the monitors before its own start, whatever else the
// intake holds and even when the start waited past the scanning limit.
TEST_P(Queue, StopComesAfterItsOwnStart) {
  kt::LogLines err;
  report(1, c_fini, "s1", "ann", 5); // older than its start: its place is still behind it
  report(1, c_nouveau, "s1", "ann", 4);
  report(1, c_update, "s1", "ann", 3);
  report(3, c_nouveau, "s2", "bob", 9);
  pass();
  ASSERT_EQ(ctx->nummon, 2u);
  ASSERT_NE(find(1, "s1"), nullptr);
  // A short session: it starts at its first check and ends in it.
  EXPECT_EQ(find(1, "s1")->state, p_starting);
  EXPECT_EQ(find(1, "s1")->stopped, 1);
  EXPECT_EQ(find(1, "s1")->stopreason, -1);
  EXPECT_EQ(find(3, "s2")->stopped, 0);
  EXPECT_EQ(find(3, "s2")->state, p_starting);
  EXPECT_EQ(ctx->cplt, 1);
  EXPECT_EQ(ctx->newc, 2);
  EXPECT_EQ(ctx->updt, 1);
  std::string text = err.text();
  EXPECT_EQ(text.find("Unable to subdata"), std::string::npos) << text;
  EXPECT_EQ(text.find("adding it!"), std::string::npos) << text;

  // Starts held back by the limit keep their stops behind them.
  ctx->queue.scanlimit = 2;
  for (int i = 0; i < 4; i++) report(3, c_nouveau, "w" + std::to_string(i), "wes", 20 - i);
  pass();
  EXPECT_EQ(ctx->queue.count, 2u);
  report(3, c_fini, "w3", "wes", 0);
  pass(); // w2 and w3 start; the stop of w3 waits a pass
  EXPECT_EQ(ctx->queue.count, 1u);
  ASSERT_NE(find(3, "w3"), nullptr);
  EXPECT_EQ(find(3, "w3")->state, p_starting);
  pass();
  EXPECT_EQ(find(3, "w3")->state, p_starting);
  EXPECT_EQ(find(3, "w3")->stopped, 1);
  EXPECT_EQ(ctx->queue.count, 0u);
  EXPECT_EQ(ctx->queue.recs, nullptr);
  EXPECT_EQ(err.text().find("Unable to subdata"), std::string::npos);
}

TEST_P(Queue, ScanningLimitFollowsTheQueue) {
  std::string rows = pg() ? "SELECT now() - (g || ' seconds')::interval, 1, g, 1, 0, 'u' || g, 'user' || g "
                            "FROM generate_series(1,5000) AS g"
                          : "WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM g WHERE n<5000) "
                            "SELECT NOW() - INTERVAL n SECOND, 1, n, 1, 0, CONCAT('u',n), CONCAT('user',n) FROM g";
  db->run(std::string(pg() ? "" : "SET SESSION max_recursive_iterations=10000; ") +
          "INSERT INTO detected (lastupd,termnum,port,etat,mesure,uniqid,uname) " + rows);
  kt::LogLines err;
  pass();
  EXPECT_EQ(ctx->queue.scanlimit, 2200u); // raised before the dispatch
  EXPECT_EQ(ctx->nummon, 2200u);
  EXPECT_STREQ(ctx->monlst[0]->sess->uniqid, "u5000"); // oldest first
  pass();
  EXPECT_EQ(ctx->queue.scanlimit, 2420u);
  EXPECT_EQ(ctx->nummon, 4620u);
  pass();
  EXPECT_EQ(ctx->queue.scanlimit, 2420u); // a shorter queue leaves it
  EXPECT_EQ(ctx->nummon, 5000u);
  EXPECT_EQ(count("detected"), 0);

  for (auto [before, after] : {std::pair{2420u, 2178u}, std::pair{1050u, 1000u}, std::pair{1000u, 1000u}}) {
    ctx->queue.scanlimit = before;
    ctx->overrun = 1;
    checkusr(ctx);
    EXPECT_EQ(ctx->queue.scanlimit, after) << before;
  }
  ctx->overrun = 0;
  err.text();
  std::string journal;
  for (const auto &entry : std::filesystem::directory_iterator(base() + "/data")) journal += kt::readfile(entry.path());
  for (const char *line : {"New HIGHER Scanning limit='2200'", "New HIGHER Scanning limit='2420'",
                           "New LOWER Scanning limit='2178'", "New LOWER Scanning limit='1000'"})
    EXPECT_NE(journal.find(line), std::string::npos) << line;
}

TEST_P(Queue, DispatchCases) {
  kt::LogLines err;
  report(3, c_nouveau, "d1", "", 3, 12, 500, 800); // no user name
  pass();
  sessrec *lost = newsess(); // queued for terminal 2, which is not on line
  lost->etat = c_nouveau;
  lost->termnum = 2;
  lost->uniqid = setstr(nullptr, "x1");
  lost->uname = setstr(nullptr, "lost");
  insertqueue(ctx, lost);
  freesess(lost);
  checkusr(ctx);
  monitor *mon = find(3, "d1");
  ASSERT_NE(mon, nullptr);
  EXPECT_STREQ(mon->sess->uname, "UKN-003-00012");
  EXPECT_EQ(mon->sess->agentpid, 4003);
  EXPECT_EQ(mon->basein, 500u);
  EXPECT_EQ(mon->baseout, 800u);
  EXPECT_EQ(mon->startbytes, 1300u);
  EXPECT_EQ(ctx->onterms[1]->online, 1u);
  EXPECT_EQ(ctx->onterms[1]->changed, 1);
  EXPECT_EQ(ctx->nummon, 1u);

  // Counters that went down (a restarted terminal server) lower the baselines;
  // what the billing load set on the session stays.
  mon->sess->maxuser = 3;
  mon->sess->accdeny = 1;
  struct {
    unsigned long long carin, carout, basein, baseout;
  } cases[] = {{900, 1000, 500, 800}, {100, 1000, 100, 800}, {200, 50, 100, 50}};
  for (const auto &c : cases) {
    report(3, c_update, "d1", "", 0, 12, c.carin, c.carout);
    pass();
    EXPECT_EQ(mon->basein, c.basein) << c.carin;
    EXPECT_EQ(mon->baseout, c.baseout) << c.carout;
    EXPECT_EQ(mon->sess->carin, c.carin);
    EXPECT_EQ(mon->sess->maxuser, 3);
    EXPECT_EQ(mon->sess->accdeny, 1);
  }
  report(3, c_nouveau, "d1", "", 0, 12, 200, 50); // a start of a monitored session is an update
  pass();
  EXPECT_EQ(ctx->nummon, 1u);
  EXPECT_EQ(ctx->onterms[1]->online, 1u);
  report(1, c_update, "late", "ann", 0); // an update without a monitor starts one
  report(1, c_fini, "ghost", "gus", 0);  // a stop without one is only logged
  pass();
  EXPECT_NE(find(1, "late"), nullptr);
  EXPECT_EQ(find(1, "ghost"), nullptr);
  std::string text = err.text();
  for (const char *line :
       {"usr 'lost' dropped, originated from a lost terminal", "Unable to upddata usr <ann/late>,1, adding it!",
        "Unable to subdata user 'gus/alpha', uniqid 'ghost'"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

  // A terminal read in this second is not read again in it.
  report(1, c_nouveau, "n1", "nat", 0);
  ctx->onterms[0]->lastread = time(nullptr) + 100;
  collectdetected(ctx);
  EXPECT_EQ(ctx->queue.count, 0u);
  EXPECT_EQ(count("detected"), 1);
}

// Only the terminals that have rows cost a locked bracket; what is taken is
// unchanged: the rows of the on-line agents' terminals, not the others'.
TEST_P(Queue, IntakeLocksOnlyForTerminalsWithRows) {
  auto locks = [&](int expected) {
    for (termrec **t = ctx->onterms; *t != nullptr; t++) (*t)->lastread = 0;
    int saved = debug;
    debug = LEVEL_SQL;
    kt::Capture log;
    collectdetected(ctx);
    debug = saved;
    std::string text = log.text();
    int found = 0;
    for (size_t at = text.find("LOCK TABLE detected"); at != std::string::npos;
         at = text.find("LOCK TABLE detected", at + 1))
      if (at == 0 || text[at - 1] != 'N') found++; // not the UNLOCK
    EXPECT_EQ(found, expected) << text;
  };
  locks(0); // an idle pass
  report(3, c_nouveau, "g1", "gus");
  report(3, c_nouveau, "g2", "gil");
  report(2, c_nouveau, "x1", "xavier"); // no such terminal on line
  locks(1);
  EXPECT_EQ(ctx->queue.count, 2u);
  EXPECT_EQ(count("detected"), 1);
  EXPECT_EQ(count("detected", "termnum=2"), 1);
}

TEST_P(Queue, ManualDropMarksOneSession) {
  report(1, c_nouveau, "abc123", "ann");
  report(3, c_nouveau, "abc123", "ann");
  pass();
  dropusr(ctx, "noreason", 3, "abc123");
  EXPECT_EQ(find(1, "abc123")->state, p_starting);
  monitor *mon = find(3, "abc123");
  EXPECT_EQ(mon->state, p_tobeout);
  EXPECT_EQ(mon->reason, R_MANUAL);
  EXPECT_STREQ(mon->manual, "noreason");
  dropusr(ctx, "none", 3, "nosuch");
}

TEST_P(Queue, StatsRowEachMinute) {
  // Each run a minute later than any before in this process, and within the
  // hour the purge of old samples keeps.
  static time_t next = time(nullptr) / 60 * 60 - 1800;
  time_t t0 = next;
  next += 600;
  ctx->cplt = 1;
  ctx->newc = 2;
  ctx->updt = 3;
  ctx->onterms[0]->online = 4;
  ctx->onterms[1]->online = 5;
  sessrec *s = newsess();
  for (int etat : {c_fini, c_update, c_update, c_nouveau, c_nouveau, c_nouveau}) {
    s->etat = etat;
    s->uname = setstr(s->uname, "q");
    insertqueue(ctx, s);
  }
  freesess(s);
  minutestats(LEVEL_START, ctx, t0 + 59);
  ASSERT_EQ(count("stats"), 1);
  std::string row;
  for (const char *column :
       {"online", "stopsmin", "updatesmin", "startsmin", "stopswait", "updateswait", "startswait", "queuelen"})
    row += cell("SELECT * FROM stats", column) + " ";
  EXPECT_EQ(row, "9 1 3 2 1 2 3 6 ");
  EXPECT_EQ(ctx->cplt + ctx->newc + ctx->updt, 0);
  EXPECT_EQ(count("stats", "sample=" + kt::instantlit(t0)), 1);
  minutestats(LEVEL_START, ctx, t0 + 30); // the same minute again: nothing
  EXPECT_EQ(count("stats"), 1);
  minutestats(LEVEL_START, ctx, t0 + 61);
  EXPECT_EQ(count("stats", "sample=" + kt::instantlit(t0 + 60)), 1);
}

// Notices go on to ksaction as mail requests in their order, 16 a pass;
// with mail off they are consumed and dropped.
TEST_P(Queue, NoticesGoOnSixteenAPass) {
  auto notices = [&](int n) {
    for (int i = 0; i < n; i++)
      db->run("INSERT INTO messages (info) VALUES ('P-mail acctmng English new_invoice n" + std::to_string(i) + "')");
  };
  ctx->kspid = 4242;
  notices(20);
  forwardnotices(ctx);
  EXPECT_EQ(count("messages"), 4);
  EXPECT_EQ(count("acttable", "destin=4242 AND action=4"), 16);
  actmsg *first = popact(conn, 4242);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->msg, "P-mail acctmng English new_invoice n0");
  freeact(first);
  forwardnotices(ctx);
  EXPECT_EQ(count("messages"), 0);
  EXPECT_EQ(count("acttable"), 19);

  ctx->mailoff = 1;
  notices(3);
  forwardnotices(ctx);
  EXPECT_EQ(count("messages"), 0);
  EXPECT_EQ(count("acttable"), 19);
}

// Shutdown: every session ends as terminal_lost and is counted a last time
// at once, even within the second of the check before.
TEST_P(Queue, EverySessionEndsAtShutdown) {
  report(1, c_nouveau, "a1", "ann");
  report(3, c_nouveau, "b1", "bob");
  pass();
  db->run("INSERT INTO useronline (termnum,port,uname) VALUES (1,7,'ann')");
  ASSERT_EQ(ctx->nummon, 2u);
  checkalluser(ctx); // a check in this second: the last one must not wait for the next
  kt::LogLines err;
  purgeallconnect(ctx);
  EXPECT_EQ(ctx->nummon, 0u);
  EXPECT_EQ(count("useronline"), 0);
  EXPECT_EQ(err.text().find("contracts remaining"), std::string::npos);
}

// An idle engine is woken by the reports an agent commits (PostgreSQL's
// notifications) and takes them at once, though it took the terminal's
// none in this second; a session lost meanwhile misses the notification but
// not the rows, and listens again once back. MariaDB has no notifications:
// the wait runs its bound and the next pass takes the rows as well.
TEST_P(Queue, IdleEngineWakesForNewReports) {
  auto idlepass = [&] {
    collectdetected(ctx);
    checkusr(ctx);
  };
  const int bound = pg() ? 60000 : 50; // a wait for the effect, not a time measured
  idlepass();
  idlewait(ctx, 0); // the first wait listens
  report(1, c_nouveau, "w1", "ann");
  EXPECT_EQ(idlewait(ctx, bound), pg() ? 1 : 0);
  idlepass();
  EXPECT_NE(find(1, "w1"), nullptr);
  EXPECT_EQ(count("detected"), 0);
  if (!pg()) return;

  std::string id = cell("SELECT pg_backend_pid() AS id", "id");
  db->run("SELECT pg_terminate_backend(" + id + ", 10000)"); // returns once the session is gone
  report(3, c_nouveau, "w2", "bob");
  kt::LogLines log;
  EXPECT_EQ(idlewait(ctx, 50), 0);
  idlepass();
  EXPECT_NE(find(3, "w2"), nullptr);
  report(3, c_nouveau, "w3", "bea");
  EXPECT_EQ(idlewait(ctx, bound), 1);
  for (termrec **t = ctx->onterms; *t != nullptr; t++) (*t)->lastread = 0; // taken once a second: the next one
  idlepass();
  EXPECT_NE(find(3, "w3"), nullptr);
}

// A data base made without the notification gets it from the engine once:
// the reports of its agents wake the engine as on a new one.
TEST_P(Queue, EngineAddsTheNotificationToAnOlderDataBase) {
  if (!pg()) GTEST_SKIP() << "MariaDB has no notifications";
  db->run("DROP TRIGGER detected_notify ON detected; DROP FUNCTION detected_notify()");
  kt::LogLines log;
  EXPECT_EQ(upgradenotices(conn), 1);
  EXPECT_EQ(upgradenotices(conn), 1);
  std::string text = log.text();
  EXPECT_NE(text.find("adding the notification of new detected rows"), std::string::npos) << text;
  EXPECT_EQ(text.find("adding the notification"), text.rfind("adding the notification")) << text;
  idlewait(ctx, 0);
  report(1, c_nouveau, "u1", "ann");
  EXPECT_EQ(idlewait(ctx, 60000), 1);
}

// A data base that refuses the notification (a function of that name that
// is no trigger's) keeps the engine on its bounded wait, and says so; once
// the obstacle is gone the next run adds it.
TEST_P(Queue, ANotificationTheServerRefusesIsReportedAndTheWaitStaysBounded) {
  if (!pg()) GTEST_SKIP() << "MariaDB has no notifications";
  db->run("DROP TRIGGER detected_notify ON detected; DROP FUNCTION detected_notify(); "
          "CREATE FUNCTION detected_notify() RETURNS integer LANGUAGE sql AS 'SELECT 1'");
  kt::LogLines log;
  EXPECT_EQ(upgradenotices(conn), 0);
  EXPECT_NE(log.text().find("roviri: the notification of new detected rows could not be added"), std::string::npos)
      << log.text();
  EXPECT_EQ(count("pg_trigger", "tgname='detected_notify'"), 0);
  idlewait(ctx, 0);
  report(1, c_nouveau, "u1", "ann");
  EXPECT_EQ(idlewait(ctx, 50), 0) << "no notification wakes it";
  db->run("DROP FUNCTION detected_notify()");
  EXPECT_EQ(upgradenotices(conn), 1);
  EXPECT_EQ(count("pg_trigger", "tgname='detected_notify'"), 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, Queue, KT_SERVERS, kt::servername);

} // namespace
