// Fresh test data bases on the private servers of scripts/testdb.
#include "tests/support/dbfixture.h"

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <pwd.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "base/bascnf.h"

namespace kt {

namespace {

const char *hint = " (start the test servers: eval \"$(scripts/testdb start)\", or run scripts/test)";

// An empty value counts as unset. PrivateServers relies on this when it puts back variables that
// were not set before.
std::string need(const char *name) {
  const char *value = getenv(name);
  if (value == nullptr || value[0] == '\0')
    throw std::runtime_error(std::string("test data-base servers unknown: ") + name + " not set" + hint);
  return value;
}

// Process id, counter and random part keep parallel runs and repeated tests apart, as in
// kt_4321_0_9f3c21ab. All letters are lower case, so the name can stand unquoted in SQL.
std::string uniquename() {
  static std::atomic<int> serial{0};
  std::random_device device;
  char name[64];
  snprintf(name, sizeof name, "kt_%d_%d_%08x", static_cast<int>(getpid()), serial++, device());
  return name;
}

// Holds one connection for the life of the object. When the constructor throws, the destructor
// does not run, so the failure path closes the connection itself.
struct PgLink {
  PGconn *conn;
  explicit PgLink(const std::string &dbname) {
    std::string host = need("KESTROL_TEST_PGHOST"), port = need("KESTROL_TEST_PGPORT");
    const char *keys[] = {"host", "port", "dbname", "connect_timeout", nullptr};
    const char *values[] = {host.c_str(), port.c_str(), dbname.c_str(), "10", nullptr};
    conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn) != CONNECTION_OK) {
      // The message belongs to the connection and must be copied before PQfinish frees it.
      std::string why = PQerrorMessage(conn);
      PQfinish(conn);
      throw std::runtime_error("test PostgreSQL server not reachable: " + why + hint);
    }
    PQsetNoticeProcessor(
        conn, [](void *, const char *) {}, nullptr);
  }
  ~PgLink() { PQfinish(conn); }
  void run(const std::string &sql) {
    // PQexec takes several statements in one string and stops at the first error, so the single
    // result checked here covers a whole schema file.
    PGresult *result = PQexec(conn, sql.c_str());
    ExecStatusType status = PQresultStatus(result);
    std::string why = PQresultErrorMessage(result);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error("PostgreSQL: " + why);
  }
};

// The account the MySQL back end uses: the effective user's login name.
std::string effectivelogin() {
  struct passwd *entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "";
}

struct MyLink {
  MYSQL *conn;
  explicit MyLink(const std::string &dbname) {
    std::string socket = need("KESTROL_TEST_MYSOCK");
    conn = mysql_init(nullptr);
    unsigned int timeout = 10;
    mysql_options(conn, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // The null host together with a socket path selects the local socket. Without the
    // multi-statement flag, the server would refuse a schema file sent as one string.
    if (mysql_real_connect(conn, nullptr, effectivelogin().c_str(), nullptr, dbname.empty() ? nullptr : dbname.c_str(),
                           0, socket.c_str(), CLIENT_MULTI_STATEMENTS) == nullptr) {
      std::string why = mysql_error(conn);
      mysql_close(conn);
      throw std::runtime_error("test MariaDB server not reachable: " + why + hint);
    }
  }
  ~MyLink() { mysql_close(conn); }
  void run(const std::string &sql) {
    if (mysql_real_query(conn, sql.c_str(), sql.size()) != 0)
      throw std::runtime_error(std::string("MariaDB: ") + mysql_error(conn));
    // Each statement has its own result, and an error in a later one only shows up here: above 0
    // is an error, 0 means another result follows, and -1 is the end. The results must be read
    // before the connection can take another query.
    for (;;) {
      MYSQL_RES *result = mysql_store_result(conn);
      if (result != nullptr) mysql_free_result(result);
      int next = mysql_next_result(conn);
      if (next > 0) throw std::runtime_error(std::string("MariaDB: ") + mysql_error(conn));
      if (next < 0) break;
    }
  }
};

} // namespace

// The new data base cannot be connected to yet, so the statement goes through "postgres" or
// through a link with no data base chosen. template0 accepts an encoding that differs from the
// server's default. The nopad binary collation makes case and trailing blanks count in
// comparisons.
TestDb::TestDb(const std::string &server) : server_(server), name_(uniquename()) {
  if (postgres())
    PgLink("postgres").run("CREATE DATABASE " + name_ + " ENCODING 'UTF8' TEMPLATE template0");
  else if (server == "mysql")
    MyLink("").run("CREATE DATABASE " + name_ + " CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin");
  else
    throw std::runtime_error("unknown test server " + server);
}

