// VOIP rows and the administrative tables on both servers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include "base/bascnf.h"
#include "billing/gesdbd.h"
#include "records/univoi.h"
#include "tests/base/sqlfault.h"
#include "tests/billing/storefix.h"

namespace {

// Builds a call in memory only; the caller owns it and releases it with freevoipcall. The quote in
// userid and dst_name and the trailing backslash in dst_phone are there to go through the SQL
// quoting of both servers. The start is fixed at noon UTC on 1 January 2026, so the default 90
// seconds give a stop of 1767268890, the value the tests compare with.
voipcall *mkcall(int status, const char *callid, int duration = 90) {
  voipcall *call = newrec<voipcall>();
  call->status = status;
  call->start = 1767268800;
  call->stop = call->start + duration;
  call->userid = setstr(nullptr, "o'hara");
  call->callid = setstr(nullptr, callid);
  call->src_phone = setstr(nullptr, "5551234");
  call->dst_phone = setstr(nullptr, "5559876\\");
  call->dst_name = setstr(nullptr, "Montr'eal");
  call->call_duration = duration;
  call->call_cost = 1.23456789f;
  call->call_mcost = 0.5f;
  call->call_type = 1;
  return call;
}

// Fixture for tests on the voip table, with a null-ended list of calls that is released after each
// test, even one cut short by a failed ASSERT.
class Voip : public kt::Store {
 protected:
  void TearDown() override {
    freerecs(calls, freevoipcall);
    Store::TearDown();
  }
  // Frees each record through the given function, then the list itself. A null list skips the
  // loop, so a test that never filled its list needs no special case.
  template <class T> static T **freerecs(T **list, T *(*one)(T *)) {
    for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) one(list[i]);
    return freeptr(list);
  }
  // Reads the status from the table, not from memory. -1 means there is no row for that callid,
  // which is how a deleted call is told from one with a status.
  int status(const std::string &callid) {
    std::string s = cell("SELECT * FROM voip WHERE callid=" + q(callid), "status");
    return s == "<none>" ? -1 : std::stoi(s);
  }
  // Owns its records: a call added here must not be freed by the test as well, or TearDown would
  // free it a second time.
  voipcall **calls = nullptr;
};

TEST_P(Voip, RowsRoundTripAndLoadInStatusOrder) {
  const char *ids[] = {"c'0", "c\\1", "c2", "c3"};
  // The status doubles as the index into ids, so c2 is the call with status 2; the load order
  // below is checked by these names.
  for (int s : {0, 1, 2, 3}) {
    voipcall *call = mkcall(s, ids[s]);
    addvoip(conn, call);
    freevoipcall(call);
  }
  // A null call must be accepted and write nothing; the count of 4 below covers this as well as
  // the refused call.
  addvoip(conn, nullptr);
  kt::LogLines log;
  // A duration of -5 puts the stop before the start. The call is logged and gets no row.
  voipcall *bad = mkcall(0, "neg", -5);
  addvoip(conn, bad);
  freevoipcall(bad);
  EXPECT_NE(log.text().find("negative duration"), std::string::npos);
  EXPECT_EQ(count("voip"), 4);
  // Each load appends to the list it is given and returns the list to use from then on. Loading 2,
  // 1, 0, 3 therefore puts c2 first and c'0 third, whatever order the rows were inserted in.
  for (int s : {2, 1, 0, 3}) calls = loadvoips(conn, calls, s);
  // An ASSERT, because the lines below index the list and must not run on a shorter one.
  ASSERT_EQ(arrcount(calls), 4u);
  EXPECT_STREQ(calls[0]->callid, "c2");
  EXPECT_STREQ(calls[1]->callid, "c\\1");
  EXPECT_STREQ(calls[2]->callid, "c'0");
  const voipcall *c = calls[2];
  EXPECT_STREQ(c->userid, "o'hara");
  EXPECT_STREQ(c->dst_phone, "5559876\\");
  EXPECT_STREQ(c->dst_name, "Montr'eal");
  EXPECT_EQ(c->start, 1767268800);
  EXPECT_EQ(c->stop, 1767268890);
  EXPECT_EQ(c->call_duration, 90);
  // The cost passes through a float, which near 1.2 has steps of about 1.2e-7, so it is compared
  // with a tolerance and not for equality.
  EXPECT_NEAR(c->call_cost, 1.23456789, 1e-6);
  EXPECT_EQ(c->call_type, 1);
}

