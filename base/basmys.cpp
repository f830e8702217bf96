// MySQL/MariaDB back end of the KS layer.
#include "base/basmys.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <errmsg.h>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include "base/proctool.h"
#include "base/sqlcommon.h"
#include "base/subrou.h"

namespace {

const char *nonull(const char *text) { return text != nullptr ? text : ""; }

// The login of the effective user, or false (logged) when the system has none.
bool effectivelogin(std::string *login) {
  struct passwd entry, *found = nullptr;
  char buffer[4096];
  uid_t uid = geteuid();
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
    logerr(LEVEL_ALWAYS, "basmys,mysqlconnect, no password entry for the effective user id %ld (system config?)",
           static_cast<long>(uid));
    return false;
  }
  *login = found->pw_name;
  return true;
}

} // namespace

namespace {

// The server's errors that mean the connection is gone.
bool connectionlost(unsigned int error) {
  return error == CR_SERVER_GONE_ERROR || error == CR_SERVER_LOST || error == CR_CONNECTION_ERROR ||
         error == 1927 /* ER_CONNECTION_KILLED */ || error == 1053 /* ER_SERVER_SHUTDOWN */;
}

MYSQL *opened(const mysqlconn *link, int quiet) {
  MYSQL *conn = mysql_init(nullptr);
  if (conn == nullptr) crashnow("basmys,mysqlconnect, out of memory");
  // The connection works in UTC whatever the program's zone: DATETIME keeps
  // no zone, and a local wall time is ambiguous in the hour that repeats
  // when daylight saving ends (and needs zone tables the server may lack).
  // The init command runs again on every new connection.
  unsigned int timeout = 10;
  mysql_options(conn, MYSQL_INIT_COMMAND, "SET time_zone='+00:00'");
  mysql_options(conn, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const char *server = link->host.empty() ? nullptr : link->host.c_str();
  if (mysql_real_connect(conn, server, link->user.c_str(), nullptr, link->dbname.c_str(), 0, link->socket.c_str(), 0) ==
      nullptr) {
    if (!quiet)
      logerr(LEVEL_ALWAYS, "Connection to database '%s' failed, cause <'%s'>", link->dbname.c_str(), mysql_error(conn));
    return conn;
  }
  // A forked child must not inherit the socket into a program it executes.
  int fd = mysql_get_socket(conn);
  if (fd >= 0) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  return conn;
}

bool connected(const mysqlconn *link) { return link->my != nullptr && mysql_get_socket(link->my) >= 0; }

void *connectwith(const ksparams &params, int quiet) {
  return mysqlconnect(params.host, params.basedir, params.dbname, quiet);
}

// A new session in place of the lost one: the library's own reconnection is
// off, so that nothing is sent again behind the layer's back.
int reconnect(void *c, int attempt) {
  mysqlconn *link = static_cast<mysqlconn *>(c);
  if (attempt <= KSLOUDTRIES)
    logmsg(LEVEL_ALWAYS, "basmys,action: reconnecting to the MySQL server (%s)",
           link->my != nullptr ? mysql_error(link->my) : "");
  if (link->my != nullptr) mysql_close(link->my);
  link->my = opened(link, 1);
  return connected(link);
}

void finish(void *conn) { mysqlfinish(static_cast<mysqlconn *>(conn)); }

ksrun run(void *c, const char *statement, int rows, void **out) {
  mysqlconn *link = static_cast<mysqlconn *>(c);
  // The server ended an idle session: the end is waiting on the socket.
  if (!connected(link) || sqlidleinput(mysql_get_socket(link->my))) return KSRUN_UNSENT;
  MYSQL *conn = link->my;
  if (mysqlexec(conn, statement) != 0) return connectionlost(mysql_errno(conn)) ? KSRUN_LOST : KSRUN_FAILED;
  MYSQL_RES *res = mysql_store_result(conn);
  if (res == nullptr && mysql_errno(conn) != 0) {
    logerr(LEVEL_ALWAYS, "basmys,action, Unable to carry cmd=<%s>, error=<%s>", statement, mysql_error(conn));
    return connectionlost(mysql_errno(conn)) ? KSRUN_LOST : KSRUN_FAILED;
  }
  if (!rows) {
    // A statement that returned rows anyway: dropped, or the next one fails.
    if (res != nullptr) mysql_free_result(res);
    return KSRUN_OK;
  }
  if (res == nullptr) {
    logmsg(3, "basmys,mysqlgettuple, result empty for from cmd=<%s>", statement);
    return KSRUN_OK;
  }
  if (out != nullptr)
    *out = mysqlrows(res);
  else
    mysql_free_result(res);
  return KSRUN_OK;
}

const char *error(void *c) {
  mysqlconn *link = static_cast<mysqlconn *>(c);
  return link->my != nullptr ? mysql_error(link->my) : "";
}
int ntuples(void *result) { return mysqlntuples(static_cast<mysqlresult *>(result)); }
const char *cell(void *result, int row, const char *column) {
  return mysqlgetvaleur(static_cast<mysqlresult *>(result), row, column);
}
void clear(void *result) { mysqlclear(static_cast<mysqlresult *>(result)); }
std::string escape(void *conn, const char *text) { return mysqlescape(static_cast<mysqlconn *>(conn), text); }

// The server draws the next auto-increment number for a row that is deleted
// again at once.
int inccpt(void *conn, void *layer, ksexec exec, const char *table, const char *column) {
  char statement[400];
  snprintf(statement, sizeof statement, "INSERT INTO %s (%s) VALUES (NULL)", table, column);
  mysqlconn *link = static_cast<mysqlconn *>(conn);
  int number = exec(layer, statement, 0, nullptr) ? static_cast<int>(mysql_insert_id(link->my)) : 0;
  snprintf(statement, sizeof statement, "DELETE FROM %s WHERE %s=%d", table, column, number);
  exec(layer, statement, 0, nullptr);
  return number;
}

int setcpt(void *layer, ksexec exec, const char *table, const char *column, int value) {
  char statement[400];
  snprintf(statement, sizeof statement, "INSERT INTO %s (%s) VALUES (%d)", table, column, value);
  exec(layer, statement, 0, nullptr);
  return value;
}

char *ago(char *buffer, long seconds) {
  snprintf(buffer, 64, "(NOW()-INTERVAL %ld SECOND)", seconds);
  return buffer;
}

void notsent(void *conn, const char *statement) {
  logerr(LEVEL_ALWAYS, "basmys,action, Unable to carry cmd=<%s>, error=<%s>", statement, error(conn));
}

void vacuum(void *, ksexec, int, const char *, const char *) {} // nothing to do on MySQL

pid_t startdaemon(const ksparams &params, int, int) { return mysqlstartdaemon(params.basedir, params.port); }

} // namespace

const ksdriver mysqldriver = {
    "mysql",
    connectwith,
    reconnect,
    finish,
    run,
    error,
    ntuples,
    cell,
    nullptr,
    nullptr,
    clear,
    escape,
    inccpt,
    setcpt,
    mysqlfromunixtime,
    mysqlinterval,
    ago,
    mys_tounixtime,
    "",
    " WRITE",
    1,
    // LOCK TABLES would commit the open transaction and let every statement
    // commit on its own: with autocommit off, the bracket is one transaction
    // that the unlock commits.
    "SET autocommit=0",
    "SET autocommit=1",
    nullptr,
    nullptr,
    nullptr,
    vacuum,
    startdaemon,
    "SELECT userreg.userid,email,invby,langusr,repprod,revend,repact,maxsimul,repper,"
    "repgrace,repadv,repdisc,usertaxe,utaxe1,utaxe2,utaxe3,curinvseq,nexinvseq,repinvseq "
    "FROM userreg,userbill WHERE (userreg.userid=userbill.userid AND userreg.userid='%s')",
    nullptr,
    notsent,
    nullptr,
};

mysqlconn *mysqlconnect(const char *host, const char *basedir, const char *dbname, int quiet) {
  std::string login;
  if (!effectivelogin(&login)) return nullptr;
  mysqlconn *link = new mysqlconn;
  link->host = nonull(host);
  link->socket = std::string(nonull(basedir)) + "/dbm/mysql.sock";
  link->user = login;
  link->dbname = nonull(dbname);
  link->my = opened(link, quiet);
  if (!connected(link)) {
    mysqlfinish(link);
    return nullptr;
  }
  return link;
}

int mysqlexec(MYSQL *conn, const char *statement) {
  if (debug > LEVEL_TRACE) logmsg(LEVEL_SQL, "MySQL action '%s'", statement);
  int status = mysql_real_query(conn, statement, strlen(statement));
  if (status != 0)
    logerr(LEVEL_ALWAYS, "basmys,action, Unable to carry cmd=<%s>, error=<%s>", statement, mysql_error(conn));
  return status;
}

mysqlresult *mysqlrows(MYSQL_RES *res) {
  unsigned long nrows = static_cast<unsigned long>(mysql_num_rows(res));
  mysqlresult *result = newrec<mysqlresult>();
  result->res = res;
  result->nrows = nrows;
  result->rows = static_cast<MYSQL_ROW *>(calloc(nrows > 0 ? nrows : 1, sizeof(MYSQL_ROW)));
  if (result->rows == nullptr) crashnow("basmys,mysqlgettuple, out of memory");
  for (unsigned long i = 0; i < nrows; i++) result->rows[i] = mysql_fetch_row(res);
  return result;
}

int mysqlntuples(mysqlresult *result) { return result != nullptr ? static_cast<int>(result->nrows) : 0; }

const char *mysqlgetvaleur(mysqlresult *result, int row, const char *column) {
  unsigned int count = mysql_num_fields(result->res);
  MYSQL_FIELD *fields = mysql_fetch_fields(result->res);
  for (unsigned int i = 0; i < count; i++) {
    if (column != nullptr && strcmp(fields[i].name, column) == 0) {
      if (row < 0 || static_cast<unsigned long>(row) >= result->nrows || result->rows[row] == nullptr) return nullptr;
      return result->rows[row][i]; // null for SQL NULL
    }
  }
  logmsgbuf(LEVEL_ALWAYS, "mysqlgetvaleur, field '%s' unknown", nonull(column));
  return nullptr;
}

void mysqlclear(mysqlresult *result) {
  if (result == nullptr) return;
  mysql_free_result(result->res);
  free(result->rows);
  free(result);
}

void mysqlfinish(mysqlconn *link) {
  if (link == nullptr) return;
  if (link->my != nullptr) mysql_close(link->my);
  delete link;
}

char *mysqlfromunixtime(char *buffer, time_t instant) {
  snprintf(buffer, 64, "FROM_UNIXTIME(%ld)", static_cast<long>(instant));
  return buffer;
}

// Durations are whole seconds in BIGINT columns: a TIME column stops at
// 838:59:59 and a strict server would refuse the row of a longer one.
char *mysqlinterval(char *buffer, long seconds) {
  snprintf(buffer, 64, "'%ld'", seconds);
  return buffer;
}

// The connection works in UTC (mysqlconnect).
time_t mys_tounixtime(const char *text) { return sqltounixtime(text, "basmys,mys_tounixtime", 1); }

std::string mysqlescape(mysqlconn *link, const char *text) {
  if (text == nullptr) return std::string();
  unsigned long len = strlen(text);
  std::string out(2 * len + 1, '\0');
  unsigned long n = mysql_real_escape_string(link->my, out.data(), text, len);
  out.resize(n);
  return out;
}

// ---------------------------------------------------------------- starting the server

pid_t mysqlstartdaemon(const char *basedir, const char *port) {
  static const char *const paths[] = {"/usr/sbin/mysqld", "/usr/libexec/mysqld", "/usr/local/libexec/mysqld",
                                      "/usr/local/sbin/mysqld", nullptr};
  const char *path = firstexecutable(paths);
  if (path == nullptr) {
    logerr(LEVEL_ALWAYS, "Unable to find a path to mysqld");
    return 0;
  }
  std::string base = basedir;
  std::vector<std::string> args = {path,
                                   "--basedir=" + base,
                                   "--datadir=" + base + "/dbm",
                                   "--socket=" + base + "/dbm/mysql.sock",
                                   "-P",
                                   std::to_string(atoi(port != nullptr ? port : "0")),
                                   std::string("--language=/usr/") + (strstr(path, "local") ? "local" : "") +
                                       "/share/mysql/english"};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (startserver(argv.data(), 0, nullptr) < 0) return 0;
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  host[strcspn(host, ".")] = '\0';
  std::string pidfile = base + "/dbm/" + host + ".pid";
  for (int i = 0; i < 10; i++) {
    sleep(1);
    long pid = readpidfile(pidfile.c_str());
    if (pid > 0) return static_cast<pid_t>(pid);
  }
  logerr(LEVEL_ALWAYS, "Unable to find '%s' running!", path);
  return 0;
}
