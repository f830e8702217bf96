// Contract counters, transaction rows, web items and packages on both
// servers.
#include <gtest/gtest.h>

#include <string>

#include "billing/gesdbd.h"
#include "tests/billing/storefix.h"

namespace {

// Takes a contract's counters and web items through creation, loading, saving and the start of a
// new period, and checks the rows in cptinfo, web, transaclog and invoiced. A test seeds the
// catalogue and installs it first, because counters are made from the installed products and
// definitions; it then sets the day with today() and moves it on to reach a later period. Memory
// and row have to agree: a refused save leaves the record marked as changed or on its old period,
// so that the next call does the work once. Counters and items hung on a contract are released
// with it by freecontract.
class Counters : public kt::Store {
 protected:
  // install() comes last so that it sees all the rows. The order "Day,Once,Bill" fixes the order
  // numbers 1, 2 and 3 which the tests use to find the rows.
  void catalogue() {
    counter("Day", "M", 3600, ",band_coef,hunt,bytesin", ",0.5,'Modems',2");
    counter("Voice", "MV", 600);
    counter("VoiceB", "MVB", 600);
    counter("Bill", "MB", 1200);
    counter("Once", "MA", 60);
    product("Net", "Day,Once,Bill");
    product("Tel", "Voice,VoiceB,Bill");
    product("Web", "", 'W');
    install();
  }
  // Contract 9 of pat in memory with the counters of Net written, the Bill
  // counter priced, on 2026-03-15.
  cntrec *billedcpts() {
    catalogue();
    price("Bill", "minute", 1);
    // Installed a second time because catalogue() did so before the price existed.
    install();
    payer("pat");
    today(20260315);
    cntrec *cnt = memcnt(9, "Net", "pat", 20260102, 20261231);
    // This also writes the three rows to cptinfo, under contract number 9.
    cnt->cpts = createcptinfo(conn, 9, "Net");
    return cnt;
  }
};

TEST_P(Counters, CreatedLoadedAndSaved) {
  catalogue();
  EXPECT_EQ(loadcptinfo(conn, 0), nullptr);
  // Neither an unknown product nor a web product has counters: the result is null and no row is
  // written.
  EXPECT_EQ(createcptinfo(conn, 7, "Unknown"), nullptr);
  EXPECT_EQ(createcptinfo(conn, 7, "Web"), nullptr);
  EXPECT_EQ(count("cptinfo"), 0);
  cptrec **made = createcptinfo(conn, 7, "Net");
  ASSERT_EQ(arrcount(made), 3u);
  EXPECT_EQ(count("cptinfo", "numcnt=7"), 3);
  // A second, separate copy read from the rows, so both lists are freed at the end.
  cptrec **got = loadcptinfo(conn, 7);
  ASSERT_EQ(arrcount(got), 3u);
  EXPECT_STREQ(got[0]->cptname, "Day");
  EXPECT_EQ(got[0]->ordernum, 1);
  EXPECT_EQ(got[2]->ordernum, 3);
  EXPECT_FLOAT_EQ(got[0]->band_coef, 0.5f);
  EXPECT_STREQ(got[0]->hunt, "Modems");
  EXPECT_EQ(got[0]->setcarin, 2u);
  EXPECT_FLOAT_EQ(got[0]->availcarin, 2097152.0f);
  EXPECT_EQ(got[0]->presetvalue, 3600u);
  ASSERT_NE(got[0]->frames, nullptr); // the frames of its definition
  EXPECT_EQ(got[0]->last, NODATE);
  // Absent band coefficient reads 1.0, an empty one 0.
  db->run("UPDATE cptinfo SET band_coef=NULL WHERE ordernum=2");
  got = freecpts(got);
  got = loadcptinfo(conn, 7);
  EXPECT_FLOAT_EQ(got[1]->band_coef, 1.0f);
  // Only changed counters are saved, each with its transaction row.
  savecpts(conn, "pat", 7, got);
  // Freshly loaded counters are not marked as changed, so this save wrote nothing.
  EXPECT_EQ(count("transaclog"), 0);
  got[2]->available = 1000;
  // More than 32 bits can hold (4294967295), so the count must stay 64 bits wide on its way to the
  // row and back.
  got[2]->tcario = 12345678901ULL;
  got[2]->last = 20260301;
  // The mark is set by hand: savecpts goes by the state and does not compare values.
  got[2]->state = CPT_CHANGED;
  savecpts(conn, "pat", 7, got);
  EXPECT_EQ(got[2]->state, CPT_SAVED);
  EXPECT_EQ(cell("SELECT * FROM cptinfo WHERE ordernum=3", "available"), "1000");
  EXPECT_EQ(cell("SELECT * FROM cptinfo WHERE ordernum=3", "tcario"), "12345678901");
  EXPECT_EQ(KSdate(cell("SELECT * FROM cptinfo WHERE ordernum=3", "last").c_str()), 20260301);
  EXPECT_EQ(count("transaclog", "itemname='Bill' AND billeduser='pat' AND username='pat' AND termname='void' AND "
                                "numcnt=7 AND mesure=0 AND trtype=0 AND ipnum='void'"),
            1);
  // The credit is stored as a time of day: 1000 seconds is 00:16:40.
  EXPECT_EQ(KStime(cell("SELECT * FROM transaclog", "creditleft").c_str()), 1000);
  freecpts(made);
  freecpts(got);
}

// A counter whose row or transaction row is refused stays changed: the next
// save writes it, with one transaction row whichever of the two failed.
TEST_P(Counters, AnUnsavedCounterIsSavedOnceLater) {
  catalogue();
  const struct {
    // Each condition turns away one of the two writes of the same save: first the transaction row
    // of 'Bill', then its counter row with the new 1000.
    const char *table, *check;
  } refusals[] = {{"transaclog", "itemname <> 'Bill'"}, {"cptinfo", "available <> 1000"}};
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(refusals[i].table);
    // Both passes use contract 7, so the rows of the first must go before the second creates its
    // own.
    db->run("DELETE FROM cptinfo");
    db->run("DELETE FROM transaclog");
    cptrec **cpts = createcptinfo(conn, 7, "Net");
    cpts[2]->available = 1000;
    cpts[2]->state = CPT_CHANGED;
    refuserows(refusals[i].table, refusals[i].check);
    EXPECT_EQ(savecpts(conn, "pat", 7, cpts), 0);
    EXPECT_EQ(cpts[2]->state, CPT_CHANGED);
    allowrows(refusals[i].table);
    EXPECT_EQ(savecpts(conn, "pat", 7, cpts), 1);
    EXPECT_EQ(cpts[2]->state, CPT_SAVED);
    EXPECT_EQ(cell("SELECT * FROM cptinfo WHERE ordernum=3", "available"), "1000");
    // With cptinfo refused, a transaction row left behind by the first try would make this 2.
    EXPECT_EQ(count("transaclog", "itemname='Bill'"), 1);
    freecpts(cpts);
  }
}

