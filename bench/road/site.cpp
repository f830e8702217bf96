/*
 * Fills a fresh data base for the road benchmarks and then warms it. First come the hunt group,
 * the terminal and a one-product catalogue, then the subscribers with their billing rows and
 * contracts in bulk; after that a pass through the billing layer loads each subscriber once. The
 * load pass reads what the inserts wrote, so installation must run before firstloads with the same
 * n.
 */
#include "bench/road/site.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "billing/gesdbd.h"

namespace benchsite {

const char *const termname = "127.0.0.60";
const char *const product = "Net";

void installation(kt::TestDb &db, int n) {
  db.run("INSERT INTO huntgroup (huntgrp,huntlines,slack) VALUES ('" + std::string(hunt) + "',1000000,0)");
  db.run(std::string("INSERT INTO terminal (termname,termtype,monitoring,port,mxlines,missing,probecode,snmpcode,hunt) "
                     "VALUES ('") +
         termname + "','Nortel_Shasta',2,0,1000000,3600,'','bench-key','" + hunt + "')");
  db.run("INSERT INTO counters (cptname,cptper,allowed,maxsession,maxbytes,bytesin,bytesout,band_coef,hunt,bytestot) "
         "VALUES ('Hours','M',2678400,0,0,0,0,NULL,'',0)");
  db.run("INSERT INTO timeframes (cptname,timestart,timeend,coef) VALUES ('Hours','00:00:00','23:59:59',1.0)");
  db.run(std::string("INSERT INTO products (prodname,definition,prodtype,minfee,prodper,cpnts1) VALUES ('") + product +
         "','bench','D',0,1,'Hours')");
  db.run(std::string("INSERT INTO prices (prodname,params,cost) VALUES ('") + product + "','Monthly',10)");
  // Multi-row inserts keep the round trips few: 10000 subscribers take five passes of three
  // statements, each contract statement holding 6000 rows.
  const int chunk = 2000;
  for (int from = 0; from < n; from += chunk) {
    std::string users, bills, contracts;
    for (int i = from; i < std::min(n, from + chunk); i++) {
      // Subscriber i owns contract numbers 10000000+3i to 10000002+3i, so u1 has 10000003,
      // 10000004 and 10000005. The userbill row and the contract rows compute them separately and
      // must agree.
      std::string u = "'u" + std::to_string(i) + "'", c = std::to_string(10000000 + 3 * i);
      users += std::string(users.empty() ? "" : ",") + "(" + u + "," + u + ",'u" + std::to_string(i) + "@example.net')";
      bills += std::string(bills.empty() ? "" : ",") + "(" + u + ",'" + product + "','1'," + c + "," +
               std::to_string(10000001 + 3 * i) + "," + std::to_string(10000002 + 3 * i) + ")";
      const char *rows[][3] = {{"0", "'2026-01-01','2030-12-31'", "C"},
                               {"1", "'2031-01-01','2031-01-31'", "N"},
                               {"2", "'2031-02-01','2031-02-28'", "R"}};
      for (const auto &row : rows)
        contracts += std::string(contracts.empty() ? "" : ",") + "(" + std::to_string(10000000 + 3 * i + atoi(row[0])) +
                     "," + row[1] + ",'" + product + "','Y'," + u + ",'Date','" + row[2] + "')";
    }
    db.run("INSERT INTO userreg (userid,billedto,email) VALUES " + users);
    db.run("INSERT INTO userbill (userid,repprod,repper,curinvseq,nexinvseq,repinvseq) VALUES " + bills);
    db.run("INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,status) VALUES " + contracts);
  }
}

void firstloads(int n) {
  KSconn *conn = KSconnect(0);
  if (conn == nullptr) throw std::runtime_error("the KS layer cannot connect");
  installcatalogue(conn);
  sessrec *sess = newsess();
  for (int i = 0; i < n; i++) {
    // One session record serves the whole loop; only its user name changes between loads.
    sess->uname = setstr(sess->uname, ("u" + std::to_string(i)).c_str());
    freebillinfo(loadlinebill(conn, sess, hunt));
  }
  freesess(sess);
  freecatalogue();
  KSfinish(conn);
}

} // namespace benchsite
