// The cost of the KS layer over the bare client libraries: the same
// single-row INSERTs through KSaction and straight through libpq (and the
// MariaDB client), on the private test servers of scripts/testdb, in
// interleaved rounds; printed with the median ratio of their times and its
// spread. The layer should cost under 10 % over the bare client.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <libpq-fe.h>
#include <mysql.h>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/bascnf.h"
#include "base/unisql.h"
#include "bench/radius/ratio.h"

namespace {

// For each server in turn, a scratch data base with one table is created, filled over two
// connections and dropped again. compare does the timing and knows nothing of the server: it
// receives the bare INSERT as a function and the KS connection ready opened. The KS settings are
// global to the process, so each server's part clears them and sets its own before it calls
// KSsetbase and KSconnect. main prepares the temporary base directory first, since the MariaDB
// part places a link in it.
constexpr int kRows = 2000;
constexpr int kRounds = 15;

// An empty variable counts as unset. Either one ends the program with status 1, so callers need
// not test the result.
const char *env(const char *name) {
  const char *value = getenv(name);
  if (value == nullptr || value[0] == '\0') {
    fprintf(stderr, "sql_bench: %s not set (start the servers: eval \"$(scripts/testdb start)\")\n", name);
    exit(1);
  }
  return value;
}

double seconds(const std::function<void()> &work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both sides build this text inside their timed loops, so its cost falls on them equally. For 7
// the values are (7,'row 7').
std::string statement(int i) {
  return "INSERT INTO benchrows (n,msg) VALUES (" + std::to_string(i) + ",'row " + std::to_string(i) + "')";
}

// Rounds of kRows statements, the two sides taking turns (each round the
// other side first), so that a busy moment of the machine falls on both:
// the median of the rounds' layer/bare ratios and their spread.
void compare(const char *server, const std::function<void(const std::string &)> &bare, KSconn *layer) {
  std::vector<double> ratios;
  double totalbare = 0, totallayer = 0;
  for (int round = 0; round < kRounds; round++) {
    double tbare = 0, tlayer = 0;
    auto runbare = [&] {
      tbare = seconds([&] {
        for (int i = 0; i < kRows; i++) bare(statement(i));
      });
    };
    auto runlayer = [&] {
      tlayer = seconds([&] {
        for (int i = 0; i < kRows; i++) KSaction(layer, statement(i).c_str());
      });
    };
    // With 15 rounds the bare client goes first in 8 and the layer in 7.
    if (round % 2 == 0)
      runbare(), runlayer();
    else
      runlayer(), runbare();
    // A round of 1.08 s through the layer against 1.00 s bare gives 1.08, or 8 % over.
    ratios.push_back(tlayer / tbare);
    totalbare += tbare;
    totallayer += tlayer;
  }
  // The rates cover all rounds together: 30 000 statements a side over that side's total time.
  printf("%-10s %d rounds of %d INSERTs: bare client %.0f/s, KSaction %.0f/s\n", server, kRounds, kRows,
         kRounds * kRows / totalbare, kRounds * kRows / totallayer);
  benchratio::print(server, "layer/bare time", ratios);
}

void benchpostgres(const std::string &dbname) {
  std::string host = env("KESTROL_TEST_PGHOST"), port = env("KESTROL_TEST_PGPORT");
  auto connect = [&](const std::string &name) {
    // libpq reads the two arrays in parallel and stops at the null keyword, so their entries must
    // stay in step.
    const char *keys[] = {"host", "port", "dbname", nullptr};
    const char *values[] = {host.c_str(), port.c_str(), name.c_str(), nullptr};
    PGconn *conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn) != CONNECTION_OK) {
      fprintf(stderr, "sql_bench: PostgreSQL: %s", PQerrorMessage(conn));
      exit(1);
    }
    return conn;
  };
  // PostgreSQL can neither create nor drop a data base from a connection to that same data base,
  // so this one stays on another until the end.
  PGconn *admin = connect("postgres");
  PQclear(PQexec(admin, ("CREATE DATABASE " + dbname).c_str()));
  PGconn *bare = connect(dbname);
  // The table has no unique key on purpose of use: every n from 0 to 1999 is inserted 30 times,
  // twice in each round.
  PQclear(PQexec(bare, "CREATE TABLE benchrows (n integer, msg text)"));
  freekesenv();
  setkesenv("SQLBASE", "postgres");
  setkesenv("SQLHOST", host.c_str());
  setkesenv("SQLPORT", port.c_str());
  setkesenv("SQLNAME", dbname.c_str());
  KSsetbase();
  KSconn *layer = KSconnect(0);
  // Each result belongs to the caller and is cleared at once, or 30 000 of them would pile up.
  compare(
      "PostgreSQL", [&](const std::string &s) { PQclear(PQexec(bare, s.c_str())); }, layer);
  KSfinish(layer);
  PQfinish(bare);
  // FORCE ends sessions still attached to the data base, which would otherwise make the DROP fail.
  PQclear(PQexec(admin, ("DROP DATABASE " + dbname + " WITH (FORCE)").c_str()));
  PQfinish(admin);
}

void benchmysql(const std::string &dbname, const std::string &base) {
  std::string socket = env("KESTROL_TEST_MYSOCK");
  struct passwd *entry = getpwuid(geteuid());
  auto connect = [&](const char *name) {
    MYSQL *conn = mysql_init(nullptr);
    // The null host with a socket path selects the Unix socket, and the login is the effective
    // user's name without a password.
    if (mysql_real_connect(conn, nullptr, entry->pw_name, nullptr, name, 0, socket.c_str(), 0) == nullptr) {
      fprintf(stderr, "sql_bench: MariaDB: %s\n", mysql_error(conn));
      exit(1);
    }
    return conn;
  };
  MYSQL *admin = connect(nullptr);
  mysql_query(admin, ("CREATE DATABASE " + dbname).c_str());
  MYSQL *bare = connect(dbname.c_str());
  mysql_query(bare, "CREATE TABLE benchrows (n integer, msg text) ENGINE=InnoDB");
  std::string link = base + "/dbm/mysql.sock";
  // No SQLHOST or SQLPORT is set for this server; the link makes its socket reachable under the
  // base directory.
  if (symlink(socket.c_str(), link.c_str()) != 0) perror(link.c_str());
  freekesenv();
  setkesenv("SQLBASE", "mysql");
  setkesenv("SQLNAME", dbname.c_str());
  KSsetbase();
  KSconn *layer = KSconnect(0);
  compare(
      "MariaDB", [&](const std::string &s) { mysql_real_query(bare, s.c_str(), s.size()); }, layer);
  KSfinish(layer);
  mysql_close(bare);
  mysql_query(admin, ("DROP DATABASE " + dbname).c_str());
  mysql_close(admin);
}

} // namespace

int main() {
  char dir[] = "/tmp/kestrol-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  std::string base = setbasedir(APPDIR, dir);
  std::filesystem::create_directories(base + "/dbm");
  // The process number keeps the data bases of two simultaneous runs apart.
  std::string dbname = "kb_" + std::to_string(getpid());
  benchpostgres(dbname);
  benchmysql(dbname, base);
  std::filesystem::remove_all(dir);
  return 0;
}