TEST_P(Counters, TransactionKindsOfVoipCounters) {
  catalogue();
  cptrec **cpts = createcptinfo(conn, 8, "Tel");
  // All are marked as changed so that each one writes a transaction row.
  for (size_t i = 0; cpts[i] != nullptr; i++) cpts[i]->state = CPT_CHANGED;
  savecpts(conn, "tel", 8, cpts);
  struct {
    const char *name;
    int kind, measure;
  } cases[] = {{"Voice", 27, 2}, {"VoiceB", 28, 2}, {"Bill", 0, 0}};
  for (const auto &c : cases)
    EXPECT_EQ(count("transaclog", "itemname='" + std::string(c.name) + "' AND trtype=" + std::to_string(c.kind) +
                                      " AND mesure=" + std::to_string(c.measure)),
              1)
        << c.name;
  cntrec *cnt = memcnt(8, "Tel", "tel", 20260101, 20261231);
  // The contract has no counters until the next line attaches them; both that case and a null
  // contract give 0.
  EXPECT_EQ(hasvoipcpt(cnt), 0);
  cnt->cpts = cpts;
  EXPECT_EQ(hasvoipcpt(cnt), 1);
  EXPECT_EQ(hasvoipcpt(nullptr), 0);
  freecontract(cnt);
}