// One update moves each row on according to the status held in memory: 0 becomes 1, 1 becomes 2,
// and a call with status 3 loses its row.
TEST_P(Voip, StatusStepsInOneBracket) {
  for (int s : {0, 3, 1}) {
    voipcall *call = mkcall(s, ("id" + std::to_string(s)).c_str());
    addvoip(conn, call);
    calls = arradd(calls, call);
  }
  EXPECT_EQ(dbd_updatevoip(conn, calls), 1);
  EXPECT_EQ(status("id0"), 1);
  EXPECT_EQ(status("id3"), -1);
  EXPECT_EQ(status("id1"), 2);
  EXPECT_EQ(calls[0]->status, 0); // memory keeps its status
  // Only unknown statuses: logged, nothing sent.
  voipcall *odd[] = {mkcall(7, "id0"), nullptr};
  // The list is a local array, so only its one record is freed at the end, by hand. Its callid is
  // that of an existing row, which must keep status 1: the status in memory decides the step, and
  // 7 leads to none.
  kt::LogLines log;
  dbd_updatevoip(conn, odd);
  EXPECT_NE(log.text().find("gesdbd:dbd_updatevoip, unknown status '7' (bug?)"), std::string::npos);
  EXPECT_EQ(status("id0"), 1);
  freevoipcall(odd[0]);
  dbd_updatevoip(conn, nullptr);
}

// A trigger makes the server refuse the update of one row out of three. It fires on UPDATE only,
// so the inserts that prepare the rows still go through. PostgreSQL needs a function for the
// trigger to call, while the other server takes the body inline.
TEST_P(Voip, AFailingStepLosesOnlyItself) {
  if (pg())
    db->run("CREATE FUNCTION voipguard() RETURNS trigger AS $$ BEGIN IF NEW.callid = 'bad' THEN RAISE EXCEPTION "
            "'refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql; CREATE TRIGGER voipguard BEFORE UPDATE ON voip "
            "FOR EACH ROW EXECUTE FUNCTION voipguard();");
  else
    db->run("CREATE TRIGGER voipguard BEFORE UPDATE ON voip FOR EACH ROW BEGIN IF NEW.callid = 'bad' THEN SIGNAL "
            "SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; END");
  // The refused call sits between two good ones, so good2 shows that the work goes on after the
  // error. On PostgreSQL this matters most: an error inside a transaction makes the server reject
  // what follows until a rollback.
  for (const char *id : {"good1", "bad", "good2"}) {
    voipcall *call = mkcall(1, id);
    addvoip(conn, call);
    calls = arradd(calls, call);
  }
  EXPECT_EQ(dbd_updatevoip(conn, calls), 0) << "the refused step said";
  EXPECT_EQ(status("good1"), 2);
  EXPECT_EQ(status("bad"), 1);
  EXPECT_EQ(status("good2"), 2);
}

