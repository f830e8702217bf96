// The KS layer: a connection holds the driver table of its back end
// (base/sqlcommon.h) and every operation calls through it; the conversions
// that take no connection use the table of the process's data-base type. The
// policy for a lost server lives here, once for both back ends.
#include "base/unisql.h"

#include <cstdarg>
#include <cstring>
#include <cctype>
#include <cerrno>
#include <sys/wait.h>
#include <strings.h>
#include <unistd.h>

#include "base/bascnf.h"
#include "base/proctool.h"
#include "base/sqlcommon.h"

int sqltype = SQL_POSTGRESQL;
const char *const dbstyles[] = {"postgres", "postgresql", "mysql", "oracle", nullptr};
int tcp = 0;
int dbfast = 0;
int kslostwait = 60;

namespace {
time_t backat = 0; // see KSbackat
}

// A connection holds its back end's table and the state of its bracket.
struct ksconn {
  const ksdriver *driver;
  void *link;        // the back end's connection
  pid_t owner;       // the process that opened it
  int inbracket;     // between KSsynchro begin and commit
  int statements;    // the caller's statements of the bracket
  int failed;        // those that failed
  int lost;          // the bracket's transaction went with the connection:
                     // 1 nothing of it kept, 2 its commit may have happened
  int locked;        // the driver's words before the lock were sent
  int down;          // the server stayed away past the wait
  int lastcommit;    // what the last commit returned
  ksoutcome failure; // how the last statement sent under the policy failed
  ksoutcome outcome; // how the caller's last statement ended
  long failedreads;  // queries of callers that failed
};

struct ksresult {
  const ksdriver *driver;
  void *rows;
};