TEST_P(Counters, RefillRemovesBillsAndSaves) {
  cntrec *cnt = billedcpts();
  dbd_refillcpts(conn, cnt); // first periods start: nothing billed
  EXPECT_EQ(count("invoiced"), 0);
  // The period begins on the first of the month, not on the day of the refill, the 15th.
  EXPECT_EQ(KSdate(cell("SELECT * FROM cptinfo WHERE ordernum=3", "last").c_str()), 20260301);
  EXPECT_EQ(cell("SELECT * FROM cptinfo WHERE ordernum=3", "available"), "1200");
  EXPECT_EQ(count("transaclog"), 3);
  // Two months later: the A counter goes, the B counter's use is billed.
  cnt->cpts[2]->available = 600;
  // 600 of the 1200 seconds are left, so 600 were used: 10 minutes at a price per minute, hence
  // the quantity 10.
  today(20260510);
  dbd_refillcpts(conn, cnt);
  ASSERT_EQ(arrcount(cnt->cpts), 2u);
  EXPECT_STREQ(cnt->cpts[1]->cptname, "Bill");
  // The counter moves from index 2 to index 1 but keeps its order number. Its row is found by that
  // number, so renumbering in memory would make it save to another row.
  EXPECT_EQ(cnt->cpts[1]->ordernum, 3);
  EXPECT_EQ(count("cptinfo", "numcnt=9"), 2);
  EXPECT_EQ(count("cptinfo", "cptname='Once'"), 0);
  EXPECT_NEAR(num("SELECT * FROM invoiced WHERE product='Bill'", "quantity"), 10, 1e-6);
  EXPECT_EQ(cell("SELECT * FROM invoiced WHERE product='Bill'", "numcnt"), "0");
  EXPECT_EQ(KSdate(cell("SELECT * FROM invoiced WHERE product='Bill'", "startt").c_str()), 20260301);
  // The bill covers March, the period in which the counter was used, although the refill runs in
  // May and moves the counter straight to 1 May.
  EXPECT_EQ(KSdate(cell("SELECT * FROM invoiced WHERE product='Bill'", "endt").c_str()), 20260331);
  // The counter after the removed one still saves its own row.
  EXPECT_EQ(cell("SELECT * FROM cptinfo WHERE ordernum=3", "available"), "1200");
  EXPECT_EQ(KSdate(cell("SELECT * FROM cptinfo WHERE ordernum=3", "last").c_str()), 20260501);
  // A payer without bill record: logged, the refill still saved.
  db->run("DELETE FROM userbill");
  // Nothing left means there is use to bill, so the missing bill record is really needed.
  cnt->cpts[1]->available = 0;
  today(20260610);
  kt::LogLines log;
  dbd_refillcpts(conn, cnt);
  EXPECT_NE(log.text().find("gesdbd:,dbd_refillcpts is unable to find userbill for user 'pat' (bug?)"),
            std::string::npos);
  EXPECT_EQ(KSdate(cell("SELECT * FROM cptinfo WHERE ordernum=3", "last").c_str()), 20260601);
  freecontract(cnt);
}

