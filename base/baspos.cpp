// PostgreSQL back end of the KS layer.
#include "base/baspos.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>
#include <unistd.h>

#include "base/sqlcommon.h"
#include "base/unisql.h"
#include "base/subrou.h"

namespace {

constexpr int kAttempts = 10;
constexpr useconds_t kResetPause = 200000;

// The maintenance indexes, dropped before VACUUM and made again after it.
struct posindex {
  int unique;
  const char *name;
  const char *definition;
};
const posindex posindexes[] = {
    {0, "useronlinendx", "useronline(termnum,port,uniqid)"},
    {0, "transaclogndx", "transaclog(billeduser,start)"},
    {0, "contractndx", "contract(numcnt,billedto,product,revend,okpaid,invoicenum)"},
    {0, "cptinfndx", "cptinfo(numcnt)"},
    {0, "invoicedndx", "invoiced(numcnt,userid)"},
    {0, "disconndx", "disconnect(userid,day)"},
};

const char *nonull(const char *text) { return text != nullptr ? text : ""; }

// Session settings that must survive a reset: they travel in the connection's
// options, which libpq sends again on every reconnect. Backslashes and blanks
// of the zone name are escaped for libpq's option splitting.
std::string sessionoptions(const char *options) {
  std::string all = nonull(options);
  std::string zone = sqlzonename();
  if (zone.empty()) {
    // POSIX notation counts west of Greenwich positive: invert the sign.
    std::string off = sqlzoneoffset();
    zone = "<" + off + ">" + (off[0] == '+' ? "-" : "+") + off.substr(1);
  }
  if (!all.empty()) all += ' ';
  all += "-c TimeZone=" + zone + " -c DateStyle=ISO -c standard_conforming_strings=on";
  return all;
}

} // namespace

PGconn *posconnect(const char *host, const char *port, const char *options, const char *tty,
                   const char *dbname, int quiet) {
  (void)tty; // libpq no longer has a debug tty
  std::string opts = sessionoptions(options);
  const char *keys[] = {"host", "port", "options", "dbname", "connect_timeout", "client_encoding",
                        nullptr};
  const char *values[] = {host, port, opts.c_str(), dbname, "10", "UTF8", nullptr};
  // Values that are not configured stay at libpq's defaults: drop them.
  const char *k[8], *v[8];
  int n = 0;
  for (int i = 0; keys[i] != nullptr; i++) {
    if (values[i] == nullptr || values[i][0] == '\0') continue;
    k[n] = keys[i];
    v[n++] = values[i];
  }
  k[n] = v[n] = nullptr;
  PGconn *conn = PQconnectdbParams(k, v, 0);
  if (conn == nullptr) return nullptr;
  if (PQstatus(conn) != CONNECTION_OK) {
    if (!quiet) {
      logmsg(0, "Connection to database '%s' failed, ", nonull(dbname));
      logmsg(0, "cause '%s'\n", PQerrorMessage(conn));
    }
    PQfinish(conn);
    return nullptr;
  }
  return conn;
}

PGresult *posexec(PGconn *conn, ExecStatusType expected, const char *statement) {
  for (int attempt = 0; attempt < kAttempts; attempt++) {
    if (PQstatus(conn) != CONNECTION_OK) {
      logmsg(0, "postgres status '%s'", PQerrorMessage(conn));
      logmsg(0, "baspos,action: reseting postgres connection");
      usleep(kResetPause);
      PQreset(conn);
      continue;
    }
    PGresult *result = PQexec(conn, statement);
    if (result == nullptr) {
      logmsg(0, "Command '%s' failed, ", statement);
      logmsg(0, "statut '%s' (Retrying)", PQerrorMessage(conn));
      continue;
    }
    if (debug > 9) logmsg(10, "baspos,action: '%s' DONE", statement);
    ExecStatusType status = PQresultStatus(result);
    if (status == expected) return result;
    if (PQstatus(conn) == CONNECTION_BAD) {
      // The server went away under the statement: it counts as an attempt
      // and is sent again once the connection is back.
      logmsg(0, "Command '%s' failed, ", statement);
      logmsg(0, "statut '%s' (Retrying)", PQerrorMessage(conn));
      PQclear(result);
      continue;
    }
    logmsg(0, "Command '%s' failed, ", statement);
    logmsg(0, "statut '%d' strstatus='%s'", static_cast<int>(status), PQerrorMessage(conn));
    PQclear(result);
    logmsgbuf(0, "Data-base access unsuccessful SQL command='%s'", statement);
    return nullptr;
  }
  crashnow("Roviri lost contact with the postgres backend (give up after 10 retry)");
}

int posaction(PGconn *conn, const char *statement) {
  PGresult *result = posexec(conn, PGRES_COMMAND_OK, statement);
  if (result == nullptr) return 0;
  PQclear(result);
  return 1;
}

PGresult *posgettuple(PGconn *conn, const char *statement, int *failed) {
  PGresult *result = posexec(conn, PGRES_TUPLES_OK, statement);
  if (failed != nullptr) *failed = result == nullptr;
  if (result != nullptr && PQntuples(result) == 0) {
    PQclear(result);
    result = nullptr;
  }
  return result;
}

int posntuples(PGresult *result) { return result != nullptr ? PQntuples(result) : 0; }

const char *posgetvaleur(PGresult *result, int row, const char *column) {
  int field = PQfnumber(result, column);
  if (field < 0) {
    logmsgbuf(0, "posgetvaleur, field '%s' unknown", nonull(column));
    return nullptr;
  }
  return posgetindvalue(result, row, field);
}

const char *posgetindvalue(PGresult *result, int row, int column) {
  if (row < 0 || row >= PQntuples(result) || column < 0 || column >= PQnfields(result))
    return nullptr;
  if (PQgetisnull(result, row, column)) return nullptr;
  return PQgetvalue(result, row, column);
}

