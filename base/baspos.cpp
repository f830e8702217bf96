// PostgreSQL back end of the KS layer.
#include "base/baspos.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <poll.h>
#include <set>
#include <vector>
#include <string>
#include <unistd.h>

#include "base/proctool.h"
#include "base/sqlcommon.h"
#include "base/subrou.h"

namespace {

// Size that posfromunixtime, posinterval and ago pass to snprintf, so the buffer a caller hands
// them must hold at least 64 bytes.
constexpr size_t KSPOSLIT = 64;

// The maintenance indexes, dropped before VACUUM and made again after it.
struct posindex {
  int unique;
  const char *name;
  const char *definition;
};
// posvacuum walks this table twice: name goes into the DROP, and definition, a table with its
// columns, follows ON in the CREATE.
const posindex posindexes[] = {
    {0, "useronlinendx", "useronline(termnum,port,uniqid)"},
    {0, "transaclogndx", "transaclog(billeduser,start)"},
    {0, "contractndx", "contract(numcnt,billedto,product,revend,okpaid,invoicenum)"},
    {0, "cptinfndx", "cptinfo(numcnt)"},
    {0, "invoicedndx", "invoiced(numcnt,userid)"},
    {0, "disconndx", "disconnect(userid,day)"},
};

// Stands in for a null text where printf's %s or a std::string constructor needs a real string.
const char *nonull(const char *text) { return text != nullptr ? text : ""; }

// Connections whose server announced their end (a FATAL message while idle)
// before closing them.
std::set<PGconn *> &ending() {
  // Local to the function so that the set is built on first use, whatever the order in which
  // static objects are initialised.
  static std::set<PGconn *> conns;
  return conns;
}
// The receiver that libpq had before ours, saved by the first successful posconnect;
// noticereceiver passes every message on to it.
PQnoticeReceiver libpqreceiver = nullptr;

// Connections that received a notification not yet handed to their waiter,
// and the channel that each waiting connection listens on (a reset session
// listens again at once). The notifications themselves are freed as they
// come, so that a waiter that seldom waits holds no list of them.
std::set<PGconn *> &noticed() {
  static std::set<PGconn *> conns;
  return conns;
}
// An entry means that LISTEN succeeded for this handle; relisten drops it when a new session could
// not repeat the command.
std::map<PGconn *, std::string> &listening() {
  static std::map<PGconn *, std::string> conns;
  return conns;
}

void takenotices(PGconn *conn) {
  // PQnotifies parses input already read but does not read the socket itself, so callers read
  // first. Each notification belongs to us and needs PQfreemem; ten of them leave one entry in the
  // set.
  while (PGnotify *note = PQnotifies(conn)) {
    noticed().insert(conn);
    PQfreemem(note);
  }
}

void noticereceiver(void *arg, const PGresult *notice) {
  // The nonlocalized severity is compared because the ordinary field is translated with the
  // server's language and would then not match "FATAL". It may be null, in which case the message
  // is only forwarded.
  const char *severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity != nullptr && (strcmp(severity, "FATAL") == 0 || strcmp(severity, "PANIC") == 0))
    ending().insert(static_cast<PGconn *>(arg));
  if (libpqreceiver != nullptr) libpqreceiver(nullptr, notice);
}

// Session settings that must survive a reset: they travel in the connection's
// options, which libpq sends again on every reconnect. Backslashes and blanks
// of the zone name are escaped for libpq's option splitting.
std::string sessionoptions(const char *options) {
  std::string all = nonull(options);
  std::string zone = sqlzonename();
  // For example, an offset of "+02" becomes "<+02>-02": the name in brackets is what is displayed,
  // the inverted number is what counts.
  if (zone.empty()) {
    // POSIX notation counts west of Greenwich positive: invert the sign.
    std::string off = sqlzoneoffset();
    zone = "<" + off + ">" + (off[0] == '+' ? "-" : "+") + off.substr(1);
  }
  if (!all.empty()) all += ' ';
  // ISO dates are what pos_tounixtime gets to read, and with conforming strings a backslash inside
  // a literal is an ordinary character.
  all += "-c TimeZone=" + zone + " -c DateStyle=ISO -c standard_conforming_strings=on";
  return all;
}

} // namespace