// A renewal the server refuses leaves the counter on its old period, in
// memory as in its row, and bills nothing: the next refill renews and bills
// it, once.
TEST_P(Counters, ARefusedRenewalIsBilledOnceByTheNextRefill) {
  cntrec *cnt = billedcpts();
  ASSERT_EQ(dbd_refillcpts(conn, cnt), 1);
  // The record itself is kept and not its index, which changes once 'Once' is removed.
  cptrec *bill = cnt->cpts[2];
  bill->available = 600;
  // Saved so that memory and row both hold 600 before the refusal.
  ASSERT_EQ(savecptinfo(conn, 9, bill), 1);
  // Rows of other counters pass, and so does 'Bill' with 600; only its refill to 1200 is refused.
  refuserows("cptinfo", "cptname <> 'Bill' OR available <> 1200");
  today(20260510);
  EXPECT_EQ(dbd_refillcpts(conn, cnt), 0);
  EXPECT_EQ(count("invoiced"), 0);
  // Had the period moved on in memory, the next refill would see nothing to renew and the use
  // would never be billed.
  EXPECT_EQ(bill->last, 20260301u);
  EXPECT_EQ(bill->available, 600u);
  EXPECT_EQ(KSdate(cell("SELECT * FROM cptinfo WHERE cptname='Bill'", "last").c_str()), 20260301);
  allowrows("cptinfo");
  EXPECT_EQ(dbd_refillcpts(conn, cnt), 1);
  EXPECT_EQ(count("invoiced"), 1);
  EXPECT_NEAR(num("SELECT * FROM invoiced WHERE product='Bill'", "quantity"), 10, 1e-6);
  EXPECT_EQ(KSdate(cell("SELECT * FROM cptinfo WHERE cptname='Bill'", "last").c_str()), 20260501);
  EXPECT_EQ(cell("SELECT * FROM cptinfo WHERE cptname='Bill'", "available"), "1200");
  // Once more in the same period: nothing is due, so the call succeeds and the bill stays single.
  EXPECT_EQ(dbd_refillcpts(conn, cnt), 1);
  EXPECT_EQ(count("invoiced"), 1);
  freecontract(cnt);
}

TEST_P(Counters, TransactionRowHoldsHostileTexts) {
  // The two times lie 3600 seconds apart, the same as the duration given. Quotes and backslashes
  // stand in the texts to show that each one is quoted for the server at hand.
  logtransac(conn, 5, "it'em\\", 1767268800, 1767272400, "o'hara", 0.5f, 10.5, 20.25, 1, 2, "us'er", "te\\rm", 3600, 60,
             42, 7, "10.0.0.1'", "5551234", MES_VOIP);
  EXPECT_EQ(cell("SELECT * FROM transaclog", "itemname"), "it'em\\");
  EXPECT_EQ(cell("SELECT * FROM transaclog", "billeduser"), "o'hara");
  EXPECT_EQ(cell("SELECT * FROM transaclog", "termname"), "te\\rm");
  EXPECT_EQ(KStime(cell("SELECT * FROM transaclog", "duration").c_str()), 3600);
  EXPECT_EQ(KStimestamp(cell("SELECT * FROM transaclog", "stop").c_str()), 1767272400);
  EXPECT_NEAR(num("SELECT * FROM transaclog", "bytesout"), 20.25, 1e-6);
  EXPECT_EQ(cell("SELECT * FROM transaclog", "port"), "7");
  EXPECT_EQ(cell("SELECT * FROM transaclog", "mesure"), "2");
}

// Web items begin as templates, rows of web whose numcnt is NULL. instweb copies a user's
// templates into rows of a contract; loadweb reads only the rows of that contract.
class Web : public kt::Store {
 protected:
  // `periode` and `last` are pasted in as raw SQL, so they bring their own quotes or the word
  // NULL; `maxout` is in megabytes.
  void tmpl(const std::string &prod, const std::string &site, const std::string &home, double maxout,
            const std::string &mod = "B", const std::string &periode = "'M'", const std::string &last = "NULL") {
    db->run("INSERT INTO web (prodname,definition,numcnt,billedto,home,space,maxout,stillavail,provision,siteweb,wtype,"
            "periode,last,webmod) VALUES (" +
            q(prod) + ",'def',NULL,'pat'," + q(home) + ",5," + std::to_string(maxout) + ",0,NULL," + q(site) + ",'H'," +
            periode + "," + last + "," + q(mod) + ")");
  }
  // A contract of pat in memory with one billable web item of 10 MB a month
  // made from its template, on 2026-03-15.
  cntrec *billedweb() {
    // The price per megabyte sent out makes the used volume billable; it must be in the table
    // before install().
    price("WebA", "Month", 0, ",unit,costbyteout", ",'M',1");
    install();
    payer("pat");
    today(20260315);
    tmpl("WebA", "a", "/a", 10);
    cntrec *cnt = memcnt(13, "WebA", "pat", 20260102, 20261231);
    cnt->webs = instweb(conn, "pat", 13);
    return cnt;
  }
};

