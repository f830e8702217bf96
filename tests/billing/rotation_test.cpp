// Contract rotation and renewal on both servers: activation of next and
// renewal contracts, renewals made in time, passed contracts with their
// usage billed, the notices, and a year of monthly renewals of one payer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "billing/gesdbd.h"
#include "tests/base/sqlfault.h"
#include "tests/billing/storefix.h"

namespace {

class Rotation : public kt::Store {
 protected:
  void SetUp() override {
    Store::SetUp();
    if (HasFatalFailure()) return;
    price("Net", "Month", 30);
    price("Hours", "minute", 0.1);
    price("WebVol", "Month", 0, ",unit,costbyteout", ",'M',1");
    counter("Hours", "MB", 36000);
    counter("Left", "MC", 600);
    product("Net", "Hours");
    product("Stock", "Left");
    db->run("INSERT INTO taxes (province,taxe1,taxe2,taxe3) VALUES ('QC',5,9.975,0)");
    install();
    sess = newsess();
  }
  void TearDown() override {
    freesess(sess);
    Store::TearDown();
  }
  // A payer renewed monthly with Net, one week in advance.
  // set: further columns, as in an UPDATE.
  void monthly(const std::string &id, const std::string &set = "") {
    payer(id, ",repprod,repper,repadv,repaut,invby,provtaxe,repact", ",'Net','1',1,'yes','YYY','QC','Date'");
    if (!set.empty()) db->run("UPDATE userbill SET " + set + " WHERE userid=" + q(id));
  }
  // A contract row of that payer, written by hand.
  void contract(uint64_t numcnt, const std::string &payer, const std::string &product, kdate start, kdate stop,
                const std::string &act, char status, const std::string &canceled = "N", int cdren = 0) {
    db->run("INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,revend,status,"
            "cdren) VALUES (" +
            std::to_string(numcnt) + ",'" + std::to_string(start) + "','" + std::to_string(stop) + "'," + q(product) +
            ",'Y'," + q(payer) + "," + q(act) + ",0," + q(canceled) + ",''," + q(std::string(1, status)) + "," +
            std::to_string(cdren) + ")");
  }
  void slots(const std::string &payer, uint64_t cur, uint64_t next, uint64_t rep) {
    db->run("UPDATE userbill SET curinvseq=" + std::to_string(cur) + ",nexinvseq=" + std::to_string(next) +
            ",repinvseq=" + std::to_string(rep) + " WHERE userid=" + q(payer));
  }
  // The engine's load of the line of that user on that day; the current
  // contract's number (0 for none).
  uint64_t load(const std::string &uname, kdate day) {
    today(day);
    sess->uname = setstr(sess->uname, uname.c_str());
    billinfo *info = loadlinebill(conn, sess, "Modems");
    uint64_t cur = info->cnts != nullptr && info->cnts[CNT_CUR] != nullptr ? info->cnts[CNT_CUR]->numcnt : 0;
    freebillinfo(info);
    return cur;
  }
  std::string of(uint64_t numcnt, const char *column) {
    return cell("SELECT * FROM contract WHERE numcnt=" + std::to_string(numcnt), column);
  }
  long dateof(uint64_t numcnt, const char *column) { return KSdate(of(numcnt, column).c_str()); }
  std::string userbill(const std::string &id, const char *column) {
    return cell("SELECT * FROM userbill WHERE userid=" + q(id), column);
  }
  int notices(const std::string &like) { return count("messages", "info LIKE " + q(like)); }
  // A payer whose Previous_End contract 900 is current, loaded on the 1st of
  // March, with contract 901 next.
  void previousend(const std::string &id, const std::string &set) {
    monthly(id, set);
    contract(900, id, "Net", 20260101, 20261231, "Previous_End", 'C');
    contract(901, id, "Net", 20260101, 20261231, "Date", 'N');
    slots(id, 900, 901, 0);
    EXPECT_EQ(load(id, 20260301), 900u);
  }
  // A first next contract made as for a new account.
  void firstcontract(const std::string &id, kdate day) {
    today(day);
    billrec *bill = loaduserbill(conn, id.c_str());
    makenextcontrat(conn, bill, "Net", "", 1, 0);
    saveuserbill(conn, bill);
    freeuserbill(bill);
  }
  sessrec *sess = nullptr;
};

TEST_P(Rotation, AYearOfMonthlyRenewals) {
  monthly("pat");
  firstcontract("pat", 20260101);
  const uint64_t first = std::stoul(userbill("pat", "nexinvseq"));
  // Contract k (from 0) covers month k + 1 of 2026 and onwards.
  auto numcnt = [&](int k) { return first + static_cast<uint64_t>(k); };
  for (int month = 1; month <= 12; month++) {
    const kdate first_day = 20260000 + static_cast<kdate>(month) * 100 + 1;
    EXPECT_EQ(load("pat", first_day), numcnt(month - 1)) << month;
    // The new current contract's counter, whole; the passed one's row gone.
    const std::string row = "SELECT * FROM cptinfo WHERE numcnt=" + std::to_string(numcnt(month - 1));
    EXPECT_EQ(count("cptinfo"), 1) << month;
    EXPECT_EQ(cell(row, "available"), "36000") << month;
    EXPECT_EQ(KSdate(cell(row, "last").c_str()), static_cast<long>(first_day)) << month;
    if (month > 1) {
      EXPECT_EQ(of(numcnt(month - 2), "status"), "P") << month;
    }
    // The month's use: month minutes of the Hours counter.
    db->run("UPDATE cptinfo SET available=" + std::to_string(36000 - 60 * month) +
            " WHERE numcnt=" + std::to_string(numcnt(month - 1)));
    EXPECT_EQ(load("pat", first_day + 14), numcnt(month - 1)) << month; // nothing moves mid-month
    EXPECT_EQ(load("pat", first_day + 24), numcnt(month - 1)) << month; // renewal made
    EXPECT_EQ(of(numcnt(month), "status"), "R") << month;
  }
  // Thirteen contracts: twelve months and the renewal for January 2027.
  EXPECT_EQ(count("contract"), 13);
  EXPECT_EQ(count("contract", "status='P'"), 11);
  EXPECT_EQ(of(numcnt(11), "status"), "C");
  for (int k = 0; k <= 12; k++) {
    const kdate start = k < 12 ? 20260101 + static_cast<kdate>(k) * 100 : 20270101;
    EXPECT_EQ(dateof(numcnt(k), "datestart"), static_cast<long>(start)) << k;
    EXPECT_EQ(dateof(numcnt(k), "datestop"), static_cast<long>(adddate(start, 1, -1))) << k;
    char inv[32];
    snprintf(inv, sizeof inv, "INV-%05lu", static_cast<unsigned long>(numcnt(k)));
    EXPECT_EQ(of(numcnt(k), "invoicenum"), inv) << k;
    const std::string lines = "SELECT * FROM invoiced WHERE numcnt=" + std::to_string(numcnt(k));
    EXPECT_NEAR(num(lines + " AND product='Net'", "amount"), 30, 1e-6) << k;
    EXPECT_NEAR(num(lines + " AND product='Net'", "taxe2"), 9.975, 1e-6) << k;
    EXPECT_EQ(KSdate(cell(lines + " AND product='Net'", "startt").c_str()), static_cast<long>(start)) << k;
    // The use of month k - 1 closed at the start of month k, waited with
    // number 0 and went with the next contract written (month k + 1).
    if (k >= 2) {
      EXPECT_NEAR(num(lines + " AND product='Hours'", "quantity"), k - 1, 1e-6) << k;
      EXPECT_NEAR(num(lines + " AND product='Hours'", "amount"), 0.1 * (k - 1), 1e-6) << k;
      EXPECT_EQ(KSdate(cell(lines + " AND product='Hours'", "startt").c_str()),
                static_cast<long>(20260101 + static_cast<kdate>(k - 2) * 100))
          << k;
      EXPECT_EQ(KSdate(cell(lines + " AND product='Hours'", "endt").c_str()),
                static_cast<long>(adddate(20260101 + static_cast<kdate>(k - 2) * 100, 1, -1)))
          << k;
    } else {
      EXPECT_EQ(count("invoiced", "product='Hours' AND numcnt=" + std::to_string(numcnt(k))), 0) << k;
    }
  }
  // December's use is not closed yet; every minute billed once.
  EXPECT_EQ(count("invoiced", "numcnt=0"), 0);
  EXPECT_NEAR(num("SELECT SUM(quantity) AS q FROM invoiced WHERE product='Hours'", "q"), 66, 1e-6);
  EXPECT_EQ(count("invoiced", "product='Net'"), 13);
  // Counter rows: only those of the current contract, December's use.
  EXPECT_EQ(count("cptinfo"), 1);
  EXPECT_EQ(cell("SELECT * FROM cptinfo", "available"), std::to_string(36000 - 720));
  EXPECT_EQ(KSdate(cell("SELECT * FROM cptinfo", "last").c_str()), 20261201);
  EXPECT_EQ(userbill("pat", "curinvseq"), std::to_string(numcnt(11)));
  EXPECT_EQ(userbill("pat", "repinvseq"), std::to_string(numcnt(12)));
  EXPECT_EQ(userbill("pat", "nexinvseq"), "0");
  // Notices: one new current a month, two new invoices a renewal.
  EXPECT_EQ(notices("E-mail acctmng English new_current pat pat@example.net % E-mail"), 12);
  EXPECT_EQ(notices("E-mail acctmng English new_invoice pat pat@example.net % E-mail"), 12);
  EXPECT_EQ(notices("To-printer acctmng English new_invoice pat pat@example.net % To-printer"), 12);
  EXPECT_EQ(notices("P-mail%"), 0);
  EXPECT_EQ(count("messages"), 36);
}

TEST_P(Rotation, PreviousEndStaysUntilUsedUp) {
  previousend("pe", "linkto='corp'");
  EXPECT_EQ(of(901, "status"), "N");
  db->run("UPDATE cptinfo SET available=0 WHERE numcnt=900");
  EXPECT_EQ(load("pe", 20260302), 901u);
  EXPECT_EQ(of(900, "status"), "P");
  EXPECT_EQ(of(901, "status"), "C");
  EXPECT_EQ(count("cptinfo", "numcnt=900"), 0);
  // 600 minutes used up on contract 900, waiting for the next contract.
  EXPECT_NEAR(num("SELECT * FROM invoiced WHERE numcnt=0 AND product='Hours'", "quantity"), 600, 1e-6);
  EXPECT_EQ(count("messages"), 0); // a linked account gets no notices
}

TEST_P(Rotation, DatedContractGivesWayAtOnce) {
  monthly("dd", "repaut='no'");
  contract(910, "dd", "Net", 20260101, 20261231, "Date", 'C');
  contract(911, "dd", "Net", 20260302, 20261231, "Date", 'N');
  slots("dd", 910, 911, 0);
  EXPECT_EQ(load("dd", 20260301), 910u); // the next one starts tomorrow
  EXPECT_EQ(load("dd", 20260302), 911u); // the dated one gives way with credit left
  // An expired current contract without a valid successor leaves no current.
  contract(912, "dd", "Net", 20270101, 20270131, "Date", 'N');
  slots("dd", 911, 912, 0);
  EXPECT_EQ(load("dd", 20261231), 911u);
  EXPECT_EQ(load("dd", 20270101), 912u);
}

TEST_P(Rotation, ContractsDatedOnActivation) {
  struct {
    const char *act;
    int cdren;
    kdate day, stop;
  } cases[] = {{"Contract", 3, 20260115, 20260414}, {"CDD", 10, 20260131, 20260210}};
  uint64_t n = 920;
  for (const auto &c : cases) {
    const std::string who = "cc" + std::to_string(++n);
    monthly(who, "repaut='no'");
    contract(n, who, "Net", 20250101, 20301231, c.act, 'N', "N", c.cdren);
    db->run("INSERT INTO invoiced (numcnt,product,userid,startt,endt) VALUES (" + std::to_string(n) + ",'Net'," +
            q(who) + ",'2025-01-01','2030-12-31')");
    slots(who, 0, n, 0);
    EXPECT_EQ(load(who, c.day), n) << c.act;
    EXPECT_EQ(dateof(n, "datestart"), static_cast<long>(c.day)) << c.act;
    EXPECT_EQ(dateof(n, "datestop"), static_cast<long>(c.stop)) << c.act;
    EXPECT_EQ(of(n, "act"), "Previous_End") << c.act;
    EXPECT_EQ(KSdate(cell("SELECT * FROM invoiced WHERE numcnt=" + std::to_string(n), "endt").c_str()),
              static_cast<long>(c.stop));
  }
}

TEST_P(Rotation, RenewalRules) {
  // repper 0: three months; made from today when there is no current.
  monthly("r0", "repper='0'");
  EXPECT_NE(load("r0", 20260110), 0u);
  EXPECT_EQ(cell("SELECT * FROM contract WHERE billedto='r0'", "datestop").substr(0, 10), "2026-04-09");
  // repdend before the start: the no_recurring notice (once a run of the
  // program, hence a payer per server), no renewal.
  const std::string end = "end" + GetParam();
  monthly(end, "repdend='2026-01-31'");
  contract(930, end, "Net", 20260101, 20260131, "Date", 'C');
  slots(end, 930, 0, 0);
  EXPECT_EQ(load(end, 20260128), 930u);
  EXPECT_EQ(load(end, 20260129), 930u);
  EXPECT_EQ(count("contract", "billedto=" + q(end)), 1);
  EXPECT_EQ(notices("P-mail acctmng English no_recurring " + end + " " + end + "@example.net 20260131"), 1);
  // A canceled renewal in the slot is replaced by a new one.
  monthly("can");
  contract(940, "can", "Net", 20260101, 20260131, "Date", 'C');
  contract(941, "can", "Net", 20260201, 20260228, "Date", 'R', "Y");
  slots("can", 940, 0, 941);
  EXPECT_EQ(load("can", 20260128), 940u);
  EXPECT_EQ(count("contract", "billedto='can' AND status='R'"), 2);
  const std::string rep = userbill("can", "repinvseq");
  EXPECT_NE(rep, "941");
  EXPECT_EQ(of(std::stoul(rep), "canceled"), "N");
  EXPECT_EQ(load("can", 20260201), std::stoul(rep)); // the canceled one is never activated
  // A current contract without dates: replaced by a renewal from today.
  monthly("nodate");
  db->run("INSERT INTO contract (numcnt,product,billedto,act,status) VALUES (960,'Net','nodate','Date','C')");
  slots("nodate", 960, 0, 0);
  const uint64_t renewed = load("nodate", 20260305);
  EXPECT_NE(renewed, 960u);
  EXPECT_EQ(dateof(renewed, "datestart"), 20260305);
  EXPECT_EQ(of(960, "status"), "P");
  // A blank user id is masked in the notices; the e-mail loses its blanks.
  monthly("two words");
  db->run("UPDATE userreg SET email='a b@example.net' WHERE userid='two words'");
  load("two words", 20260301);
  EXPECT_EQ(notices("E-mail acctmng English new_current two%20words a_b@example.net % E-mail"), 1);
  // Whatever the id and address hold, the notice keeps its eight words.
  monthly("tab\tname%");
  db->run("UPDATE userreg SET email='x\ty+z@example.net' WHERE userid='tab\tname%'");
  load("tab\tname%", 20260301);
  const std::string line =
      cell("SELECT info FROM messages WHERE info LIKE 'E-mail acctmng English new_current tab%'", "info");
  EXPECT_EQ(line.find_first_of("\t\n"), std::string::npos) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 7) << line;
  EXPECT_EQ(line.rfind("E-mail acctmng English new_current " + maskedword("tab\tname%") + " " +
                           maskedword("x\ty+z@example.net") + " ",
                       0),
            0u)
      << line;
}

