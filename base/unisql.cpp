// The KS layer: every operation looks at the connection's (or the process's)
// data-base type and forwards to the PostgreSQL or the MySQL back end.
#include "base/unisql.h"

#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "base/bascnf.h"
#include "base/basmys.h"
#include "base/baspos.h"

int sqltype = SQL_POSTGRESQL;
const char *const dbstyles[] = {"postgres", "postgresql", "mysql", "oracle", nullptr};
int tcp = 0;
int dbfast = 0;

struct ksconn {
  int type;
  PGconn *pg;
  MYSQL *my;
  int inbracket; // between KSsynchro begin and commit
  int failed;    // statements of the bracket that failed
  pid_t owner;   // the process that opened it
};

struct ksresult {
  int type;
  PGresult *pg;
  mysqlresult *my;
};

namespace {

bool ispostgres(int type) { return type == SQL_POSTGRES || type == SQL_POSTGRESQL; }

const char *nonull(const char *text) { return text != nullptr ? text : ""; }

const char *confvalue(const char *key) {
  const char *value = getkesenv(key);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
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
  if (word == "BEGIN" || word == "BEGIN WORK" || word == "BEGIN TRANSACTION" || word == "START TRANSACTION")
    return 0;
  if (word == "COMMIT" || word == "COMMIT WORK" || word == "COMMIT TRANSACTION" || word == "END")
    return 1;
  return -1;
}

// Runs one statement of a PostgreSQL bracket under its own savepoint, so that
// a failure rolls back only this statement and the transaction goes on.
template <class Run> bool inSavepoint(ksconn *conn, Run run) {
  posaction(conn->pg, "SAVEPOINT ks_statement");
  bool ok = run();
  posaction(conn->pg, ok ? "RELEASE SAVEPOINT ks_statement" : "ROLLBACK TO SAVEPOINT ks_statement");
  return ok;
}

int rawaction(ksconn *conn, const char *statement) {
  return ispostgres(conn->type) ? posaction(conn->pg, statement) : mysqlaction(conn->my, statement);
}

int plainaction(ksconn *conn, const char *statement) {
  if (ispostgres(conn->type) && conn->inbracket)
    return inSavepoint(conn, [&] { return rawaction(conn, statement) == 1; });
  return rawaction(conn, statement);
}

int synchro(ksconn *conn, int flag, const char *statement) {
  if (flag == 0) {
    conn->inbracket = rawaction(conn, statement);
    conn->failed = 0;
    return 0;
  }
  conn->inbracket = 0;
  int ok = rawaction(conn, statement);
  int failed = conn->failed;
  conn->failed = 0;
  return ok ? failed : -1;
}

struct discreason {
  int code;
  const char *column;
};
const discreason disccolumns[] = {
    {4, "nocnts"},   {5, "nocpts"},     {11, "notpaid"},    {13, "notime"},    {7, "mxid"},
    {9, "mxcnts"},   {12, "contention"}, {8, "manual"},     {10, "mxsession"}, {15, "mxbdw"},
    {17, "webnoleft"}, {20, "termlost"}, {16, "accdeny"},   {6, "shouldbeout"}, {14, "mxsquatter"},
};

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
  logmsg(0, "Caution the '%s' variable is not defined in '%s' (using postgresql as default)",
         nonull(name), kesconf);
  return sqltype;
}

KSconn *KSconnect(int quiet) {
  int type = sqltype;
  PGconn *pg = nullptr;
  MYSQL *my = nullptr;
  if (ispostgres(type)) {
    pg = posconnect(confvalue("SQLHOST"), confvalue("SQLPORT"), confvalue("SQLOPTIONS"), nullptr,
                    confvalue("SQLNAME"), quiet);
    if (pg == nullptr) return nullptr;
  } else if (type == SQL_MYSQL) {
    my = mysqlconnect(confvalue("SQLHOST"), getcurbase(), confvalue("SQLNAME"), quiet);
    if (my == nullptr) return nullptr;
  } else {
    fprintf(stderr, "SQL data base unidentified\n");
    exit(255);
  }
  ksconn *conn = newrec<ksconn>();
  conn->type = type;
  conn->pg = pg;
  conn->my = my;
  conn->owner = getpid();
  return conn;
}