namespace {

// The lost-server policy:
// - A connection found lost before a statement left is brought back (pauses
//   growing from 0.2 s to 5 s, up to kslostwait seconds in all), and the
//   statement is sent on the new session. A server that stays away fails the
//   statement and the next ones try the server once each; where the back end
//   says the program stops (PostgreSQL), KSgaveup gives the program its text.
//   With KSWAITEVER the
//   wait has no end: the program keeps its state and goes on where it was.
// - Lost after it left, a statement may have been carried out: a query is
//   sent again, any other statement is reported as failed, never doubled.
// - Inside a bracket the transaction dies with the session: no statement of
//   it is sent again on its own, the rest of the bracket is not sent, and the
//   commit counts every statement of the bracket as failed (or says -1 when
//   the commit itself may have happened).
constexpr int kMaxSends = 10;
constexpr double kFirstPause = 0.2, kLongestPause = 5.0;
constexpr double kWaitLine = 60; // a line this often while the server stays away

const ksdriver *driverof(int type) {
  if (type == SQL_POSTGRES || type == SQL_POSTGRESQL) return &posdriver;
  if (type == SQL_MYSQL) return &mysqldriver;
  return nullptr;
}

const char *nonull(const char *text) { return text != nullptr ? text : ""; }

const char *confvalue(const char *key) {
  const char *value = getkesenv(key);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

ksparams confparams() {
  return {confvalue("SQLHOST"), confvalue("SQLPORT"), confvalue("SQLOPTIONS"), confvalue("SQLNAME"), getcurbase()};
}

// The statement's first word, in capitals.
std::string firstword(const char *statement) {
  std::string word;
  const char *p = statement;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '(') p++;
  for (; isalpha(static_cast<unsigned char>(*p)) && word.size() < 16; p++)
    word += static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return word;
}

// The statement, without blanks around it and without a final ';', in capitals.
std::string statementword(const char *statement) {
  std::string word;
  const char *p = statement;
  while (*p == ' ' || *p == '\t' || *p == '\n') p++;
  for (; *p != '\0' && *p != ';'; p++) word += static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  while (!word.empty() && (word.back() == ' ' || word.back() == '\t' || word.back() == '\n')) word.pop_back();
  return word;
}

// Bracket words sent as plain statements (BEGIN ... COMMIT by a caller).
int bracketword(const char *statement) {
  if (strlen(statement) > 40) return -1; // the common case costs one length
  std::string word = statementword(statement);
  if (word == "BEGIN" || word == "BEGIN WORK" || word == "BEGIN TRANSACTION" || word == "START TRANSACTION") return 0;
  if (word == "COMMIT" || word == "COMMIT WORK" || word == "COMMIT TRANSACTION" || word == "END") return 1;
  return -1;
}

// Statements that change nothing, or nothing that a second sending doubles.
bool sendagain(const char *statement) {
  std::string word = firstword(statement);
  return word == "SELECT" || word == "SHOW" || word == "BEGIN" || word == "START" || word == "SET";
}

double pausefor(double pause) { return pause < kLongestPause ? pause : kLongestPause; }

// Brings a lost connection back in place, waiting for the server as the
// policy says; false when it stayed away (and the back end goes on).
bool bringback(ksconn *conn) {
  if (conn->down) { // it stayed away before: one try, no wait
    if (!conn->driver->reconnect(conn->link, 1)) return false;
    conn->down = 0;
    backat = apptime();
    logmsg(LEVEL_ALWAYS, "unisql: the data base answers again");
    return true;
  }
  const bool forever = kslostwait < 0;
  double waited = 0, pause = kFirstPause, nextline = kWaitLine;
  for (int attempt = 1;; attempt++) {
    double left = forever ? pause : kslostwait - waited;
    double now = pause < left ? pause : (left > 0.05 ? left : 0.05);
    usleep(static_cast<useconds_t>(now * 1e6));
    waited += now;
    if (conn->driver->reconnect(conn->link, attempt)) {
      if (attempt > 1) logmsg(LEVEL_ALWAYS, "unisql: the data base answers again after %.1f s", waited);
      backat = apptime();
      return true;
    }
    if (forever && waited >= nextline) {
      logerr(LEVEL_ALWAYS, "unisql: the data base has not answered for %.0f s, still waiting", waited);
      nextline += kWaitLine;
    }
    if (!forever && waited >= kslostwait) break;
    pause = pausefor(pause * 2);
  }
  logerr(LEVEL_ALWAYS, "unisql: the data base did not answer within %d s", kslostwait);
  conn->down = 1;
  return false;
}

void losebracket(ksconn *conn, int how) {
  if (conn->lost == 0)
    logerr(LEVEL_ALWAYS, "unisql: the connection to the data base was lost inside a transaction: "
                         "none of its statements is kept");
  if (how > conn->lost) conn->lost = how;
}

// One statement under the policy above; 1 when it went through. A query's
// result (possibly without rows) is handed over in *result. how tells a loss
// inside the bracket that may have committed (2: the MySQL unlock).
int sendone(ksconn *conn, const char *statement, int rows, void **result, int how = 1) {
  if (result != nullptr) *result = nullptr;
  conn->failure = KS_LOST;                     // every way out below but a refusal or success is a loss
  if (conn->inbracket && conn->lost) return 0; // the rest of a lost bracket is not sent
  for (int sends = 0; sends < kMaxSends; sends++) {
    ksrun run = conn->driver->run(conn->link, statement, rows, result);
    if (run == KSRUN_OK) return 1;
    if (run == KSRUN_FAILED) {
      conn->failure = KS_REFUSED;
      return 0;
    }
    if (conn->inbracket) {
      losebracket(conn, run == KSRUN_LOST ? how : 1);
      return 0;
    }
    if (run == KSRUN_LOST) {
      logerr(LEVEL_ALWAYS, "Command '%s' failed, ", statement);
      if (!sendagain(statement)) { // the connection is brought back by the next statement
        logmsg(LEVEL_ALWAYS, "statut '%s' (not sent again: the server may have carried it out)",
               conn->driver->error(conn->link));
        return 0;
      }
      logmsg(LEVEL_ALWAYS, "statut '%s' (Retrying)", conn->driver->error(conn->link));
    }
    if (!bringback(conn)) {
      if (conn->driver->notsent != nullptr) conn->driver->notsent(conn->link, statement);
      return 0;
    }
  }
  logmsg(LEVEL_ALWAYS, "unisql: statement given up after %d sendings <%s>", kMaxSends, statement);
  return 0;
}

// A statement of the caller; inside a bracket it counts for the commit and,
// where the server needs it, runs under its own savepoint so that its failure
// loses only itself.
int callerstatement(ksconn *conn, const char *statement, int rows, void **result, int counted = 1) {
  if (!conn->inbracket) {
    int ok = sendone(conn, statement, rows, result);
    conn->outcome = ok ? KS_DONE : conn->failure;
    return ok;
  }
  conn->statements += counted;
  const ksdriver *driver = conn->driver;
  int ok;
  if (driver->savepoint != nullptr && !conn->lost) {
    sendone(conn, driver->savepoint, 0, nullptr);
    ok = sendone(conn, statement, rows, result);
    ksoutcome failure = conn->failure;
    sendone(conn, ok ? driver->release : driver->rollbackto, 0, nullptr);
    conn->failure = failure;
    if (conn->lost) ok = 0;
  } else {
    ok = sendone(conn, statement, rows, result);
  }
  if (!ok) conn->failed++;
  // Inside a lost bracket nothing of it is kept, whatever the statement did.
  conn->outcome = ok ? KS_DONE : (conn->lost ? KS_LOST : conn->failure);
  return ok;
}

// The back end's own statements (counters, maintenance) under the policy.
int layerexec(void *layer, const char *statement, int rows, void **result) {
  return sendone(static_cast<ksconn *>(layer), statement, rows, result);
}

void clearbracket(ksconn *conn) { conn->inbracket = conn->statements = conn->failed = conn->lost = conn->locked = 0; }

int begin(ksconn *conn, const char *statement) {
  clearbracket(conn);
  conn->inbracket = sendone(conn, statement, 0, nullptr);
  return 0;
}

// The commit: how many statements of the bracket failed, or -1 when the
// commit failed or may not have happened.
int commit(ksconn *conn, const char *statement) {
  if (!conn->inbracket) {
    int ok = sendone(conn, statement, 0, nullptr);
    clearbracket(conn);
    conn->lastcommit = ok ? 0 : -1;
    return conn->lastcommit;
  }
  int result, alive = conn->lost == 0;
  if (conn->lost == 1) {
    result = conn->statements;
  } else if (conn->lost == 2) {
    result = -1;
  } else {
    ksrun run = conn->driver->run(conn->link, statement, 0, nullptr);
    if (run == KSRUN_OK)
      result = conn->failed;
    else if (run == KSRUN_UNSENT)
      result = conn->statements; // the server rolled it back
    else
      result = -1;
    alive = run == KSRUN_OK || run == KSRUN_FAILED;
    if (!alive)
      logerr(LEVEL_ALWAYS, "unisql: the connection to the data base was lost at the commit (%s)",
             run == KSRUN_LOST ? "it may have happened" : "nothing kept");
  }
  int sendafter = conn->locked && alive;
  clearbracket(conn);
  conn->lastcommit = result;
  if (sendafter && conn->driver->afterbracket != nullptr) sendone(conn, conn->driver->afterbracket, 0, nullptr);
  return result;
}

} // namespace