PGconn *posconnect(const char *host, const char *port, const char *options, const char *tty, const char *dbname,
                   int quiet) {
  (void)tty; // libpq no longer has a debug tty
  std::string opts = sessionoptions(options);
  // Keys and values are parallel arrays: a new parameter needs an entry at the same position in
  // both, and k and v must keep room for the closing null.
  const char *keys[] = {"host", "port", "options", "dbname", "connect_timeout", "client_encoding", nullptr};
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
  // The final 0 keeps libpq from expanding dbname as a connection string; it is taken as a plain
  // database name.
  PGconn *conn = PQconnectdbParams(k, v, 0);
  // Null here means that libpq could not allocate the handle; a refused connection still yields
  // one, which has to be finished below after its error text has been logged.
  if (conn == nullptr) return nullptr;
  if (PQstatus(conn) != CONNECTION_OK) {
    if (!quiet) {
      logerr(LEVEL_ALWAYS, "Connection to database '%s' failed, ", nonull(dbname));
      logmsg(LEVEL_ALWAYS, "cause '%s'\n", PQerrorMessage(conn));
    }
    PQfinish(conn);
    return nullptr;
  }
  // The connection itself is the receiver's argument, which is how a FATAL message finds its entry
  // in ending(). The receiver stays with the handle across PQreset, so reconnect does not install
  // it again.
  PQnoticeReceiver previous = PQsetNoticeReceiver(conn, noticereceiver, conn);
  if (libpqreceiver == nullptr) libpqreceiver = previous;
  return conn;
}

