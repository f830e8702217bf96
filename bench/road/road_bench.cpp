// Accounting events through the whole road, as operators run it: accounting
// files written as the RADIUS server writes them (one file per session, each
// record appended under the file's .lock), the agent kesent of a RADIUS
// terminal reporting them to detected, the engine daemon roviri (with -r, on
// the private test servers of scripts/testdb) charging them to the monitors,
// useronline, transaclog and the counters. For each size, all the starts,
// then all the updates (Interim-Update), then all the stops, each phase timed
// from its last file written until the data base shows every event applied.
//
// Beside each phase, the bare cost of the same writes: a first round runs the
// programs with their statements logged (-d 10) and keeps, per phase, every
// INSERT, UPDATE and DELETE the events made (with the transactions that hold
// them; the reads, savepoints and the per-pass bookkeeping of acttable,
// termonline and stats left out); each measured round replays them back to
// back over one plain connection (libpq, MariaDB Connector/C) into a twin of
// the data base, where no engine takes the detected rows. The ratio of the
// road's time to the replay's is printed as the median over the rounds and
// its spread.
//
//   road_bench [--sessions N[,N...]] [--rounds R] [--servers postgres,mysql]
//
// Default: 1 000 sessions, 3 rounds, both servers; KESTROL_BENCH_LARGE=1 adds
// 10 000 sessions. The terminal is 127.0.0.60 with a SQLPORT of the bench's
// own, so it runs beside scripts/demo and the system test.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <libpq-fe.h>
#include <memory>
#include <mysql.h>
#include <pwd.h>
#include <stdexcept>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/bascnf.h"
#include "base/proctool.h"
#include "billing/gesdbd.h"
#include "bench/radius/ratio.h"
#include "bench/road/site.h"
#include "tests/support/dbfixture.h"

namespace {

using benchsite::termname;

using clk = std::chrono::steady_clock;

double since(clk::time_point start) { return std::chrono::duration<double>(clk::now() - start).count(); }

// ---------------------------------------------------------------- plain connections

// One plain connection to the bench's data base: statements sent as they are.
class Bare {
 public:
  virtual ~Bare() = default;
  virtual bool run(const std::string &sql) = 0;    // false with the server's message in why
  virtual long number(const std::string &sql) = 0; // the first cell as a number, -1 on failure
  std::string why;
};

class PgBare : public Bare {
 public:
  explicit PgBare(const std::string &dbname) {
    const char *keys[] = {"host", "port", "dbname", nullptr};
    const char *values[] = {getenv("KESTROL_TEST_PGHOST"), getenv("KESTROL_TEST_PGPORT"), dbname.c_str(), nullptr};
    conn_ = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_));
    PQsetNoticeProcessor(
        conn_, [](void *, const char *) {}, nullptr);
  }
  ~PgBare() override { PQfinish(conn_); }
  bool run(const std::string &sql) override {
    PGresult *result = PQexec(conn_, sql.c_str());
    ExecStatusType status = PQresultStatus(result);
    bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok) why = PQresultErrorMessage(result);
    PQclear(result);
    return ok;
  }
  long number(const std::string &sql) override {
    PGresult *result = PQexec(conn_, sql.c_str());
    long n = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0 ? atol(PQgetvalue(result, 0, 0)) : -1;
    PQclear(result);
    return n;
  }

 private:
  PGconn *conn_;
};