// A server that refuses the renewal's contract row, its product line or the
// line of another product of the payer: nothing that depends on it is kept
// (invoice lines, notices, the payer's renewal number), so later loads bill
// and notify nothing twice; once the row goes through, the renewal is made
// once.
TEST_P(Rotation, RefusedContractRowKeepsNothing) {
  struct {
    const char *who, *table, *check;
  } cases[] = {
      {"ref", "contract", "billedto <> 'ref'"},
      {"line", "invoiced", "userid <> 'line' OR product <> 'Net'"},
      {"other", "invoiced", "userid <> 'other' OR product <> 'Extra'"},
  };
  price("Extra", "Month", 5);
  install();
  db->run("INSERT INTO otherprod (userid,otherprod,qop,dop) VALUES ('other','Extra',1,0)");
  for (const auto &c : cases) {
    monthly(c.who);
    refuserows(c.table, c.check);
    {
      kt::LogLines log;
      for (int i = 0; i < 3; i++) EXPECT_EQ(load(c.who, 20260110), 0u) << c.who;
      EXPECT_NE(log.text().find("gesdbd:writecontract, contract "), std::string::npos) << log.text();
    }
    EXPECT_EQ(count("contract"), 0) << c.who;
    EXPECT_EQ(count("invoiced"), 0) << c.who;
    EXPECT_EQ(count("messages"), 0) << c.who;
    EXPECT_EQ(userbill(c.who, "repinvseq"), "0") << c.who;
    allowrows(c.table);
    const uint64_t made = load(c.who, 20260110);
    EXPECT_NE(made, 0u) << c.who;
    const int lines = count("invoiced"), told = count("messages");
    EXPECT_EQ(count("invoiced", "numcnt=" + std::to_string(made) + " AND product='Net'"), 1) << c.who;
    EXPECT_EQ(load(c.who, 20260110), made) << c.who;
    EXPECT_EQ(count("contract"), 1) << c.who;
    EXPECT_EQ(count("invoiced"), lines) << c.who;
    EXPECT_EQ(count("messages"), told) << c.who;
    for (const char *table : {"contract", "invoiced", "messages"}) db->run(std::string("DELETE FROM ") + table);
  }
}