// ---------------------------------------------------------------- connection

int KSsetbase() {
  const char *name = getkesenv("SQLBASE");
  for (int i = 0; dbstyles[i] != nullptr; i++) {
    if (name != nullptr && strcasecmp(name, dbstyles[i]) == 0) {
      sqltype = i;
      return sqltype;
    }
  }
  logerr(LEVEL_ALWAYS, "Caution the '%s' variable is not defined in '%s' (using postgresql as default)", nonull(name),
         kesconf);
  return sqltype;
}

std::string KSsettingfault() {
  const std::string file = std::string(getcurbase()) + "/" + kesconf;
  const char *name = getkesenv("SQLBASE");
  int type = -1;
  for (int i = 0; name != nullptr && dbstyles[i] != nullptr; i++)
    if (strcasecmp(name, dbstyles[i]) == 0) type = i;
  if (driverof(type) == nullptr)
    return "SQLBASE='" + std::string(nonull(name)) + "' in '" + file +
           "' names no data-base back end (postgres, postgresql or mysql)";
  const char *port = getkesenv("SQLPORT");
  char *end = nullptr;
  long number = port != nullptr ? strtol(port, &end, 10) : 0;
  // Blanks after the number are what an editor leaves; they served before.
  while (end != nullptr && end != port && (*end == ' ' || *end == '\t' || *end == '\r')) end++;
  if (port == nullptr || end == port || *end != '\0' || !isdigit(static_cast<unsigned char>(port[0])) || number < 1 ||
      number > 65535)
    return "SQLPORT='" + std::string(nonull(port)) + "' in '" + file + "' is not a port number (1 to 65535)";
  return "";
}