TEST_P(Voip, BilledCallsAreLogged) {
  db->run("INSERT INTO taxes (province,taxe1,taxe2,taxe3) VALUES ('QC',5,9.975,0)");
  payer("o'hara", ",provtaxe", ",'QC'");
  billrec *bill = loaduserbill(conn, "o'hara");
  voipcall *call = mkcall(2, "x'1");
  addvoip(conn, call);
  // The call is freed before it is logged, so dbd_logtrans can take dst_name, mcost and stop only
  // from the voip row it finds by callid. Duration and amount come from its arguments: the amount
  // is 0.75, not the 1.23 stored with the call.
  freevoipcall(call);
  dbd_logtrans(conn, bill, 0, "Voice", "x'1", 90, 0.75f);
  EXPECT_EQ(count("logvoip"), 1);
  const std::string row = "SELECT * FROM logvoip WHERE callid=" + q("x'1");
  EXPECT_EQ(cell(row, "userid"), "o'hara");
  EXPECT_EQ(cell(row, "itemname"), "Voice");
  EXPECT_EQ(cell(row, "dst_name"), "Montr'eal");
  EXPECT_EQ(cell(row, "duration"), "90");
  EXPECT_NEAR(num(row, "amount"), 0.75, 1e-6);
  EXPECT_NEAR(num(row, "mcost"), 0.5, 1e-6);
  // The column holds the rate of the payer's province, 9.975, not a tax computed on the amount of
  // 0.75.
  EXPECT_NEAR(num(row, "taxe2"), 9.975, 1e-6);
  EXPECT_EQ(KStimestamp(cell(row, "stop").c_str()), 1767268890);
  kt::LogLines log;
  // Without a voip row for the callid there is nothing to copy from: the callid is logged and no
  // logvoip row is added.
  dbd_logtrans(conn, bill, 0, "Voice", "nothere", 90, 0.75f);
  EXPECT_NE(log.text().find("nothere"), std::string::npos);
  EXPECT_EQ(count("logvoip"), 1);
  freeuserbill(bill);
}

// The journal opened in the test's base directory.
class Admin : public kt::Store {
 protected:
  void SetUp() override {
    Store::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be tested
    // here before going on.
    if (HasFatalFailure()) return;
    jrldir = base();
    mkdir((jrldir + "/data").c_str(), 0755);
    jrlopen(jrldir.c_str(), "test journal");
  }
  void TearDown() override {
    // SetUp may have returned before the journal was opened, hence the test.
    if (jrlisopen()) jrlclose("test end");
    Store::TearDown();
  }
  // Joins the files of the data directory in whatever order the directory gives them. Search the
  // result for a text, but do not rely on the order of entries from different files.
  std::string journal() {
    std::string all;
    for (const auto &entry : std::filesystem::directory_iterator(jrldir + "/data")) all += kt::readfile(entry.path());
    return all;
  }
  std::string jrldir;
};

TEST_P(Admin, RestartFlagAndInfoRow) {
  db->run("INSERT INTO info (invformat,nbrchange,nbrrestart,restart) VALUES ('x',4,1,'N')");
  struct {
    const char *flag;
    int restarted;
  } cases[] = {{"Y", 1}, {"y", 1}, {"n", 0}, {"N", 0}};
  for (const auto &c : cases) {
    // Each round puts the single row back to 4 changes and 1 restart. A carried out restart copies
    // nbrchange to nbrrestart, so 1 becomes 4, and sets the flag to N; otherwise both stay, down
    // to the lower case of an n.
    db->run(std::string("UPDATE info SET nbrchange=4,nbrrestart=1,restart='") + c.flag + "'");
    EXPECT_EQ(chkrestart(conn), c.restarted) << c.flag;
    EXPECT_EQ(cell("SELECT * FROM info", "nbrrestart"), c.restarted ? "4" : "1") << c.flag;
    EXPECT_EQ(cell("SELECT * FROM info", "restart"), c.restarted ? "N" : c.flag) << c.flag;
  }
  EXPECT_NE(journal().find("Kestrol Restarted"), std::string::npos);
  // With no info row there is no request to read, and the check answers 0.
  db->run("DELETE FROM info");
  EXPECT_EQ(chkrestart(conn), 0);
  db->run("INSERT INTO info (invformat,nbrchange,nbrrestart,restart) VALUES ('x',4,1,'y')");
  // setinfo replaces what the row held: the format x gives way to the one in force, the pending y
  // is cleared and the count of changes starts again from 0.
  setinfo(conn);
  EXPECT_EQ(cell("SELECT * FROM info", "invformat"), "INV-%05ld");
  EXPECT_EQ(cell("SELECT * FROM info", "restart"), "N");
  EXPECT_EQ(cell("SELECT * FROM info", "nbrchange"), "0");
}