namespace {

// The server ended an idle connection (a restart, a killed session): it said
// so on the socket before the next statement, which therefore never left.
bool lostwhileidle(PGconn *conn) {
  // At most four rounds, so that a server that keeps sending cannot hold up the statement. The
  // parsing done in takenotices is also a moment when a FATAL message reaches noticereceiver,
  // hence the look at ending() after the loop.
  for (int i = 0; i < 4 && sqlidleinput(PQsocket(conn)); i++) {
    if (!PQconsumeInput(conn) || PQstatus(conn) != CONNECTION_OK) break;
    takenotices(conn);
  }
  return PQstatus(conn) != CONNECTION_OK || ending().count(conn) > 0;
}

void *connectwith(const ksparams &params, int quiet) {
  return posconnect(params.host, params.port, params.options, nullptr, params.dbname, quiet);
}

// A new session of a waiting connection listens again before any statement,
// so that a report committed after the reset wakes the waiter; when the
// listen fails the next wait tries it again.
void relisten(PGconn *conn) {
  auto channel = listening().find(conn);
  if (channel == listening().end()) return;
  // Sent directly and not through an exec, since this is part of reconnect itself. A null result
  // counts as a failure, and PQclear accepts it.
  PGresult *result = PQexec(conn, ("LISTEN " + channel->second).c_str());
  if (PQresultStatus(result) != PGRES_COMMAND_OK) listening().erase(channel);
  PQclear(result);
}

int reconnect(void *c, int attempt) {
  PGconn *conn = static_cast<PGconn *>(c);
  // Later attempts are made without these messages, so a long outage does not fill the log.
  if (attempt <= KSLOUDTRIES) {
    logmsg(LEVEL_ALWAYS, "postgres status '%s'", PQerrorMessage(conn));
    logmsg(LEVEL_ALWAYS, "baspos,action: reseting postgres connection");
  }
  // PQreset opens a new session in the same PGconn with the same parameters, so pointers held by
  // callers and the keys of the sets above remain valid.
  PQreset(conn);
  if (PQstatus(conn) != CONNECTION_OK) return 0;
  // Without this the old mark would make lostwhileidle report the new session as lost, and run
  // would refuse each statement.
  ending().erase(conn);
  relisten(conn);
  return 1;
}

void finish(void *conn) { posfinish(static_cast<PGconn *>(conn)); }

ksrun run(void *c, const char *statement, int rows, void **out) {
  PGconn *conn = static_cast<PGconn *>(c);
  // UNSENT promises that the statement never reached the server, so sending it again cannot
  // execute it twice. LOST, further down, gives no such promise: the server may have carried it
  // out before the connection broke.
  if (PQstatus(conn) != CONNECTION_OK || lostwhileidle(conn)) return KSRUN_UNSENT;
  PGresult *result = PQexec(conn, statement);
  // Notifications can arrive together with the reply; they are marked here, and the next
  // awaitnotice returns at once.
  takenotices(conn);
  if (debug > LEVEL_TRACE) logmsg(LEVEL_SQL, "baspos,action: '%s' DONE", statement);
  ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  // The caller states in rows which kind of success it expects: a SELECT run with rows 0 ends as a
  // failure, and so does an UPDATE without RETURNING run with rows 1.
  if (status == (rows ? PGRES_TUPLES_OK : PGRES_COMMAND_OK)) {
    // With out given, the result passes to the caller, who must clear it; in the other cases it is
    // freed here.
    if (out != nullptr)
      *out = result;
    else
      PQclear(result);
    return KSRUN_OK;
  }
  if (result != nullptr) PQclear(result);
  // Tested before logging: a broken connection is left to the layer, while an error on a live one
  // is the statement's own and is reported.
  if (PQstatus(conn) != CONNECTION_OK) return KSRUN_LOST;
  logerr(LEVEL_ALWAYS, "Command '%s' failed, ", statement);
  logmsg(LEVEL_ALWAYS, "statut '%d' strstatus='%s'", static_cast<int>(status), PQerrorMessage(conn));
  logmsgbuf(LEVEL_ALWAYS, "Data-base access unsuccessful SQL command='%s'", statement);
  return KSRUN_FAILED;
}

const char *error(void *conn) { return PQerrorMessage(static_cast<PGconn *>(conn)); }
int ntuples(void *result) { return posntuples(static_cast<PGresult *>(result)); }
const char *cell(void *result, int row, const char *column) {
  return posgetvaleur(static_cast<PGresult *>(result), row, column);
}
const char *cellat(void *result, int row, int column) {
  return posgetindvalue(static_cast<PGresult *>(result), row, column);
}
int index(void *result, const char *column) { return posgetindex(static_cast<PGresult *>(result), column); }
void clear(void *result) { posclear(static_cast<PGresult *>(result)); }
std::string escape(void *conn, const char *text) { return posescape(static_cast<PGconn *>(conn), text); }

// The number drawn from the column's sequence, "%s_%s_seq".
int inccpt(void *, void *layer, ksexec exec, const char *table, const char *column) {
  char statement[400];
  // For table contract and column numcnt this draws from 'contract_numcnt_seq'.
  snprintf(statement, sizeof statement, "SELECT NEXTVAL('%s_%s_seq')", table, column);
  void *result = nullptr;
  if (!exec(layer, statement, 1, &result)) return 0;
  PGresult *rows = static_cast<PGresult *>(result);
  // The result is 0 when the statement failed, returned no row or gave no readable number, so
  // callers can take 0 as "no number drawn".
  int number = PQntuples(rows) > 0 ? atoi(nonull(posgetvaleur(rows, 0, "nextval"))) : 0;
  PQclear(rows);
  return number;
}

int setcpt(void *layer, ksexec exec, const char *table, const char *column, int value) {
  char statement[400];
  // SETVAL is called through a SELECT and answers with a row, hence rows 1 and the PQclear. With a
  // sequence that steps by one, the next NEXTVAL gives value + 1.
  snprintf(statement, sizeof statement, "SELECT SETVAL('%s_%s_seq',%d)", table, column, value);
  void *result = nullptr;
  if (exec(layer, statement, 1, &result)) PQclear(static_cast<PGresult *>(result));
  return value;
}

char *ago(char *buffer, long seconds) {
  // The server's clock is used, not the application's: 3600 gives (NOW()-INTERVAL '3600 sec').
  snprintf(buffer, KSPOSLIT, "(NOW()-INTERVAL '%ld sec')", seconds);
  return buffer;
}

pid_t startdaemon(const ksparams &params, int tcp, int dbfast) {
  return poststartdaemon(params.basedir, params.port, params.dbname, tcp, dbfast);
}

long msuntil(const struct timespec &deadline) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Negative once the deadline has passed. With a deadline at 10.2 s and now at 9.9 s it is 1000 -
  // 700 = 300.
  return (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
}

// Listens on the channel once per session, then waits on the socket. A
// connection found lost, or a listen that failed, ends the wait at once:
// the caller's next statement brings the session back, and the caller
// polls on its bound meanwhile.
int awaitnotice(void *c, void *layer, ksexec exec, const char *channel, int ms) {
  PGconn *conn = static_cast<PGconn *>(c);
  // The test looks at the connection alone, so a connection must keep to one channel. The result
  // is 1 for a notification, 0 when the time is up or a signal came, -1 when waiting is not
  // possible.
  if (listening().count(conn) == 0) {
    if (!exec(layer, (std::string("LISTEN ") + channel).c_str(), 0, nullptr)) return -1;
    listening()[conn] = channel;
  }
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += (ms % 1000) * 1000000L;
  // Keeps tv_nsec below one second: 1500 ms added at 5.7 s first gives 6 s and 1.2e9 ns, then 7 s
  // and 0.2e9 ns.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec++;
    deadline.tv_nsec -= 1000000000L;
  }
  for (;;) {
    // Comes before poll because a notification may already have been read by run or lostwhileidle;
    // the socket would then stay silent and the wait would last its full time. Erasing the mark
    // consumes it.
    if (noticed().erase(conn) > 0) return 1;
    if (PQstatus(conn) != CONNECTION_OK || ending().count(conn) > 0) return -1;
    // Worked out again in each round, as the socket can also wake for input that is no
    // notification, and that must not extend the wait.
    long left = msuntil(deadline);
    if (left <= 0) return 0;
    struct pollfd waiting = {PQsocket(conn), POLLIN, 0};
    int ready = poll(&waiting, 1, static_cast<int>(left));
    if (ready < 0) return errno == EINTR ? 0 : -1; // a signal ends the wait, as it ends a sleep
    // A closed connection also makes the socket readable; PQconsumeInput then fails, which avoids
    // spinning on it until the deadline.
    if (ready > 0 && !PQconsumeInput(conn)) return -1;
    takenotices(conn);
  }
}

} // namespace