// The renewal's row is written and the connection dies before the answer:
// the contract is there once with its line, kept by the payer, made current,
// and no later load makes or bills it again.
TEST_P(Rotation, ContractRowLostAfterItWasWrittenIsKeptOnce) {
  monthly("lost");
  uint64_t made = 0;
  {
    kt::StatementFault fault(conn, pg());
    fault.at("INSERT INTO contract (numcnt,datestart", 1, kt::StatementFault::LOSTAFTER);
    kt::LogLines log;
    made = load("lost", 20260110);
    EXPECT_EQ(fault.fired(), 1);
  }
  ASSERT_NE(made, 0u);
  EXPECT_EQ(userbill("lost", "curinvseq"), std::to_string(made));
  const int told = count("messages");
  for (int i = 0; i < 2; i++) EXPECT_EQ(load("lost", 20260110), made);
  EXPECT_EQ(count("contract"), 1);
  EXPECT_EQ(count("invoiced", "numcnt=" + std::to_string(made) + " AND product='Net'"), 1);
  EXPECT_EQ(count("invoiced"), 1);
  EXPECT_EQ(count("messages"), told);
}

// The payer's record cannot be written back after a renewal was made: the
// loads that follow take that renewal back from the table instead of
// making and billing another, and it is activated in its time.
TEST_P(Rotation, RenewalNotKeptInTheRecordIsNotMadeTwice) {
  monthly("sav");
  contract(970, "sav", "Net", 20260101, 20260131, "Date", 'C');
  slots("sav", 970, 0, 0);
  refuserows("userbill", "userid <> 'sav' OR repinvseq = 0");
  {
    kt::LogLines log;
    for (kdate day : {20260126, 20260127, 20260128}) EXPECT_EQ(load("sav", day), 970u) << day;
  }
  EXPECT_EQ(userbill("sav", "repinvseq"), "0");
  EXPECT_EQ(count("contract", "billedto='sav'"), 2);
  const std::string renewal = cell("SELECT numcnt FROM contract WHERE billedto='sav' AND status='R'", "numcnt");
  EXPECT_EQ(count("invoiced", "product='Net'"), 1);
  EXPECT_EQ(count("invoiced", "numcnt=" + renewal), 1);
  const int told = count("messages");
  EXPECT_EQ(told, 2); // E-mail and To-printer, once
  allowrows("userbill");
  EXPECT_EQ(load("sav", 20260129), 970u);
  EXPECT_EQ(userbill("sav", "repinvseq"), renewal);
  EXPECT_EQ(load("sav", 20260201), std::stoul(renewal));
  EXPECT_EQ(count("contract", "billedto='sav'"), 2);
  EXPECT_EQ(count("invoiced", "product='Net'"), 1);
  EXPECT_EQ(of(970, "status"), "P");
}