TestDb::~TestDb() {
  // An exception leaving a destructor would end the whole test program, so a failed drop is only
  // reported.
  try {
    if (postgres())
      PgLink("postgres").run("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    else
      MyLink("").run("DROP DATABASE IF EXISTS " + name_);
  } catch (const std::exception &e) {
    fprintf(stderr, "test data base %s not dropped: %s\n", name_.c_str(), e.what());
  }
}

// Each call opens its own connection, so session settings and temporary tables do not last from
// one call to the next.
void TestDb::run(const std::string &sql) {
  if (postgres())
    PgLink(name_).run(sql);
  else
    MyLink(name_).run(sql);
}

void TestDb::load(const std::string &relative) {
  std::string text = readfile(srcpath(relative));
  // Without this check an empty text could leave a data base without tables, and the cause would
  // only show in some later query.
  if (text.empty()) throw std::runtime_error("empty or missing " + relative);
  run(text);
}

void TestDb::loadschema() { load(postgres() ? "sql/postgres/schema.sql" : "sql/mysql/schema.sql"); }

void TestDb::configure(const std::string &prefix) const {
  std::string base = setbasedir(APPDIR, prefix.c_str());
  makedirs(base + "/dbm");
  makedirs(base + "/conf");
  freekesenv();
  setkesenv("SQLBASE", server_.c_str());
  setkesenv("SQLNAME", name_.c_str());
  if (postgres()) {
    setkesenv("SQLHOST", need("KESTROL_TEST_PGHOST").c_str());
    setkesenv("SQLPORT", need("KESTROL_TEST_PGPORT").c_str());
  } else {
    std::string link = base + "/dbm/mysql.sock";
    // symlink fails when the name already exists, which would happen on a second configure with
    // the same prefix.
    unlink(link.c_str());
    if (symlink(need("KESTROL_TEST_MYSOCK").c_str(), link.c_str()) != 0)
      throw std::runtime_error("cannot link " + link);
  }
  KSsetbase();
}

// There is no argument naming the data base: KSconnect works from the process-wide settings, so
// configure must come first. The caller ends the connection with KSfinish.
KSconn *TestDb::connect() const {
  KSconn *conn = KSconnect(0);
  if (conn == nullptr) throw std::runtime_error("no connection to " + name_);
  return conn;
}

// The old values are saved before the script starts, because its output then overwrites them in
// this process's environment.
PrivateServers::PrivateServers() {
  for (const char *key :
       {"KESTROL_TESTDB_DIR", "KESTROL_TEST_PGHOST", "KESTROL_TEST_PGPORT", "KESTROL_TEST_MYSOCK", "KESTROL_DBUSER"}) {
    const char *value = getenv(key);
    saved_.emplace_back(key, value != nullptr ? value : "");
  }
  Run started = runprog({srcpath("scripts/testdb"), "start"});
  if (!WIFEXITED(started.status) || WEXITSTATUS(started.status) != 0)
    throw std::runtime_error("scripts/testdb start failed: " + started.err);
  // Lines of the form: export NAME='value'
  std::istringstream lines(started.out);
  for (std::string line; std::getline(lines, line);) {
    size_t eq = line.find('=');
    // For export A='b' the '=' is at 8 and the length is 12, so the key is the one character at 7
    // and the value the one at 10. A line shorter than eq + 3 has no room for both quotes.
    if (line.rfind("export ", 0) != 0 || eq == std::string::npos || line.size() < eq + 3) continue;
    std::string key = line.substr(7, eq - 7), value = line.substr(eq + 2, line.size() - eq - 3);
    setenv(key.c_str(), value.c_str(), 1);
    if (key == "KESTROL_TESTDB_DIR") dir_ = value;
  }
  // The directory tells the script which servers to stop, restart or halt, so the object is of no
  // use without it.
  if (dir_.empty()) throw std::runtime_error("scripts/testdb start said nothing usable: " + started.out);
}

PrivateServers::~PrivateServers() {
  runprog({srcpath("scripts/testdb"), "stop", dir_});
  for (const auto &[key, value] : saved_) setenv(key.c_str(), value.c_str(), 1);
}

bool PrivateServers::restart() {
  // Only the exit status is looked at, so the variables exported by the first start stay in force.
  Run run = runprog({srcpath("scripts/testdb"), "restart", dir_});
  return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

bool PrivateServers::halt() {
  Run run = runprog({srcpath("scripts/testdb"), "halt", dir_});
  return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

// Schema and configuration must be ready before connect. Exceptions become a test failure here,
// which makes the runner skip the test body.
void DbTest::SetUp() {
  debug = LEVEL_START;
  foreground = 1;
  try {
    db = std::make_unique<TestDb>(GetParam());
    db->loadschema();
    db->configure(dir.path());
    conn = db->connect();
  } catch (const std::exception &e) {
    FAIL() << e.what();
  }
}

void DbTest::TearDown() {
  // The runner calls TearDown after a failed SetUp too, so conn and db may both be null. The
  // connection is closed before its data base is dropped.
  if (conn != nullptr) KSfinish(conn);
  conn = nullptr;
  db.reset();
  freekesenv();
  clearbase();
}

std::string DbTest::base() const { return getcurbase(); }

std::string DbTest::cell(const std::string &query, const char *column) {
  KSresult *result = KSgettuple(conn, query.c_str());
  if (result == nullptr) return "<none>";
  const char *value = KSgetvalue(result, 0, column);
  std::string text = value != nullptr ? value : "<null>";
  KSresultclean(conn, result);
  return text;
}

int DbTest::count(const std::string &table, const std::string &where) {
  std::string query = "SELECT COUNT(*) AS n FROM " + table + (where.empty() ? "" : " WHERE " + where);
  // atoi turns the markers from cell into 0, so a query without a result also counts as 0.
  return atoi(cell(query, "n").c_str());
}

// Makes the server reject each row for which the condition holds, for instance OLD.id = 1 with
// DELETE. The trigger is named after the table, so a table can have one refusal at a time. In
// PostgreSQL a delete has to return OLD, as NEW is null there and a null return would silently
// skip the row.
void DbTest::refuse(const std::string &table, const std::string &verb, const std::string &condition) {
  const std::string name = "kt_refuse_" + table;
  if (pg())
    db->run("CREATE FUNCTION " + name + "() RETURNS trigger AS $$ BEGIN IF " + condition +
            " THEN RAISE EXCEPTION 'refused'; END IF; IF TG_OP = 'DELETE' THEN RETURN OLD; END IF; RETURN NEW; END $$ "
            "LANGUAGE plpgsql; CREATE TRIGGER " +
            name + " BEFORE " + verb + " ON " + table + " FOR EACH ROW EXECUTE PROCEDURE " + name + "()");
  else
    db->run("CREATE TRIGGER " + name + " BEFORE " + verb + " ON " + table + " FOR EACH ROW BEGIN IF " + condition +
            " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT='refused'; END IF; END");
}

void DbTest::allow(const std::string &table) {
  const std::string name = "kt_refuse_" + table;
  // The trigger goes first, because PostgreSQL will not drop a function that a trigger still uses.
  db->run(pg() ? "DROP TRIGGER " + name + " ON " + table + "; DROP FUNCTION " + name + "()" : "DROP TRIGGER " + name);
}

// Without a check the table is renamed away, so reading fails as well as writing. With one, only
// writes that break it fail, but the rows already there must satisfy it or adding it fails. Both
// use a fixed name, so just one table can be away at a time.
void DbTest::refuserows(const std::string &table, const std::string &check) {
  db->run(check.empty() ? "ALTER TABLE " + table + " RENAME TO kt_away"
                        : "ALTER TABLE " + table + " ADD CONSTRAINT kt_refuse CHECK (" + check + ")");
}

// unread must be true exactly when refuserows was called with an empty check, since each form has
// its own undo.
void DbTest::allowrows(const std::string &table, bool unread) {
  db->run(unread ? "ALTER TABLE kt_away RENAME TO " + table : "ALTER TABLE " + table + " DROP CONSTRAINT kt_refuse");
}

std::string instantlit(time_t instant) {
  // The literal is built in a local buffer and copied into the returned string before the buffer
  // goes away.
  char buffer[KSLITSIZE];
  return KSfromunixtime(buffer, instant);
}

std::string durationlit(long seconds) {
  char buffer[KSLITSIZE];
  return KSinterval(buffer, seconds);
}

// The parameter becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores.
std::string servername(const ::testing::TestParamInfo<std::string> &info) { return info.param; }

} // namespace kt