// The entries are positional and must follow the field order of ksdriver. The functions above with
// void * arguments only cast to libpq's types for it. The three savepoint commands must share one
// name: PostgreSQL refuses further work in a transaction after an error until it is rolled back to
// such a point.
const ksdriver posdriver = {
    "postgres",
    connectwith,
    reconnect,
    finish,
    run,
    error,
    ntuples,
    cell,
    cellat,
    index,
    clear,
    escape,
    inccpt,
    setcpt,
    posfromunixtime,
    posinterval,
    ago,
    pos_tounixtime,
    " WORK",
    " IN SHARE ROW EXCLUSIVE MODE",
    0,
    nullptr,
    nullptr,
    "SAVEPOINT ks_statement",
    "RELEASE SAVEPOINT ks_statement",
    "ROLLBACK TO SAVEPOINT ks_statement",
    posvacuum,
    startdaemon,
    "SELECT * FROM facture WHERE (userid='%s')",
    "Roviri lost contact with the postgres backend (give up after 10 retry)",
    nullptr,
    awaitnotice,
};

int posntuples(PGresult *result) { return result != nullptr ? PQntuples(result) : 0; }

const char *posgetvaleur(PGresult *result, int row, const char *column) {
  // PQfnumber folds an unquoted name to lower case and returns -1 when no column matches.
  int field = PQfnumber(result, column);
  if (field < 0) {
    logmsgbuf(LEVEL_ALWAYS, "posgetvaleur, field '%s' unknown", nonull(column));
    return nullptr;
  }
  return posgetindvalue(result, row, field);
}