void KSfinish(KSconn *conn) {
  if (conn == nullptr) {
    logmsg(0, "unisql,KSfinish, Try to close an unopened data-base");
    return;
  }
  // A forked child holds a copy of its parent's connection: closing it would
  // end the parent's session on the server, so the child only forgets it.
  if (conn->owner == getpid()) {
    if (ispostgres(conn->type)) posfinish(conn->pg);
    else mysqlfinish(conn->my);
  }
  free(conn);
}

// ---------------------------------------------------------------- statements

int KSaction(KSconn *conn, const char *statement) {
  if (conn == nullptr || statement == nullptr) {
    logmsg(0, "unisql,KSaction, Try to send command to an unopened data-base (bug/config?)");
    return 0;
  }
  int word = bracketword(statement);
  if (word == 0) {
    synchro(conn, 0, statement);
    return conn->inbracket;
  }
  if (word == 1) return synchro(conn, 1, statement) >= 0;
  int ok = plainaction(conn, statement);
  if (!ok && conn->inbracket) conn->failed++;
  return ok;
}

KSresult *KSgettuple(KSconn *conn, const char *statement) {
  if (conn == nullptr || statement == nullptr) {
    logmsg(0, "unisql,KSgettuple, Try to use an unknown data-base type");
    return nullptr;
  }
  int failed = 0;
  PGresult *pg = nullptr;
  mysqlresult *my = nullptr;
  if (ispostgres(conn->type)) {
    if (conn->inbracket)
      inSavepoint(conn, [&] {
        pg = posgettuple(conn->pg, statement, &failed);
        return !failed;
      });
    else pg = posgettuple(conn->pg, statement, &failed);
  } else {
    my = mysqlgettuple(conn->my, statement, &failed);
  }
  if (failed && conn->inbracket) conn->failed++;
  if (pg == nullptr && my == nullptr) return nullptr;
  ksresult *result = newrec<ksresult>();
  result->type = conn->type;
  result->pg = pg;
  result->my = my;
  return result;
}

int KSntuples(KSresult *result) {
  if (result == nullptr) {
    logmsg(0, "unisql,KSntuples, Unknown data-base style");
    return 0;
  }
  return ispostgres(result->type) ? posntuples(result->pg) : mysqlntuples(result->my);
}

const char *KSgetvalue(KSresult *result, int row, const char *column) {
  if (result == nullptr) {
    logmsg(0, "unisql,KSgetvalue, Try to use an unknown data-base type");
    return nullptr;
  }
  return ispostgres(result->type) ? posgetvaleur(result->pg, row, column)
                                  : mysqlgetvaleur(result->my, row, column);
}

void KSresultclean(KSconn *, KSresult *result) {
  if (result == nullptr) {
    logmsg(0, "unisql,KSresultclean, Unknown data-base type");
    return;
  }
  if (ispostgres(result->type)) posclear(result->pg);
  else mysqlclear(result->my);
  free(result);
}

void KSpurge(KSconn *conn, const char *table) {
  std::string statement = std::string("DELETE FROM ") + nonull(table);
  KSaction(conn, statement.c_str());
}

std::string KSesc(KSconn *conn, const char *text) {
  if (text == nullptr) return std::string();
  if (conn == nullptr) { // no server to escape for, and none to send to
    logmsg(0, "unisql,KSesc, Try to escape for an unopened data-base (bug?)");
    return std::string();
  }
  return ispostgres(conn->type) ? posescape(conn->pg, text) : mysqlescape(conn->my, text);
}

char *KSescape(KSconn *conn, const char *text) { return dupstr(KSesc(conn, text).c_str()); }

std::string KSquote(KSconn *conn, const char *text) { return "'" + KSesc(conn, text) + "'"; }

// ---------------------------------------------------------------- conversions

long KSdate(const char *text) {
  if (text == nullptr || text[0] == '\0') return 0;
  int year, month, day;
  if (sscanf(text, "%d-%d-%d", &year, &month, &day) < 3) {
    logmsg(1, "unisql:postdate, Unable to convert date like '%s'", text);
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
    logmsg(0, "unisql:sqlheure, Unable to convert hours like '%s'", text);
    return 0;
  }
  long total = (hours * 60 + minutes) * 60 + seconds;
  return days * 86400 + (negative ? -total : total);
}