// A restart request the server will not clear is put off, not carried out
// at every check; a denial and its note lost after the server wrote them are
// there once.
TEST_P(Admin, ARestartIsCarriedOutOnceClearedAndADenialIsWrittenOnce) {
  db->run("DELETE FROM info");
  db->run("INSERT INTO info (invformat,nbrchange,nbrrestart,restart) VALUES ('x',4,1,'y')");
  // The condition 1=1 refuses each update of the table, so neither setinfo nor chkrestart can
  // clear the flag. Both answer 0, and the journal must not yet speak of a restart.
  refuse("info", "UPDATE", "1=1");
  EXPECT_EQ(setinfo(conn), 0);
  EXPECT_EQ(chkrestart(conn), 0);
  EXPECT_EQ(cell("SELECT * FROM info", "restart"), "y");
  EXPECT_EQ(journal().find("Kestrol Restarted"), std::string::npos);
  allow("info");
  EXPECT_EQ(chkrestart(conn), 1);
  EXPECT_EQ(cell("SELECT * FROM info", "restart"), "N");
  EXPECT_EQ(setinfo(conn), 1);
  payer("o'hara");
  kt::StatementFault fault(conn, pg());
  // denyuser writes both statements, and each in turn is carried out by the server with its answer
  // lost. Repeating the update changes nothing, but blindly repeating the insert would leave two
  // comments. The tables are reset each round so that the count of 1 belongs to that round.
  for (const char *statement : {"UPDATE userreg", "INSERT INTO comments"}) {
    SCOPED_TRACE(statement);
    db->run("DELETE FROM comments");
    db->run("UPDATE userreg SET accdeny=0");
    fault.at(statement, 1, kt::StatementFault::LOSTAFTER);
    EXPECT_EQ(denyuser(conn, "o'hara", "lost 'twice'"), 1);
    EXPECT_EQ(fault.fired(), 1);
    EXPECT_EQ(cell("SELECT * FROM userreg", "accdeny"), "1");
    EXPECT_EQ(count("comments", "remark='lost ''twice''' AND kind='R'"), 1);
  }
}

TEST_P(Admin, InvoiceNumberFormats) {
  // A format is used when it holds exactly one integer conversion, as %08lX, which turns 42 into
  // 0000002A; otherwise INV-%05ld takes its place. A second %d, a %s or the star of %*d would read
  // an argument that is not passed or not of that type, and %n writes through a pointer. A width
  // of 100 is still accepted, 98 zeros and 42; 101 is not.
  struct {
    const char *format;
    std::string number;
  } cases[] = {{"INV-%05ld", "INV-00042"},
               {"F%d/%%", "F42/%"},
               {"%08lX", "0000002A"},
               {"%s", "INV-00042"},
               {"A%dB%d", "INV-00042"},
               {"none", "INV-00042"},
               {"%n", "INV-00042"},
               {"%*d", "INV-00042"},
               // longer than the invoice-number column for large numbers
               {"%0100ld", std::string(98, '0') + "42"},
               {"%0101ld", "INV-00042"},
               {"%0150ld", "INV-00042"}};
  for (const auto &c : cases) {
    setkesenv("INVFORMAT", c.format);
    EXPECT_EQ(invoicenumber(42), c.number) << c.format;
  }
  // The quote in this format must reach the table as plain text; reading the same text back shows
  // that setinfo quotes it.
  setkesenv("INVFORMAT", "'; DROP TABLE info; --%ld");
  db->run("INSERT INTO info (invformat) VALUES ('x')");
  setinfo(conn);
  EXPECT_EQ(cell("SELECT * FROM info", "invformat"), "'; DROP TABLE info; --%ld");
}

