// billrun over a generated population on the private PostgreSQL test server
// of scripts/testdb: 10 000 subscribers, each its own payer with a current,
// a next and a renewal contract, 50 counter definitions with two time frames
// each and 100 products. Prints billrun's records per second over a sample
// of the subscribers (argument 1, default 1000), beside the same statements
// sent with bare libpq in the same run, and their ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <libpq-fe.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/support/child.h"

namespace {

// At most five digits: lpad in populate cuts a longer number to five, while userid would let it
// grow, and the ids would part.
constexpr int kUsers = 10000;
// populate writes this and kProducts out again as the literals 50 and 100 in its modulo terms, so
// they must change together.
constexpr int kCounters = 50;
constexpr int kProducts = 100;

// An empty value counts as unset and ends the program. The pointer belongs to the environment and
// is not freed.
const char *env(const char *name) {
  const char *value = getenv(name);
  if (value == nullptr || value[0] == '\0') {
    fprintf(stderr, "billrun_bench: %s not set (start the servers: eval \"$(scripts/testdb start)\")\n", name);
    exit(1);
  }
  return value;
}

PGconn *connect(const std::string &dbname) {
  const char *keys[] = {"host", "port", "dbname", nullptr};
  const char *values[] = {env("KESTROL_TEST_PGHOST"), env("KESTROL_TEST_PGPORT"), dbname.c_str(), nullptr};
  // The 0 keeps libpq from expanding dbname as a connection string. User and password are not
  // given, so libpq takes its own defaults.
  PGconn *conn = PQconnectdbParams(keys, values, 0);
  if (PQstatus(conn) != CONNECTION_OK) {
    fprintf(stderr, "billrun_bench: PostgreSQL: %s", PQerrorMessage(conn));
    exit(1);
  }
  PQsetNoticeProcessor(
      conn, [](void *, const char *) {}, nullptr);
  return conn;
}

// The text may hold several statements: PQexec runs them as one transaction unless they say
// otherwise, stops at the first error and returns the last result. An empty text gives neither
// accepted status and ends the program.
void run(PGconn *conn, const std::string &sql) {
  PGresult *result = PQexec(conn, sql.c_str());
  ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    fprintf(stderr, "billrun_bench: %s", PQresultErrorMessage(result));
    exit(1);
  }
  PQclear(result);
}

