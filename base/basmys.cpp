// MySQL/MariaDB back end of the KS layer.
#include "base/basmys.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include "base/sqlcommon.h"
#include "base/subrou.h"

namespace {

const char *nonull(const char *text) { return text != nullptr ? text : ""; }

std::string effectivelogin() {
  struct passwd entry, *found = nullptr;
  char buffer[4096];
  uid_t uid = geteuid();
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
    crashnow("basmys,mysqlconnect, no password entry for the effective user id %ld (system config?)",
             static_cast<long>(uid));
  return found->pw_name;
}

} // namespace

MYSQL *mysqlconnect(const char *host, const char *basedir, const char *dbname, int quiet) {
  std::string socket = std::string(nonull(basedir)) + "/dbm/mysql.sock";
  std::string user = effectivelogin();
  MYSQL *conn = mysql_init(nullptr);
  if (conn == nullptr) crashnow("basmys,mysqlconnect, out of memory");
  // The connection follows the program's clock, also after the library
  // reconnected by itself (the init command runs on every connect).
  std::string init = "SET time_zone='" + sqlzoneoffset() + "'";
  unsigned int timeout = 10;
  // After a server restart the library opens a new connection and sends the
  // statement on it, so that the statement is not lost.
  my_bool reconnect = 1;
  mysql_options(conn, MYSQL_INIT_COMMAND, init.c_str());
  mysql_options(conn, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(conn, MYSQL_OPT_RECONNECT, &reconnect);
  mysql_options(conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const char *server = host != nullptr && host[0] != '\0' ? host : nullptr;
  if (mysql_real_connect(conn, server, user.c_str(), nullptr, dbname, 0, socket.c_str(), 0) ==
      nullptr) {
    if (!quiet)
      logmsg(0, "Connection to database '%s' failed, cause <'%s'>", nonull(dbname), mysql_error(conn));
    mysql_close(conn);
    return nullptr;
  }
  // A named zone also follows daylight saving; servers without zone tables
  // keep the offset. Added to the init commands, it holds after a reconnect.
  std::string zone = sqlzonename();
  if (!zone.empty()) {
    std::string named = "SET time_zone='" + zone + "'";
    if (mysql_real_query(conn, named.c_str(), named.size()) == 0)
      mysql_options(conn, MYSQL_INIT_COMMAND, named.c_str());
  }
  // A forked child must not inherit the socket into a program it executes.
  int fd = mysql_get_socket(conn);
  if (fd >= 0) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  return conn;
}

int mysqlexec(MYSQL *conn, const char *statement) {
  if (debug > 9) logmsg(10, "MySQL action '%s'", statement);
  int status = mysql_real_query(conn, statement, strlen(statement));
  if (status != 0)
    logmsg(0, "basmys,action, Unable to carry cmd=<%s>, error=<%s>", statement, mysql_error(conn));
  return status;
}

int mysqlaction(MYSQL *conn, const char *statement) {
  if (mysqlexec(conn, statement) != 0) return 0;
  // A statement that returned rows anyway: drop them, or the next one fails.
  MYSQL_RES *rows = mysql_store_result(conn);
  if (rows != nullptr) mysql_free_result(rows);
  return 1;
}

mysqlresult *mysqlgettuple(MYSQL *conn, const char *statement, int *failed) {
  if (failed != nullptr) *failed = 1;
  if (mysqlexec(conn, statement) != 0) return nullptr;
  MYSQL_RES *res = mysql_store_result(conn);
  if (res == nullptr) {
    if (failed != nullptr) *failed = mysql_errno(conn) != 0;
    logmsg(3, "basmys,mysqlgettuple, result empty for from cmd=<%s>", statement);
    return nullptr;
  }
  if (failed != nullptr) *failed = 0;
  unsigned long nrows = static_cast<unsigned long>(mysql_num_rows(res));
  if (nrows == 0) {
    mysql_free_result(res);
    return nullptr;
  }
  mysqlresult *result = newrec<mysqlresult>();
  result->res = res;
  result->nrows = nrows;
  result->rows = static_cast<MYSQL_ROW *>(calloc(nrows, sizeof(MYSQL_ROW)));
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
      if (row < 0 || static_cast<unsigned long>(row) >= result->nrows || result->rows[row] == nullptr)
        return nullptr;
      return result->rows[row][i]; // null for SQL NULL
    }
  }
  logmsgbuf(0, "mysqlgetvaleur, field '%s' unknown", nonull(column));
  return nullptr;
}

void mysqlclear(mysqlresult *result) {
  if (result == nullptr) return;
  mysql_free_result(result->res);
  free(result->rows);
  free(result);
}

void mysqlfinish(MYSQL *conn) {
  if (conn != nullptr) mysql_close(conn);
}

int mysqlinccpt(MYSQL *conn, const char *table, const char *column) {
  char statement[400];
  snprintf(statement, sizeof statement, "INSERT INTO %s (%s) VALUES (NULL)", table, column);
  int number = mysqlexec(conn, statement) == 0 ? static_cast<int>(mysql_insert_id(conn)) : 0;
  snprintf(statement, sizeof statement, "DELETE FROM %s WHERE %s=%d", table, column, number);
  mysqlaction(conn, statement);
  return number;
}

int mysqlsetcpt(MYSQL *conn, const char *table, const char *column, int value) {
  char statement[400];
  snprintf(statement, sizeof statement, "INSERT INTO %s (%s) VALUES (%d)", table, column, value);
  mysqlexec(conn, statement);
  return value;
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

time_t mys_tounixtime(const char *text) { return sqltounixtime(text, "basmys,mys_tounixtime"); }

std::string mysqlescape(MYSQL *conn, const char *text) {
  if (text == nullptr) return std::string();
  unsigned long len = strlen(text);
  std::string out(2 * len + 1, '\0');
  unsigned long n = mysql_real_escape_string(conn, out.data(), text, len);
  out.resize(n);
  return out;
}

// ---------------------------------------------------------------- starting the server

pid_t mysqlstartdaemon(const char *basedir, const char *port) {
  static const char *const paths[] = {"/usr/sbin/mysqld", "/usr/libexec/mysqld", "/usr/local/libexec/mysqld",
                                      "/usr/local/sbin/mysqld", nullptr};
  const char *path = firstexecutable(paths);
  if (path == nullptr) {
    logmsg(0, "Unable to find a path to mysqld");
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
    long pid = firstlinepid(pidfile);
    if (pid > 0) return static_cast<pid_t>(pid);
  }
  logmsg(0, "Unable to find '%s' running!", path);
  return 0;
}