TEST_P(Admin, CommentsDenialAndDisconnectCounts) {
  payer("o'hara");
  denyuser(conn, "o'hara", "too many 'sessions'");
  EXPECT_EQ(cell("SELECT * FROM userreg", "accdeny"), "1");
  EXPECT_EQ(count("comments", "kind='R' AND author='Kestrol RT-Engine'"), 1);
  EXPECT_EQ(cell("SELECT * FROM comments", "remark"), "too many 'sessions'");
  // Denying a user who is already denied still adds its comment, so the reasons pile up.
  denyuser(conn, "o'hara", "again");
  EXPECT_EQ(count("comments"), 2);
  // The count is kept apart for each value of the last argument: 4 goes from 1 to 2, then 11
  // starts at 1.
  EXPECT_EQ(countdisc(conn, "o'hara", 4), 1);
  EXPECT_EQ(countdisc(conn, "o'hara", 4), 2);
  EXPECT_EQ(countdisc(conn, "o'hara", 11), 1);
  EXPECT_EQ(cell("SELECT * FROM disconnect", "nocnts"), "2");
}

TEST_P(Admin, StatsPurge) {
  const time_t now = apptime();
  char lit[KSLITSIZE];
  // The purge reads the clock again: the rows it keeps and drops lie far
  // enough from its bounds that a slow test cannot move them across.
  for (long shift : {-3700L, -3500L, 30L, 300L, 0L}) addstats(conn, now + shift, 3, 1, 2, 3, 4, 5, 6, 7);
  // KSfromunixtime writes the SQL text into lit and returns it, so the buffer is used up within
  // each statement before the next one fills it. Of the two rows, 11000 and 100 seconds old, the
  // purge keeps only the younger.
  db->run(std::string("INSERT INTO authentication (date,userid,code,authtext,number) VALUES (") +
          KSfromunixtime(lit, now - 11000) + ",'a',1,'x',1)");
  db->run(std::string("INSERT INTO authentication (date,userid,code,authtext,number) VALUES (") +
          KSfromunixtime(lit, now - 100) + ",'b',1,'x',1)");
  EXPECT_EQ(cell("SELECT * FROM stats WHERE online=3", "updatesmin"), "3");
  EXPECT_EQ(cell("SELECT * FROM stats WHERE online=3", "startsmin"), "2");
  purgestats(conn);
  EXPECT_EQ(count("stats"), 3); // -3500, 0 and 30 s
  EXPECT_EQ(count("stats", "sample>" + std::string(KSfromunixtime(lit, now + 60))), 0);
  EXPECT_EQ(count("authentication"), 1);
  // The same user, code and text as the row that was kept: its number goes from 1 to 2 and no row
  // is added. The next call matches no row and gets its own.
  logauth(conn, "b", 1, "x");
  logauth(conn, "c'd", 2, "y");
  EXPECT_EQ(cell("SELECT * FROM authentication WHERE userid='b'", "number"), "2");
  EXPECT_EQ(count("authentication"), 2);
}

TEST_P(Admin, SquatterAccount) {
  price("Net", "Month", 30);
  counter("Hours", "M", 3600);
  product("Net", "Hours");
  db->run("INSERT INTO taxes (province,taxe1,taxe2,taxe3) VALUES ('',1,2,3)");
  install();
  today(20260110);
  // The site's language, though the process works in English.
  setkesenv("WRKLNG", "French");
  addsquatter(conn, "sq'uat", "Net", "shop", 1, 2, "Date");
  // Set back at once, so that the French setting covers only the making of the account.
  setkesenv("WRKLNG", "English");
  EXPECT_EQ(cell("SELECT * FROM userreg", "username"), "Squatter");
  EXPECT_EQ(cell("SELECT * FROM userreg", "langusr"), "French");
  EXPECT_EQ(cell("SELECT * FROM userreg", "billedto"), "sq'uat");
  const std::string numcnt = cell("SELECT * FROM contract", "numcnt");
  EXPECT_EQ(cell("SELECT * FROM userbill", "nexinvseq"), numcnt);
  EXPECT_EQ(cell("SELECT * FROM userbill", "repprod"), "Net");
  EXPECT_EQ(cell("SELECT * FROM userbill", "repadv"), "2");
  EXPECT_EQ(cell("SELECT * FROM contract", "status"), "N");
  // One month from 10 January reaches 10 February, and the last day covered is the one before it.
  EXPECT_EQ(KSdate(cell("SELECT * FROM contract", "datestop").c_str()), 20260209);
  EXPECT_EQ(cell("SELECT * FROM invoiced", "numcnt"), numcnt);
  EXPECT_NEAR(num("SELECT * FROM invoiced", "amount"), 30, 1e-6);
  // An existing account is left alone.
  addsquatter(conn, "sq'uat", "Other", "x", 3, 0, "Date");
  // The second call asked for another product, yet neither a contract nor a user was added.
  EXPECT_EQ(count("contract"), 1);
  EXPECT_EQ(count("userreg"), 1);
}