class MyBare : public Bare {
 public:
  explicit MyBare(const std::string &dbname) {
    conn_ = mysql_init(nullptr);
    mysql_options(conn_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    struct passwd *me = getpwuid(geteuid());
    if (mysql_real_connect(conn_, nullptr, me != nullptr ? me->pw_name : "", nullptr, dbname.c_str(), 0,
                           getenv("KESTROL_TEST_MYSOCK"), 0) == nullptr) {
      std::string error = mysql_error(conn_);
      mysql_close(conn_);
      throw std::runtime_error(error);
    }
    run("SET time_zone='+00:00'");
  }
  ~MyBare() override { mysql_close(conn_); }
  bool run(const std::string &sql) override {
    bool ok = mysql_real_query(conn_, sql.c_str(), sql.size()) == 0;
    if (!ok) why = mysql_error(conn_);
    if (MYSQL_RES *result = mysql_store_result(conn_)) mysql_free_result(result);
    return ok;
  }
  long number(const std::string &sql) override {
    if (mysql_real_query(conn_, sql.c_str(), sql.size()) != 0) return -1;
    MYSQL_RES *result = mysql_store_result(conn_);
    if (result == nullptr) return -1;
    MYSQL_ROW row = mysql_fetch_row(result);
    long n = row != nullptr && row[0] != nullptr ? atol(row[0]) : -1;
    mysql_free_result(result);
    return n;
  }

 private:
  MYSQL *conn_;
};

std::unique_ptr<Bare> barelink(const kt::TestDb &db) {
  if (db.postgres()) return std::make_unique<PgBare>(db.name());
  return std::make_unique<MyBare>(db.name());
}

// ---------------------------------------------------------------- the statements the events made

// The statements of a program's log (-d 10), in their order: PostgreSQL's
// driver logs "baspos,action: '<statement>' DONE", MariaDB's "MySQL action
// '<statement>'".
std::vector<std::string> loggedstatements(const std::string &log, bool postgres) {
  const std::string head = postgres ? "baspos,action: '" : "MySQL action '";
  const std::string tail = postgres ? "' DONE\n" : "'\n";
  std::vector<std::string> found;
  for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at)) {
    at += head.size();
    size_t end = log.find(tail, at);
    if (end == std::string::npos) break;
    found.push_back(log.substr(at, end - at));
    at = end + tail.size();
  }
  return found;
}

bool startswith(const std::string &text, const char *word) {
  return strncasecmp(text.c_str(), word, strlen(word)) == 0;
}

// The table a write names: the word after INSERT INTO, UPDATE or DELETE FROM.
std::string writtentable(const std::string &sql) {
  size_t skip = startswith(sql, "INSERT INTO ")   ? 12
                : startswith(sql, "UPDATE ")      ? 7
                : startswith(sql, "DELETE FROM ") ? 12
                                                  : 0;
  if (skip == 0) return "";
  size_t end = sql.find_first_of(" (", skip);
  return sql.substr(skip, end == std::string::npos ? std::string::npos : end - skip);
}

bool bookkeeping(const std::string &table) {
  for (const char *t : {"acttable", "termonline", "stats", "messages", "info"})
    if (strcasecmp(table.c_str(), t) == 0) return true;
  return false;
}

bool bracket(const std::string &sql) {
  for (const char *w : {"BEGIN", "START TRANSACTION", "COMMIT", "ROLLBACK", "LOCK TABLE", "UNLOCK TABLE"})
    if (startswith(sql, w)) return true;
  return false;
}

// The writes of the events and the transactions that hold them; a
// transaction left without a write goes.
std::vector<std::string> eventwrites(const std::vector<std::string> &logged) {
  std::vector<std::string> kept, group;
  bool open = false, written = false;
  for (const std::string &sql : logged) {
    if (startswith(sql, "BEGIN") || startswith(sql, "START TRANSACTION")) {
      open = true;
      written = false;
      group = {sql};
    } else if (startswith(sql, "COMMIT") || startswith(sql, "ROLLBACK")) {
      if (open && written) {
        group.push_back(sql);
        kept.insert(kept.end(), group.begin(), group.end());
      }
      open = false;
      group.clear();
    } else if (bracket(sql)) {
      if (open) group.push_back(sql);
    } else {
      std::string table = writtentable(sql);
      if (table.empty() || bookkeeping(table)) continue;
      if (open) {
        group.push_back(sql);
        written = true;
      } else {
        kept.push_back(sql);
      }
    }
  }
  return kept;
}

size_t writecount(const std::vector<std::string> &statements) {
  return size_t(std::count_if(statements.begin(), statements.end(), [](const std::string &s) { return !bracket(s); }));
}

// ---------------------------------------------------------------- the installation