KSconn *KSconnect(int quiet) {
  const ksdriver *driver = driverof(sqltype);
  if (driver == nullptr) {
    // The caller decides what a missing back end means for it.
    fprintf(stderr, "SQL data base unidentified\n");
    logmsg(LEVEL_ALWAYS, "unisql,KSconnect, SQL data base unidentified (SQLBASE='%s')", nonull(getkesenv("SQLBASE")));
    return nullptr;
  }
  void *link = driver->connect(confparams(), quiet);
  if (link == nullptr) return nullptr;
  ksconn *conn = newrec<ksconn>();
  conn->driver = driver;
  conn->link = link;
  conn->owner = getpid();
  return conn;
}

void KSfinish(KSconn *conn) {
  if (conn == nullptr) {
    logmsg(LEVEL_ALWAYS, "unisql,KSfinish, Try to close an unopened data-base");
    return;
  }
  // A forked child holds a copy of its parent's connection: closing it would
  // end the parent's session on the server, so the child only forgets it.
  if (conn->owner == getpid()) conn->driver->finish(conn->link);
  free(conn);
}

// ---------------------------------------------------------------- statements

int KSaction(KSconn *conn, const char *statement) {
  if (conn == nullptr || statement == nullptr) {
    logerr(LEVEL_ALWAYS, "unisql,KSaction, Try to send command to an unopened data-base (bug/config?)");
    return 0;
  }
  int word = bracketword(statement);
  if (word == 0) {
    begin(conn, statement);
    conn->outcome = conn->inbracket ? KS_DONE : conn->failure;
    return conn->inbracket;
  }
  if (word == 1) {
    int ok = commit(conn, statement) >= 0;
    conn->outcome = ok ? KS_DONE : KS_LOST;
    return ok;
  }
  return callerstatement(conn, statement, 0, nullptr);
}

int KSrepeatable(KSconn *conn, const char *statement) {
  if (KSaction(conn, statement)) return 1;
  return KSoutcome(conn) == KS_LOST && KSaction(conn, statement);
}

int KSinsertonce(KSconn *conn, const char *insert, const char *there) {
  for (int sends = 0; sends < kMaxSends; sends++) {
    if (KSaction(conn, insert)) return 1;
    if (KSoutcome(conn) != KS_LOST) return 0;
    KSresult *found = KSgettuple(conn, there);
    if (found != nullptr) {
      KSresultclean(conn, found);
      conn->outcome = KS_DONE;
      return 1;
    }
    if (KSoutcome(conn) != KS_DONE) break; // the table could not say
  }
  conn->outcome = KS_LOST;
  return 0;
}