TEST_P(Web, TemplatesMakeContractRows) {
  tmpl("WebVol", "www.example.net", "/home/pat", 10, "BM");
  tmpl("WebVol", "shop.example.net", "/home/shop", 5, "", "''");
  tmpl("WebVol", "shop.example.net", "/home/shop", 7);
  // The templates alone do not count as items of contract 11.
  EXPECT_EQ(loadweb(conn, "pat", 11), nullptr);
  kt::LogLines log;
  webitem **webs = instweb(conn, "pat", 11);
  EXPECT_NE(log.text().find("given twice"), std::string::npos) << log.text();
  ASSERT_EQ(arrcount(webs), 2u);
  // 10 + 5 MB: of the two templates for the shop the one with 5 is kept and the one with 7 is
  // dropped.
  EXPECT_FLOAT_EQ(webs[0]->stillavail + webs[1]->stillavail, 15 * 1048576.0f);
  webitem **got = loadweb(conn, "pat", 11);
  ASSERT_EQ(arrcount(got), 2u);
  const webitem *www = std::string(got[0]->siteweb) == "www.example.net" ? got[0] : got[1];
  const webitem *shop = www == got[0] ? got[1] : got[0];
  EXPECT_FLOAT_EQ(www->stillavail, 10485760.0f);
  EXPECT_EQ(www->flags, WEB_BILLABLE | WEB_MFLAG);
  EXPECT_EQ(www->last, NODATE);
  EXPECT_EQ(www->provision, 'Y');
  // The kept template had an empty period, which becomes 'M'.
  EXPECT_EQ(shop->periode, 'M');
  EXPECT_EQ(shop->flags, 0u);
  EXPECT_EQ(www->numcnt, 11);
  EXPECT_EQ(cell("SELECT * FROM web WHERE numcnt=11 AND siteweb='www.example.net'", "webmod"), "BM");
  // Two items of one product are saved apart.
  got[0]->stillavail = 1000;
  got[1]->stillavail = 2000;
  saveweb(conn, got[0]);
  saveweb(conn, got[1]);
  // Were rows saved by product alone, the second save would overwrite the first and the sum would
  // be 4000.
  EXPECT_NEAR(num("SELECT SUM(stillavail) AS s FROM web WHERE numcnt=11", "s"), 3000, 1e-6);
  EXPECT_EQ(count("web", "numcnt IS NULL"), 3); // templates untouched
  freewebitems(webs);
  freewebitems(got);
}

// An item made from a template that the server refuses: no item is kept
// (the contract would never get the missing one), and the next load makes
// them all.
TEST_P(Web, ItemsNotAllWrittenAreMadeAgainWhole) {
  tmpl("WebA", "a", "/a", 1);
  tmpl("WebB", "b", "/b", 2);
  // Templates and site 'a' are accepted, so the first item is written before or beside the refusal
  // of the second.
  refuserows("web", "numcnt IS NULL OR siteweb <> 'b'");
  kt::LogLines log;
  EXPECT_EQ(getweb(conn, "pat", 12), nullptr);
  EXPECT_NE(log.text().find("not written, made again at the next load"), std::string::npos);
  // The row of 'a' has to go as well: if it stayed, the next getweb would find an item, load it
  // and never make 'b'.
  EXPECT_EQ(count("web", "numcnt=12"), 0);
  allowrows("web");
  webitem **webs = getweb(conn, "pat", 12);
  EXPECT_EQ(arrcount(webs), 2u);
  EXPECT_EQ(count("web", "numcnt=12"), 2);
  freewebitems(webs);
}

