// A read that failed is never taken for an empty table, on both servers: the
// store creates, resets or stops nothing on its strength, and the keys refuse
// the twins a second creator would write.
#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>

#include "billing/gesdbd.h"
#include "tests/base/sqlfault.h"
#include "tests/billing/storefix.h"

namespace {

using kt::StatementFault;

class FailedRead : public kt::Store {
 protected:
  void catalogue() {
    counter("Day", "M", 3600);
    counter("Once", "MA", 60);
    product("Net", "Day,Once");
    install();
  }
  long left(int numcnt, int ordernum) {
    return std::stol(cell("SELECT available FROM cptinfo WHERE numcnt=" + std::to_string(numcnt) +
                              " AND ordernum=" + std::to_string(ordernum),
                          "available"));
  }
};

// A refused read of a contract's counters gives no counters and creates none,
// whether the contract has rows or not; the next read finds them (or creates
// them, when the table says there are none).
TEST_P(FailedRead, RefusedReadOfCountersCreatesNothing) {
  catalogue();
  freecpts(createcptinfo(conn, 7, "Net"));
  db->run("UPDATE cptinfo SET available=100 WHERE numcnt=7 AND ordernum=1");
  for (int numcnt : {7, 8}) {
    SCOPED_TRACE(numcnt);
    const int rows = count("cptinfo", "numcnt=" + std::to_string(numcnt));
    {
      StatementFault fault(conn, pg());
      fault.at("FROM cptinfo", 1);
      kt::LogLines log;
      EXPECT_EQ(getcptinfo(conn, numcnt, "Net"), nullptr);
      EXPECT_EQ(fault.fired(), 1);
      EXPECT_NE(log.text().find("could not be read"), std::string::npos) << log.text();
    }
    EXPECT_EQ(count("cptinfo", "numcnt=" + std::to_string(numcnt)), rows);
    cptrec **got = getcptinfo(conn, numcnt, "Net");
    ASSERT_EQ(arrcount(got), 2u);
    if (numcnt == 7) {
      EXPECT_EQ(got[0]->available, 100u); // the row's credit, never a fresh one
    }
    freecpts(got);
    EXPECT_EQ(count("cptinfo", "numcnt=" + std::to_string(numcnt)), 2);
  }
  EXPECT_EQ(left(7, 1), 100);
}

// A second creation of a contract's counters (another writer came first)
// writes no twin and hands back the rows the table holds, so that nobody
// saves fresh credit over used credit.
TEST_P(FailedRead, KeyRefusesTwinCountersAndTheTableWins) {
  catalogue();
  freecpts(createcptinfo(conn, 9, "Net"));
  db->run("UPDATE cptinfo SET available=100 WHERE numcnt=9 AND ordernum=1");
  kt::LogLines log;
  cptrec **again = createcptinfo(conn, 9, "Net");
  EXPECT_EQ(count("cptinfo", "numcnt=9"), 2);
  ASSERT_EQ(arrcount(again), 2u);
  EXPECT_EQ(again[0]->available, 100u);
  freecpts(again);
  EXPECT_NE(log.text().find("counters of contract '9' not written"), std::string::npos) << log.text();
}

// An older data base without the keys gets them; one whose counters hold
// twins keeps them (to be merged by hand) and says so.
TEST_P(FailedRead, OlderDataBaseGetsItsKeys) {
  db->run(pg() ? "DROP INDEX cptinfo_key" : "DROP INDEX cptinfo_key ON cptinfo");
  db->run(pg() ? "DROP INDEX termonline_key" : "DROP INDEX termonline_key ON termonline");
  db->run("INSERT INTO termonline (termnum,termname) VALUES (1,'a'),(1,'b')");
  kt::LogLines log;
  EXPECT_EQ(dbd_addkeys(conn), 1);
  EXPECT_NE(log.text().find("table termonline has no key on (termnum)"), std::string::npos) << log.text();
  EXPECT_EQ(KSaction(conn, "INSERT INTO cptinfo (numcnt,ordernum,cptname) VALUES (5,1,'Day')"), 1);
  EXPECT_EQ(KSaction(conn, "INSERT INTO cptinfo (numcnt,ordernum,cptname) VALUES (5,1,'Day')"), 0);
  db->run("DELETE FROM termonline WHERE termname='b'");
  EXPECT_EQ(dbd_addkeys(conn), 0);
  EXPECT_EQ(dbd_addkeys(conn), 0); // present: nothing to do
  EXPECT_EQ(KSaction(conn, "INSERT INTO termonline (termnum,termname) VALUES (1,'c')"), 0);
}

// The current contract is billed and its rows deleted only when its counters
// could be read: a refused read leaves it current, rows and all.
TEST_P(FailedRead, ContractIsNotClosedOnAFailedRead) {
  catalogue();
  freecpts(createcptinfo(conn, 11, "Net"));
  billrec *bill = newrec<billrec>();
  bill->stock = newrec<stockrec>();
  bill->cnts = static_cast<cntrec **>(calloc(CNT_SLOTS + 1, sizeof(cntrec *)));
  bill->cnts[CNT_CUR] = memcnt(11, "Net", "pat", 20260101, 20261231);
  {
    StatementFault fault(conn, pg());
    fault.at("FROM cptinfo", 1);
    EXPECT_EQ(closecurcnt(conn, bill), 0);
  }
  EXPECT_EQ(count("cptinfo", "numcnt=11"), 2);
  EXPECT_NE(bill->cnts[CNT_CUR]->status, 'P');
  EXPECT_EQ(closecurcnt(conn, bill), 1);
  EXPECT_EQ(count("cptinfo", "numcnt=11"), 0);
  freeuserbill(bill);
}

// The same for a contract's web items: a refused read creates none from the
// payer's templates; the next read that says there are none does.
TEST_P(FailedRead, RefusedReadOfWebItemsCreatesNothing) {
  catalogue();
  db->run("INSERT INTO web (prodname,billedto,numcnt,siteweb,home) VALUES ('Site','pat',NULL,'www','/home/pat')");
  cntrec *cnt = memcnt(12, "Net", "pat", 20260101, 20261231);
  {
    StatementFault fault(conn, pg());
    fault.at("FROM web WHERE numcnt", 1);
    installcpts(conn, cnt);
    EXPECT_EQ(fault.fired(), 1);
  }
  EXPECT_EQ(cnt->webs, nullptr);
  EXPECT_EQ(count("web", "numcnt=12"), 0);
  installcpts(conn, cnt);
  EXPECT_EQ(arrcount(cnt->webs), 1u);
  EXPECT_EQ(count("web", "numcnt=12"), 1);
  freecontract(cnt);
}

// A queued message or notice is handed out once it is off its table: a
// delete lost on its way is sent again, a refused one leaves the row for the
// next call, and no row is handed out twice.
TEST_P(FailedRead, QueuedRowsAreHandedOutOnceTheyAreGone) {
  postact(conn, 7, 8, ACT_STATUS, "first");
  postact(conn, 7, 8, ACT_STATUS, "second");
  postnotice(conn, "notice one");
  StatementFault fault(conn, pg());
  fault.at("DELETE FROM acttable", 1, StatementFault::LOSTAFTER);
  actmsg *msg = popact(conn, 8);
  ASSERT_NE(msg, nullptr);
  EXPECT_STREQ(msg->msg, "first");
  freeact(msg);
  fault.at("DELETE FROM acttable", 1);
  EXPECT_EQ(popact(conn, 8), nullptr);
  EXPECT_EQ(fault.fired(), 1);
  msg = popact(conn, 8);
  ASSERT_NE(msg, nullptr);
  EXPECT_STREQ(msg->msg, "second");
  freeact(msg);
  EXPECT_EQ(count("acttable"), 0);
  fault.at("DELETE FROM  messages", 1);
  EXPECT_EQ(popnotice(conn), nullptr);
  char *notice = popnotice(conn);
  EXPECT_STREQ(notice, "notice one");
  free(notice);
  EXPECT_EQ(count("messages"), 0);
}

// A day's disconnect count that could not be read is added to, never reset.
TEST_P(FailedRead, DisconnectCountIsNeverResetByAFailedRead) {
  const time_t now = apptime();
  EXPECT_EQ(disccount(conn, "pat", now, R_MANUAL, 1), 1);
  EXPECT_EQ(disccount(conn, "pat", now, R_MANUAL, 1), 2);
  {
    StatementFault fault(conn, pg());
    fault.at("FROM disconnect", 1);
    disccount(conn, "pat", now, R_MANUAL, 1);
    EXPECT_EQ(fault.fired(), 1);
  }
  EXPECT_EQ(count("disconnect"), 1);
  EXPECT_EQ(cell("SELECT manual FROM disconnect WHERE userid='pat'", "manual"), "3");
}

// A refused read of a populated hunt-group table is read again: the program
// goes on with the table's rows (an empty table gives null).
TEST_P(FailedRead, RefusedHuntGroupReadIsReadAgain) {
  db->run("INSERT INTO huntgroup (huntgrp,huntlines,slack) VALUES ('Modems',10,2)");
  const int rows = count("huntgroup"); // the schema's own row and this one
  huntrec **hunts = nullptr;
  StatementFault fault(conn, pg());
  fault.at("FROM huntgroup", 1);
  EXPECT_EQ(readhunt(conn, &hunts), 0);
  EXPECT_EQ(hunts, nullptr);
  fault.at("FROM huntgroup", 1);
  kt::LogLines log;
  int status = kt::inchild([&] {
    huntrec **got = gethunt(conn);
    return static_cast<int>(arrcount(got)) == rows ? 0 : 1;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  fault.at("FROM terminal", 1);
  termrec **terms = nullptr;
  EXPECT_EQ(readterm(conn, nullptr, &terms), 0);
  EXPECT_EQ(terms, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Servers, FailedRead, KT_SERVERS, kt::servername);

} // namespace
