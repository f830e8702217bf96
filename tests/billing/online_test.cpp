// The detected report table and the on-line tables on both servers.
#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "billing/gesdbd.h"
#include "tests/support/dbfixture.h"
#include "tests/support/testsupport.h"

namespace {

// Runs the report and on-line tables through the calls agents and engine use, once for each server
// of KT_SERVERS. Reports built by report() and gathered by list() go in with adddetected and come
// out, one terminal at a time, with takedetected; the on-line tests hand a single record to
// addonline, updonline and delonline and look at the rows through count and cell. Counts cover
// whole tables, so each test relies on finding them empty. A list owns its records: freesesslist
// ends both, while a record outside a list needs freesess.
class Online : public kt::DbTest {
 protected:
  // A session report; absent texts stay null.
  static sessrec *report(int termnum, const char *uniqid, const char *uname, const char *cli = nullptr) {
    sessrec *sess = newsess();
    sess->termnum = termnum;
    // The largest unsigned 32-bit value, as carin below is the largest 64-bit one: a signed or
    // narrower step on the way to the table and back would change them.
    sess->port = 4294967295u;
    sess->etat = c_nouveau;
    sess->mesure = M_DIAL;
    sess->uniqid = dupstr(uniqid);
    sess->uname = dupstr(uname);
    sess->ptype = dupstr("Async");
    sess->CLI = dupstr(cli);
    sess->carin = 18446744073709551615ull;
    sess->carout = 123456789012ull;
    return sess;
  }
  static sessrec **list(std::initializer_list<sessrec *> sessions) {
    sessrec **result = nullptr;
    for (sessrec *sess : sessions) result = addsessptr(result, sess);
    return result;
  }
};

TEST_P(Online, ReportsTravelFromAgentToEngine) {
  // The result is the number of reports not written, so 0 for a null list means that nothing
  // failed.
  EXPECT_EQ(adddetected(conn, nullptr), 0);
  EXPECT_EQ(count("detected"), 0);
  sessrec **pass = list({report(2, "s'1", "o'hara", ""), report(2, "s2", "back\\slash"), report(3, "s3", "bob")});
  pass[1]->etat = c_update;
  pass[1]->mesure = M_WEB;
  pass[1]->ptype = freeptr(pass[1]->ptype);
  EXPECT_EQ(adddetected(conn, pass), 0);
  freesesslist(pass);
  EXPECT_EQ(count("detected"), 3);

  EXPECT_EQ(takedetected(conn, 7), nullptr); // no rows: still unlocks and commits
  sessrec **got = takedetected(conn, 2);
  ASSERT_EQ(arrcount(got), 2u);
  // The order of the rows is not assumed: the report is found by its uniqid and the other one is
  // taken as second.
  const sessrec *first = std::string(got[0]->uniqid) == "s'1" ? got[0] : got[1];
  const sessrec *second = first == got[0] ? got[1] : got[0];
  EXPECT_STREQ(first->uname, "o'hara");
  EXPECT_STREQ(first->CLI, ""); // empty stays empty
  EXPECT_EQ(first->termnum, 2);
  EXPECT_EQ(first->port, 4294967295u);
  EXPECT_EQ(first->etat, c_nouveau);
  EXPECT_EQ(first->carin, 18446744073709551615ull);
  EXPECT_EQ(first->carout, 123456789012ull);
  // report() leaves lastupd alone, so a recent value was filled in on the way; five minutes leave
  // room for two clocks that differ.
  EXPECT_GT(first->lastupd, time(nullptr) - 300);
  EXPECT_EQ(first->nptid, nullptr); // absent comes back absent
  EXPECT_STREQ(second->uname, "back\\slash");
  EXPECT_EQ(second->ptype, nullptr);
  EXPECT_EQ(second->CLI, nullptr);
  EXPECT_EQ(second->etat, c_update);
  EXPECT_EQ(second->mesure, M_WEB);
  EXPECT_EQ(second->start, 0);
  freesesslist(got);
  EXPECT_EQ(count("detected"), 1); // terminal 3's report stays
  EXPECT_EQ(count("detected", "termnum=2"), 0);
}

TEST_P(Online, NumbersOfZeroOrLessDeleteNothing) {
  sessrec **pass = list({report(1, "a", "x"), report(4, "b", "y")});
  adddetected(conn, pass);
  freesesslist(pass);
  for (int termnum : {0, -1}) {
    // The call succeeds without touching a row, so 1 does not tell that something was deleted; the
    // count does.
    EXPECT_EQ(deldetected(conn, termnum), 1);
    EXPECT_EQ(takedetected(conn, termnum), nullptr);
    EXPECT_EQ(count("detected"), 2) << termnum;
  }
  EXPECT_EQ(deldetected(conn, 4), 1);
  EXPECT_EQ(count("detected"), 1);
  EXPECT_EQ(count("detected", "termnum=1"), 1);
}

TEST_P(Online, AFailedReportLosesOnlyItself) {
  // Bytes that are not UTF-8 are refused by both servers.
  sessrec **pass = list({report(5, "a", "good1"), report(5, "b", "\xff\xfe bad"), report(5, "c", "good2")});
  kt::LogLines log;
  // Unlike a lost session, which fails the whole pass, a refused row costs only itself: 1 of 3
  // fails and the reports before and after it stay.
  EXPECT_EQ(adddetected(conn, pass), 1);
  freesesslist(pass);
  EXPECT_NE(log.text().find("1 of 3 session reports not written"), std::string::npos) << log.text();
  EXPECT_EQ(count("detected", "termnum=5"), 2);
}

// While the engine holds the table, an agent's pass waits and then lands whole.
TEST_P(Online, AgentsPassWaitsForTheEnginesLock) {
  KSconn *engine = KSconnect(0);
  ASSERT_NE(engine, nullptr);
  // The bracket opens before the lock is taken and closes after it is given back, since PostgreSQL
  // keeps a table lock only inside a transaction and until its end.
  KSsynchro(engine, 0);
  KSlock(engine, 1, T_DETECTED);
  // The agent is a process of its own and must open its own connection, as one shared with the
  // parent would mix their traffic. Its result becomes the exit status checked below: 2 for no
  // connection, 1 for reports not written, 0 for a whole pass.
  kt::Child agent([&] {
    KSconn *own = KSconnect(1);
    if (own == nullptr) return 2;
    sessrec **pass = list({report(6, "a", "x"), report(6, "b", "y")});
    int failed = adddetected(own, pass);
    freesesslist(pass);
    KSfinish(own);
    return failed == 0 ? 0 : 1;
  });
  // An unhindered pass would be over within this half second, so a child still running is taken to
  // be waiting.
  usleep(500 * 1000);
  EXPECT_TRUE(agent.running()) << "the agent's pass did not wait for the lock";
  // Read by the session that holds the lock: not even the first of the agent's two reports may
  // show yet.
  sessrec **seen = loadlines(engine, 6, T_DETECTED);
  EXPECT_EQ(seen, nullptr);
  KSlock(engine, 0, T_DETECTED);
  KSsynchro(engine, 1);
  int status = agent.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << agent.err();
  // Taken only once the child has ended, so both reports must be there.
  sessrec **got = takedetected(engine, 6);
  EXPECT_EQ(arrcount(got), 2u);
  freesesslist(got);
  EXPECT_EQ(count("detected"), 0);
  KSfinish(engine);
}

TEST_P(Online, UserOnlineRowsWrittenUpdatedDeleted) {
  sessrec *sess = report(2, "sess'1", "o'hara");
  sess->start = 1766102400;
  sess->ipnum = dupstr("10.0.0.5");
  addonline(conn, sess, "nas1", "payer", "User");
  sessrec *bare = newsess(); // every text absent
  bare->termnum = 3;
  // Null names beside a record without texts must still give a row.
  addonline(conn, bare, nullptr, nullptr, nullptr);
  EXPECT_EQ(count("useronline"), 2);
  std::string row = "SELECT * FROM useronline WHERE termnum=2";
  EXPECT_EQ(cell(row, "uname"), "o'hara");
  EXPECT_EQ(cell(row, "uniqid"), "sess'1");
  EXPECT_EQ(cell(row, "billedto"), "payer");
  EXPECT_EQ(cell(row, "termname"), "nas1");
  EXPECT_EQ(cell(row, "prodname"), "User");
  EXPECT_EQ(cell(row, "carin"), "18446744073709551615");
  EXPECT_EQ(cell(row, "CLI"), "");
  EXPECT_EQ(cell("SELECT * FROM useronline WHERE termnum=3", "uname"), "");
  EXPECT_EQ(cell("SELECT * FROM useronline WHERE termnum=3", "framedprot"), "");

  sess->ipnum = setstr(sess->ipnum, "10.0.0.6");
  sess->carin = 10;
  sess->carout = 20;
  // The counters replace those in the row and are not added to them: carin goes from
  // 18446744073709551615 to 10.
  updonline(conn, sess, "Net'50");
  EXPECT_EQ(cell(row, "ipnum"), "10.0.0.6");
  EXPECT_EQ(cell(row, "carin"), "10");
  EXPECT_EQ(cell(row, "carout"), "20");
  EXPECT_EQ(cell(row, "prodname"), "Net'50");
  delonline(conn, sess);
  EXPECT_EQ(count("useronline"), 1);
  freesess(sess);
  freesess(bare);
}

TEST_P(Online, TerminalCountsAndClearing) {
  db->run("INSERT INTO termonline (termnum,termname,mxlines) VALUES (1,'nas1',4),(2,'nas2',4)");
  db->run("INSERT INTO useronline (termnum,uniqid) VALUES (1,'a'),(2,'b'),(2,'c')");
  termrec *term = mktrm(1, 2, "nas2", 23, "", "manual", "", "Default", 1, 4, 300);
  term->online = 3;
  // This updates a row that must already exist, hence the INSERT into termonline above.
  settermonline(conn, term);
  freetrm(term);
  EXPECT_EQ(cell("SELECT * FROM termonline WHERE termnum=2", "online"), "3");
  // Only terminal 2's sessions b and c go, which leaves a.
  clearonline(conn, 2);
  EXPECT_EQ(count("useronline"), 1);
  EXPECT_EQ(count("termonline"), 2); // untouched
  // Here 0 stands for all terminals and empties termonline as well, whereas deldetected deletes
  // nothing for 0.
  clearonline(conn, 0);
  EXPECT_EQ(count("useronline"), 0);
  EXPECT_EQ(count("termonline"), 0);
}

// A data base made before the charge columns and the record instants gets
// them at the engine's start, keeping its rows; the engine's statements then
// work on it. Once there, nothing is changed again.
TEST_P(Online, AnOlderTableGetsTheNewColumns) {
  // Written before the columns are dropped, so that it is an old row the upgrade has to carry
  // over.
  db->run("INSERT INTO useronline (termnum,uniqid) VALUES (1,'kept')");
  for (const char *column : {"cntupto", "basein", "baseout"})
    db->run(std::string("ALTER TABLE useronline DROP COLUMN ") + column);
  for (const char *column : {"evtime", "sessstart"}) db->run(std::string("ALTER TABLE detected DROP COLUMN ") + column);
  upgradeonline(conn);
  EXPECT_EQ(cell("SELECT * FROM useronline", "uniqid"), "kept");
  EXPECT_EQ(cell("SELECT * FROM useronline", "cntupto"), "0");
  sessrec *sess = report(2, "s1", "ann");
  sess->evtime = 1766102460;
  sess->sessstart = 1766102400;
  chargedupto charged{1766102430, 5, 6};
  addonline(conn, sess, "nas1", "ann", "User", charged);
  charged.upto = 1766102450;
  // A null product leaves prodname as addonline wrote it, while cntupto moves from 1766102430 to
  // 1766102450.
  updonline(conn, sess, nullptr, &charged);
  EXPECT_EQ(cell("SELECT * FROM useronline WHERE uniqid='s1'", "cntupto"), "1766102450");
  EXPECT_EQ(cell("SELECT * FROM useronline WHERE uniqid='s1'", "prodname"), "User") << "kept without a product";
  // The list takes sess over, so freesesslist below frees it and no freesess may follow.
  sessrec **one = list({sess});
  EXPECT_EQ(adddetected(conn, one), 0);
  EXPECT_EQ(cell("SELECT * FROM detected", "evtime"), "1766102460");
  EXPECT_EQ(cell("SELECT * FROM detected", "sessstart"), "1766102400");
  freesesslist(one);
  // Capture starts after the first upgrade, so a line naming upgradeonline can only come from the
  // second run, which has nothing to add.
  kt::LogLines log;
  upgradeonline(conn);
  EXPECT_EQ(log.text().find("upgradeonline"), std::string::npos) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Servers, Online, KT_SERVERS, kt::servername);

} // namespace