TEST_P(Web, PackagesOrderTheItems) {
  db->run("INSERT INTO packages (packname,prodname,ptype) VALUES "
          "('Pack','Net','D1'),('Pack','WebB','W2'),('Pack','WebA','W1')");
  EXPECT_EQ(loadpackage(conn, "None"), nullptr);
  package *pack = loadpackage(conn, "Pack");
  ASSERT_NE(pack, nullptr);
  ASSERT_EQ(arrcount(pack->items), 3u);
  // Two products of the package are of kind W; the one that comes first in the package is
  // returned, and it also leads the order below.
  EXPECT_STREQ(pkgprod(pack, 'W'), "WebB");
  tmpl("WebA", "a", "/a", 1);
  tmpl("WebB", "b", "/b", 1);
  tmpl("WebA", "a2", "/a2", 1);
  webitem **webs = instweb(conn, "pat", 12);
  kt::LogLines log;
  // The package has one place for 'WebA' but there are two such items. The spare one is logged and
  // dropped, so three items become two; the list passed in is replaced by the result.
  webs = weborder(pack, webs);
  ASSERT_EQ(arrcount(webs), 2u);
  EXPECT_STREQ(webs[0]->prodname, "WebB");
  EXPECT_STREQ(webs[1]->prodname, "WebA");
  EXPECT_NE(log.text().find("gesdbd:weborder, found an orphan WEB 'WebA'"), std::string::npos);
  freewebitems(webs);
  freepackage(pack);
}

TEST_P(Web, NewPeriodBillsAndRefills) {
  cntrec *cnt = billedweb();
  // The item has no period yet: this call starts one and logs it, with nothing to bill.
  updwebperiod(conn, cnt);
  EXPECT_EQ(cnt->webs[0]->last, 20260301u);
  EXPECT_EQ(count("transaclog", "mesure=1 AND numcnt=13"), 1);
  EXPECT_EQ(count("invoiced"), 0);
  // Same period: nothing billed, saved or logged.
  cnt->webs[0]->stillavail = 4 * 1048576.0f;
  updwebperiod(conn, cnt);
  EXPECT_EQ(count("transaclog"), 1);
  // Next period: the 6 MB used are billed and the volume refilled.
  today(20260402);
  updwebperiod(conn, cnt);
  EXPECT_EQ(cnt->webs[0]->last, 20260401u);
  // Billed is the volume used, 10 - 4 = 6 MB, taken before the refill puts the item back to
  // 10485760 bytes.
  EXPECT_NEAR(num("SELECT * FROM invoiced WHERE kind=4", "quantity"), 6, 1e-6);
  EXPECT_NEAR(num("SELECT * FROM web WHERE numcnt=13", "stillavail"), 10485760, 1e-3);
  EXPECT_NEAR(num("SELECT * FROM transaclog WHERE numcnt=13 AND leftout>0 ORDER BY start DESC", "leftout"), 10485760,
              1e-3);
  freecontract(cnt);
}

// A new period the server refuses to save leaves the item on its old period
// and bills nothing: the next start of the period bills it, once.
TEST_P(Web, ARefusedNewPeriodIsBilledOnceLater) {
  cntrec *cnt = billedweb();
  ASSERT_EQ(updwebperiod(conn, cnt), 1);
  webitem *web = cnt->webs[0];
  web->stillavail = 4 * 1048576.0f;
  // The row now holds 4194304, which meets the condition set next; the refill to 10485760 does
  // not.
  ASSERT_EQ(saveweb(conn, web), 1);
  refuserows("web", "stillavail < 10000000");
  today(20260402);
  EXPECT_EQ(updwebperiod(conn, cnt), 0);
  EXPECT_EQ(count("invoiced"), 0);
  EXPECT_EQ(web->last, 20260301u);
  // Period and volume both stay: the 6 MB to bill are worked out from them at the next call.
  EXPECT_FLOAT_EQ(web->stillavail, 4 * 1048576.0f);
  allowrows("web");
  // The day has not changed, so it is the old period kept in memory that makes the item due again.
  EXPECT_EQ(updwebperiod(conn, cnt), 1);
  EXPECT_EQ(web->last, 20260401u);
  EXPECT_EQ(count("invoiced"), 1);
  EXPECT_NEAR(num("SELECT * FROM invoiced WHERE kind=4", "quantity"), 6, 1e-6);
  EXPECT_NEAR(num("SELECT * FROM web WHERE numcnt=13", "stillavail"), 10485760, 1e-3);
  freecontract(cnt);
}

// A TEST_P runs only through an instantiation of its own suite, so Counters and Web each need one.
INSTANTIATE_TEST_SUITE_P(Servers, Counters, KT_SERVERS, kt::servername);
INSTANTIATE_TEST_SUITE_P(Servers, Web, KT_SERVERS, kt::servername);

} // namespace
