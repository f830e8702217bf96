// Invoice lines on both servers: quantities in each price unit, the tax
// rules, discounts, promotions over their rows, counter and web lines, and
// lines that the server refuses or loses after writing them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "billing/gesdbd.h"
#include "tests/base/sqlfault.h"
#include "tests/billing/storefix.h"

namespace {

// The K case shows that a quantity in K is cut down to whole units: 3 * 1024 - 1 bytes is one
// short of three, so it counts as 2. G keeps its fraction, B passes the bytes through, and N and a
// zero unit give 0 whatever the volume.
TEST(ByteUnits, Quantities) {
  struct {
    int unit;
    double bytes, quantity;
  } cases[] = {{'K', 3 * 1024 - 1, 2},        {'M', 1048576, 1}, {'N', 5e9, 0}, {0, 77, 0}, {'B', 77, 77},
               {'G', 1073741824.0 * 1.5, 1.5}};
  for (const auto &c : cases) EXPECT_DOUBLE_EQ(bquant(c.unit, c.bytes), c.quantity) << char(c.unit);
  foreground = 1;
  kt::LogLines log;
  // A letter bquant doesn't know gives the byte count back unchanged, 12 for 12, and leaves a log
  // line as the only sign of it.
  EXPECT_DOUBLE_EQ(bquant('Q', 12), 12);
  EXPECT_NE(log.text().find("gesdbd,bquant: Unite 'Q' not expected (Bug!?)"), std::string::npos);
}

// Fixture that gives each test a payer "pat" and that payer's loaded bill. The tests bill through
// the billing calls and then read the invoiced table back, so they check what the server stored
// and not what the program holds in memory.
class Invoice : public kt::Store {
 protected:
  void SetUp() override {
    Store::SetUp();
    // A fatal assertion in Store::SetUp only leaves that function, so control comes back here.
    // Without this check the payer would be added on a store that isn't ready.
    if (HasFatalFailure()) return;
    payer("pat");
    bill = loaduserbill(conn, "pat");
    ASSERT_NE(bill, nullptr);
  }
  void TearDown() override {
    // The bill goes first and the store after it, the reverse of SetUp. This frees whichever bill
    // the member points to at the end, so a test that loads another one must free the old one
    // itself.
    freeuserbill(bill);
    Store::TearDown();
  }
  // Reads one column of the invoice line with this contract number and kind. Kind 1 covers a
  // contract's product line and also a counter's time line, so a test that writes several such
  // lines under one number has to select them by something else, such as the product.
  std::string line(uint64_t numcnt, const char *column, int kind = 1) {
    return cell("SELECT * FROM invoiced WHERE numcnt=" + std::to_string(numcnt) + " AND kind=" + std::to_string(kind),
                column);
  }
  double lnum(uint64_t numcnt, const char *column, int kind = 1) {
    std::string t = line(numcnt, column, kind);
    // No row and an SQL null both become -1e9, a figure that no line here can hold. std::stod
    // would throw on those texts and end the test, whereas this way the comparison simply fails
    // and shows the number.
    return t == "<none>" || t == "<null>" ? -1e9 : std::stod(t);
  }
  // The product line of a contract of that product and those dates.
  void productline(uint64_t numcnt, const char *product, kdate start, kdate stop, float discount = 0, float factor = 1,
                   int withdates = 1) {
    // The contract lives only for this call. What prtobebill changes in it, such as the product
    // name under a promotion, is lost here, so tests that look at that build their own contract.
    cntrec *cnt = memcnt(numcnt, product, "pat", start, stop);
    prtobebill(conn, bill, product, cnt, withdates, discount, factor);
    freecontract(cnt);
  }
  // Owned by the fixture. It is a copy in memory: a later UPDATE of userbill doesn't reach it
  // until the test frees it and loads it again.
  billrec *bill = nullptr;
};

// Both dates count as billed days: 1 to 7 January is 7 days, thus 14 at 2 a day, and a single day
// is 24 hours or 1440 minutes. A month is shared by its real length, so 15 days of January at 40
// give 40 * 15 / 31, or 19.35. Fixed stays at 1 even over a whole year.
TEST_P(Invoice, ProductLineInEachPriceUnit) {
  struct {
    const char *name, *params;
    double cost;
    kdate start, stop;
    double quantity, amount;
  } cases[] = {
      {"Mon", "Month", 50, 20260101, 20260131, 1, 50},
      {"Day", "Day", 2, 20260101, 20260107, 7, 14},
      {"Week", "Week", 10, 20260101, 20260107, 1, 10},
      {"Fix", "Fixed", 3, 20260101, 20261231, 1, 3},
      {"Hour", "Hour", 0.5, 20260101, 20260101, 24, 12},
      {"Min", "minute", 0.01, 20260101, 20260101, 1440, 14.4},
      {"Sec", "sec", 0.0001, 20260101, 20260101, 86400, 8.64},
      {"Year", "Year", 120, 20260101, 20261231, 1, 120},
      {"Tri", "Trimester", 30, 20260101, 20260331, 1, 30},
      {"Sem", "Semester", 60, 20260101, 20260630, 1, 60},
      {"Half", "Month", 40, 20260101, 20260115, 15.0 / 31, 40 * 15.0 / 31},
  };
  for (const auto &c : cases) price(c.name, c.params, c.cost);
  install();
  uint64_t n = 100;
  for (const auto &c : cases) {
    // The number rises before its use, so the lines get 101 to 111. Each case reads back its own
    // row, and the numbers from 200 on stay free for the cases below.
    productline(++n, c.name, c.start, c.stop);
    EXPECT_NEAR(lnum(n, "quantity"), c.quantity, 1e-4) << c.name;
    // Amounts are stored in cents, so the expected value is rounded first; the tolerance of 0.006
    // lets a half cent fall either way.
    EXPECT_NEAR(lnum(n, "amount"), std::round(c.amount * 100) / 100, 0.006) << c.name;
    EXPECT_NEAR(lnum(n, "unitprice"), c.cost, 1e-6) << c.name;
    EXPECT_EQ(KSdate(line(n, "startt").c_str()), static_cast<long>(c.start)) << c.name;
    EXPECT_EQ(KSdate(line(n, "endt").c_str()), static_cast<long>(c.stop)) << c.name;
    EXPECT_EQ(line(n, "invref"), "<null>");
  }
  // Quantity factor, discount, no dates; a zero amount is written as -0.00.
  productline(200, "Mon", 20260101, 20260131, 25, 3, 0);
  EXPECT_NEAR(lnum(200, "quantity"), 3, 1e-6);
  // Three times 50 is 150, and 25 percent off leaves 112.50. The discount column holds the
  // percentage, not the sum taken off.
  EXPECT_NEAR(lnum(200, "amount"), 112.5, 1e-6);
  EXPECT_NEAR(lnum(200, "discount"), 25, 1e-6);
  EXPECT_EQ(line(200, "startt"), "<null>");
  productline(201, "Mon", 20260101, 20260131, 100);
  // A full discount still writes its line. Were the row absent, lnum would give -1e9 and this
  // would fail.
  EXPECT_NEAR(lnum(201, "amount"), 0, 1e-9);
  kt::LogLines log;
  productline(202, "Nothing", 20260101, 20260131);
  // Without a price no row is written at all, rather than a line at zero.
  EXPECT_EQ(line(202, "amount"), "<none>");
  EXPECT_NE(log.text().find("gesdbd:prtobebill, Unable to find prices for <Nothing> (config?)"), std::string::npos);
}

// The rates come from the first rule that applies: the price's own when taxeprod is 'Y', then
// those of the payer, then those of the province. With no rule left the price's figures serve
// after all, so "nowhere", whose province isn't in the table, gets 7, 8, 9.
TEST_P(Invoice, TaxRules) {
  price("Own", "Month", 10, ",taxeprod,taxe1,taxe2,taxe3", ",'Y',1,2,3");
  price("Plain", "Month", 10, ",taxeprod,taxe1,taxe2,taxe3", ",'N',7,8,9");
  db->run("INSERT INTO taxes (province,taxe1,taxe2,taxe3) VALUES ('QC',5,9.975,0)");
  payer("selfrate", ",usertaxe,utaxe1,utaxe2,utaxe3,provtaxe", ",1,4,5,6,'QC'");
  payer("quebec", ",provtaxe", ",'QC'");
  payer("nowhere", ",provtaxe", ",'ZZ'");
  // A linked payer is taxed as the one it links to. Its own rate of 40 is there to show up if the
  // link were ignored: the expected rates are 4, 5, 6. A link to a payer that doesn't exist gives
  // zeros instead.
  payer("child", ",linkto,usertaxe,utaxe1", "," + q("selfrate") + ",1,40");
  payer("orphan", ",linkto", ",'ghost'");
  install();
  struct {
    const char *payer, *price;
    float rates[3];
  } cases[] = {{"selfrate", "Own", {1, 2, 3}},  {"selfrate", "Plain", {4, 5, 6}}, {"quebec", "Plain", {5, 9.975f, 0}},
               {"nowhere", "Plain", {7, 8, 9}}, {"child", "Plain", {4, 5, 6}},    {"orphan", "Plain", {0, 0, 0}}};
  for (const auto &c : cases) {
    billrec *b = loaduserbill(conn, c.payer);
    ASSERT_NE(b, nullptr);
    // gettaxe hands over a new array of three rates, which the caller frees.
    float *rates = gettaxe(conn, b, locprice(c.price));
    for (int i = 0; i < 3; i++) EXPECT_NEAR(rates[i], c.rates[i], 1e-4) << c.payer << " " << c.price << " " << i;
    freeptr(rates);
    freeuserbill(b);
  }
  // The line carries them; a payer without bill record still gets its line.
  productline(300, "Plain", 20260101, 20260131);
  EXPECT_NEAR(lnum(300, "taxe1"), 7, 1e-6);
  billrec *ghost = loaduserbill(conn, "pat");
  // Only the copy in memory is renamed, so the lookup by user id finds no record. The result is
  // then a zero rate and a log line, even though the price "Own" carries rates of its own.
  ghost->userid = setstr(ghost->userid, "ghost");
  kt::LogLines log;
  float *rates = gettaxe(conn, ghost, locprice("Own"));
  EXPECT_EQ(rates[0], 0);
  EXPECT_NE(log.text().find("gettaxe is unable to load bill record for <ghost>"), std::string::npos);
  freeptr(rates);
  freeuserbill(ghost);
}

TEST_P(Invoice, ResellerDiscountAppliesToLaterLines) {
  price("Net", "Month", 100);
  price("Hours", "minute", 0.1);
  counter("Hours", "M", 3600);
  product("Net", "Hours");
  db->run("INSERT INTO disc_comm (type,NAME,prodtype,pourcent) VALUES ('0','shop','D',10)");
  db->run("UPDATE userbill SET revend='shop' WHERE userid='pat'");
  install();
  freeuserbill(bill);
  // The bill was loaded before the reseller was set, so it is loaded again to carry it.
  bill = loaduserbill(conn, "pat");
  // The discount is read as an argument before the call, while it is still 0. Billing the line
  // then sets repdisc to 10 on the bill, which is why only the lines after this one are reduced.
  productline(400, "Net", 20260101, 20260131, bill->repdisc);
  EXPECT_NEAR(lnum(400, "amount"), 100, 1e-6); // this line keeps the discount it was given
  EXPECT_NEAR(bill->repdisc, 10, 1e-6);
  // The definition found in the list is copied, so that the changes below stay out of the shared
  // definitions.
  cptrec *cpt = copycpt(loccpt(getcptdefs(), "Hours"), 1);
  cpt->available = 3000;
  cpt->last = 20260101;
  // 3600 seconds less 3000 left is 600 used, or 10 minutes. At 0.1 a minute that is 1.00, and 0.90
  // after the reseller's 10 percent.
  cpttobebill(conn, bill, 400, cpt, 20260101, 20260131, 0, 0);
  EXPECT_NEAR(num("SELECT amount FROM invoiced WHERE product='Hours'", "amount"), 0.9, 1e-6);
  freecpt(cpt);
}

TEST_P(Invoice, PromotionOverItsRows) {
  price("Net50", "Month", 50);
  install();
  db->run("INSERT INTO promotion (promotion,ordre,product,prix,datefin) VALUES "
          "('Promo3',1,'Net50',10,'2030-01-01'),('Promo3',2,'Net50',20,'2030-01-01'),"
          "('Promo3',3,'Net50',30,'2030-01-01')");
  db->run("UPDATE userbill SET repprod='Promo3' WHERE userid='pat'");
  const kdate months[][2] = {{20260101, 20260131}, {20260201, 20260228}, {20260301, 20260331}};
  const double paid[] = {10, 20, 30};
  for (int i = 0; i < 3; i++) {
    cntrec *cnt = memcnt(500 + i, "Promo3", "pat", months[i][0], months[i][1]);
    prtobebill(conn, bill, "Promo3", cnt, 1, 0, 1);
    // The contract ends up with the real product behind the promotion, while the invoice line
    // keeps the promotion's name.
    EXPECT_STREQ(cnt->product, "Net50");
    EXPECT_NEAR(lnum(500 + i, "amount"), paid[i], 1e-6) << i;
    EXPECT_EQ(line(500 + i, "product"), "Promo3");
    // The first month records its start date on the payer, and the second month leaves it as it
    // is, which is how later contracts can find their row. The third month uses the last row,
    // clears the date and puts the real product in repprod.
    EXPECT_EQ(KSdate(cell("SELECT * FROM userbill", "datepromo").c_str()), i < 2 ? 20260101 : 0) << i;
    freecontract(cnt);
  }
  EXPECT_EQ(cell("SELECT * FROM userbill", "repprod"), "Net50");
}

// A promotion whose start or end the payer's record refuses bills nothing
// at its price: otherwise the next contract would start it again, or it
// would not end. Once the record takes it, each month pays its row.
TEST_P(Invoice, PromotionThatCannotBeRecordedBillsNothing) {
  price("Net50", "Month", 50);
  install();
  db->run("INSERT INTO promotion (promotion,ordre,product,prix,datefin) VALUES "
          "('Promo2',1,'Net50',10,'2030-01-01'),('Promo2',2,'Net50',20,'2030-01-01')");
  db->run("UPDATE userbill SET repprod='Promo2' WHERE userid='pat'");
  struct {
    kdate start, stop;
    const char *check;
    // Each check is the condition a payer row must meet to be accepted. The first refuses the
    // start of the promotion, when datepromo gets its date; the second refuses its end, when
    // repprod becomes Net50.
    double paid;
  } months[] = {{20260101, 20260131, "datepromo IS NULL", 10}, {20260201, 20260228, "repprod <> 'Net50'", 20}};
  uint64_t numcnt = 700;
  for (const auto &m : months) {
    cntrec *cnt = memcnt(++numcnt, "Promo2", "pat", m.start, m.stop);
    refuserows("userbill", m.check);
    {
      kt::LogLines log;
      EXPECT_EQ(prtobebill(conn, bill, "Promo2", cnt, 1, 0, 1), 0) << m.check;
    }
    allowrows("userbill");
    EXPECT_EQ(count("invoiced", "numcnt=" + std::to_string(numcnt)), 0) << m.check;
    // The same contract is billed again once the table accepts the change. It pays 10, then 20, so
    // the refused attempt has used up no row of the promotion.
    EXPECT_EQ(prtobebill(conn, bill, "Promo2", cnt, 1, 0, 1), 1) << m.check;
    EXPECT_NEAR(lnum(numcnt, "amount"), m.paid, 1e-6) << m.check;
    freecontract(cnt);
  }
  EXPECT_EQ(cell("SELECT * FROM userbill", "repprod"), "Net50");
}

TEST_P(Invoice, PromotionEdges) {
  price("Net50", "Month", 50);
  install();
  db->run("INSERT INTO promotion (promotion,ordre,product,prix,datefin) VALUES "
          "('Short',1,'Net50',10,'2030-01-01'),('Short',2,'Net50',20,'2030-01-01')");
  db->run("INSERT INTO promotion (promotion,ordre,product,prix,datefin) VALUES ('Over',1,'Net50',10,'2020-01-01')");
  db->run("INSERT INTO promotion (promotion,ordre,product,prix,datefin) VALUES ('Lost',1,'Gone',10,'2030-01-01')");
  // A contract of one week: no month to share the price over.
  productline(600, "Short", 20260101, 20260107);
  EXPECT_NEAR(lnum(600, "unitprice"), 10, 1e-6);
  // Seven of January's 31 days at 10 come to 2.26, while the unit price stays the full 10 of the
  // first row.
  EXPECT_NEAR(lnum(600, "amount"), std::round(10 * 7.0 / 31 * 100) / 100, 0.006);
  // A promotion that ended before the contract: the product's own price.
  freeuserbill(bill);
  // The next cases use payers of their own, because a promotion leaves its state on the payer's
  // record and would carry over into them.
  payer("late");
  bill = loaduserbill(conn, "late");
  cntrec *cnt = memcnt(601, "Over", "late", 20260101, 20260131);
  prtobebill(conn, bill, "Over", cnt, 1, 0, 1);
  EXPECT_NEAR(lnum(601, "amount"), 50, 1e-6);
  freecontract(cnt);
  // Six months in a promotion of two rows: two rows, then four at the price.
  freeuserbill(bill);
  payer("long");
  bill = loaduserbill(conn, "long");
  cnt = memcnt(602, "Short", "long", 20260101, 20260630);
  prtobebill(conn, bill, "Short", cnt, 1, 0, 1);
  // Two promotion months at 10 and 20 and four at 50 make 230, so the single line shows the
  // average, 38.3333 a month. The promotion starts and ends within this one contract, which leaves
  // datepromo null.
  EXPECT_NEAR(lnum(602, "unitprice"), (10 + 20 + 4 * 50) / 6.0, 1e-4);
  EXPECT_EQ(cell("SELECT * FROM userbill WHERE userid='long'", "datepromo"), "<null>");
  freecontract(cnt);
  // A promotion whose product has no price: logged, no line.
  kt::LogLines log;
  productline(603, "Lost", 20260101, 20260131);
  EXPECT_EQ(line(603, "amount"), "<none>");
  // The log names the promotion that was asked for, not "Gone", the product its row points to.
  EXPECT_NE(log.text().find("Unable to find prices for <Lost>"), std::string::npos);
}

TEST_P(Invoice, OtherProductsOfThePayer) {
  price("Net50", "Month", 50);
  price("StaticIP", "Month", 5);
  install();
  db->run("INSERT INTO promotion (promotion,ordre,product,prix,datefin) VALUES "
          "('IPPromo',1,'StaticIP',1,'2030-01-01'),('IPPromo',2,'StaticIP',2,'2030-01-01')");
  db->run("INSERT INTO otherprod (userid,otherprod,qop,dop) VALUES "
          "('pat','StaticIP',2,10),('pat','IPPromo',1,0),('other','StaticIP',1,0)");
  cntrec *cnt = memcnt(700, "Net50", "pat", 20260101, 20260131);
  othertobebill(conn, bill, cnt);
  // One line per row of the payer, without dates; a promotion prices its
  // own line and leaves the contract's product alone.
  EXPECT_EQ(count("invoiced", "numcnt=700"), 2);
  // Two units at 5 less 10 percent make 9. Both lines carry the same contract number, so they are
  // picked out by product.
  EXPECT_NEAR(num("SELECT * FROM invoiced WHERE product='StaticIP'", "amount"), 9, 1e-6);
  EXPECT_EQ(cell("SELECT * FROM invoiced WHERE product='StaticIP'", "startt"), "<null>");
  EXPECT_NEAR(num("SELECT * FROM invoiced WHERE product='IPPromo'", "amount"), 1, 1e-6);
  EXPECT_STREQ(cnt->product, "Net50");
  freecontract(cnt);
}

TEST_P(Invoice, CounterLinesBillEachUnitOnce) {
  price("Hours", "minute", 0.1, ",unit,costbytein,costbyteout", ",'M',0.01,0.02");
  price("NoUnit", "minute", 0.1);
  counter("Hours", "MB", 3600);
  counter("NoUnit", "MB", 3600);
  counter("Free", "MB", 3600);
  install();
  cptrec *cpt = copycpt(loccpt(getcptdefs(), "Hours"), 1);
  cpt->last = 20260101;
  cpt->available = 3600;
  // The counter still has its full 3600 seconds and no bytes are passed, so there is nothing to
  // bill.
  cpttobebill(conn, bill, 0, cpt, cpt->last, 20260131, 0, 0);
  EXPECT_EQ(count("invoiced"), 0); // nothing used
  cpt->available = 3000;           // 10 minutes
  // The time line is 10 minutes at 0.1. The 2 * 1048576 bytes in are 2 units of M at 0.01, or
  // 0.02, on a line of their own, and zero bytes out write no line.
  cpttobebill(conn, bill, 0, cpt, cpt->last, 20260131, 2 * 1048576.0, 0);
  EXPECT_NEAR(lnum(0, "quantity", INV_TIME), 10, 1e-6);
  EXPECT_NEAR(lnum(0, "amount", INV_TIME), 1, 1e-6);
  EXPECT_NEAR(lnum(0, "quantity", INV_BYTESIN), 2, 1e-6);
  EXPECT_NEAR(lnum(0, "amount", INV_BYTESIN), 0.02, 1e-6);
  EXPECT_EQ(line(0, "amount", INV_BYTESOUT), "<none>");
  EXPECT_EQ(line(0, "remark", INV_TIME), "");
  // Counted again after 5 more minutes, then again without use.
  cpt->available = 2700;
  // By now 900 seconds are used, 15 minutes in all, of which 10 are already on a line for this
  // period. This call bills the other 5 and the next one finds nothing left, hence two time lines
  // that add up to 15.
  cpttobebill(conn, bill, 0, cpt, cpt->last, 20260131, 0, 0);
  cpttobebill(conn, bill, 0, cpt, cpt->last, 20260131, 0, 0);
  EXPECT_NEAR(num("SELECT SUM(quantity) AS q FROM invoiced WHERE kind=1", "q"), 15, 1e-6);
  EXPECT_EQ(count("invoiced", "kind=1"), 2);
  // A new period starts afresh.
  cpt->last = 20260201;
  cpttobebill(conn, bill, 0, cpt, cpt->last, 20260228, 0, 0);
  EXPECT_NEAR(num("SELECT SUM(quantity) AS q FROM invoiced WHERE kind=1", "q"), 30, 1e-6);
  freecpt(cpt);
  // Without a unit letter only the time line; without price nothing.
  for (const char *name : {"NoUnit", "Free"}) {
    cpt = copycpt(loccpt(getcptdefs(), name), 1);
    cpt->last = 20260101;
    cpt->available = 0;
    // An empty counter means 3600 seconds used, or 60 minutes. The large byte counts are there to
    // show that a price without a unit letter bills no volume.
    cpttobebill(conn, bill, 9, cpt, 20260101, 20260131, 1e9, 1e9);
    freecpt(cpt);
  }
  EXPECT_EQ(count("invoiced", "numcnt=9"), 1);
  EXPECT_NEAR(lnum(9, "quantity"), 60, 1e-6);
}

TEST_P(Invoice, WebVolumeLine) {
  price("WebVol", "Month", 0, ",unit,costbyteout", ",'M',0.5");
  install();
  webitem *web = newrec<webitem>();
  web->prodname = setstr(nullptr, "WebVol");
  // maxout counts in units of 1048576 bytes, stillavail in bytes. Ten allowed less seven left is 3
  // used, at 0.5 each 1.50.
  web->maxout = 10;
  web->stillavail = 7 * 1048576.0f;
  webtobebill(conn, bill, 0, web, 20260101, 20260131);
  EXPECT_NEAR(lnum(0, "quantity", INV_WEB), 3, 1e-6);
  EXPECT_NEAR(lnum(0, "amount", INV_WEB), 1.5, 1e-6);
  web->stillavail = 10 * 1048576.0f; // nothing used: no line
  webtobebill(conn, bill, 1, web, 20260101, 20260131);
  EXPECT_EQ(count("invoiced", "numcnt=1"), 0);
  freewebitem(web);
}

// The server writes the line and the connection dies before its answer:
// the line is in the table once, also beside a twin billed before it.
TEST_P(Invoice, LineLostAfterItWasWrittenIsThereOnce) {
  price("Net", "Month", 30);
  price("Bytes", "Month", 0, ",unit,costbytein", ",'M',2");
  counter("Bytes", "MB", 3600);
  install();
  cptrec *cpt = copycpt(loccpt(getcptdefs(), "Bytes"), 1);
  cpt->last = 20260101;
  struct {
    const char *name;
    // The functions hold references to the counter and the fixture's bill, so the counter may be
    // freed only after the last case has run.
    std::function<int()> bill;
    std::string where;
  } cases[] = {
      {"product line",
       [&] {
         cntrec *cnt = memcnt(500, "Net", "pat", 20260101, 20260131);
         const int written = prtobebill(conn, bill, "Net", cnt, 1, 0, 1);
         freecontract(cnt);
         return written;
       },
       "numcnt=500 AND kind=1"},
      {"bytes line", [&] { return cpttobebill(conn, bill, 0, cpt, 20260101, 20260131, 3 * 1048576.0, 0); },
       "numcnt=0 AND kind=2"},
  };
  for (const auto &c : cases) {
    // The second round starts with an identical line in the table. Finding a line like the one
    // just sent then proves nothing, so the code has to tell its own line from the twin to avoid
    // both a loss and a double.
    for (int twin = 0; twin < 2; twin++) {
      if (twin) {
        EXPECT_EQ(c.bill(), 1) << c.name; // a line billed before, the same as the next
      }
      const int before = count("invoiced", c.where);
      {
        kt::StatementFault fault(conn, pg());
        // The server carries out the first INSERT and only the answer is lost. Simply sending it
        // again would leave two new lines, and giving up would report a written line as failed.
        fault.at("INSERT INTO invoiced", 1, kt::StatementFault::LOSTAFTER);
        kt::LogLines log;
        EXPECT_EQ(c.bill(), 1) << c.name;
        // Shows that the loss really struck; otherwise the test could pass on an undisturbed
        // insert.
        EXPECT_EQ(fault.fired(), 1) << c.name;
      }
      EXPECT_EQ(count("invoiced", c.where), before + 1) << c.name << " twin " << twin;
      db->run("DELETE FROM invoiced");
    }
  }
  freecpt(cpt);
}

// A line the server refuses, or one priced on a read that failed (the
// payer's record for its taxes, the reseller's discount, the promotions),
// is not written and says so; once the tables serve again it is written.
TEST_P(Invoice, LineIsNotWrittenWhenRefusedOrPricedOnAFailedRead) {
  price("Net", "Month", 30);
  product("Net");
  install();
  db->run("UPDATE userbill SET revend='shop' WHERE userid='pat'");
  // The reseller is set in the table and in the loaded copy, so that pricing has to consult the
  // discounts. The test adds no discount for "shop": finding none is a valid answer that lets the
  // line through, unlike a read that failed.
  bill->revend = setstr(bill->revend, "shop");
  struct {
    const char *name, *table, *check;
  } cases[] = {
      {"refused", "invoiced", "product <> 'Net'"},
      {"payer unreadable", "userbill", ""},
      {"discounts unreadable", "disc_comm", ""},
      {"promotions unreadable", "promotion", ""},
  };
  uint64_t numcnt = 600;
  for (const auto &c : cases) {
    cntrec *cnt = memcnt(++numcnt, "Net", "pat", 20260101, 20260131);
    refuserows(c.table, c.check);
    {
      kt::LogLines log;
      EXPECT_EQ(prtobebill(conn, bill, "Net", cnt, 1, 0, 1), 0) << c.name;
    }
    // An empty check stands for a table that can't be read at all, and the second argument tells
    // allowrows which of the two states to undo.
    allowrows(c.table, *c.check == '\0');
    EXPECT_EQ(count("invoiced", "numcnt=" + std::to_string(numcnt)), 0) << c.name;
    // The retry with the same contract writes exactly one line, so the failed attempt has left
    // nothing behind that marks it as billed.
    EXPECT_EQ(prtobebill(conn, bill, "Net", cnt, 1, 0, 1), 1) << c.name;
    EXPECT_EQ(count("invoiced", "numcnt=" + std::to_string(numcnt)), 1) << c.name;
    freecontract(cnt);
  }
}

// Runs each Invoice test once for each server in KT_SERVERS. ByteUnits is a plain test outside
// this, as its arithmetic needs no server.
INSTANTIATE_TEST_SUITE_P(Servers, Invoice, KT_SERVERS, kt::servername);

} // namespace
