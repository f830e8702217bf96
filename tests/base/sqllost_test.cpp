// The KS layer when the server goes away: killed sessions, restarts and an
// outage longer than a moment, on PostgreSQL and MariaDB. Nothing is lost or
// doubled, and every statement that did not get through is counted.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "base/bascnf.h"
#include "base/unisql.h"
#include "tests/base/sqlfault.h"
#include "tests/support/dbfixture.h"

namespace {

using kt::DbTest;
using kt::SessionKiller;

class SqlLost : public DbTest {
 protected:
  std::string row(const std::string &msg) {
    return "INSERT INTO acttable (origin,destin,action,msg) VALUES (1,2,3,'" + msg + "')";
  }
  void TearDown() override {
    kslostwait = 60;
    DbTest::TearDown();
  }
};

// A session killed inside a bracket takes the bracket's transaction along:
// nothing of it is sent again on the new session, every statement counts
// as failed, and the statement after the commit goes through again.
TEST_P(SqlLost, KilledSessionInsideABracketFailsTheWholeBracket) {
  struct Case {
    const char *name;
    int nth; // the statement of the bracket before which the session dies
    bool after;
  } cases[] = {{"before the second", 2, false}, {"after the third", 3, true}, {"before the first", 1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KSpurge(conn, "detected");
    SessionKiller killer(conn, pg());
    killer.at("INSERT INTO detected", c.nth, c.after);
    kt::LogLines log;
    EXPECT_EQ(KSsynchro(conn, 0), 0);
    KSlock(conn, 1, "detected");
    for (const char *name : {"one", "two", "three"})
      KSaction(conn, (std::string("INSERT INTO detected (termnum,uname) VALUES (3,'") + name + "')").c_str());
    KSlock(conn, 0, "detected");
    EXPECT_EQ(KSsynchro(conn, 1), 3) << log.text();
    EXPECT_TRUE(killer.fired());
    EXPECT_EQ(count("detected"), 0);
    EXPECT_EQ(KSaction(conn, row("after").c_str()), 1) << log.text();
    EXPECT_EQ(count("acttable", "msg='after'"), 1);
    KSpurge(conn, "acttable");
  }
}

// The lock of a bracket dies with its session: a writer that gets in
// meanwhile keeps its row, the DELETE of the bracket is never sent on the new
// session (it would remove that row unread).
TEST_P(SqlLost, DeleteAfterALostLockIsNotSent) {
  KSaction(conn, "INSERT INTO detected (termnum,uname) VALUES (5,'read')");
  SessionKiller killer(conn, pg());
  killer.at("SELECT * FROM detected", 1, true, [](KSconn *other) {
    EXPECT_EQ(KSaction(other, "INSERT INTO detected (termnum,uname) VALUES (5,'unread')"), 1);
  });
  kt::LogLines log;
  KSsynchro(conn, 0);
  KSlock(conn, 1, "detected");
  KSresult *result = KSgettuple(conn, "SELECT * FROM detected WHERE termnum=5");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(KSntuples(result), 1);
  KSresultclean(conn, result);
  KSaction(conn, "DELETE FROM detected WHERE termnum=5");
  KSlock(conn, 0, "detected");
  EXPECT_EQ(KSsynchro(conn, 1), 2);
  EXPECT_EQ(count("detected", "termnum=5"), 2) << log.text();
}

// Lost after it left, a statement may have been carried out: a change is not
// sent a second time (it is reported as failed), a query is.
TEST_P(SqlLost, StatementLostUnderwayIsSentAgainOnlyWhenItIsAQuery) {
  SessionKiller killer(conn, pg());
  std::string pause = pg() ? "(SELECT pg_sleep(2)) AS pause" : "(SELECT SLEEP(2)) AS pause";
  killer.at("INSERT INTO acttable", 1, false);
  kt::LogLines log;
  // The session dies before the change leaves, so that it is brought back
  // and the change sent: one row.
  EXPECT_EQ(KSaction(conn, row("resent").c_str()), 1);
  EXPECT_EQ(count("acttable", "msg='resent'"), 1);
  // The session dies while the server works on the change, or on a query.
  std::string slow = "INSERT INTO acttable (origin,destin,action,msg) SELECT 1,2,3,'slow' FROM " + pause;
  EXPECT_TRUE(SessionKiller::underway(conn, pg(), "slow", [&] { EXPECT_EQ(KSaction(conn, slow.c_str()), 0); }));
  std::string text = log.text();
  EXPECT_NE(text.find("(not sent again: the server may have carried it out)"), std::string::npos) << text;
  EXPECT_EQ(count("acttable", "msg='slow'"), 0);
  std::string query = "SELECT 'answered' AS word FROM " + pause;
  EXPECT_TRUE(SessionKiller::underway(conn, pg(), "answered", [&] { EXPECT_EQ(cell(query, "word"), "answered"); }));
}

// How a statement ended reaches the caller: an empty read is no failed one,
// a refused change is not carried out, a change lost after it left may have
// been (here it was) and is not sent again.
TEST_P(SqlLost, OutcomeTellsEmptyRefusedAndLostApart) {
  kt::StatementFault fault(conn, pg());
  {
    ks::Rows none(conn, "SELECT * FROM acttable");
    EXPECT_EQ(none.count(), 0);
    EXPECT_TRUE(none.read());
    EXPECT_EQ(none.outcome(), KS_DONE);
  }
  fault.at("SELECT * FROM acttable", 1);
  {
    ks::Rows refused(conn, "SELECT * FROM acttable");
    EXPECT_EQ(fault.fired(), 1);
    EXPECT_FALSE(refused.read());
    EXPECT_EQ(refused.outcome(), KS_REFUSED);
  }
  fault.at("'refused'", 1);
  EXPECT_EQ(KSaction(conn, row("refused").c_str()), 0);
  EXPECT_EQ(KSoutcome(conn), KS_REFUSED);
  EXPECT_EQ(count("acttable", "msg='refused'"), 0);
  fault.at("'lost'", 1, kt::StatementFault::LOSTAFTER);
  kt::LogLines log;
  EXPECT_EQ(KSaction(conn, row("lost").c_str()), 0);
  EXPECT_EQ(fault.fired(), 1);
  EXPECT_EQ(KSoutcome(conn), KS_LOST);
  EXPECT_EQ(count("acttable", "msg='lost'"), 1) << log.text(); // carried out once, never twice
  EXPECT_EQ(KSaction(conn, row("next").c_str()), 1);
  EXPECT_EQ(KSoutcome(conn), KS_DONE);
  // A query lost after it left is sent again: its rows come whole.
  fault.at("SELECT * FROM acttable", 1, kt::StatementFault::LOSTAFTER);
  {
    ks::Rows again(conn, "SELECT * FROM acttable");
    EXPECT_EQ(fault.fired(), 1);
    EXPECT_TRUE(again.read());
    EXPECT_EQ(again.count(), 2);
  }
  // Inside a bracket a refusal is the statement's own, a loss the bracket's.
  KSsynchro(conn, 0);
  fault.at("'inside'", 1);
  EXPECT_EQ(KSaction(conn, row("inside").c_str()), 0);
  EXPECT_EQ(KSoutcome(conn), KS_REFUSED);
  EXPECT_EQ(KSaction(conn, row("kept").c_str()), 1);
  EXPECT_EQ(KSsynchro(conn, 1), 1);
  EXPECT_EQ(count("acttable", "msg='kept'"), 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, SqlLost, KT_SERVERS, kt::servername);

} // namespace
