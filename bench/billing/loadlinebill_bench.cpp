// The engine's billing load of a line (loadlinebill) for a payer holding a
// current, a next and a renewal contract and a product of 10 counters, on
// the private test servers of scripts/testdb: loads per second, and the
// statements one load sends (MariaDB's session counter of statements; the
// PostgreSQL load sends the same ones).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "base/bascnf.h"
#include "billing/gesdbd.h"
#include "tests/support/dbfixture.h"

namespace {

constexpr int kLoads = 500;

void catalogue(kt::TestDb &db) {
  std::string columns, values;
  for (int i = 1; i <= 10; i++) {
    const std::string name = "C" + std::to_string(i);
    db.run("INSERT INTO counters (cptname,cptper,allowed) VALUES ('" + name + "','MB',36000)");
    db.run("INSERT INTO timeframes (cptname,timestart,timeend,coef) VALUES ('" + name + "','00:00:00','23:59:59',1)");
    columns += ",cpnts" + std::to_string(i);
    values += ",'" + name + "'";
  }
  db.run("INSERT INTO products (prodname,prodtype" + columns + ") VALUES ('Net','D'" + values + ")");
  db.run("INSERT INTO prices (prodname,params,cost) VALUES ('Net','Month',30)");
  db.run("INSERT INTO userreg (userid,billedto,email) VALUES ('pat','pat','pat@example.net')");
  db.run("INSERT INTO userbill (userid,repprod,repper,curinvseq,nexinvseq,repinvseq) VALUES "
         "('pat','Net','1',1001,1002,1003)");
  // Current, next and renewal contracts; the next two start after the run.
  const char *rows[][2] = {{"1001,'2026-01-01','2030-12-31'", "C"},
                           {"1002,'2031-01-01','2031-01-31'", "N"},
                           {"1003,'2031-02-01','2031-02-28'", "R"}};
  for (const auto &row : rows)
    db.run(std::string("INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,status) VALUES (") +
           row[0] + ",'Net','Y','pat','Date','" + row[1] + "')");
}

long questions(KSconn *conn) {
  KSresult *res = KSgettuple(conn, "SHOW SESSION STATUS LIKE 'Questions'");
  long n = res != nullptr ? atol(KSgetvalue(res, 0, "Value")) : 0;
  if (res != nullptr) KSresultclean(conn, res);
  return n;
}

void bench(const std::string &server) {
  kt::TestDb db(server);
  db.loadschema();
  catalogue(db);
  kt::TempDir dir;
  db.configure(dir.path());
  off_date = datetotime(20260615) - time(nullptr);
  KSconn *conn = db.connect();
  installcatalogue(conn);
  sessrec *sess = newsess();
  sess->uname = setstr(sess->uname, "pat");
  freebillinfo(loadlinebill(conn, sess, "Modems")); // the first load makes the counters
  long perload = -1;
  if (server == "mysql") {
    long before = questions(conn);
    freebillinfo(loadlinebill(conn, sess, "Modems"));
    perload = questions(conn) - before - 1; // less the SHOW itself
  }
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kLoads; i++) freebillinfo(loadlinebill(conn, sess, "Modems"));
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%-9s loadlinebill, 3 contracts, 10 counters: %d loads in %.3f s, %.0f loads/s", server.c_str(), kLoads, secs,
         kLoads / secs);
  if (perload >= 0) printf(", %ld statements per load", perload);
  printf("\n");
  freesess(sess);
  freecatalogue();
  KSfinish(conn);
  freekesenv();
  clearbase();
}

} // namespace

int main() {
  try {
    bench("postgres");
    bench("mysql");
  } catch (const std::exception &e) {
    fprintf(stderr, "loadlinebill_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