// The payer's record cannot keep the activation of its next contract: the
// passed one left in its current slot is never current again (its counters
// are not made anew), and every load goes on with the next one.
TEST_P(Rotation, PassedContractLeftInTheRecordIsNotCurrentAgain) {
  previousend("pv", "repaut='no'");
  db->run("UPDATE cptinfo SET available=0 WHERE numcnt=900");
  refuserows("userbill", "userid <> 'pv' OR curinvseq = 900");
  kt::LogLines log;
  for (kdate day : {20260302, 20260303}) EXPECT_EQ(load("pv", day), 901u) << day;
  EXPECT_EQ(of(900, "status"), "P");
  EXPECT_EQ(count("cptinfo", "numcnt=900"), 0);
  EXPECT_NEAR(num("SELECT SUM(quantity) AS q FROM invoiced WHERE product='Hours'", "q"), 600, 1e-6);
}

// A contract made current while its row or its users' access could not be
// written is marked by the next load: its status, and its users let in.
TEST_P(Rotation, CurrentContractWhoseRowsWereRefusedIsMarkedByTheNextLoad) {
  struct {
    const char *who;
    uint64_t cur, next;
    const char *table, *check;
  } cases[] = {
      {"mark", 980, 981, "contract", "act <> 'Dnext' OR status <> 'C'"},
      {"deny", 982, 983, "userreg", "userid <> 'deny' OR accdeny <> 0"},
  };
  for (const auto &c : cases) {
    monthly(c.who, "repaut='no'");
    db->run("UPDATE userreg SET accdeny=1 WHERE userid=" + q(c.who));
    contract(c.cur, c.who, "Net", 20260101, 20260131, "Date", 'C');
    contract(c.next, c.who, "Net", 20260201, 20260228, "Dnext", 'N'); // dated, as Date
    slots(c.who, c.cur, c.next, 0);
    refuserows(c.table, c.check);
    {
      kt::LogLines log;
      EXPECT_EQ(load(c.who, 20260201), c.next) << c.who;
      EXPECT_EQ(load(c.who, 20260201), c.next) << c.who;
    }
    EXPECT_EQ(of(c.next, "status"), "N") << c.who;
    EXPECT_EQ(of(c.cur, "status"), "P") << c.who;
    allowrows(c.table);
    EXPECT_EQ(load(c.who, 20260202), c.next) << c.who;
    EXPECT_EQ(of(c.next, "status"), "C") << c.who;
    EXPECT_EQ(cell("SELECT accdeny FROM userreg WHERE userid=" + q(c.who), "accdeny"), "0") << c.who;
    EXPECT_EQ(notices("E-mail acctmng English new_current " + std::string(c.who) + " %"), 1) << c.who;
  }
}