time_t KStimestamp(const char *text) {
  if (ispostgres(sqltype)) return pos_tounixtime(text);
  if (sqltype == SQL_MYSQL) return mys_tounixtime(text);
  logmsg(0, "unisql,KStimestamp, Unknown data-base style");
  return 0;
}

char *KSfromunixtime(char *buffer, time_t instant) {
  buffer[0] = '\0';
  if (ispostgres(sqltype)) return posfromunixtime(buffer, instant);
  if (sqltype == SQL_MYSQL) return mysqlfromunixtime(buffer, instant);
  logmsg(0, "unisql,KSfromunixtime, Try to use an unknown data-base type");
  return buffer;
}

char *KSinterval(char *buffer, long seconds) {
  buffer[0] = '\0';
  if (ispostgres(sqltype)) return posinterval(buffer, seconds);
  if (sqltype == SQL_MYSQL) return mysqlinterval(buffer, seconds);
  logmsg(0, "unisql,KSinterval, Try to use an unknown data-base type");
  return buffer;
}

char *KSago(char *buffer, long seconds) {
  buffer[0] = '\0';
  if (ispostgres(sqltype)) snprintf(buffer, KSLITSIZE, "(NOW()-INTERVAL '%ld sec')", seconds);
  else if (sqltype == SQL_MYSQL) snprintf(buffer, KSLITSIZE, "(NOW()-INTERVAL %ld SECOND)", seconds);
  else logmsg(0, "unisql,KSago, Try to use an unknown data-base type");
  return buffer;
}

// ---------------------------------------------------------------- counters, brackets

int KSinccpt(KSconn *conn, const char *table, const char *column) {
  if (conn == nullptr) {
    logmsg(0, "unisql,KSinccpt, Try to use an unknown data-base type");
    return 0;
  }
  return ispostgres(conn->type) ? posinccpt(conn->pg, table, column)
                                : mysqlinccpt(conn->my, table, column);
}

int KSsetcpt(KSconn *conn, const char *table, const char *column, int value) {
  if (conn == nullptr) return value;
  return ispostgres(conn->type) ? possetcpt(conn->pg, table, column, value)
                                : mysqlsetcpt(conn->my, table, column, value);
}

int KSsynchro(KSconn *conn, int flag) {
  if (conn == nullptr) {
    logmsg(0, "unisql,KSsynchro, Try to use an unknown data-base type");
    return -1;
  }
  static const char *const words[] = {"BEGIN", "COMMIT", "UNLOCK", "LOCK"};
  std::string statement = words[flag ? 1 : 0];
  if (ispostgres(conn->type)) statement += " WORK";
  return synchro(conn, flag ? 1 : 0, statement.c_str());
}

void KSlock(KSconn *conn, int flag, const char *table) {
  if (conn == nullptr) {
    logmsg(0, "unisql,KSlock, Try to use an unknown data-base type");
    return;
  }
  std::string statement = flag ? "LOCK TABLE " : "UNLOCK TABLE ";
  if (flag) {
    statement += nonull(table);
    statement += ispostgres(conn->type) ? " IN SHARE ROW EXCLUSIVE MODE" : " WRITE";
  } else if (ispostgres(conn->type)) {
    return; // the lock ends with the transaction
  }
  KSaction(conn, statement.c_str());
}

// ---------------------------------------------------------------- maintenance

void KSvacuum(KSconn *conn, int reindex) {
  if (conn == nullptr) {
    logmsg(0, "unisql,KSvacuum, Try to use an unknown data-base type");
    return;
  }
  if (ispostgres(conn->type)) posvacuum(conn->pg, reindex, getcurbase(), confvalue("SQLNAME"));
}

const char *KSdisccolumn(int reason) {
  for (const discreason &entry : disccolumns)
    if (entry.code == reason) return entry.column;
  return "unknown";
}

int KSdisccount(KSconn *conn, const char *userid, time_t instant, int reason, int increment) {
  const std::string column = KSdisccolumn(reason);
  const std::string table = "disconnect";
  const std::string day = std::to_string(static_cast<unsigned long>(localdate(instant)));
  const std::string user = KSesc(conn, userid);
  const std::string row = "(day='" + day + "' AND userid='" + user + "')"; // the user's row of the day
  int count = 0;
  KSresult *result = KSgettuple(conn, ("SELECT " + column + " FROM " + table + " WHERE " + row).c_str());
  if (result != nullptr) {
    count = atoi(nonull(KSgetvalue(result, 0, column.c_str())));
    KSresultclean(conn, result);
  } else {
    KSaction(conn, ("INSERT INTO " + table + " (day,userid) VALUES ('" + day + "','" + user + "')").c_str());
  }
  count += increment;
  KSaction(conn, ("UPDATE " + table + " SET " + column + "=" + std::to_string(count) + " WHERE " + row).c_str());
  return count;
}