KSresult *KSgettuple(KSconn *conn, const char *statement) {
  if (conn == nullptr || statement == nullptr) {
    logmsg(LEVEL_ALWAYS, "unisql,KSgettuple, Try to use an unknown data-base type");
    return nullptr;
  }
  void *rows = nullptr;
  if (!callerstatement(conn, statement, 1, &rows)) conn->failedreads++;
  if (rows == nullptr) return nullptr;
  if (conn->driver->ntuples(rows) == 0) { // a caller never receives an empty result
    conn->driver->clear(rows);
    return nullptr;
  }
  ksresult *result = newrec<ksresult>();
  result->driver = conn->driver;
  result->rows = rows;
  return result;
}

int KSntuples(KSresult *result) {
  if (result == nullptr) {
    logmsg(LEVEL_ALWAYS, "unisql,KSntuples, Unknown data-base style");
    return 0;
  }
  return result->driver->ntuples(result->rows);
}

const char *KSgetvalue(KSresult *result, int row, const char *column) {
  if (result == nullptr) {
    logmsg(LEVEL_ALWAYS, "unisql,KSgetvalue, Try to use an unknown data-base type");
    return nullptr;
  }
  return result->driver->cell(result->rows, row, column);
}

void KSresultclean(KSconn *, KSresult *result) {
  if (result == nullptr) {
    logmsg(LEVEL_ALWAYS, "unisql,KSresultclean, Unknown data-base type");
    return;
  }
  result->driver->clear(result->rows);
  free(result);
}

int KSpurge(KSconn *conn, const char *table) {
  std::string statement = std::string("DELETE FROM ") + nonull(table);
  return KSrepeatable(conn, statement.c_str());
}

std::string KSesc(KSconn *conn, const char *text) {
  if (text == nullptr) return std::string();
  if (conn == nullptr) { // no server to escape for, and none to send to
    logerr(LEVEL_ALWAYS, "unisql,KSesc, Try to escape for an unopened data-base (bug?)");
    return std::string();
  }
  return conn->driver->escape(conn->link, text);
}

char *KSescape(KSconn *conn, const char *text) { return dupstr(KSesc(conn, text).c_str()); }

std::string KSquote(KSconn *conn, const char *text) { return "'" + KSesc(conn, text) + "'"; }

// ---------------------------------------------------------------- conversions

long KSdate(const char *text) {
  if (text == nullptr || text[0] == '\0') return 0;
  int year, month, day;
  if (sscanf(text, "%d-%d-%d", &year, &month, &day) < 3) {
    logerr(LEVEL_START, "unisql:postdate, Unable to convert date like '%s'", text);
    return 0;
  }
  return year * 10000L + month * 100L + day;
}

long KStime(const char *text) {
  if (text == nullptr) return 0;
  const char *p = text;
  while (*p == ' ') p++;
  long days = 0;
  // PostgreSQL writes durations of a day or more as "N day(s) HH:MM:SS".
  char *end = nullptr;
  long number = strtol(p, &end, 10);
  if (end != p) {
    const char *q = end;
    while (*q == ' ') q++;
    // MySQL keeps durations as a bare number of seconds.
    if (*q == '\0') return number;
    if (strncmp(q, "day", 3) == 0) {
      q += 3;
      if (*q == 's') q++;
      while (*q == ' ') q++;
      days = number;
      p = q;
    }
  }
  bool negative = *p == '-';
  if (negative) p++;
  long hours, minutes, seconds;
  if (sscanf(p, "%ld:%ld:%ld", &hours, &minutes, &seconds) < 3) {
    logerr(LEVEL_ALWAYS, "unisql:sqlheure, Unable to convert hours like '%s'", text);
    return 0;
  }
  long total = (hours * 60 + minutes) * 60 + seconds;
  return days * 86400 + (negative ? -total : total);
}