// A passing contract whose usage lines or passed status the server refuses
// stays current with its counters; once they go through it passes, each
// minute and each megabyte billed once.
TEST_P(Rotation, PassingContractWhoseWritesAreRefusedStaysCurrent) {
  db->run("INSERT INTO packages (packname,prodname,ptype) VALUES ('Both','Net','D1'),('Both','WebVol','W1')");
  install();
  struct {
    const char *who;
    uint64_t cur, next;
    const char *act, *table, *check;
  } cases[] = {
      {"wline", 990, 991, "Date", "invoiced", "userid <> 'wline' OR kind <> 4"},
      {"wstat", 992, 993, "Dclose", "contract", "act <> 'Dclose' OR status <> 'P'"},
  };
  for (const auto &c : cases) {
    const std::string n = std::to_string(c.cur), who = c.who;
    monthly(who, "repaut='no'");
    contract(c.cur, who, "Both", 20260101, 20260131, c.act, 'C'); // dated both
    contract(c.next, who, "Both", 20260201, 20260228, "Date", 'N');
    slots(who, c.cur, c.next, 0);
    db->run("INSERT INTO web (prodname,definition,numcnt,billedto,home,maxout,stillavail,siteweb,periode,webmod) "
            "VALUES ('WebVol','d',NULL," +
            q(who) + ",'/h',10,0,'site','Y','B')"); // a yearly volume: no new period in February
    EXPECT_EQ(load(who, 20260110), c.cur) << who;
    // 10 minutes and 4 MB used.
    db->run("UPDATE cptinfo SET available=" + std::to_string(36000 - 600) + " WHERE numcnt=" + n);
    db->run("UPDATE web SET stillavail=" + std::to_string(6 * 1048576) + " WHERE numcnt=" + n);
    refuserows(c.table, c.check);
    {
      kt::LogLines log;
      for (int i = 0; i < 2; i++) EXPECT_EQ(load(who, 20260201), c.cur) << who;
    }
    EXPECT_EQ(of(c.cur, "status"), "C") << who;
    EXPECT_EQ(count("cptinfo", "numcnt=" + n), 1) << who;
    EXPECT_EQ(count("web", "numcnt=" + n), 1) << who;
    allowrows(c.table);
    EXPECT_EQ(load(who, 20260201), c.next) << who;
    EXPECT_EQ(of(c.cur, "status"), "P") << who;
    const std::string lines = "SELECT SUM(quantity) AS q FROM invoiced WHERE userid=" + q(who);
    EXPECT_NEAR(num(lines + " AND product='Hours'", "q"), 10, 1e-6) << who;
    EXPECT_NEAR(num(lines + " AND product='WebVol'", "q"), 4, 1e-6) << who;
    EXPECT_EQ(count("invoiced", "kind=4 AND userid=" + q(who)), 1) << who;
  }
}