// The base directory of the programs: their configuration (a SQLPORT of the
// bench's own, PostgreSQL's socket reached under that number), bin/kesent,
// the dictionary and the terminal's accounting folder.
struct Prefix {
  kt::TempDir dir;
  std::string base, sqlport;

  Prefix(const kt::TestDb &db) {
    db.configure(dir.path());
    base = getcurbase();
    int port = 30000 + (getpid() * 7) % 20000;
    while (kt::exists(base + "/run/lock/LCK.roviri2-" + std::to_string(port))) port++;
    sqlport = std::to_string(port);
    for (const char *folder : {"bin", "data", "kesent", "radius", "crash", "run"}) kt::makedirs(base + "/" + folder);
    kt::makedirs(folder());
    kt::makedirs(dir / "etc/kesrad");
    for (const char *f : {"dictionary", "dictionary.kestrol"})
      kt::writefile(dir / ("etc/kesrad/" + std::string(f)), kt::readfile(kt::srcpath("etc/kesrad/" + std::string(f))));
    if (symlink(kt::binpath("agent/kesent").c_str(), (base + "/bin/kesent").c_str()) != 0)
      throw std::runtime_error("cannot link bin/kesent");
    std::string conf =
        "SQLBASE=" + db.server() + "\nSQLNAME=" + db.name() + "\nSQLPORT=" + sqlport + "\nRADDIR=/etc/kesrad\n";
    if (db.postgres()) {
      std::string sock = base + "/sock";
      kt::makedirs(sock);
      std::string real = std::string(getenv("KESTROL_TEST_PGHOST")) + "/.s.PGSQL." + getenv("KESTROL_TEST_PGPORT");
      if (symlink(real.c_str(), (sock + "/.s.PGSQL." + sqlport).c_str()) != 0)
        throw std::runtime_error("cannot link the PostgreSQL socket");
      conf += "SQLHOST=" + sock + "\n";
    }
    kt::writefile(base + "/conf/kestrol.conf", conf);
  }
  std::string folder() const { return base + "/radius/" + termname; }
};

// ---------------------------------------------------------------- the programs

struct Program {
  pid_t pid = -1;
  std::string out;
};

// The programs running, stopped when the bench is interrupted.
volatile pid_t running[6] = {-1, -1, -1, -1, -1, -1};

void interrupted(int) {
  for (pid_t pid : running)
    if (pid > 0) kill(pid, SIGTERM);
  _exit(1);
}

void track(pid_t pid, bool add) {
  for (volatile pid_t &slot : running)
    if (add ? slot <= 0 : slot == pid) {
      slot = add ? pid : -1;
      return;
    }
}

Program start(const std::vector<std::string> &argv, const std::string &out) {
  childexec how;
  how.prepare = [out] {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) _exit(127);
    dup2(fd, 1);
    dup2(fd, 2);
  };
  Program p{startprog(argv, how), out};
  if (p.pid < 0) throw std::runtime_error("cannot start " + argv[0]);
  track(p.pid, true);
  return p;
}

void stop(Program &p) {
  if (p.pid > 0) stopchild(p.pid, 60, "road bench");
  track(p.pid, false);
  p.pid = -1;
}