const char *posgetindvalue(PGresult *result, int row, int column) {
  // Rows and columns count from 0. Null is returned for a position outside the result.
  if (row < 0 || row >= PQntuples(result) || column < 0 || column >= PQnfields(result)) return nullptr;
  // PQgetvalue returns an empty string for an SQL NULL, so only this test lets callers tell NULL
  // from empty text. The pointer returned below lives as long as the result.
  if (PQgetisnull(result, row, column)) return nullptr;
  return PQgetvalue(result, row, column);
}

int posgetindex(PGresult *result, const char *column) { return PQfnumber(result, column); }

void posclear(PGresult *result) {
  if (result != nullptr) PQclear(result);
}

void posfinish(PGconn *conn) {
  if (conn == nullptr) return;
  // The handle must leave all three collections before it is freed: a later connection may get the
  // same address and would inherit its marks.
  ending().erase(conn);
  noticed().erase(conn);
  listening().erase(conn);
  PQfinish(conn);
}

void posvacuum(void *layer, ksexec exec, int reindex, const char *basedir, const char *dbname) {
  std::string vlock = std::string(nonull(basedir)) + "/dbm/base/" + nonull(dbname) + "/pg_vlock";
  if (access(vlock.c_str(), F_OK) == 0) {
    logmsg(LEVEL_ALWAYS, "Found a pending VACUUM lock '%s', removing it", vlock.c_str());
    unlink(vlock.c_str());
  }
  char statement[400];
  if (reindex == 1) {
    logmsg(LEVEL_ALWAYS, "Removing data-base Indexes");
    for (const posindex &index : posindexes) {
      // The outcome of exec is not looked at, so an index that is already absent does not stop the
      // VACUUM or the rebuilding.
      snprintf(statement, sizeof statement, "DROP INDEX %s", index.name);
      exec(layer, statement, 0, nullptr);
    }
  }
  logmsg(LEVEL_START, "Cleaning data-base (%s)", "VACUUM");
  // PostgreSQL refuses VACUUM inside a transaction block, so posvacuum must be called outside one.
  exec(layer, "VACUUM", 0, nullptr);
  if (reindex == 1) {
    logmsg(LEVEL_ALWAYS, "Remaking data-base Indexes");
    for (const posindex &index : posindexes) {
      snprintf(statement, sizeof statement, "CREATE %s INDEX %s ON %s", index.unique ? "UNIQUE" : "", index.name,
               index.definition);
      exec(layer, statement, 0, nullptr);
    }
    logmsg(LEVEL_ALWAYS, "Remaking data-base Indexes: Done");
  }
}