// A file that cannot be opened yields an empty string, which run then refuses.
std::string readfile(const std::string &path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Users u00001.. each billed to himself; contracts 3n, 3n+1, 3n+2.
void populate(PGconn *conn) {
  run(conn, readfile(std::string(KESTROL_SOURCE_TREE) + "/sql/postgres/schema.sql"));
  run(conn, "INSERT INTO counters (cptname,cptper,allowed,maxsession,bytesin,bytesout,band_coef,hunt) "
            "SELECT 'cpt' || n, 'MB', 36000, 7200, n, n, CASE WHEN n % 2 = 0 THEN NULL ELSE 0.5 END, '' "
            "FROM generate_series(1," +
                std::to_string(kCounters) + ") AS n");
  // The two frames of a counter meet at 08:00:00 without overlap, with coef 0 before it and 1
  // after, which makes 100 rows for 50 counters.
  run(conn, "INSERT INTO timeframes (cptname,timestart,timeend,coef) "
            "SELECT 'cpt' || n, '00:00:00'::time, '07:59:59'::time, 0 FROM generate_series(1," +
                std::to_string(kCounters) +
                ") AS n UNION ALL SELECT 'cpt' || n, '08:00:00'::time, '23:59:59'::time, 1 FROM generate_series(1," +
                std::to_string(kCounters) + ") AS n");
  // Each product names three neighbouring counters, wrapping at the end: prod48 has cpt49, cpt50
  // and cpt1.
  run(conn, "INSERT INTO products (prodname,definition,prodtype,minfee,prodper,cpnts1,cpnts2,cpnts3) "
            "SELECT 'prod' || n, 'Product ' || n, 'A', 10, 3, 'cpt' || (n % 50 + 1), 'cpt' || ((n + 1) % 50 + 1), "
            "'cpt' || ((n + 2) % 50 + 1) FROM generate_series(1," +
                std::to_string(kProducts) + ") AS n");
  run(conn, "INSERT INTO userreg (userid,billedto,email,langusr) SELECT 'u' || lpad(n::text,5,'0'), "
            "'u' || lpad(n::text,5,'0'), 'u' || n || '@example.net', 'English' FROM generate_series(1," +
                std::to_string(kUsers) + ") AS n");
  run(conn, "INSERT INTO userbill (userid,repprod,repper,curinvseq,nexinvseq,repinvseq) SELECT "
            "'u' || lpad(n::text,5,'0'), 'prod' || (n % 100 + 1), 'x', 3*n, 3*n+1, 3*n+2 FROM generate_series(1," +
                std::to_string(kUsers) + ") AS n");
  // Integer division leads from a contract back to its user and the remainder gives the status:
  // 21, 22 and 23 belong to u00007 as C, N and R. Starting at 3 leaves out a user 0.
  run(conn, "INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,grace,status) "
            "SELECT n, '2026-01-01'::date, '2026-12-31'::date, 'prod' || (n % 100 + 1), 'Y', "
            "'u' || lpad((n/3)::text,5,'0'), 'Date', 2, CASE n%3 WHEN 0 THEN 'C' WHEN 1 THEN 'N' ELSE 'R' END "
            "FROM generate_series(3," +
                std::to_string(3 * kUsers + 2) + ") AS n");
  // Fresh planner statistics, so that neither measurement runs on plans guessed for tables just
  // filled.
  run(conn, "ANALYZE");
}

// Must spell ids as the lpad in populate does: 7 gives u00007.
std::string userid(int n) {
  char id[16];
  snprintf(id, sizeof id, "u%05d", n);
  return id;
}

// The statements billrun sends for one user id of this population.
std::vector<std::string> statements(int n) {
  // 58 statements for each user: 52 for the catalogue, which is read again for every id, and six
  // for the user's own rows.
  std::vector<std::string> list = {"SELECT * FROM counters"};
  for (int c = 1; c <= kCounters; c++)
    list.push_back("SELECT * FROM timeframes WHERE (cptname='cpt" + std::to_string(c) + "') ORDER BY timestart ASC");
  list.push_back("SELECT * FROM products");
  std::string id = userid(n);
  list.push_back("SELECT * FROM userreg WHERE (userid='" + id + "')");
  list.push_back("SELECT * FROM userbill WHERE userid='" + id + "'");
  list.push_back("SELECT * FROM userreg WHERE userid='" + id + "'");
  for (int k = 0; k < 3; k++) list.push_back("SELECT * FROM contract WHERE numcnt=" + std::to_string(3 * n + k));
  return list;
}

// Seconds from before the start of the process until it has been waited for, so program start and
// database connection count too. The configuration written by main lies below prefix.
double billrun(const std::string &prefix, const std::string &idfile) {
  auto start = std::chrono::steady_clock::now();
  int status = bench::runredirected({BILLRUN_BIN, "-b", prefix, "-f"}, {idfile, "/dev/null", "/dev/null"});
  // A failed start leaves -1, which is no normal exit either, and a failed redirection or exec
  // gives exit code 127.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "billrun_bench: billrun ended with status %d\n", status);
    exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv) {
  int sample = argc > 1 ? atoi(argv[1]) : 1000;
  // Text that is no number becomes 0 and so the default. The bounds also keep the stride kUsers /
  // sample at 1 or more.
  if (sample < 1 || sample > kUsers) sample = 1000;
  char dir[] = "/tmp/kestrol-billbench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  std::string base = std::string(dir) + "/var/lib/kestrol2";
  std::filesystem::create_directories(base + "/conf");
  std::string dbname = "kb_billrun_" + std::to_string(getpid());
  // A second session on another data base, since PostgreSQL cannot drop the one a session is
  // connected to.
  PGconn *admin = connect("postgres");
  run(admin, "CREATE DATABASE " + dbname);
  PGconn *bare = connect(dbname);
  populate(bare);
  // The unnamed stream closes at the end of the statement, so the file is complete before billrun
  // starts.
  std::ofstream(base + "/conf/kestrol.conf")
      << "SQLBASE=postgres\nSQLNAME=" << dbname << "\nSQLHOST=" << env("KESTROL_TEST_PGHOST")
      << "\nSQLPORT=" << env("KESTROL_TEST_PGPORT") << "\n";
  std::string idfile = std::string(dir) + "/ids";
  {
    std::ofstream ids(idfile);
    // Spreads the sample evenly: 1000 of 10000 gives stride 10, from u00001, u00011 to u09991. The
    // bare loop below must use the same formula to ask for the same users.
    for (int i = 0; i < sample; i++) ids << userid(1 + i * (kUsers / sample)) << "\n";
  }
  double tool = billrun(dir, idfile);
  size_t sent = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < sample; i++)
    for (const std::string &statement : statements(1 + i * (kUsers / sample))) {
      // PQexec returns once the whole result has arrived, so the transfer is timed, as is the
      // building of the strings.
      PQclear(PQexec(bare, statement.c_str()));
      sent++;
    }
  double plain = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("billrun over %d of %d subscribers (%d counter definitions, %d products): %.3f s, %.0f records/s\n", sample,
         kUsers, kCounters, kProducts, tool, sample / tool);
  // The ratio divides times, not rates: 3 s against 2 s prints 1.500, and above 1 billrun is the
  // slower.
  printf("same %zu statements with bare libpq: %.3f s, %.0f records/s; billrun/bare %.3f\n", sent, plain,
         sample / plain, tool / plain);
  PQfinish(bare);
  // FORCE ends sessions still open on the data base, which would otherwise make the drop fail.
  run(admin, "DROP DATABASE " + dbname + " WITH (FORCE)");
  PQfinish(admin);
  std::filesystem::remove_all(dir);
  return 0;
}