TEST_P(Rotation, PassingContractBillsWebAndKeepsStock) {
  monthly("web", "repaut='no'");
  db->run("INSERT INTO packages (packname,prodname,ptype) VALUES ('Stock','Stock','D1'),('Stock','WebVol','W1')");
  contract(950, "web", "Stock", 20260101, 20260131, "Date", 'C');
  contract(951, "web", "Stock", 20260201, 20260228, "Date", 'N');
  slots("web", 950, 951, 0);
  db->run("INSERT INTO web (prodname,definition,numcnt,billedto,home,maxout,stillavail,siteweb,periode,webmod) VALUES "
          "('WebVol','d',NULL,'web','/h',10,0,'site','M','B')");
  EXPECT_EQ(load("web", 20260110), 950u);
  EXPECT_EQ(count("web", "numcnt=950"), 1);
  db->run("UPDATE web SET stillavail=" + std::to_string(6 * 1048576) + " WHERE numcnt=950");
  db->run("UPDATE cptinfo SET available=200 WHERE numcnt=950");
  EXPECT_EQ(load("web", 20260201), 951u);
  // The 4 MB used on the passed contract are billed before its rows go.
  EXPECT_NEAR(num("SELECT * FROM invoiced WHERE product='WebVol' AND kind=4", "quantity"), 4, 1e-6);
  EXPECT_EQ(count("web", "numcnt=950"), 0);
  // Its 200 s left went to the stock, then to nothing (no S or P counter).
  EXPECT_EQ(userbill("web", "cptstock"), "200");
  EXPECT_EQ(count("web", "numcnt=951"), 1);
}