int posgetindex(PGresult *result, const char *column) { return PQfnumber(result, column); }

void posclear(PGresult *result) {
  if (result != nullptr) PQclear(result);
}

void posfinish(PGconn *conn) {
  if (conn != nullptr) PQfinish(conn);
}

int posinccpt(PGconn *conn, const char *table, const char *column) {
  char statement[400];
  snprintf(statement, sizeof statement, "SELECT NEXTVAL('%s_%s_seq')", table, column);
  PGresult *result = posexec(conn, PGRES_TUPLES_OK, statement);
  if (result == nullptr) return 0;
  int number = PQntuples(result) > 0 ? atoi(nonull(posgetvaleur(result, 0, "nextval"))) : 0;
  PQclear(result);
  return number;
}

int possetcpt(PGconn *conn, const char *table, const char *column, int value) {
  char statement[400];
  snprintf(statement, sizeof statement, "SELECT SETVAL('%s_%s_seq',%d)", table, column, value);
  PGresult *result = posexec(conn, PGRES_TUPLES_OK, statement);
  posclear(result);
  return value;
}

void posvacuum(PGconn *conn, int reindex, const char *basedir, const char *dbname) {
  std::string vlock = std::string(nonull(basedir)) + "/dbm/base/" + nonull(dbname) + "/pg_vlock";
  if (access(vlock.c_str(), F_OK) == 0) {
    logmsg(0, "Found a pending VACUUM lock '%s', removing it", vlock.c_str());
    unlink(vlock.c_str());
  }
  char statement[400];
  if (reindex == 1) {
    logmsg(0, "Removing data-base Indexes");
    for (const posindex &index : posindexes) {
      snprintf(statement, sizeof statement, "DROP INDEX %s", index.name);
      posaction(conn, statement);
    }
  }
  logmsg(1, "Cleaning data-base (%s)", "VACUUM");
  posaction(conn, "VACUUM");
  if (reindex == 1) {
    logmsg(0, "Remaking data-base Indexes");
    for (const posindex &index : posindexes) {
      snprintf(statement, sizeof statement, "CREATE %s INDEX %s ON %s", index.unique ? "UNIQUE" : "",
               index.name, index.definition);
      posaction(conn, statement);
    }
    logmsg(0, "Remaking data-base Indexes: Done");
  }
}

char *posfromunixtime(char *buffer, time_t instant) {
  buffer[0] = '\0';
  struct tm tm;
  if (gmtime_r(&instant, &tm) == nullptr) return buffer;
  snprintf(buffer, 64, "'%04d-%02d-%02d %02d:%02d:%02d-%02d'", tm.tm_year + 1900, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
  return buffer;
}

char *posinterval(char *buffer, long seconds) {
  snprintf(buffer, 64, "INTERVAL '%ld sec'", seconds);
  return buffer;
}

time_t pos_tounixtime(const char *text) { return sqltounixtime(text, "baspos,pos_tounixtime"); }

std::string posescape(PGconn *conn, const char *text) {
  if (text == nullptr) return std::string();
  size_t len = strlen(text);
  std::string out(2 * len + 1, '\0');
  int error = 0;
  size_t n = PQescapeStringConn(conn, out.data(), text, len, &error);
  if (error) logmsg(0, "baspos,escape, invalid text for the data-base encoding '%s'", PQerrorMessage(conn));
  out.resize(n);
  return out;
}

// ---------------------------------------------------------------- starting the server

long postpid(const char *directory) {
  return firstlinepid(std::string(directory) + "/postmaster.pid");
}

int postwaitup(const char *port, const char *dbname, int tries) {
  for (int i = 0; i < tries; i++) {
    PGconn *conn = posconnect(nullptr, port, nullptr, nullptr, dbname, 1);
    if (conn != nullptr) {
      posfinish(conn);
      logmsg(1, "PostgreSQL daemon confirmed up and running");
      return 1;
    }
    if (i + 1 < tries) sleep(1);
  }
  logmsg(0, "PostgreSQL daemon NOT confirmed up and running");
  return 0;
}

pid_t poststartdaemon(const char *basedir, const char *port, const char *dbname) {
  const char *tag = "baspos:poststartdaemon";
  std::string dbm = std::string(basedir) + "/dbm";
  long holder = postpid(dbm.c_str());
  if (holder > 0 && (kill(static_cast<pid_t>(holder), 0) == 0 || errno == EPERM)) {
    logmsg(0, "Found postmaster '%05ld' already running!", holder);
    return static_cast<pid_t>(holder);
  }
  static const char *const paths[] = {"/usr/bin/postmaster", "/usr/local/pgsql/bin/postmaster", nullptr};
  const char *path = firstexecutable(paths);
  if (path == nullptr) {
    logmsg(0, "baspos,poststartdaemon: Unable to find a path to postmaster");
    return 0;
  }
  setenv("PGDATESTYLE", "ISO", 1);
  std::vector<std::string> args = {path, "-D", dbm, "-p", port != nullptr ? port : ""};
  if (tcp) args.push_back("-i");
  args.push_back("-B512");
  if (dbfast) args.insert(args.end(), {"-o", "-F"});
  args.insert(args.end(), {"-o", "-S2048"});
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = startserver(argv.data(), 4, "Starting postmaster <%s>");
  if (child < 0) return 0;
  waitchild(child, tag);
  if (!postwaitup(port, dbname, 30)) return 0;
  long pid = postpid(dbm.c_str());
  if (pid <= 0) {
    logmsg(0, "%s Unable to get postmaster process id", tag);
    return 0;
  }
  return static_cast<pid_t>(pid);
}
