// Both schema files against every statement of the billing store, the engine
// and the agents that depends on them: the INSERTs with their named columns (a
// column missing or a type that does not fit fails here), the updates and the
// queries by column name. Texts are spliced through the layer's escaping as the callers do.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/unisql.h"
#include "tests/support/dbfixture.h"

namespace {

// Runs SQL in the form the callers build it against a live database and reads the rows back by
// column name, once for each configured server. The small helpers turn instants, durations and
// text into literals, run sends a list of statements in order, and readable checks that a query's
// columns can be found. The fixture supplies the connection and the cell and count lookups. Within
// a test the order matters, since later statements and counts rely on rows written earlier.
class Schema : public kt::DbTest {
 protected:
  static std::string t(time_t instant) { return kt::instantlit(instant); }
  static std::string d(long seconds) { return kt::durationlit(seconds); }
  // The result carries no surrounding quotes, so the statement text has to supply them. KSquote,
  // used further down, returns a literal with its quotes.
  std::string q(const char *text) { return KSesc(conn, text); }
  std::string quser() { return q(user.c_str()); }
  void run(const std::vector<std::string> &statements) {
    for (const std::string &statement : statements) {
      // A new capture for each statement keeps a failure message down to the log of the statement
      // that failed. EXPECT lets the rest of the list run after a failure.
      kt::LogLines log;
      EXPECT_EQ(KSaction(conn, statement.c_str()), 1) << statement << "\n" << log.text();
    }
  }
  // Every named column is readable in the first row of the query.
  void readable(const std::string &query, const std::vector<const char *> &columns) {
    KSresult *result = KSgettuple(conn, query.c_str());
    // ASSERT returns from this helper alone; the test that called it goes on with its next line.
    ASSERT_NE(result, nullptr) << query;
    kt::LogLines log;
    // The values are dropped on purpose. A column that the result lacks shows up as "unknown" in
    // the log, while a NULL in an existing column passes.
    for (const char *column : columns) KSgetvalue(result, 0, column);
    EXPECT_EQ(log.text().find("unknown"), std::string::npos) << query << "\n" << log.text();
    KSresultclean(conn, result);
  }
  // A fixed instant keeps the rows the same on every run and fits the literal dates such as
  // '20251219' used beside it.
  time_t now = 1766102400; // 2025-12-19 00:00:00 UTC
  // The longest user name or session id a RADIUS attribute carries (253
  // octets), stored wherever that name goes; a VOIP session's address is its
  // destination number and name.
  const std::string user = std::string(252, 'u') + "'", sess = std::string(253, 's');
  // 255 digits, a slash and 255 letters make 511 characters, about twice the length of the user
  // name and the session id, so an address column sized for a name would be too short.
  const std::string dest = std::string(255, '5') + "/" + std::string(255, 'n');
};

TEST_P(Schema, OnlineTablesAndReports) {
  // The first detected row has ordinary values with quotes inside the names. The second goes to
  // the edges: terminal -1, port 4294967295 (the largest unsigned 32-bit number), a byte count of
  // 18446744073709551615 (the largest unsigned 64-bit one) and NULL for the names. A signed 64-bit
  // column could not hold that count.
  run({
      "INSERT INTO detected "
      "(lastupd,termnum,port,etat,mesure,uniqid,uname,ptype,nptid,ipnum,CLI,carout,carin,evtime,sessstart) VALUES "
      "(NOW(),2,17,1,0,'" +
          q("sess'1") + "','" + q("o'hara") +
          "','Async','S17','10.20.0.5',NULL,123456789012,98765432109,1766102460,1766102400)",
      "INSERT INTO detected "
      "(lastupd,termnum,port,etat,mesure,uniqid,uname,ptype,nptid,ipnum,CLI,carout,carin,evtime,sessstart) VALUES "
      "(NOW(),-1,4294967295,0,3,NULL,NULL,NULL,NULL,NULL,'',18446744073709551615,0,0,0)",
      "INSERT INTO useronline "
      "(termnum,port,prodname,billedto,uname,framedprot,termname,ptype,ipnum,carin,carout,start,CLI,uniqid,state,"
      "cntupto,basein,baseout) VALUES (2,17,'User','payer','" +
          q("o'hara") + "','PPP','nas1','Async','10.20.0.5',18446744073709551615,0," + t(now) +
          ",'5551234','sess1',0,1766102400,7,18446744073709551615)",
      "UPDATE useronline SET ipnum='10.20.0.6',carin=10,carout=20,prodname='" + q("Net'50") +
          "' WHERE (termnum=2 AND uniqid='sess1')",
      "INSERT INTO termonline (termnum,since,termname,hunt,mxlines,online) VALUES (2," + t(now) +
          ",'nas1','Default',48,NULL)",
      "UPDATE termonline SET online=3 WHERE (termnum='2')",
  });
  // PostgreSQL folds unquoted names to lower case, so there the result calls this column cli.
  // Looking it up as "CLI", as the list does, has to work on both servers.
  readable("SELECT * FROM detected WHERE termnum=2",
           {"lastupd", "termnum", "port", "etat", "mesure", "uniqid", "uname", "ptype", "nptid", "ipnum", "CLI",
            "carout", "carin", "evtime", "sessstart"});
  // NULL and the empty string have to stay apart: the first row was written with NULL, the one for
  // terminal -1 with ''.
  EXPECT_EQ(cell("SELECT * FROM detected WHERE termnum=2", "CLI"), "<null>");
  EXPECT_EQ(cell("SELECT * FROM detected WHERE termnum=-1", "CLI"), "");
  // Compared as text, so a value that came back negative, rounded or with an exponent would fail.
  EXPECT_EQ(cell("SELECT * FROM detected WHERE termnum=-1", "carout"), "18446744073709551615");
  EXPECT_EQ(cell("SELECT * FROM detected WHERE termnum=-1", "port"), "4294967295");
  readable("SELECT * FROM useronline WHERE TERMNUM=2",
           {"termnum", "uniqid", "ipnum", "carin", "carout", "prodname", "cntupto", "basein", "baseout"});
  EXPECT_EQ(cell("SELECT * FROM useronline WHERE termnum=2", "baseout"), "18446744073709551615");
  // The query has no WHERE because useronline holds a single row at this point. The name comes
  // from the UPDATE, with its quote stored once although the statement carried it escaped.
  EXPECT_EQ(cell("SELECT * FROM useronline", "prodname"), "Net'50");
  // The row was inserted with online NULL, so 3 shows that the UPDATE found it, even though it
  // compares the terminal number with a quoted '2'.
  EXPECT_EQ(cell("SELECT * FROM termonline", "online"), "3");
  // Clears the rows of terminal 2. The detected row of terminal -1 stays, which is why the checks
  // below name terminal 3.
  run({"DELETE FROM useronline WHERE (termnum=2 AND uniqid='sess1')", "DELETE FROM termonline WHERE (termname='nas1')",
       "DELETE FROM detected WHERE termnum=2"});
  // The same statements again with the longest names: 253 characters for the user and for the
  // session id, which is also stored as CLI, and 511 for the address. The address is written
  // twice, by the INSERT and by the UPDATE.
  run({
      "INSERT INTO detected "
      "(lastupd,termnum,port,etat,mesure,uniqid,uname,ptype,nptid,ipnum,CLI,carout,carin,evtime,sessstart) VALUES "
      "(NOW(),3,18,1,0,'" +
          sess + "','" + quser() + "','Async','S18','10.20.0.7'," + "NULL,0,0,0,0)",
      "INSERT INTO useronline "
      "(termnum,port,prodname,billedto,uname,framedprot,termname,ptype,ipnum,carin,carout,start,CLI,uniqid,state,"
      "cntupto,basein,baseout) VALUES (3,18,'Squatter','" +
          quser() + "','" + quser() + "',NULL,'Channel_voip','UKNW','" + dest + "',0,0," + t(now) + ",'" + sess +
          "','" + sess + "',0,0,0,0)",
      "UPDATE useronline SET ipnum='" + dest +
          "',carin=0,carout=0,prodname='No_contract' WHERE (termnum=3 AND uniqid='" + sess + "')",
  });
  // The stored text is compared with the plain name, not with quser(), because the escaping
  // belongs to the statement and must not end up in the column. The count further down uses
  // quser() again, since there the name goes back into SQL.
  EXPECT_EQ(cell("SELECT * FROM detected WHERE termnum=3", "uname"), user);
  EXPECT_EQ(cell("SELECT * FROM detected WHERE termnum=3", "uniqid"), sess);
  EXPECT_EQ(cell("SELECT * FROM useronline WHERE termnum=3", "ipnum"), dest);
  EXPECT_EQ(count("useronline", "billedto='" + quser() + "' AND prodname='No_contract'"), 1);
}

TEST_P(Schema, MessageQueues) {
  run({"INSERT INTO acttable (origin,destin,action,msg) VALUES (4242,1,0,'1 4242 2 nas1 opening channel')"});
  readable("SELECT * FROM acttable WHERE destin=1 ORDER BY lastupd LIMIT 1",
           {"msgnum", "lastupd", "origin", "destin", "action", "msg"});
  // The INSERT gave neither msgnum nor lastupd, so the server has to fill them in. The number is
  // read back because the DELETE addresses the row by it.
  std::string msgnum = cell("SELECT * FROM acttable WHERE destin=1 ORDER BY lastupd LIMIT 1", "msgnum");
  run({"DELETE FROM acttable WHERE msgnum=" + msgnum});
  // Here the number comes from KSinccpt and goes into the INSERT, unlike msgnum above, which the
  // table supplies. A result of zero or less stops the test before it is spliced into a statement.
  int nummsg = KSinccpt(conn, "messages", "nummsg");
  ASSERT_GT(nummsg, 0);
  run({"INSERT INTO messages (nummsg,info) VALUES (" + std::to_string(nummsg) +
       ",'E-mail acctmng English new_current alice alice@example.net 1000 E-mail')"});
  readable("SELECT * FROM  messages ORDER BY nummsg LIMIT 1", {"nummsg", "info"});
  run({"DELETE FROM  messages WHERE nummsg=" + std::to_string(nummsg)});
}

TEST_P(Schema, ContractsInvoicesAndBillingChain) {
  int numcnt = KSinccpt(conn, "contract", "numcnt");
  ASSERT_GT(numcnt, 0);
  std::string n = std::to_string(numcnt);
  // Several UPDATEs name alice although the accounts inserted here belong to o'hara; they check
  // that the columns and value forms are accepted, whether or not a row matches. The texts keep
  // odd forms on purpose: a number padded with blanks, an amount of -0.00, and invref once as NULL
  // and once as DEFAULT. The invoice dates are set before the lines numbered 0 are moved to the
  // contract, so that UPDATE finds just the first line.
  run({
      "INSERT INTO userreg (userid,maxuser,billedto,subscribe,username,langusr,email,datestart,dateupdate) values ('" +
          q("o'hara") + "',1,'" + q("o'hara") + "'," + t(now) + ",'Squatter','English','o@example.net'," + t(now) +
          "," + t(now) + ")",
      "INSERT INTO userbill (userid,nexinvseq,maxsimul,revend,repprod,repper,repadv,repgrace,repact) values ('" +
          q("o'hara") + "'," + n + ",0,'shop','Net50',3,2,1,'Date')",
      "INSERT INTO contract "
      "(numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,paid,invoicenum,created,revend,status,"
      "toinvoice,cdren,amount,paymode,payref,paidby,note,updated) VALUES (" +
          n + ",'20251219','20260318','Net50','N','alice','Date',2,'N',NULL,'INV-0" + n + "'," + t(now) +
          ",'shop','R','Y',NULL,NULL,NULL,NULL,NULL,NULL,NULL)",
      "UPDATE contract SET status='C',datestart='20251219',datestop='20260318',act='Previous_End' WHERE (numcnt='" + n +
          "')",
      "UPDATE contract SET status='P' WHERE (numcnt='" + n + "')",
      "UPDATE userbill SET curinvseq=" + n +
          ",nexinvseq=0,repinvseq=0,cptstock=3600,byteinstock=    0.0000,byteoutstock=1048576.0000 WHERE "
          "(userid='alice')",
      "UPDATE userbill SET datepromo='20251219' WHERE userid='alice'",
      "UPDATE userbill SET repprod='Net50',datepromo=NULL WHERE userid='alice'",
      "UPDATE userreg SET accdeny=0 WHERE billedto='alice'",
      "UPDATE userreg SET accdeny=1 WHERE (userid='alice')",
      "INSERT INTO invoiced "
      "(numcnt,product,userid,printed,startt,endt,quantity,unitprice,amount,taxe1,taxe2,taxe3,discount,remark,kind,"
      "invref) VALUES (" +
          n +
          ",'Net50','alice',0,'20251219','20260318',3.000000,29.950000,89.85,0.050000,0.099750,0.000000,10.00,'',1,"
          "NULL)",
      "INSERT INTO invoiced "
      "(numcnt,product,userid,printed,startt,endt,quantity,unitprice,amount,taxe1,taxe2,taxe3,discount,remark,kind,"
      "invref) VALUES (0,'Setup','alice',0,NULL,NULL,1.000000,25.000000,-0.00,0.050000,0.000000,0.000000,"
      "0.00,'',1,NULL)",
      // Counter and web lines give their reference as the column's default.
      "INSERT INTO invoiced "
      "(numcnt,product,userid,printed,startt,endt,quantity,unitprice,amount,taxe1,taxe2,taxe3,discount,remark,kind,"
      "invref) VALUES (0,'Hours','alice',0,'20251101','20251130',12.00,1.500000,18.00,0.050000,0.099750,"
      "0.000000,0.00,'',1,DEFAULT)",
      "INSERT INTO invoiced "
      "(numcnt,product,userid,printed,startt,endt,quantity,unitprice,amount,taxe1,taxe2,taxe3,discount,remark,kind,"
      "invref) VALUES (0,'Hours','alice',0,'20251101','20251130',2.00,0.000001,0.00,0.050000,0.099750,"
      "0.000000,0.00,'',2,DEFAULT)",
      "UPDATE invoiced SET startt='20251219',endt='20260318' WHERE (numcnt=" + n + ")",
      "UPDATE invoiced SET numcnt=" + n + " WHERE (numcnt=0 AND userid='alice')",
      "UPDATE logvoip SET numcnt=" + n + " WHERE (numcnt=0 AND userid='alice')",
  });
  readable("SELECT * FROM contract WHERE numcnt=" + n,
           {"numcnt", "product", "billedto", "revend", "act", "datestart", "datestop", "status", "grace", "paid",
            "okpaid", "canceled", "cdren", "invoicenum"});
  // The list goes beyond what the INSERT filled in: clearpass, pass, fixip and maskip, for
  // example, were not given, but have to exist for the queries that read them.
  readable("SELECT * FROM userreg WHERE (userid='" + q("o'hara") + "')",
           {"userid", "billedto", "email", "langusr", "maxuser", "accdeny", "clearpass", "pass", "fixip", "maskip"});
  readable("SELECT * FROM userbill WHERE userid='" + q("o'hara") + "'",
           {"userid",      "invby",        "repprod",   "revend",    "repact",   "repauth", "repaut",
            "repdend",     "maxsimul",     "repper",    "repgrace",  "repadv",   "repdisc", "datepromo",
            "linkto",      "usertaxe",     "provtaxe",  "utaxe1",    "utaxe2",   "utaxe3",  "cptstock",
            "byteinstock", "byteoutstock", "curinvseq", "nexinvseq", "repinvseq"});
  char view[600];
  // The view text is used as a format that takes the escaped user id. snprintf cuts at 599
  // characters, so a longer view would reach the server truncated; enlarge the buffer if the text
  // grows.
  snprintf(view, sizeof view, KSgetview(0), q("o'hara").c_str());
  readable(view, {"userid", "email", "invby", "repinvseq"});
  // One line was inserted with the contract number and three with 0. The UPDATE on numcnt=0 moved
  // those three over, which makes four.
  EXPECT_EQ(count("invoiced", "numcnt=" + n), 4);
  // A squatter account for a session's user name, with its contract and lines.
  const std::string u = quser();
  // The account, billing, contract and invoice rows once more for the 253-character name with its
  // quote. The contract takes numcnt + 1, so it does not share a number with the one above.
  run({
      "INSERT INTO userreg (userid,maxuser,billedto,subscribe,username,langusr,email,datestart,dateupdate) values ('" +
          u + "',1,'" + u + "'," + t(now) + ",'Squatter','English','o@example.net'," + t(now) + "," + t(now) + ")",
      "INSERT INTO userbill (userid,nexinvseq,maxsimul,revend,repprod,repper,repadv,repgrace,repact) values ('" + u +
          "',0,0,'shop','Net50',3,2,1,'Date')",
      "INSERT INTO contract "
      "(numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,paid,invoicenum,created,revend,status,"
      "toinvoice,cdren,amount,paymode,payref,paidby,note,updated) VALUES (" +
          std::to_string(numcnt + 1) + ",'20251219','20260318','Net50','N','" + u + "','Date',2,'N',NULL,'INV-1'," +
          t(now) + ",'shop','N','Y',NULL,NULL,NULL,NULL,NULL,NULL,NULL)",
      "INSERT INTO invoiced "
      "(numcnt,product,userid,printed,startt,endt,quantity,unitprice,amount,taxe1,taxe2,taxe3,discount,remark,kind,"
      "invref) VALUES (0,'Setup','" +
          u +
          "',0,NULL,NULL,1.000000,25.000000,25.00,0.050000,0.000000,"
          "0.000000,0.00,'',1,NULL)",
      "UPDATE userreg SET accdeny=1 WHERE (userid='" + u + "')",
  });
  // A name cut short on the way in would not equal the full one in the WHERE, so each count of 1
  // also shows that the whole name was stored.
  EXPECT_EQ(count("userbill", "userid='" + u + "'"), 1);
  EXPECT_EQ(count("contract", "billedto='" + u + "'"), 1);
  EXPECT_EQ(count("invoiced", "userid='" + u + "'"), 1);
  // The fifteen columns alone (the last keeps its default).
  run({"INSERT INTO invoiced "
       "(numcnt,product,userid,printed,startt,endt,quantity,unitprice,amount,taxe1,taxe2,taxe3,discount,remark,kind) "
       "VALUES (0,'Hours','bob',0,'20251101','20251130',12.00,1.500000,18.00,0.050000,0.099750,0.000000,0.00,'',3)"});
}

TEST_P(Schema, CatalogueAndDiscounts) {
  // One row for each catalogue table, so that the reads below have a first row to take their
  // columns from. Money, rates and coefficients appear both as whole numbers and as fractions, and
  // the frame's hours as plain time texts.
  run({
      "INSERT INTO prices (prodname,params,cost,taxeprod,taxe1,taxe2,taxe3,descE,descF,prtype,unit,costbytein,"
      "costbyteout) VALUES ('Net50','Monthly',29.95,NULL,0.05,0.0975,0,'50 hours','50 heures','D','M',0,0.01)",
      "INSERT INTO products (prodname,definition,prodtype,minfee,prodper,cpnts1) VALUES ('Net50','50 hours','D',0,3,"
      "'Hours50')",
      "INSERT INTO counters (cptname,cptper,allowed,maxsession,maxbytes,bytesin,bytesout,band_coef,hunt,bytestot) "
      "VALUES ('Hours50','MB',180000,14400,0,2,0,NULL,'',0)",
      "INSERT INTO timeframes (cptname,timestart,timeend,coef) VALUES ('Hours50','08:00:00','23:59:00',1)",
      "INSERT INTO promotion (promotion,ordre,product,prix,datefin) VALUES ('Net50',1,'Net50',9.95,'20261231')",
      "INSERT INTO disc_comm (type,NAME,prodtype,pourcent) VALUES ('0','shop','D',5)",
      "INSERT INTO otherprod (userid,otherprod,qop,dop) VALUES ('alice','Static IP',1,0)",
      "INSERT INTO taxes (province,taxe1,taxe2,taxe3) VALUES ('QC',0.05,0.09975,0)",
      "INSERT INTO packages (packname,prodname,ptype) VALUES ('Net50','Net50','D1')",
  });
  readable("SELECT * FROM prices", {"prodname", "params", "cost", "taxeprod", "taxe1", "taxe2", "taxe3", "descE",
                                    "descF", "prtype", "unit", "costbytein", "costbyteout"});
  // A product without a tax entry has to read back as NULL and not as an empty text or a zero.
  EXPECT_EQ(cell("SELECT * FROM prices", "taxeprod"), "<null>");
  // Only the first counter was filled in. Asking for cpnts10 as well checks that the table has a
  // column of that name even though the INSERT left it out.
  readable("SELECT * FROM products", {"prodname", "definition", "prodtype", "minfee", "prodper", "cpnts1", "cpnts10"});
  readable("SELECT * FROM counters", {"cptname", "cptper", "allowed", "maxsession", "maxbytes", "bytesin", "bytesout",
                                      "band_coef", "hunt", "bytestot"});
  readable("SELECT * FROM timeframes WHERE (cptname='Hours50') ORDER BY timestart ASC",
           {"cptname", "timestart", "timeend", "coef"});
  readable("select * from promotion where promotion='Net50' order by ordre", {"product", "prix", "datefin"});
  // NAME is written in capitals here and in the INSERT. Unquoted column names match without regard
  // to case, so it need not be spelt that way in the schema.
  readable("SELECT * FROM disc_comm WHERE  type='0' AND NAME='shop' AND prodtype='D'", {"pourcent"});
  readable("SELECT * FROM otherprod WHERE (userid='alice') ORDER BY otherprod ASC", {"otherprod", "qop", "dop"});
  readable("SELECT * FROM taxes WHERE province='QC'", {"taxe1", "taxe2", "taxe3"});
  readable("SELECT * FROM packages WHERE packname='Net50'", {"prodname", "ptype"});
}

TEST_P(Schema, CountersTransactionsAndWeb) {
  // Many numbers are sent as quoted text, some with leading blanks as in '  0.00', and the columns
  // have to convert them. The second cptinfo row is removed again through its quoted name It's,
  // which leaves a single row for contract 1000 in the checks below.
  run({
      "INSERT INTO cptinfo "
      "(numcnt,ordernum,cptname,presetvalue,available,last,maxsession,cpttype,maxband,setcarin,setcarout,availcarin,"
      "availcarout,hunt,mxtcario,tcario,band_coef) VALUES "
      "(1000,1,'Hours50',180000,180000,'19500101','14400','MB',0,2,0,2097152.00,  0.00,'',"
      "0,0,1.000000)",
      "INSERT INTO cptinfo "
      "(numcnt,ordernum,cptname,presetvalue,available,last,maxsession,cpttype,maxband,setcarin,setcarout,availcarin,"
      "availcarout,hunt,mxtcario,tcario,band_coef) VALUES (1000,2,'" +
          q("It's") +
          "',0,0,'20251219','0','AC',0,0,0,  0.00,  0.00,'Modems',10,"
          "18446744073709551615,0.500000)",
      "UPDATE cptinfo SET available=170000,presetvalue=180000,last='20251219',setcarin='2',setcarout='0',availcarin='"
      "2097000.50',availcarout='  0.00',tcario='18446744073709551615' WHERE numcnt=1000 AND ordernum=1",
      "DELETE FROM cptinfo WHERE numcnt=1000 AND cptname='" + q("It's") + "' AND ordernum=2",
      "INSERT INTO transaclog "
      "(trtype,itemname,start,stop,billeduser,username,termname,coef,duration,creditleft,bytesin,bytesout,leftin,"
      "leftout,numcnt,port,ipnum,CLI,mesure) VALUES ('0','Hours50'," +
          t(now) + "," + t(now + 600) + ",'alice','alice','nas1',1.000000," + d(600) + "," + d(179400) +
          ",'  1.50','2048.00','  0.00','  0.00','1000','17','10.20.0.5','5551234',0)",
      "INSERT INTO transaclog "
      "(trtype,itemname,start,stop,billeduser,username,termname,coef,duration,creditleft,bytesin,bytesout,leftin,"
      "leftout,numcnt,port,ipnum,CLI,mesure) VALUES ('27','Voice'," +
          t(now) + "," + t(now) + ",'alice','alice','void',1.000000," + d(0) + "," + d(3000000) +
          ",'  0.00','  0.00','  0.00','  0.00','1000','0','void','void',2)",
      "INSERT INTO web "
      "(prodname,definition,numcnt,billedto,home,space,maxout,stillavail,provision,siteweb,webpass,wtype,periode,last,"
      "webmod) VALUES ('Web10','10 MB','1000','alice','/home/alice',10.00,10.00,10485760.00,'Y','alice.example"
      ".net',NULL,'P','M','19500101','BM')",
      "INSERT INTO web (prodname,definition,numcnt,billedto,maxout,webmod) VALUES ('Web10','template',NULL,'alice',"
      "10,'B')",
      "UPDATE web SET stillavail=10485000.000000,last='20251219' WHERE (numcnt=1000 AND billedto='alice' AND "
      "prodname='Web10')",
  });
  readable("SELECT * FROM cptinfo WHERE (numcnt='1000') ORDER BY ordernum ASC",
           {"numcnt", "ordernum", "cptname", "presetvalue", "available", "last", "maxsession", "cpttype", "maxband",
            "setcarin", "setcarout", "availcarin", "availcarout", "hunt", "mxtcario", "tcario", "band_coef"});
  // The INSERT wrote 0 here, so the large value comes from the UPDATE, which sent it as a quoted
  // text.
  EXPECT_EQ(cell("SELECT * FROM cptinfo WHERE numcnt=1000", "tcario"), "18446744073709551615");
  // 3000000 seconds are 833 hours and 20 minutes, so the column has to hold durations far beyond
  // one day. KStime turns the server's text back into seconds, so the check does not depend on how
  // the server writes a duration.
  EXPECT_EQ(KStime(cell("SELECT * FROM transaclog WHERE trtype=27", "creditleft").c_str()), 3000000);
  readable("SELECT * FROM web WHERE numcnt=1000 AND BILLEDTO='alice'",
           {"prodname", "definition", "numcnt", "billedto", "home", "space", "maxout", "stillavail", "provision",
            "siteweb", "wtype", "periode", "last", "webmod"});
  // The template row has NULL as its contract number and the other row has 1000. IS NULL is needed
  // because a comparison with = does not match NULL.
  EXPECT_EQ(count("web", "BILLEDTO='alice' AND numcnt IS NULL"), 1);
  // A squatter's session without counter, billed to its user name, and a VOIP
  // call's row; both with the longest names.
  run({
      "INSERT INTO transaclog "
      "(trtype,itemname,start,stop,billeduser,username,termname,coef,duration,creditleft,bytesin,bytesout,leftin,"
      "leftout,numcnt,port,ipnum,CLI,mesure) VALUES ('0','Not_counted'," +
          t(now) + "," + t(now + 60) + ",'" + quser() + "','" + quser() + "','nas1',1.000000," + d(60) + "," + d(0) +
          ",'1024.00','2048.00','  0.00','  0.00','0','" + "4294967295','10.20.0.7','" + sess + "',0)",
      "INSERT INTO transaclog "
      "(trtype,itemname,start,stop,billeduser,username,termname,coef,duration,creditleft,bytesin,bytesout,leftin,"
      "leftout,numcnt,port,ipnum,CLI,mesure) VALUES ('31','Not_counted'," +
          t(now) + "," + t(now + 65) + ",'" + quser() + "','" + quser() + "','Channel_voip',1.000000," + d(65) + "," +
          d(0) +
          ",'  0.00','  0.00','  0.00','  0.00',"
          "'1000','0','" +
          dest + "','" + sess + "',2)",
  });
  // The rows for types 0 and 31 were billed to this user; the two earlier rows belong to alice and
  // are not counted.
  EXPECT_EQ(count("transaclog", "billeduser='" + quser() + "'"), 2);
  // The address is the 511-character destination, so this fails if the log table's column is
  // narrower than the one for sessions on line.
  EXPECT_EQ(cell("SELECT * FROM transaclog WHERE trtype=31", "ipnum"), dest);
}

TEST_P(Schema, VoipRows) {
  // Follows one call through its statements: entered in voip with status 0, marked 1, written to
  // logvoip and then deleted from voip. Its id and the called name both contain a quote. The cost
  // 0.10833333 is 65/60 of 0.10, so voip is sent eight decimals where logvoip is sent the amount
  // as 0.11.
  run({
      "INSERT INTO voip "
      "(status,start,stop,userid,callid,src_phone,dst_phone,dst_name,call_duration,call_cost,call_mcost,call_type) "
      "VALUES (0," +
          t(now) + "," + t(now + 65) + ",'alice','" + q("call'1") + "','5551234','5559876','" + q("Dr. O'Neil") + "'," +
          d(65) + ",0.10833333,0.10000000,1)",
      "UPDATE voip SET status=1 WHERE callid='" + q("call'1") + "'",
      "INSERT INTO logvoip "
      "(numcnt,userid,printed,itemname,callid,src_phone,dst_phone,dst_name,logged,start,stop,duration,mcost,amount,"
      "taxe1,taxe2,taxe3,state) VALUES (0,'alice',0,'Voice','" +
          q("call'1") + "','5551234','5559876','" + q("Dr. O'Neil") + "',NOW()," + t(now) + "," + t(now + 65) +
          ",65,0.10,0.11,0.050000,0.099750,0.000000,0)",
      "DELETE FROM voip WHERE callid='" + q("call'1") + "'",
  });
  // The first call has been deleted, so the lookups by status 2 and by id c2 below find this row.
  run({"INSERT INTO voip "
       "(status,start,stop,userid,callid,src_phone,dst_phone,dst_name,call_duration,call_cost,call_mcost,call_type) "
       "VALUES (2," +
       t(now) + "," + t(now + 30) + ",'bob','c2','1','2','x'," + d(30) + ",0,0,2)"});
  readable("SELECT * FROM voip WHERE status=2",
           {"status", "start", "stop", "userid", "callid", "src_phone", "dst_phone", "dst_name", "call_duration",
            "call_cost", "call_mcost", "call_type"});
  // The duration went in as a literal from d(30) and comes back as the server's own text, so the
  // two are compared in seconds.
  EXPECT_EQ(KStime(cell("SELECT * FROM voip WHERE callid='c2'", "call_duration").c_str()), 30);
  // The log line outlives the deleted call and still has contract number 0, the value that the
  // UPDATE on logvoip in the contract test looks for.
  EXPECT_EQ(count("logvoip", "numcnt=0 AND userid='alice'"), 1);
  // The same path with a 253-character user and call id, and with 255 characters for each phone
  // number and for the called name. sess is spliced in without q() because it consists of the
  // letter s alone.
  run({
      "INSERT INTO voip "
      "(status,start,stop,userid,callid,src_phone,dst_phone,dst_name,call_duration,call_cost,call_mcost,call_type) "
      "VALUES (0," +
          t(now) + "," + t(now + 65) + ",'" + quser() + "','" + sess + "','" + std::string(255, '1') + "','" +
          std::string(255, '5') + "','" + std::string(255, 'n') + "'," + d(65) + ",0.10833333,0.10000000,1)",
      "UPDATE voip SET status=1 WHERE callid='" + sess + "'",
      "INSERT INTO logvoip "
      "(numcnt,userid,printed,itemname,callid,src_phone,dst_phone,dst_name,logged,start,stop,duration,mcost,amount,"
      "taxe1,taxe2,taxe3,state) VALUES (0,'" +
          quser() + "',0,'Voice','" + sess + "','1','5','n',NOW()," + t(now) + "," + t(now + 65) +
          ",65,0.10,0.11,0.050000,0.099750,0.000000,0)",
  });
  // The row was inserted with status 0, so a match on status=1 shows that the UPDATE found it by
  // the full call id.
  EXPECT_EQ(count("voip", "status=1 AND userid='" + quser() + "'"), 1);
  EXPECT_EQ(count("logvoip", "callid='" + sess + "'"), 1);
}

TEST_P(Schema, AdministrativeTablesAndSeedRows) {
  // Checked before the first INSERT: the schema itself has to supply one row in info and one in
  // huntgroup. The UPDATEs of info below have no WHERE and no INSERT before them, so they depend
  // on that row.
  EXPECT_EQ(count("info"), 1);
  EXPECT_EQ(count("huntgroup"), 1);
  // The four samples lie at 0, 59, 61 and -3601 seconds from now. The DELETE keeps from 3600
  // seconds back to 60 seconds ahead, so the last two go. The authentication row is moved to one
  // second ahead and stays inside its own window, which reaches 10800 seconds back. The INV-%05ld
  // format is stored as plain text.
  run({
      "UPDATE info SET invformat='INV-%05ld',nbrchange=0,nbrrestart=0,restart='N'",
      "UPDATE info SET nbrrestart=nbrchange,restart='N'",
      "INSERT INTO comments (userid,cdate,author,remark,kind) VALUES ('alice'," + t(now) + ",'Kestrol RT-Engine','" +
          q("Access denied: 'reason'") + "','R')",
      "INSERT INTO stats (sample,online,stopsmin,updatesmin,startsmin,stopswait,updateswait,startswait,queuelen) "
      "VALUES (" +
          t(now) + ",12,1,30,2,0,4,1,5)",
      "INSERT INTO stats (sample,online,stopsmin,updatesmin,startsmin,stopswait,updateswait,startswait,queuelen) "
      "VALUES (" +
          t(now + 59) + ",12,1,30,2,0,4,1,5)",
      "INSERT INTO stats (sample,online,stopsmin,updatesmin,startsmin,stopswait,updateswait,startswait,queuelen) "
      "VALUES (" +
          t(now + 61) + ",12,1,30,2,0,4,1,5)",
      "INSERT INTO stats (sample,online,stopsmin,updatesmin,startsmin,stopswait,updateswait,startswait,queuelen) "
      "VALUES (" +
          t(now - 3601) + ",12,1,30,2,0,4,1,5)",
      "INSERT INTO authentication (date,userid,code,authtext,number) VALUES (" + t(now) +
          ",'alice',3,'bad password',1)",
      "UPDATE authentication SET date=" + t(now + 1) + ",number=number+1 WHERE userid='alice' AND code=3",
      "DELETE FROM stats WHERE (sample<" + t(now - 3600) + ") or (sample>" + t(now + 60) + ")",
      "DELETE FROM authentication WHERE (date<" + t(now - 10800) + ") or (date>" + t(now + 60) + ")",
      "INSERT INTO radius (userid,termname,radinfo) VALUES ('alice',NULL,'Framed-IP-Address = 10.0.0.9')",
      "INSERT INTO prod_radius (prodname,radiusp) VALUES ('Net50','Session-Timeout = 14400')",
      "INSERT INTO terminal (termname,termtype,monitoring,port,mxlines,missing,probecode,snmpcode,hunt) VALUES "
      "('nas1','automatic',1,0,48,120,'demo-users,42,10.20','secret','Default')",
  });
  readable("SELECT * FROM info", {"invformat", "nbrchange", "nbrrestart", "restart"});
  readable("SELECT * FROM huntgroup", {"huntgrp", "huntlines", "slack"});
  readable("SELECT * FROM terminal ORDER BY termname",
           {"monitoring", "port", "mxlines", "missing", "termname", "termtype", "probecode", "snmpcode", "hunt"});
  // The row was stored with termname NULL, so it is found through the IS NULL half of the
  // condition; the comparison with 'nas1' alone would miss it.
  readable("SELECT * FROM radius WHERE userid='alice' AND (termname='nas1' OR termname IS NULL)", {"radinfo"});
  readable("SELECT * FROM prod_radius WHERE prodname='Net50'", {"radiusp"});
  // Needs the row to have survived the DELETE on authentication above, as it supplies the values
  // read here.
  readable("SELECT * FROM authentication WHERE userid='alice'", {"date", "number"});
  EXPECT_EQ(count("stats"), 2); // the samples 61 s ahead and an hour old are gone
  // Requests, comments and events of a session's user name.
  const std::string today = "(day='20251219' AND userid='" + quser() + "')";
  // The INSERT leaves nocpts out, so two increments give 2 only if the column starts at 0. With a
  // default of NULL the additions would stay NULL.
  run({"INSERT INTO disconnect (day,userid) VALUES ('20251219','" + quser() + "')",
       "UPDATE disconnect SET nocpts=nocpts+1 WHERE " + today, "UPDATE disconnect SET nocpts=nocpts+1 WHERE " + today});
  EXPECT_EQ(cell("SELECT nocpts FROM disconnect WHERE " + today, "nocpts"), "2");
  run({
      "INSERT INTO comments (userid,cdate,author,remark,kind) VALUES ('" + quser() + "'," + t(now) +
          ",'Kestrol RT-Engine','New VOIP contrat "
          "not assigned!','2')",
      "INSERT INTO authentication (date,userid,code,authtext,number) VALUES (" + t(now) + ",'" + quser() +
          "',3,'bad password',1)",
  });
  // Both tables have to hold the 253-character name whole, since the WHERE compares it in full.
  EXPECT_EQ(count("comments", "userid='" + quser() + "'"), 1);
  EXPECT_EQ(count("authentication", "userid='" + quser() + "'"), 1);
}

TEST_P(Schema, DemoDataLoads) {
  // Loaded over the schema's own rows, so the demo data must not clash with them. The totals below
  // are tied to that file and change with it.
  db->load("sql/demo.sql");
  EXPECT_EQ(count("userreg"), 14);
  EXPECT_EQ(count("terminal", "termtype='automatic' AND monitoring=1"), 1);
  EXPECT_EQ(count("huntgroup"), 3);
  EXPECT_EQ(count("contract", "status='C'"), 9);
  // Every payer's current contract is there, and every product has a price.
  EXPECT_EQ(count("userbill", "curinvseq<>0 AND curinvseq NOT IN (SELECT numcnt FROM contract)"), 0);
  // These counts look for rows that point nowhere, so 0 is the good result. A product without a
  // first counter is left out of the next check by its IS NOT NULL.
  EXPECT_EQ(count("products", "prodname NOT IN (SELECT prodname FROM prices)"), 0);
  EXPECT_EQ(count("products", "cpnts1 IS NOT NULL AND cpnts1 NOT IN (SELECT cptname FROM counters)"), 0);
  // The system's own contract numbers do not meet the demo's.
  EXPECT_GE(KSinccpt(conn, "contract", "numcnt"), 1000);
}

// A user id with a trailing blank is another subscriber on both servers, so a
// line user never lands on a neighbour's contracts.
TEST_P(Schema, TrailingBlanksTellTextsApart) {
  // The ids differ by one trailing blank. A server that ignored such blanks would refuse the
  // second row under a unique userid, or find both rows with any of the three counts below.
  run({"INSERT INTO userreg (userid,billedto) VALUES ('abc','abc')",
       "INSERT INTO userreg (userid,billedto) VALUES ('abc ','abc ')"});
  EXPECT_EQ(count("userreg", "userid='abc'"), 1);
  EXPECT_EQ(count("userreg", "billedto='abc '"), 1);
  EXPECT_EQ(count("userreg", "userid='abc  '"), 0);
}

// Every text column (flags of one letter apart) keeps a 300-character value
// whole on both servers: user and call ids, numbers and names come from
// outside at any length. One row per table, its other required columns
// filled by type.
TEST_P(Schema, EveryTextColumnHoldsALongValue) {
  // 299 letters and one quote make 300 characters. KSquote adds the surrounding quotes, so the
  // same text fits both the VALUES list and the comparison afterwards.
  const std::string value = KSquote(conn, (std::string(299, 'v') + "'").c_str());
  // The aliases give both servers the same column names to read. PostgreSQL has no extra column in
  // this catalogue, so an empty text takes its place. The ORDER BY matters: the loop below groups
  // columns by comparing neighbouring rows.
  const std::string catalog =
      std::string("SELECT table_name AS tab, column_name AS col, data_type AS typ, is_nullable AS nullable, "
                  "column_default AS def, character_maximum_length AS len, ") +
      (pg() ? "'' AS extra FROM information_schema.columns WHERE table_schema='public'"
            : "extra AS extra FROM information_schema.columns WHERE table_schema=DATABASE()") +
      " ORDER BY table_name, ordinal_position";
  // The column catalogue lists views along with tables. Their names are collected here so that the
  // insert loop can pass over them.
  std::set<std::string> views;
  KSresult *result =
      KSgettuple(conn, (std::string("SELECT table_name AS tab FROM information_schema.tables WHERE ") +
                        (pg() ? "table_schema='public'" : "table_schema=DATABASE()") + " AND table_type<>'BASE TABLE'")
                           .c_str());
  for (int row = 0; result != nullptr && row < KSntuples(result); row++) views.insert(KSgetvalue(result, row, "tab"));
  if (result != nullptr) KSresultclean(conn, result);
  result = KSgettuple(conn, catalog.c_str());
  ASSERT_NE(result, nullptr);
  struct Table {
    std::string name, columns, values;
    std::vector<std::string> texts;
  };
  std::vector<Table> tables;
  for (int row = 0; row < KSntuples(result); row++) {
    // NULL from the catalogue becomes an empty string, so an empty def means that the column has
    // no default and an empty len that it has no stated length.
    auto at = [&](const char *column) {
      const char *text = KSgetvalue(result, row, column);
      return std::string(text != nullptr ? text : "");
    };
    const std::string type = at("typ"), len = at("len");
    // Starts a new entry whenever the table name changes, which gives one entry per table because
    // the rows arrive sorted by name.
    if (tables.empty() || tables.back().name != at("tab")) tables.push_back({at("tab"), "", "", {}});
    Table &table = tables.back();
    // Finding "char" covers varchar as well as PostgreSQL's "character varying"; "text" also
    // covers the longer text types.
    const bool text = type.find("char") != std::string::npos || type.find("text") != std::string::npos;
    std::string literal;
    // Columns of length 1 are the flags and cannot take the long value. A text type without a
    // stated length has an empty len and does get it.
    if (text && len != "1") {
      literal = value;
      table.texts.push_back(at("col"));
    } else if (at("nullable") == "NO" && at("def").empty() && at("extra").find("auto_increment") == std::string::npos) {
      // Compared as whole names because "timestamp" also contains "time" and needs a full instant.
      // What is neither a time nor a date gets 'N' if it is a one-letter text and 1 otherwise.
      const bool timeofday = type == "time" || type == "time without time zone";
      const bool instant = type.find("date") != std::string::npos || type.find("timestamp") != std::string::npos;
      literal = timeofday ? "'00:00:00'" : instant ? t(now) : text ? "'N'" : "1";
    }
    // A column that may be NULL, has a default or numbers itself has no literal at this point. It
    // is left out of the INSERT so that the server fills it.
    if (literal.empty()) continue;
    table.columns += (table.columns.empty() ? "" : ",") + at("col");
    table.values += (table.values.empty() ? "" : ",") + literal;
  }
  KSresultclean(conn, result);
  // Guards against an empty or partial catalogue, with which the loop below would pass without
  // testing much.
  EXPECT_GT(tables.size(), 30u);
  for (const Table &table : tables) {
    if (table.texts.empty() || views.count(table.name) > 0) continue;
    run({"INSERT INTO " + table.name + " (" + table.columns + ") VALUES (" + table.values + ")"});
    // Each column is compared with the full 300 characters, so a value the server had shortened
    // without an error gives 0 and the message names the table and column.
    for (const std::string &column : table.texts)
      EXPECT_EQ(count(table.name, column + "=" + value), 1) << table.name << "." << column;
  }
}

// With thousands of sessions on line at one terminal, the statements that
// update or end one session's row (by terminal and session id, as the
// engine's updonline and delonline write them) reach it through an index,
// not by reading every row: each start, update and stop sends such
// statements.
TEST_P(Schema, OneSessionsOnlineRowIsReachedThroughAnIndex) {
  // The 5000 rows, s0 to s4999, share terminal 1, so an index on the terminal alone would not
  // narrow the search; the session id has to do it. They go in as one INSERT instead of 5000 round
  // trips.
  std::string rows;
  for (int i = 0; i < 5000; i++)
    rows += std::string(i > 0 ? "," : "") + "(1," + std::to_string(i) + ",'u','s" + std::to_string(i) + "')";
  db->run("INSERT INTO useronline (termnum,port,uname,uniqid) VALUES " + rows);
  // Refreshes the planner's statistics, since a plan made from outdated figures for a small table
  // could choose to read it from end to end.
  db->run(pg() ? "ANALYZE useronline" : "ANALYZE TABLE useronline");
  for (const char *statement : {"UPDATE useronline SET carin=1 WHERE (termnum=1 AND uniqid='s2500')",
                                "DELETE FROM useronline WHERE (termnum=1 AND uniqid='s2500')"}) {
    // A plain EXPLAIN plans the statement without running it, so s2500 is still there when the
    // DELETE is examined after the UPDATE.
    KSresult *plan = KSgettuple(conn, (std::string("EXPLAIN ") + statement).c_str());
    ASSERT_NE(plan, nullptr) << statement;
    // Hides the fixture's cell within this loop: this one reads from the plan already fetched and
    // turns NULL into an empty string.
    auto cell = [&](int row, const char *column) {
      const char *value = KSgetvalue(plan, row, column);
      return std::string(value != nullptr ? value : "");
    };
    std::string text;
    // PostgreSQL returns its plan as lines of text in one column, read here by position. The other
    // server returns named columns, of which the key used and the estimated rows are kept.
    for (int i = 0; i < KSntuples(plan); i++)
      text +=
          pg() ? std::string(KSgetindvalue(plan, i, 0)) + "\n" : "key=" + cell(i, "key") + " rows=" + cell(i, "rows");
    KSresultclean(conn, plan);
    if (pg()) {
      // Confirms that the text is a plan for this table; otherwise the missing "Seq Scan" in the
      // next check would prove nothing.
      EXPECT_NE(text.find(" on useronline"), std::string::npos) << statement << "\n" << text;
      EXPECT_EQ(text.find("Seq Scan"), std::string::npos) << statement << "\n" << text;
    } else {
      // The 6 skips the length of " rows=", and atol stops at the first character that is not a
      // digit. With 5000 rows under the same terminal, an estimate below 50 means that the session
      // id was used in the search.
      size_t at = text.find(" rows=");
      EXPECT_LT(atol(text.c_str() + at + 6), 50) << statement << "\n" << text;
    }
  }
}

// Runs every TEST_P above once per entry in KT_SERVERS, with servername forming the suffix of the
// test's name. A statement therefore has to suit each server or choose its form through pg().
INSTANTIATE_TEST_SUITE_P(Servers, Schema, KT_SERVERS, kt::servername);

} // namespace
