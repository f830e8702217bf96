// The billing chain on both servers: payers found through the billedto
// redirections, bill records and contracts with absent or malformed cells,
// the bill record's save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bascnf.h"
#include "billing/gesdbd.h"
#include "tests/base/sqlfault.h"
#include "tests/support/dbfixture.h"

namespace {

// Follows a user to the bill record that pays for him, on each server of KT_SERVERS, and checks
// what is loaded from and saved to userreg, userbill and contract. The tests seed rows through the
// small helpers, call getbillinfo, loaduserbill or loadcontract, then compare the returned record
// or the cells left in the tables. One session record is shared within a test: chain() puts the
// user name in it, and getbillinfo leaves the user's limits there. Bill and contract records are
// released by the test that got them, the session by TearDown. The last test, on paid contracts,
// needs no database.
class Chain : public kt::DbTest {
 protected:
  // The result brings its own quotes: the helpers splice it bare between commas.
  std::string q(const std::string &text) { return KSquote(conn, text.c_str()); }
  // `more` is raw SQL with exactly four values, in the order email, langusr, maxuser, accdeny,
  // such as "NULL,NULL,4,1". When it is empty the four columns are left out and take the table's
  // defaults.
  void user(const std::string &id, const std::string &billedto, const std::string &more = "") {
    db->run("INSERT INTO userreg (userid,billedto" + std::string(more.empty() ? "" : ",email,langusr,maxuser,accdeny") +
            ") VALUES (" + q(id) + "," + q(billedto) + (more.empty() ? "" : "," + more) + ")");
  }
  // `columns` and `values` each begin with a comma, since they follow userid, and must name as
  // many cells as they give.
  void payer(const std::string &id, const std::string &columns = "", const std::string &values = "") {
    db->run("INSERT INTO userbill (userid" + columns + ") VALUES (" + q(id) + values + ")");
  }
  // `status` goes in unquoted by q(), so it has to be a plain letter. The fixed 'yes' and 'n' are
  // read back as okpaid 1 and canceled 0.
  void contract(int numcnt, const std::string &payer, const std::string &status) {
    db->run("INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,revend,"
            "status,cdren) VALUES (" +
            std::to_string(numcnt) + ",'2026-01-01','2026-12-31','Net50','yes'," + q(payer) + ",'Date',2,'n','shop','" +
            status + "',3)");
  }
  // Besides returning the payer's record, which the caller frees, the call changes sess: maxuser
  // and accdeny can be checked afterwards.
  billrec *chain(const std::string &uname) {
    sess->uname = setstr(sess->uname, uname.c_str());
    return getbillinfo(conn, sess);
  }
  void TearDown() override {
    freesess(sess);
    DbTest::TearDown();
  }
  // A new fixture object is built for each test, so no user name or limit passes from one test to
  // the next.
  sessrec *sess = newsess();
};

TEST_P(Chain, RedirectionsUpToTheTenthLookup) {
  // u0 -> u1 -> ... -> u9 billed to himself: nine redirections, ten lookups.
  for (int i = 0; i < 10; i++) user("u" + std::to_string(i), "u" + std::to_string(i < 9 ? i + 1 : 9));
  // The bill record exists only at the end of the chain, so a walk that stopped early would find
  // none.
  payer("u9");
  billrec *bill = chain("u0");
  ASSERT_NE(bill, nullptr);
  EXPECT_STREQ(bill->userid, "u9");
  bill = freeuserbill(bill);
  // v0 -> ... -> v10: the tenth lookup still names another user.
  for (int i = 0; i <= 10; i++) user("v" + std::to_string(i), "v" + std::to_string(i < 10 ? i + 1 : 10));
  // v10 does have a bill record: the null below comes from the limit on lookups and not from a
  // missing payer. The tenth lookup reads v9, which names v10.
  payer("v10");
  kt::LogLines log;
  EXPECT_EQ(chain("v0"), nullptr);
  EXPECT_NE(log.text().find("Too many billedto redirection from user v0 to user v10"), std::string::npos) << log.text();
}

// Five ways to have no payer: a circle, an empty billedto, a self-billed user without bill record,
// an unknown user and an empty name.
TEST_P(Chain, UsersWithoutPayer) {
  user("loop1", "loop2");
  user("loop2", "loop1");
  user("blank", "");
  user("nobill", "nobill");
  {
    kt::LogLines log;
    EXPECT_EQ(chain("loop1"), nullptr);
    // The text is matched only up to the last name, so the test does not fix which of the two
    // users the walk ends on.
    EXPECT_NE(log.text().find("Too many billedto redirection from user loop1 to user "), std::string::npos)
        << log.text();
  }
  for (const char *uname : {"blank", "nobill", "stranger", ""}) EXPECT_EQ(chain(uname), nullptr) << uname;
}

TEST_P(Chain, HostileUserIdsAreMatchedExactly) {
  // The ids hold a quote, a backslash, a trailing space, a piece of SQL and 99 characters; each
  // must come back unchanged from both tables.
  const std::string ids[] = {"o'hara", "back\\slash", "two words ", "x' OR '1'='1", std::string(99, 'z')};
  for (const std::string &id : ids) {
    user(id, id, "NULL,NULL,4,1");
    payer(id);
    billrec *bill = chain(id);
    ASSERT_NE(bill, nullptr) << id;
    EXPECT_EQ(std::string(bill->userid), id);
    EXPECT_EQ(std::string(bill->email), id); // absent e-mail: the payer's id
    // An absent language falls back to the working language.
    EXPECT_STREQ(bill->langusr, wrklng);
    EXPECT_EQ(sess->maxuser, 4);
    EXPECT_EQ(sess->accdeny, 1);
    freeuserbill(bill);
  }
  // "x" is only the beginning of one stored id, so it must match nobody.
  EXPECT_EQ(chain("x"), nullptr);
}

TEST_P(Chain, ContractsOfThePayer) {
  user("line", "pay", "'line@example.net','French',2,0");
  user("pay", "pay");
  // The three numbers fill the slots CNT_CUR, CNT_NEXT and CNT_REP: 10 and 11 get rows below, 999
  // does not and its slot stays null.
  payer("pay", ",curinvseq,nexinvseq,repinvseq,maxsimul,cptstock,byteinstock", ",10,11,999,3,600,1048576.5");
  contract(10, "pay", "C");
  contract(11, "pay", "N");
  db->run("INSERT INTO contract (numcnt) VALUES (12)"); // every other cell absent
  billrec *bill = chain("line");
  ASSERT_NE(bill, nullptr);
  EXPECT_STREQ(bill->email, "line@example.net"); // the line's user, not the payer
  EXPECT_STREQ(bill->langusr, "French");
  EXPECT_EQ(bill->maxsimul, 3);
  EXPECT_EQ(bill->stock->cptstock, 600u);
  EXPECT_FLOAT_EQ(bill->stock->byteinstock, 1048576.5F);
  ASSERT_NE(bill->cnts, nullptr);
  cntrec *cur = bill->cnts[CNT_CUR];
  ASSERT_NE(cur, nullptr);
  EXPECT_EQ(cur->numcnt, 10u);
  EXPECT_STREQ(cur->product, "Net50");
  EXPECT_STREQ(cur->billedto, "pay");
  EXPECT_STREQ(cur->revend, "shop");
  EXPECT_STREQ(cur->act, "Date");
  EXPECT_EQ(cur->datestart, 20260101u);
  EXPECT_EQ(cur->datestop, 20261231u);
  EXPECT_EQ(cur->status, 'C');
  EXPECT_EQ(cur->grace, 2);
  EXPECT_EQ(cur->okpaid, 1); // "yes" begins with y
  EXPECT_EQ(cur->canceled, 0);
  // The helper leaves the paid column out, and a missing date reads as 0.
  EXPECT_EQ(cur->paid, 0u);
  EXPECT_EQ(cur->cdren, 3);
  ASSERT_NE(bill->cnts[CNT_NEXT], nullptr);
  EXPECT_EQ(bill->cnts[CNT_NEXT]->status, 'N');
  EXPECT_EQ(bill->cnts[CNT_REP], nullptr); // 999 has no row
  EXPECT_EQ(bill->cnts[CNT_SLOTS], nullptr);
  freeuserbill(bill);

  // Renewal and passed contracts; okpaid and canceled read by their first letter.
  contract(13, "pay", "R");
  // Capital initials here, small ones in the helper: both cases of the letter count.
  db->run("INSERT INTO contract (numcnt,okpaid,canceled,paid,status,grace,cdren) "
          "VALUES (14,'No','Yes','2026-02-03','P',0,-1)");
  cntrec *rep = loadcontract(conn, 13);
  ASSERT_NE(rep, nullptr);
  EXPECT_EQ(rep->status, 'R');
  freecontract(rep);
  cntrec *passed = loadcontract(conn, 14);
  ASSERT_NE(passed, nullptr);
  EXPECT_EQ(passed->status, 'P');
  EXPECT_EQ(passed->okpaid, 0);
  EXPECT_EQ(passed->canceled, 1);
  EXPECT_EQ(passed->paid, 20260203u);
  EXPECT_EQ(passed->grace, 0);
  EXPECT_EQ(passed->cdren, -1);
  // okpaid and grace are both 0, so only the payment date can give 1 here.
  EXPECT_EQ(cntpaidok(passed, time(nullptr)), 1); // paid
  freecontract(passed);

  // Number 12 was stored with its number alone: absent texts read as empty strings, absent dates
  // and numbers as 0.
  cntrec *bare = loadcontract(conn, 12);
  ASSERT_NE(bare, nullptr);
  EXPECT_STREQ(bare->product, "");
  EXPECT_EQ(bare->datestart, 0u);
  EXPECT_EQ(bare->status, 0);
  EXPECT_EQ(bare->cdren, 0);
  EXPECT_EQ(cntpaidok(bare, time(nullptr)), 0);
  freecontract(bare);
  EXPECT_EQ(loadcontract(conn, 0), nullptr);
}

TEST_P(Chain, BillRecordCells) {
  db->run("INSERT INTO products (prodname,prodper) VALUES ('Year',12)");
  // The products must be installed before the records are loaded, because the period of 'Year'
  // (12) is looked up there.
  installproducts(conn);
  struct Case {
    std::string invby, repprod, repper, want_invby;
    int want_repper;
  } cases[] = {
      {"EY (mail and paper)", "", "6", "EY ", 6},
      {"", "Nowhere", "x", " Y ", 3},
      {"   ", "Year", "x", " Y ", 12},
      {"Y", "", "", "Y  ", 3},
      {"(x)", "Year", "2", " Y ", 2},
  };
  int serial = 0;
  for (const Case &c : cases) {
    std::string id = "p" + std::to_string(serial++);
    payer(id, ",invby,repprod,repper,usertaxe,utaxe1,datepromo",
          "," + q(c.invby) + "," + q(c.repprod) + "," + q(c.repper) + ",0,7.5,NULL");
    billrec *bill = loaduserbill(conn, id.c_str());
    ASSERT_NE(bill, nullptr);
    EXPECT_EQ(std::string(bill->invby), c.want_invby) << c.invby;
    EXPECT_EQ(bill->repper, c.want_repper) << c.repper << " " << c.repprod;
    // An empty renewal product becomes a null pointer, unlike the empty strings of a contract.
    if (c.repprod.empty())
      EXPECT_EQ(bill->repprod, nullptr);
    else
      EXPECT_EQ(std::string(bill->repprod), c.repprod);
    // The 7.5 in the row is ignored because usertaxe is 0; the payer "taxed" below, with 1, keeps
    // his rates.
    EXPECT_EQ(bill->utaxe[0], 0.0F); // not the payer's own rates
    EXPECT_EQ(bill->datepromo, 0u);
    EXPECT_EQ(bill->changed, 0);
    // loaduserbill leaves the contracts out; getbillinfo attaches them.
    EXPECT_EQ(bill->cnts, nullptr);
    freeuserbill(bill);
  }
  payer("taxed", ",usertaxe,utaxe1,utaxe2,utaxe3,datepromo,repdend,linkto",
        ",1,7.5,8.5,9.5,'2026-03-04','2027-01-31','other'");
  billrec *bill = loaduserbill(conn, "taxed");
  ASSERT_NE(bill, nullptr);
  EXPECT_FLOAT_EQ(bill->utaxe[2], 9.5F);
  EXPECT_EQ(bill->datepromo, 20260304u);
  EXPECT_EQ(bill->repdend, 20270131u);
  EXPECT_STREQ(bill->linkto, "other");
  freeuserbill(bill);
}

TEST_P(Chain, SaveBillRecordAndAccessDenial) {
  const std::string id = "o'hara";
  user(id, id);
  user("line", id);
  user("other", "other");
  // Renewal contract 12 has no row, so its slot is null and the save writes 0 over the 12, while
  // 10 stays.
  payer(id, ",curinvseq,nexinvseq,repinvseq", ",10,0,12");
  contract(10, id, "C");
  billrec *bill = chain(id);
  ASSERT_NE(bill, nullptr);
  ASSERT_EQ(bill->cnts[CNT_REP], nullptr);
  bill->stock->cptstock = 3600;
  bill->stock->byteinstock = 2.5F;
  bill->stock->byteoutstock = 1024.25F;
  saveuserbill(conn, bill);
  freeuserbill(bill);
  std::string where = "SELECT * FROM userbill WHERE userid=" + q(id);
  EXPECT_EQ(cell(where, "curinvseq"), "10");
  EXPECT_EQ(cell(where, "repinvseq"), "0");
  EXPECT_EQ(cell(where, "cptstock"), "3600");
  EXPECT_DOUBLE_EQ(std::stod(cell(where, "byteinstock")), 2.5);
  EXPECT_DOUBLE_EQ(std::stod(cell(where, "byteoutstock")), 1024.25);

  allowbilled(conn, id.c_str(), 1);
  // The denial reaches the users billed to o'hara, himself and "line", and leaves "other" alone.
  EXPECT_EQ(count("userreg", "accdeny=1"), 2);
  EXPECT_EQ(cell("SELECT * FROM userreg WHERE userid='other'", "accdeny"), "0");
}

// The record's and the access writes say whether they went through: one
// the server refuses changes nothing and says so; one lost after the server
// wrote it is sent again and went through.
TEST_P(Chain, RecordAndAccessWritesSayWhetherTheyWentThrough) {
  user("payer", "payer");
  user("line", "payer");
  payer("payer");
  billrec *bill = loaduserbill(conn, "payer");
  ASSERT_NE(bill, nullptr);
  bill->stock->cptstock = 7;
  const std::string row = "SELECT * FROM userbill WHERE userid='payer'";
  // The condition is what a row must meet to be accepted: the new values 7 and 1 are refused, the
  // present ones pass.
  refuserows("userbill", "cptstock <> 7");
  refuserows("userreg", "accdeny <> 1");
  {
    kt::LogLines log;
    EXPECT_EQ(saveuserbill(conn, bill), 0);
    EXPECT_EQ(allowbilled(conn, "payer", 1), 0);
  }
  EXPECT_EQ(cell(row, "cptstock"), "0");
  EXPECT_EQ(count("userreg", "accdeny=1"), 0);
  allowrows("userbill");
  allowrows("userreg");
  for (const char *table : {"userbill", "userreg"}) {
    kt::StatementFault fault(conn, pg());
    fault.at(std::string("UPDATE ") + table, 1, kt::StatementFault::LOSTAFTER);
    kt::LogLines log;
    EXPECT_EQ(std::string(table) == "userbill" ? saveuserbill(conn, bill) : allowbilled(conn, "payer", 1), 1) << table;
    // Without this check a write that was never disturbed would also give the 1 above.
    EXPECT_EQ(fault.fired(), 1) << table;
  }
  EXPECT_EQ(cell(row, "cptstock"), "7");
  EXPECT_EQ(count("userreg", "accdeny=1"), 2);
  freeuserbill(bill);
}

INSTANTIATE_TEST_SUITE_P(Servers, Chain, KT_SERVERS, kt::servername);

// Paid contracts may always be used; an unpaid one during its grace weeks
// from its start.
TEST(ContractPaid, GraceWeeksFromTheStart) {
  // Two grace weeks cover days 0 to 13; day 14 is out. With no grace even the first day is
  // refused, and a day before the start (-3) is accepted.
  time_t start = datetotime(20260105); // noon of the first day
  struct Case {
    int okpaid;
    kdate paid;
    int grace;
    long day;
    int want;
  } cases[] = {
      {0, 0, 2, 0, 1},   {0, 0, 2, 13, 1},         {0, 0, 2, 14, 0}, {0, 0, 0, 0, 0},
      {1, 0, 0, 400, 1}, {0, 20260101, 0, 400, 1}, {0, 0, 2, -3, 1},
  };
  for (const Case &c : cases) {
    cntrec cnt{};
    cnt.datestart = 20260105;
    cnt.okpaid = c.okpaid;
    cnt.paid = c.paid;
    cnt.grace = c.grace;
    EXPECT_EQ(cntpaidok(&cnt, start + c.day * 86400), c.want) << c.day << " grace " << c.grace;
  }
  EXPECT_EQ(cntpaidok(nullptr, start), 0);
}

} // namespace