time_t KStimestamp(const char *text) {
  const ksdriver *driver = driverof(sqltype);
  if (driver != nullptr) return driver->tounixtime(text);
  logmsg(LEVEL_ALWAYS, "unisql,KStimestamp, Unknown data-base style");
  return 0;
}

char *KSfromunixtime(char *buffer, time_t instant) {
  buffer[0] = '\0';
  const ksdriver *driver = driverof(sqltype);
  if (driver != nullptr) return driver->fromunixtime(buffer, instant);
  logmsg(LEVEL_ALWAYS, "unisql,KSfromunixtime, Try to use an unknown data-base type");
  return buffer;
}

char *KSinterval(char *buffer, long seconds) {
  buffer[0] = '\0';
  const ksdriver *driver = driverof(sqltype);
  if (driver != nullptr) return driver->interval(buffer, seconds);
  logmsg(LEVEL_ALWAYS, "unisql,KSinterval, Try to use an unknown data-base type");
  return buffer;
}

char *KSago(char *buffer, long seconds) {
  buffer[0] = '\0';
  const ksdriver *driver = driverof(sqltype);
  if (driver != nullptr) return driver->ago(buffer, seconds);
  logmsg(LEVEL_ALWAYS, "unisql,KSago, Try to use an unknown data-base type");
  return buffer;
}

// ---------------------------------------------------------------- counters, brackets

int KSinccpt(KSconn *conn, const char *table, const char *column) {
  if (conn == nullptr) {
    logmsg(LEVEL_ALWAYS, "unisql,KSinccpt, Try to use an unknown data-base type");
    return 0;
  }
  return conn->driver->inccpt(conn->link, conn, layerexec, table, column);
}

int KSsetcpt(KSconn *conn, const char *table, const char *column, int value) {
  if (conn == nullptr) return value;
  return conn->driver->setcpt(conn, layerexec, table, column, value);
}

int KSsynchro(KSconn *conn, int flag) {
  if (conn == nullptr) {
    logmsg(LEVEL_ALWAYS, "unisql,KSsynchro, Try to use an unknown data-base type");
    return -1;
  }
  static const char *const words[] = {"BEGIN", "COMMIT", "UNLOCK", "LOCK"};
  std::string statement = std::string(words[flag ? 1 : 0]) + conn->driver->synchrosuffix;
  return flag ? commit(conn, statement.c_str()) : begin(conn, statement.c_str());
}

void KSlock(KSconn *conn, int flag, const char *table) {
  if (conn == nullptr) {
    logmsg(LEVEL_ALWAYS, "unisql,KSlock, Try to use an unknown data-base type");
    return;
  }
  const ksdriver *driver = conn->driver;
  if (flag) {
    if (conn->inbracket && driver->beforelock != nullptr && !conn->locked) {
      conn->locked = 1;
      sendone(conn, driver->beforelock, 0, nullptr);
    }
    std::string statement = std::string("LOCK TABLE ") + nonull(table) + driver->lockmode;
    callerstatement(conn, statement.c_str(), 0, nullptr, 0); // its failure counts, it is no statement of the caller
  } else if (driver->sendsunlock) {
    // Where the unlock ends the bracket's transaction, losing the connection
    // under it leaves the commit unknown.
    sendone(conn, "UNLOCK TABLE ", 0, nullptr, 2);
  } // else the lock ends with the transaction
}

// ---------------------------------------------------------------- maintenance

void KSvacuum(KSconn *conn, int reindex) {
  if (conn == nullptr) {
    logmsg(LEVEL_ALWAYS, "unisql,KSvacuum, Try to use an unknown data-base type");
    return;
  }
  conn->driver->vacuum(conn, layerexec, reindex, getcurbase(), confvalue("SQLNAME"));
}

int KSawait(KSconn *conn, const char *channel, int ms) {
  if (conn != nullptr && conn->driver->awaitnotice != nullptr && !conn->inbracket) {
    int woke = conn->driver->awaitnotice(conn->link, conn, layerexec, channel, ms);
    if (woke >= 0) return woke;
  }
  usleep(static_cast<useconds_t>(ms) * 1000);
  return 0;
}