char *posfromunixtime(char *buffer, time_t instant) {
  buffer[0] = '\0';
  struct tm tm;
  // The broken-down time is UTC, matching the zero offset written in the literal, so the session's
  // zone does not matter. Instant 0 gives '1970-01-01 00:00:00-00', quotes included; an instant
  // that cannot be converted leaves the buffer empty.
  if (gmtime_r(&instant, &tm) == nullptr) return buffer;
  snprintf(buffer, KSPOSLIT, "'%04d-%02d-%02d %02d:%02d:%02d-%02d'", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
  return buffer;
}

char *posinterval(char *buffer, long seconds) {
  snprintf(buffer, KSPOSLIT, "INTERVAL '%ld sec'", seconds);
  return buffer;
}

// The server writes each instant with its zone offset: read exactly, whatever
// the session's zone.
time_t pos_tounixtime(const char *text) { return sqltounixtime(text, "baspos,pos_tounixtime", 0); }

std::string posescape(PGconn *conn, const char *text) {
  if (text == nullptr) return std::string();
  size_t len = strlen(text);
  // In the worst case each byte is doubled, plus the terminator: "l'eau" has 5 bytes, gets room
  // for 11, and becomes "l''eau" with n = 6. The surrounding quotes are not added.
  std::string out(2 * len + 1, '\0');
  int error = 0;
  size_t n = PQescapeStringConn(conn, out.data(), text, len, &error);
  if (error) logerr(LEVEL_ALWAYS, "baspos,escape, invalid text for the data-base encoding '%s'", PQerrorMessage(conn));
  out.resize(n);
  return out;
}

// ---------------------------------------------------------------- starting the server

long postpid(const char *directory) { return readpidfile((std::string(directory) + "/postmaster.pid").c_str()); }

int postwaitup(const char *port, const char *dbname, int tries) {
  for (int i = 0; i < tries; i++) {
    // A real connection is the test, since a running process may not accept sessions yet. It is
    // quiet because failures are expected here; 30 tries sleep 29 times.
    PGconn *conn = posconnect(nullptr, port, nullptr, nullptr, dbname, 1);
    if (conn != nullptr) {
      posfinish(conn);
      logmsg(LEVEL_START, "PostgreSQL daemon confirmed up and running");
      return 1;
    }
    if (i + 1 < tries) sleep(1);
  }
  logmsg(LEVEL_ALWAYS, "PostgreSQL daemon NOT confirmed up and running");
  return 0;
}

pid_t poststartdaemon(const char *basedir, const char *port, const char *dbname, int tcp, int dbfast) {
  const char *tag = "baspos:poststartdaemon";
  std::string dbm = std::string(basedir) + "/dbm";
  long holder = postpid(dbm.c_str());
  // A pid file can outlive its server, so the process must also be alive before its number is
  // returned in place of a new start.
  if (holder > 0 && pidalive(holder)) {
    logmsg(LEVEL_ALWAYS, "Found postmaster '%05ld' already running!", holder);
    return static_cast<pid_t>(holder);
  }
  static const char *const paths[] = {"/usr/bin/postmaster", "/usr/local/pgsql/bin/postmaster", nullptr};
  const char *path = firstexecutable(paths);
  if (path == nullptr) {
    logerr(LEVEL_ALWAYS, "baspos,poststartdaemon: Unable to find a path to postmaster");
    return 0;
  }
  // Set in this process so that the server started below inherits it.
  setenv("PGDATESTYLE", "ISO", 1);
  std::vector<std::string> args = {path, "-D", dbm, "-p", port != nullptr ? port : ""};
  if (tcp) args.push_back("-i");
  args.push_back("-B512");
  if (dbfast) args.insert(args.end(), {"-o", "-F"});
  args.insert(args.end(), {"-o", "-S2048"});
  std::vector<char *> argv;
  // argv points into the strings of args, so args must not change from here until startserver has
  // used the array.
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = startserver(argv.data(), 4, "Starting postmaster <%s>");
  if (child < 0) return 0;
  waitchild(child, tag);
  if (!postwaitup(port, dbname, 30)) return 0;
  // The number returned is the one in postmaster.pid, not child, and it is read only after a
  // connection has succeeded.
  long pid = postpid(dbm.c_str());
  if (pid <= 0) {
    logerr(LEVEL_ALWAYS, "%s Unable to get postmaster process id", tag);
    return 0;
  }
  return static_cast<pid_t>(pid);
}