// The stock given to a counter stays with the payer, and the counter's row
// as it was, when the server refuses to save the counter or the payer's
// record without it: the next load gives it, once.
TEST_P(Rotation, StockLeavesThePayerOnlyWithItsCounterSaved) {
  counter("Top", "MP", 100);
  product("Topped", "Top");
  install();
  const struct {
    const char *payer, *table, *check;
    uint64_t numcnt;
  } cases[] = {{"top", "cptinfo", "available <> 600", 960},
               {"top2", "userbill", "userid <> 'top2' OR cptstock <> 0", 961}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.table);
    monthly(c.payer, "cptstock=500");
    contract(c.numcnt, c.payer, "Topped", 20260101, 20260131, "Date", 'C');
    slots(c.payer, c.numcnt, 0, 0);
    const std::string available = "SELECT * FROM cptinfo WHERE numcnt=" + std::to_string(c.numcnt);
    refuserows(c.table, c.check);
    EXPECT_EQ(load(c.payer, 20260110), c.numcnt);
    EXPECT_EQ(userbill(c.payer, "cptstock"), "500");
    EXPECT_EQ(cell(available, "available"), "100");
    allowrows(c.table);
    EXPECT_EQ(load(c.payer, 20260111), c.numcnt);
    EXPECT_EQ(userbill(c.payer, "cptstock"), "0");
    EXPECT_EQ(cell(available, "available"), "600");
    EXPECT_EQ(load(c.payer, 20260112), c.numcnt);
    EXPECT_EQ(cell(available, "available"), "600");
  }
}

TEST_P(Rotation, PayerWithoutRecords) {
  sess->uname = setstr(sess->uname, "nobody");
  billinfo *info = loadlinebill(conn, sess, "Modems");
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->userid, "nobody");
  EXPECT_EQ(info->cnts, nullptr);
  freebillinfo(info);
  // A payer without contracts or renewal product: no contracts, no rows.
  payer("bare");
  EXPECT_EQ(load("bare", 20260101), 0u);
  EXPECT_EQ(count("contract"), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, Rotation, KT_SERVERS, kt::servername);

} // namespace