int ksmastertries = 60;
int ksmasterpause = 2;
int ksmasterstopwait = 60;

pid_t KSmaster() {
  if (sqltype < SQL_POSTGRES || sqltype > SQL_ORACLE) {
    logmsg(LEVEL_ALWAYS, "unisql,KSmaster, Unknown daemon to watch");
    return 0;
  }
  std::string path = std::string(getcurbase()) + "/bin/ksmaster";
  if (access(path.c_str(), X_OK) != 0) {
    logmsg(LEVEL_ALWAYS, "unisql,KSmaster, No data-base supervisor '%s' (%s)", path.c_str(), strerror(errno));
    return -1;
  }
  char level[16];
  snprintf(level, sizeof level, "%d", static_cast<int>(debug));
  char *argv[24];
  int argc = 0;
  argv[argc++] = path.data();
  argv[argc++] = const_cast<char *>("-f");
  if (tcp) argv[argc++] = const_cast<char *>("-i");
  if (dbfast == 1) argv[argc++] = const_cast<char *>("-F");
  if (debug > 0) {
    argv[argc++] = const_cast<char *>("-d");
    argv[argc++] = level;
  }
  const char *prefix = getappbase();
  argc = addstdargs(prefix[0] != '\0' ? prefix : nullptr, argc, argv, LEVEL_ALWAYS);
  argv[argc] = nullptr;
  logargv(LEVEL_START, "Starting execv <%s>", argv);
  childexec how;
  how.owngroup = true; // it stops when told, not at a terminal's Ctrl-C
  how.failed = [](char *const *args, int error) {
    logerrargv(LEVEL_ALWAYS, "Unable to start the ksmaster, aborting! <%s>", args);
    jrlchildprintf("Unable to start the ksmaster <%s> (%s)", args[0], strerror(error));
  };
  pid_t pid = startprog(argv, how);
  if (pid < 0) return pid;
  for (int i = 0; i < ksmastertries; i++) {
    sleep(static_cast<unsigned>(ksmasterpause));
    KSconn *conn = KSconnect(1);
    if (conn != nullptr) {
      logmsg(LEVEL_START, "SQL daemon is confirmed up and running");
      KSfinish(conn);
      return pid;
    }
    // A supervisor that has ended will bring nothing up: no use waiting on.
    int status = 0;
    if (waitchildfor(pid, 0, "unisql,KSmaster,", &status)) {
      logmsg(LEVEL_ALWAYS, "SQL daemon ended (%s %d) before the data base answered",
             WIFSIGNALED(status) ? "signal" : "status", WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
      return -1;
    }
  }
  logmsg(LEVEL_ALWAYS, "SQL daemon is NOT confirmed up and running");
  // The caller keeps no id of a supervisor that never answered: stop it here.
  KSstopmaster(pid);
  return -1;
}

pid_t KSstartdaemon(const char *basedir) {
  const ksdriver *driver = driverof(sqltype);
  if (driver == nullptr) {
    logmsg(LEVEL_ALWAYS, "unisql,KSstartdaemon, Unknown daemon to start");
    return 0;
  }
  ksparams params = confparams();
  params.basedir = basedir;
  return driver->startdaemon(params, tcp, dbfast);
}

// Sends the signal, waits a bounded time for the child and kills it when it
// is still there (the toolkit's stop, which sends SIGTERM itself).
void stopdaemon(pid_t pid, int signal) {
  const char *tag = "unisql:stopdaemon,";
  if (signal != SIGTERM) {
    kill(pid, signal);
    if (waitchildfor(pid, ksmasterstopwait, tag)) return;
  }
  stopchild(pid, ksmasterstopwait, tag);
}

void KSstopmaster(pid_t pid) {
  if (pid > 0) stopdaemon(pid, SIGTERM);
}

void KSstopdaemon(pid_t pid) {
  if (pid <= 0) {
    logerr(LEVEL_ALWAYS, "unisql,KSstopdaemon, No daemon PID (bug?)");
    return;
  }
  stopdaemon(pid, SIGTERM);
}

// ---------------------------------------------------------------- offered, not called

const char *KSgetindvalue(KSresult *result, int row, int column) {
  if (result == nullptr || result->driver->cellat == nullptr) {
    logmsg(LEVEL_ALWAYS, "unisql,KSgetindvalue, Try to use an unknown data-base type");
    return nullptr;
  }
  return result->driver->cellat(result->rows, row, column);
}

int KSgetindex(KSresult *result, const char *column) {
  if (result == nullptr || result->driver->index == nullptr) {
    logmsg(LEVEL_ALWAYS, "unisql,KSgetindex, Try to use an unknown data-base type");
    return -1;
  }
  return result->driver->index(result->rows, column);
}

const char *KSgetview(int which) {
  const ksdriver *driver = driverof(sqltype);
  if (which == 0 && driver != nullptr) return driver->view;
  logerr(LEVEL_ALWAYS, "KSgetview is unable to find a view");
  return nullptr;
}

int KSlastcommit(KSconn *conn) { return conn != nullptr ? conn->lastcommit : -1; }

ksoutcome KSoutcome(KSconn *conn) { return conn != nullptr ? conn->outcome : KS_REFUSED; }

long KSfailedreads(KSconn *conn) { return conn != nullptr ? conn->failedreads : 0; }

time_t KSbackat() { return backat; }

const char *KSgaveup(KSconn *conn) { return conn != nullptr && conn->down ? conn->driver->giveup : nullptr; }

const ksdriver *KSdriver(KSconn *conn) { return conn != nullptr ? conn->driver : nullptr; }

void KSsetdriver(KSconn *conn, const ksdriver *driver) {
  if (conn != nullptr && driver != nullptr) conn->driver = driver;
}

// ---------------------------------------------------------------- results for callers

namespace ks {

std::string sqlf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length) + 1);
    vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(length));
  }
  va_end(again);
  return text;
}