int ksmastertries = 60;
int ksmasterpause = 2;
int ksmasterstopwait = 60;

pid_t KSmaster() {
  if (sqltype < SQL_POSTGRES || sqltype > SQL_ORACLE) {
    logmsg(0, "unisql,KSmaster, Unknown daemon to watch");
    return 0;
  }
  std::string path = std::string(getcurbase()) + "/bin/ksmaster";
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
  argc = addstdargs(prefix[0] != '\0' ? prefix : nullptr, argc, argv, 0);
  argv[argc] = nullptr;
  logargv(1, "Starting execv <%s>", argv);
  pid_t pid = forkproc();
  if (pid == 0) {
    execv(argv[0], argv);
    logargv(0, "Unable to start the ksmaster, aborting! <%s>", argv);
    _exit(255);
  }
  if (pid < 0) return pid;
  for (int i = 0; i < ksmastertries; i++) {
    sleep(static_cast<unsigned>(ksmasterpause));
    KSconn *conn = KSconnect(1);
    if (conn != nullptr) {
      logmsg(1, "SQL daemon is confirmed up and running");
      KSfinish(conn);
      return pid;
    }
  }
  logmsg(0, "SQL daemon is NOT confirmed up and running");
  // The caller keeps no id of a supervisor that never answered: stop it here.
  KSstopmaster(pid);
  return -1;
}

pid_t KSstartdaemon(const char *basedir) {
  if (ispostgres(sqltype)) return poststartdaemon(basedir, confvalue("SQLPORT"), confvalue("SQLNAME"));
  if (sqltype == SQL_MYSQL) return mysqlstartdaemon(basedir, confvalue("SQLPORT"));
  logmsg(0, "unisql,KSstartdaemon, Unknown daemon to start");
  return 0;
}

// Sends the signal, waits a bounded time for the child and kills it when it
// is still there.
void stopdaemon(pid_t pid, int signal) {
  const char *tag = "unisql:stopdaemon,";
  kill(pid, signal);
  if (waitchildfor(pid, ksmasterstopwait, tag)) return;
  if (kill(pid, 0) == 0) {
    logmsg(0, "%s daemon '%d' not confirmed killed", tag, static_cast<int>(pid));
    kill(pid, SIGKILL);
    waitchildfor(pid, 5, tag);
  }
}

void KSstopmaster(pid_t pid) {
  if (pid > 0) stopdaemon(pid, SIGTERM);
}

void KSstopdaemon(pid_t pid) {
  if (pid <= 0) {
    logmsg(0, "unisql,KSstopdaemon, No daemon PID (bug?)");
    return;
  }
  stopdaemon(pid, SIGTERM);
}

// ---------------------------------------------------------------- offered, not called

const char *KSgetindvalue(KSresult *result, int row, int column) {
  if (result == nullptr || !ispostgres(result->type)) {
    logmsg(0, "unisql,KSgetindvalue, Try to use an unknown data-base type");
    return nullptr;
  }
  return posgetindvalue(result->pg, row, column);
}

int KSgetindex(KSresult *result, const char *column) {
  if (result == nullptr || !ispostgres(result->type)) {
    logmsg(0, "unisql,KSgetindex, Try to use an unknown data-base type");
    return -1;
  }
  return posgetindex(result->pg, column);
}

const char *KSgetview(int which) {
  if (which == 0 && ispostgres(sqltype)) return "SELECT * FROM facture WHERE (userid='%s')";
  if (which == 0 && sqltype == SQL_MYSQL)
    return "SELECT userreg.userid,email,invby,langusr,repprod,revend,repact,maxsimul,repper,"
           "repgrace,repadv,repdisc,usertaxe,utaxe1,utaxe2,utaxe3,curinvseq,nexinvseq,repinvseq "
           "FROM userreg,userbill WHERE (userreg.userid=userbill.userid AND userreg.userid='%s')";
  crashnow("KSgetview is unable to find a view");
}