bool waitfor(const std::function<bool()> &cond, double seconds) {
  auto start = clk::now();
  while (!cond()) {
    if (since(start) > seconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// roviri and the agent of the terminal, at a debug level; running once the
// terminal is on line.
struct Road {
  Program roviri, agent;

  Road(const Prefix &prefix, Bare &watch, int level) {
    std::string prog = kt::binpath("engine/roviri"), d = std::to_string(level);
    roviri = start({prog, "-b", prefix.dir.path(), "-f", "-r", "-d", d}, prefix.dir / ("roviri-" + d + ".out"));
    if (!waitfor([&] { return watch.number("SELECT COUNT(*) FROM termonline WHERE termname='Channel_voip'") == 1; },
                 60))
      throw std::runtime_error("roviri did not come up: " + kt::readfile(roviri.out));
    agent = start({prefix.base + "/bin/kesent", "-b", prefix.dir.path(), "-f", "-d", d, termname},
                  prefix.dir / ("kesent-" + d + ".out"));
    std::string up = std::string("SELECT COUNT(*) FROM termonline WHERE termname='") + termname + "'";
    if (!waitfor([&] { return watch.number(up) == 1; }, 120))
      throw std::runtime_error("the terminal did not come up: " + kt::readfile(agent.out) + kt::readfile(roviri.out));
  }
  ~Road() {
    stop(agent);
    stop(roviri);
  }
};

// ---------------------------------------------------------------- the load: radclient and FreeRADIUS

std::string sessionid(int round, int i) { return "b" + std::to_string(round) + "s" + std::to_string(i); }

enum Phase { STARTS, UPDATES, STOPS };
const char *phasenames[] = {"starts", "updates", "stops"};

// The phase's accounting requests for radclient, one per session, as a
// terminal server sends them.
std::string packets(Phase phase, int round, int n) {
  const char *status[] = {"Start", "Interim-Update", "Stop"};
  long seconds = phase == STARTS ? 0 : phase == UPDATES ? 60 : 120;
  long in = phase == STARTS ? 0 : 5000 + round, out = phase == STARTS ? 0 : 7000 + round;
  if (phase == STOPS) in += 1000;
  std::string all;
  for (int i = 0; i < n; i++)
    all += std::string("Acct-Status-Type = ") + status[phase] + "\nUser-Name = \"u" + std::to_string(i) +
           "\"\nAcct-Session-Id = \"" + sessionid(round, i) + "\"\nNAS-IP-Address = " + termname +
           "\nNAS-Port = " + std::to_string(i + 1) + "\nNAS-Port-Type = Async\nService-Type = Framed-User" +
           "\nFramed-Protocol = PPP\nFramed-IP-Address = 10.60." + std::to_string(i / 250) + "." +
           std::to_string(i % 250 + 1) + "\nAcct-Session-Time = " + std::to_string(seconds) +
           "\nAcct-Input-Octets = " + std::to_string(in) + "\nAcct-Output-Octets = " + std::to_string(out) + "\n\n";
  return all;
}

constexpr const char *radkey = "bench-radius-key";

// A FreeRADIUS server on its own accounting port of the loopback, its
// configuration in dir; running once it says it is ready.
struct Radius {
  Program server;
  int port;
  Radius(const std::string &dir, int listening) : port(listening) {
    std::string log = dir + "/log/radius.log";
    kt::writefile(log, "");
    server = start({"/usr/sbin/freeradius", "-d", dir, "-n", "radiusd", "-f"}, dir + "/freeradius.out");
    if (!waitfor([&] { return kt::readfile(log).find("Ready to process requests") != std::string::npos; }, 60))
      throw std::runtime_error("FreeRADIUS did not come up: " + kt::readfile(log) +
                               kt::readfile(dir + "/freeradius.out"));
  }
  ~Radius() { stop(server); }
  // Sends the requests of the file, many at a time, until each is answered.
  void send(const std::string &file) {
    Program client = start({"/usr/bin/radclient", "-q", "-p", "256", "-r", "5", "-t", "10", "-f", file,
                            "127.0.0.1:" + std::to_string(port), "acct", radkey},
                           file + ".out");
    int status = 0;
    waitchild(client.pid, "radclient", &status);
    track(client.pid, false);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("radclient: requests not answered: " + kt::readfile(file + ".out"));
  }
};

// The loopback port of the road's FreeRADIUS; the peer's is the next one.
int radiusport() {
  int port = 20000 + (getpid() * 11) % 10000;
  return port - port % 2;
}

// Kestrol's FreeRADIUS configuration (scripts/radiusconf): the records of
// the terminal's sessions go to its accounting folder.
std::unique_ptr<Radius> roadradius(const Prefix &prefix) {
  std::string dir = prefix.dir / "freeradius", description = prefix.dir / "radius.description";
  kt::writefile(description, "acct 127.0.0.1 " + std::to_string(radiusport()) + "\nclient 127.0.0.1 " + termname + " " +
                                 radkey + "\n");
  childexec how;
  how.prepare = [description] {
    int fd = open(description.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || dup2(fd, 0) < 0) _exit(127);
  };
  int status = 0;
  pid_t pid = startprog({kt::srcpath("scripts/radiusconf"), dir, prefix.base}, how);
  if (pid < 0 || waitchild(pid, "radiusconf", &status) != 1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("scripts/radiusconf failed");
  return std::make_unique<Radius>(dir, radiusport());
}

// The peer: FreeRADIUS's SQL module with the PostgreSQL driver and the stock
// queries of its Debian package (one statement per request: the INSERT of a
// start, the UPDATE of an update or a stop) into radacct, made by the stock
// schema in a data base of its own on the same server; its connection pool
// and threads are Kestrol's FreeRADIUS's.
const char *const sqlconfig = "/etc/freeradius/3.0/mods-config/sql/main/postgresql";

std::unique_ptr<Radius> peerradius(const Prefix &prefix, const kt::TestDb &peer) {
  std::string dir = prefix.dir / "peerradius";
  kt::makedirs(dir + "/log");
  std::string conf = kt::readfile(kt::srcpath("etc/freeradius/radiusd.conf"));
  conf = conf.substr(0, conf.find("modules {")); // the server's settings, without Kestrol's modules
  struct passwd *me = getpwuid(geteuid());       // the role of the login, as the bench's own connections
  conf += "modules {\n\texpr {\n\t}\n\tsql {\n\t\tdialect = \"postgresql\"\n\t\tdriver = \"rlm_sql_postgresql\"\n"
          "\t\tradius_db = \"dbname=" +
          peer.name() + " host=" + getenv("KESTROL_TEST_PGHOST") + " port=" + getenv("KESTROL_TEST_PGPORT") +
          " user=" + (me != nullptr ? me->pw_name : "root") +
          "\"\n\t\tacct_table1 = \"radacct\"\n\t\tacct_table2 = \"radacct\"\n"
          "\t\tpostauth_table = \"radpostauth\"\n\t\tauthcheck_table = \"radcheck\"\n"
          "\t\tgroupcheck_table = \"radgroupcheck\"\n\t\tauthreply_table = \"radreply\"\n"
          "\t\tgroupreply_table = \"radgroupreply\"\n\t\tusergroup_table = \"radusergroup\"\n"
          "\t\tdelete_stale_sessions = yes\n\t\tclient_table = \"nas\"\n\t\tgroup_attribute = \"SQL-Group\"\n"
          "\t\tpool {\n\t\t\tstart = ${thread[pool].start_servers}\n\t\t\tmin = ${thread[pool].min_spare_servers}\n"
          "\t\t\tmax = ${thread[pool].max_servers}\n\t\t\tspare = ${thread[pool].max_spare_servers}\n"
          "\t\t\tuses = 0\n\t\t\tretry_delay = 30\n\t\t\tlifetime = 0\n\t\t\tidle_timeout = 60\n\t\t}\n"
          "\t\t$INCLUDE " +
          std::string(sqlconfig) +
          "/queries.conf\n\t}\n}\n"
          "server peer {\n\tlisten {\n\t\ttype = acct\n\t\tipaddr = 127.0.0.1\n\t\tport = " +
          std::to_string(radiusport() + 1) +
          "\n\t}\n\tpreacct {\n\t\tupdate request {\n\t\t\t&Acct-Unique-Session-Id := "
          "\"%{md5:%{User-Name},%{Acct-Session-ID},%{%{NAS-IPv6-Address}:-%{NAS-IP-Address}},%{NAS-Identifier},"
          "%{NAS-Port-ID},%{NAS-Port}}\"\n\t\t}\n\t}\n\taccounting {\n\t\tsql\n\t}\n}\n";
  kt::writefile(dir + "/radiusd.conf", conf);
  kt::writefile(dir + "/settings.conf", "confdir = \"" + dir + "\"\nlogdir = \"" + dir + "/log\"\n");
  kt::writefile(dir + "/clients.conf", std::string("client bench {\n\tipaddr = 127.0.0.1\n\tsecret = ") + radkey +
                                           "\n\trequire_message_authenticator = no\n}\n");
  return std::make_unique<Radius>(dir, radiusport() + 1);
}

std::unique_ptr<kt::TestDb> peerbase() {
  auto db = std::make_unique<kt::TestDb>("postgres");
  db->run(kt::readfile(std::string(sqlconfig) + "/schema.sql"));
  return db;
}

// The peer's phase, timed as the road's: from the first request sent until
// radacct shows every request recorded.
double peerphase(const Prefix &prefix, Radius &radius, Bare &watch, Phase phase, int round, int n) {
  std::string file = prefix.dir / ("peer-" + std::to_string(round) + "-" + phasenames[phase]);
  kt::writefile(file, packets(phase, round, n));
  std::string query = "SELECT COUNT(*) FROM radacct WHERE acctsessionid LIKE 'b" + std::to_string(round) + "s%'";
  query += phase == UPDATES ? " AND acctsessiontime=60" : phase == STOPS ? " AND acctstoptime IS NOT NULL" : "";
  auto sent = clk::now();
  radius.send(file);
  bool done = waitfor([&] { return watch.number(query) == n; }, 120 + n / 20.0);
  double took = since(sent);
  if (!done)
    throw std::runtime_error(std::string("the peer's ") + phasenames[phase] + " were not all recorded: " +
                             std::to_string(watch.number(query)) + " of " + std::to_string(n));
  return took;
}

// The query that counts the events of the phase applied, and the count it
// must reach.
std::string appliedquery(Phase phase, int round) {
  switch (phase) {
  case STARTS: return std::string("SELECT COUNT(*) FROM useronline WHERE prodname='") + benchsite::product + "'";
  case UPDATES: return "SELECT COUNT(*) FROM useronline WHERE carin=" + std::to_string(5000 + round);
  case STOPS: return "SELECT COUNT(*) FROM useronline";
  }
  return "";
}

// Sends the phase's requests, then waits until the data base shows them
// applied (for the stops: no session left on line and one transaction row
// more per session); the seconds from the first request sent.
double roadphase(const Prefix &prefix, Radius &radius, Bare &watch, Phase phase, int round, int n) {
  long rows = watch.number("SELECT COUNT(*) FROM transaclog");
  std::string file = prefix.dir / ("road-" + std::to_string(round) + "-" + phasenames[phase]);
  kt::writefile(file, packets(phase, round, n));
  auto sent = clk::now();
  radius.send(file);
  std::string query = appliedquery(phase, round);
  long want = phase == STOPS ? 0 : n;
  std::string transactions = "SELECT COUNT(*) FROM transaclog";
  bool done =
      waitfor([&] { return watch.number(query) == want && (phase != STOPS || watch.number(transactions) >= rows + n); },
              120 + n / 20.0);
  double took = since(sent);
  if (!done)
    throw std::runtime_error(std::string("the ") + phasenames[phase] + " were not all applied: " +
                             std::to_string(watch.number(query)) + " of " + std::to_string(n));
  return took;
}

void removefiles(const Prefix &prefix, int round, int n) {
  for (int i = 0; i < n; i++) unlink((prefix.folder() + "/" + sessionid(round, i)).c_str());
}

// A lone event: one session's start, then its stop, each sent alone to an
// idle road and timed until its useronline row is there, then gone.
void lonelatency(const Prefix &prefix, Radius &radius, Bare &watch, int tries) {
  std::vector<double> took[2];
  for (int t = 0; t < tries; t++) {
    int round = 100 + t; // session ids of their own
    std::string row = "SELECT COUNT(*) FROM useronline WHERE uniqid='" + sessionid(round, 0) + "'";
    for (Phase phase : {STARTS, STOPS}) {
      std::string file = prefix.dir / ("lone-" + std::to_string(round) + "-" + phasenames[phase]);
      kt::writefile(file, packets(phase, round, 1));
      auto sent = clk::now();
      radius.send(file);
      long want = phase == STARTS ? 1 : 0;
      if (!waitfor([&] { return watch.number(row) == want; }, 60))
        throw std::runtime_error(std::string("a lone ") + phasenames[phase] + " was not applied");
      took[phase == STARTS ? 0 : 1].push_back(since(sent));
    }
    removefiles(prefix, round, 1);
  }
  for (int k = 0; k < 2; k++) {
    auto [low, high] = std::minmax_element(took[k].begin(), took[k].end());
    printf("  a lone %-5s in the tables %.2f s after it was sent, median (%.2f-%.2f over %d tries)\n",
           k == 0 ? "start" : "stop", benchratio::median(took[k]), *low, *high, tries);
  }
}

// The statements replayed back to back; the seconds they took.
double bareside(Bare &bare, const std::vector<std::string> &statements) {
  auto start = clk::now();
  int failed = 0;
  for (const std::string &sql : statements)
    if (!bare.run(sql) && failed++ == 0)
      fprintf(stderr, "road bench: replay failed: %s (%s)\n", bare.why.c_str(), sql.c_str());
  double took = since(start);
  if (failed > 0) fprintf(stderr, "road bench: %d of %zu replayed statements failed\n", failed, statements.size());
  return took;
}

// ---------------------------------------------------------------- one size on one server

struct Options {
  std::vector<int> sizes = {1000};
  int rounds = 3;
  std::vector<std::string> servers = {"postgres", "mysql"};
};

// A data base with the installation and its counters made.
std::unique_ptr<kt::TestDb> installed(const std::string &server, int n) {
  auto db = std::make_unique<kt::TestDb>(server);
  db->loadschema();
  benchsite::installation(*db, n);
  kt::TempDir dir;
  db->configure(dir.path());
  benchsite::firstloads(n);
  return db;
}

// The server settings the run's test servers were started with.
const char *settings() {
  const char *durable = getenv("KESTROL_TESTDB_DURABLE");
  return durable != nullptr && strcmp(durable, "1") == 0 ? "durable" : "test";
}

void onesize(const std::string &server, int n, int rounds) {
  // The bare side writes into a twin of the road's data base, where no
  // engine takes its detected rows; the peer (PostgreSQL only) into a data
  // base of its own.
  std::unique_ptr<kt::TestDb> db = installed(server, n), twin = installed(server, n);
  Prefix prefix(*db);
  std::unique_ptr<Bare> watch = barelink(*db), bare = barelink(*twin);
  std::unique_ptr<Radius> radius = roadradius(prefix);
  std::unique_ptr<kt::TestDb> peerdb = server == "postgres" ? peerbase() : nullptr;
  std::unique_ptr<Bare> peerwatch = peerdb ? barelink(*peerdb) : nullptr;
  std::unique_ptr<Radius> peer = peerdb ? peerradius(prefix, *peerdb) : nullptr;

  // The capture round: the programs log their statements; each phase's part
  // of both logs gives its round trips and the writes of its events. Every
  // statement either program sent in a phase is one round trip (the reads,
  // savepoints and per-pass bookkeeping too), the agent's counted apart.
  std::vector<std::string> writes[3];
  size_t trips[3] = {0, 0, 0}, agenttrips[3] = {0, 0, 0};
  {
    Road road(prefix, *watch, 10);
    for (Phase phase : {STARTS, UPDATES, STOPS}) {
      size_t engineat = kt::readfile(road.roviri.out).size(), agentat = kt::readfile(road.agent.out).size();
      roadphase(prefix, *radius, *watch, phase, 0, n);
      for (const Program *p : {&road.agent, &road.roviri}) {
        std::vector<std::string> sent =
            loggedstatements(kt::readfile(p->out).substr(p == &road.agent ? agentat : engineat), db->postgres());
        trips[phase] += sent.size();
        if (p == &road.agent) agenttrips[phase] += sent.size();
        std::vector<std::string> w = eventwrites(sent);
        writes[phase].insert(writes[phase].end(), w.begin(), w.end());
      }
    }
    removefiles(prefix, 0, n);
  }
  printf("%-9s %6d sessions, %s server settings, round trips per event:", server.c_str(), n, settings());
  for (Phase phase : {STARTS, UPDATES, STOPS})
    printf(" %s %.2f (agent %.2f)", phasenames[phase], double(trips[phase]) / n, double(agenttrips[phase]) / n);
  printf("\n%-9s %6d sessions, writes per event:", server.c_str(), n);
  for (Phase phase : {STARTS, UPDATES, STOPS})
    printf(" %s %.2f", phasenames[phase], double(writecount(writes[phase])) / n);
  printf(" (the statements the bare side replays)\n");

  // The rounds interleave the sides: the road, the bare statements, the peer.
  std::vector<double> roadtimes[3], baretimes[3], peertimes[3], ratios[3], peerratios[3];
  Road road(prefix, *watch, 0);
  for (int round = 1; round <= rounds; round++) {
    double times[3];
    for (Phase phase : {STARTS, UPDATES, STOPS}) times[phase] = roadphase(prefix, *radius, *watch, phase, round, n);
    removefiles(prefix, round, n);
    for (Phase phase : {STARTS, UPDATES, STOPS}) {
      double b = bareside(*bare, writes[phase]);
      roadtimes[phase].push_back(times[phase]);
      baretimes[phase].push_back(b);
      ratios[phase].push_back(times[phase] / b);
    }
    if (!peer) continue;
    for (Phase phase : {STARTS, UPDATES, STOPS}) {
      double p = peerphase(prefix, *peer, *peerwatch, phase, round, n);
      peertimes[phase].push_back(p);
      peerratios[phase].push_back(times[phase] / p);
    }
  }
  lonelatency(prefix, *radius, *watch, 3 * rounds);
  for (Phase phase : {STARTS, UPDATES, STOPS}) {
    double t = benchratio::median(roadtimes[phase]), b = benchratio::median(baretimes[phase]);
    printf("  %-8s %7.0f events/s through the road (%.2f s), bare statements %7.0f events/s (%.2f s)",
           phasenames[phase], n / t, t, n / b, b);
    if (peer) {
      double p = benchratio::median(peertimes[phase]);
      printf(", FreeRADIUS's SQL module %7.0f events/s (%.2f s)", n / p, p);
    }
    printf("\n");
    benchratio::print(phasenames[phase], "the bare statements' time", ratios[phase]);
    if (peer) benchratio::print(phasenames[phase], "the time of FreeRADIUS's SQL module", peerratios[phase]);
  }
  // One line of the README's table: server, sessions, settings, then per
  // phase the road's events a second, its round trips per event, and the
  // peer's events a second (0 without one).
  printf("table %s %d %s", server.c_str(), n, settings());
  for (Phase phase : {STARTS, UPDATES, STOPS})
    printf(" %.0f %.2f %.0f", n / benchratio::median(roadtimes[phase]), double(trips[phase]) / n,
           peer ? n / benchratio::median(peertimes[phase]) : 0.0);
  printf("\n");
}

std::vector<std::string> split(const std::string &text) {
  std::vector<std::string> words;
  for (size_t at = 0; at <= text.size();) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    if (comma > at) words.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  return words;
}

Options options(int argc, char **argv) {
  Options o;
  const char *large = getenv("KESTROL_BENCH_LARGE");
  if (large != nullptr && strcmp(large, "1") == 0) o.sizes.push_back(10000);
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--sessions") {
      o.sizes.clear();
      for (const std::string &w : split(value)) o.sizes.push_back(atoi(w.c_str()));
    } else if (flag == "--rounds") {
      o.rounds = std::max(1, atoi(value.c_str()));
    } else if (flag == "--servers") {
      o.servers = split(value);
    }
  }
  return o;
}

} // namespace

int main(int argc, char **argv) {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, interrupted);
  signal(SIGTERM, interrupted);
  Options o = options(argc, argv);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  printf(
      "accounting requests through radclient, FreeRADIUS, files, kesent, detected, roviri, useronline and transaclog "
      "(%u cores)\n",
      std::thread::hardware_concurrency());
  try {
    for (const std::string &server : o.servers)
      for (int n : o.sizes) onesize(server, n, o.rounds);
  } catch (const std::exception &e) {
    fprintf(stderr, "road bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