long textnum(const char *text) { return text != nullptr ? strtol(text, nullptr, 10) : 0; }

uint64_t textunum(const char *text) {
  if (text == nullptr) return 0;
  while (*text == ' ') text++;
  if (*text == '-') return 0;
  return strtoull(text, nullptr, 10);
}

double textreal(const char *text) { return text != nullptr ? strtod(text, nullptr) : 0.0; }

Rows::Rows(KSconn *conn, const std::string &query)
    : conn_(conn), result_(KSgettuple(conn, query.c_str())), outcome_(KSoutcome(conn)) {}

void Rows::release() {
  if (result_ != nullptr) KSresultclean(conn_, result_);
  result_ = nullptr;
}

const char *Rows::text(int row, const char *column) const {
  return result_ != nullptr ? KSgetvalue(result_, row, column) : nullptr;
}

char *Rows::copy(int row, const char *column) const { return setstr(nullptr, text(row, column)); }
char *Rows::dup(int row, const char *column) const { return dupstr(text(row, column)); }
long Rows::num(int row, const char *column) const { return textnum(text(row, column)); }
uint64_t Rows::unum(int row, const char *column) const { return textunum(text(row, column)); }
double Rows::real(int row, const char *column) const { return textreal(text(row, column)); }
kdate Rows::date(int row, const char *column) const {
  long date = KSdate(text(row, column));
  return date > 0 ? static_cast<kdate>(date) : 0;
}

char Rows::letter(int row, const char *column) const {
  const char *cell = text(row, column);
  return cell != nullptr ? cell[0] : 0;
}

int Rows::yes(int row, const char *column) const {
  char first = letter(row, column);
  return first == 'Y' || first == 'y';
}

} // namespace ks