// A squatter whose contract the server refuses has no account that looks
// made: its bill record goes again (its userreg row stays, as a subscriber
// without a payer's would), and the next request makes the whole account.
TEST_P(Admin, ASquatterAccountIsMadeWholeOrLeftToTheNextRequest) {
  price("Net", "Month", 30);
  counter("Hours", "M", 3600);
  product("Net", "Hours");
  install();
  today(20260110);
  // The contract is refused after the userreg and userbill rows are written. The userbill row is
  // what marks an account as made, so leaving it would make the next request skip an account that
  // has no contract.
  refuserows("contract", "billedto <> 'sq'");
  kt::LogLines log;
  EXPECT_EQ(addsquatter(conn, "sq", "Net", "shop", 1, 2, "Date"), 0);
  EXPECT_NE(log.text().find("gesdbd:addsquatter, the account of 'sq' could not be made whole"), std::string::npos);
  EXPECT_EQ(count("userreg", "userid='sq' AND username='Squatter'"), 1);
  EXPECT_EQ(count("userbill"), 0);
  EXPECT_EQ(count("contract"), 0);
  allowrows("contract");
  EXPECT_EQ(addsquatter(conn, "sq", "Net", "shop", 1, 2, "Date"), 1);
  // The second request takes up the userreg row left by the first instead of adding another.
  EXPECT_EQ(count("userreg"), 1);
  EXPECT_EQ(count("contract", "billedto='sq' AND product='Net'"), 1);
  EXPECT_EQ(cell("SELECT * FROM userbill WHERE userid='sq'", "nexinvseq"), cell("SELECT * FROM contract", "numcnt"));
}

TEST_P(Admin, SquatterLineIsTaxedAndPromotionLands) {
  price("Net", "Month", 30);
  db->run("INSERT INTO promotion (promotion,ordre,product,prix,datefin) VALUES "
          "('Promo',1,'Net',5,'2030-01-01'),('Promo',2,'Net',6,'2030-01-01')");
  install();
  today(20260301);
  addsquatter(conn, "newbie", "Promo", "", 1, 0, "Date");
  // The name given is that of a promotion, not of a product. Its first entry by ordre applies: Net
  // at 5, in place of the list price of 30 and of the second entry's 6. The contract carries the
  // product Net, and the payer keeps the day the promotion was taken.
  EXPECT_NEAR(num("SELECT * FROM invoiced", "amount"), 5, 1e-6);
  EXPECT_EQ(KSdate(cell("SELECT * FROM userbill", "datepromo").c_str()), 20260301);
  EXPECT_EQ(cell("SELECT * FROM contract", "product"), "Net");
}

TEST_P(Admin, MaintenanceChildLeavesTheConnection) {
  // A child process inherits the parent's database socket. If it closed that connection in the
  // usual way, the server would end the session for the parent too, which the insert below would
  // show.
  EXPECT_EQ(dbd_cleandb(0), 1);
  EXPECT_NE(journal().find("Data-base Vacuum"), std::string::npos) << journal();
  // The engine's connection still answers after the child ended.
  const int rows = count("info");
  EXPECT_EQ(KSaction(conn, "INSERT INTO info (invformat) VALUES ('y')"), 1);
  EXPECT_EQ(count("info"), rows + 1);
}

TEST_P(Admin, OfferedLookups) {
  db->run("INSERT INTO radius (userid,termname,radinfo) VALUES ('u','t1','a=1'),('u',NULL,'b=2'),('u','t2','c=3')");
  db->run("INSERT INTO prod_radius (prodname,radiusp) VALUES ('Net','x=1'),('Net','y=2')");
  db->run("INSERT INTO userreg (userid,billedto,clearpass,accdeny) VALUES ('u','u','secret',1)");
  // The row without a termname serves each terminal, so t1 gets a=1 and b=2 but not c=3, and the
  // unknown t9 further down gets b=2 alone. The rows may come in either order, so both are
  // accepted; for the product only the length is checked, two lines of four characters.
  char *info = getradinfo(conn, "u", "t1");
  std::string text = info;
  freeptr(info);
  EXPECT_TRUE(text == "a=1\nb=2\n" || text == "b=2\na=1\n") << text;
  char *prod = getprodradius(conn, "Net");
  EXPECT_EQ(std::string(prod).size(), 8u);
  freeptr(prod);
  radauth *auth = getradauth(conn, "u", "t9");
  ASSERT_NE(auth, nullptr);
  // A denied user still gets a record, with the denial in it; only an unknown user gives null.
  EXPECT_EQ(auth->accdeny, 1);
  EXPECT_STREQ(auth->clearpass, "secret");
  EXPECT_STREQ(auth->hunt, "");
  EXPECT_STREQ(auth->radinfo, "b=2\n");
  freeradauth(auth);
  EXPECT_EQ(getradauth(conn, "nobody", "t1"), nullptr);
  EXPECT_EQ(countonline(conn, 3), 0);
}

// Each TEST_P runs once per server of KT_SERVERS. A new fixture needs its own line here, or
// GoogleTest reports its tests as never instantiated.
INSTANTIATE_TEST_SUITE_P(Servers, Voip, KT_SERVERS, kt::servername);
INSTANTIATE_TEST_SUITE_P(Servers, Admin, KT_SERVERS, kt::servername);

} // namespace

namespace {

using NumberDraw = kt::Store;

// Two failed draws make no contract: the caller's tag and the reason are
// logged, the payer stays as it was and the program goes on.
TEST_P(NumberDraw, FailedDrawIsRetriedOnceThenReported) {
  if (!pg()) GTEST_SKIP() << "the draw is made to fail through the PostgreSQL sequence";
  // Renaming the sequence makes each draw by its usual name fail while the contract table itself
  // stays usable.
  db->run("ALTER SEQUENCE contract_numcnt_seq RENAME TO elsewhere");
  payer("pat");
  billrec *bill = loaduserbill(conn, "pat");
  ASSERT_NE(bill, nullptr);
  // Kept from before the call, so that the check below compares with what was loaded and not with
  // an assumed 0.
  const uint64_t nexinvseq = bill->nexinvseq;
  kt::LogLines log;
  makenextcontrat(conn, bill, "Net", "", 1, 0);
  std::string text = log.text();
  EXPECT_NE(text.find("gesdbd:makenextcontrat, no new contract number, trying once more"), std::string::npos) << text;
  EXPECT_NE(text.find("gesdbd:makenextcontrat, unable to get a new contract number (BUG!)"), std::string::npos);
  EXPECT_EQ(bill->cnts[CNT_NEXT], nullptr);
  EXPECT_EQ(bill->nexinvseq, nexinvseq);
  // The record is not marked as changed either: the failed attempt leaves nothing to save.
  EXPECT_EQ(bill->changed, 0);
  EXPECT_EQ(count("contract"), 0);
  freeuserbill(bill);
}

INSTANTIATE_TEST_SUITE_P(Servers, NumberDraw, KT_SERVERS, kt::servername);

} // namespace
