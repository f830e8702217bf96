// What the two back ends of the KS layer share (not for callers): the table
// of operations that each back end fills and the layer calls through, and
// helpers for time zones, instants and server starts.
//
// A back end sends each statement once and says how it went; the layer alone
// decides what a lost server means (waiting for it, sending again or not,
// failing a whole transaction), so that both servers follow one policy.
#pragma once

#include <ctime>
#include <string>
#include <sys/types.h>

// Tries of a reconnect that write their own lines.
constexpr int KSLOUDTRIES = 4;

// How one attempt at a statement ended.
enum ksrun {
  KSRUN_OK,     // done; a query's result (possibly empty) is handed over
  KSRUN_FAILED, // the server refused it (logged); the connection is sound
  KSRUN_UNSENT, // the connection was found lost before the statement left
  KSRUN_LOST,   // lost after it left: the server may or may not have carried it out
};

// The connection settings of KSconnect, and the options of the data-base
// server that KSmaster hands on (-i tcp, -F dbfast).
struct ksparams {
  const char *host;    // SQLHOST, null for the local server
  const char *port;    // SQLPORT
  const char *options; // SQLOPTIONS
  const char *dbname;  // SQLNAME
  const char *basedir; // the base directory
};

// How a back end's own operations (counters, maintenance) send statements:
// through the layer, so that they follow its policy. The result, when
// wanted, is the back end's; 1 when the statement went through.
typedef int (*ksexec)(void *layer, const char *statement, int rows, void **result);

struct ksdriver {
  const char *name; // "postgres", "mysql"
  // Connections: a new one (null on failure, logged unless quiet); one more
  // try to bring a lost one back in place (1 when it is back; its lines for
  // the first KSLOUDTRIES tries only, the layer's once a minute after);
  // closing.
  void *(*connect)(const ksparams &params, int quiet);
  int (*reconnect)(void *conn, int attempt);
  void (*finish)(void *conn);
  // One attempt at a statement; with rows set, a query whose result
  // (possibly without rows) is handed over on KSRUN_OK.
  ksrun (*run)(void *conn, const char *statement, int rows, void **result);
  const char *(*error)(void *conn); // the library's text of the last failure
  // Results.
  int (*ntuples)(void *result);
  const char *(*cell)(void *result, int row, const char *column);
  const char *(*cellat)(void *result, int row, int column); // null: not offered
  int (*index)(void *result, const char *column);           // null: not offered
  void (*clear)(void *result);
  std::string (*escape)(void *conn, const char *text);
  // Counters: the next number (0 on failure) and setting one.
  int (*inccpt)(void *conn, void *layer, ksexec exec, const char *table, const char *column);
  int (*setcpt)(void *layer, ksexec exec, const char *table, const char *column, int value);
  // Literals of an instant, a duration and an age test; a timestamp text
  // read back as an instant.
  char *(*fromunixtime)(char *buffer, time_t instant);
  char *(*interval)(char *buffer, long seconds);
  char *(*ago)(char *buffer, long seconds);
  time_t (*tounixtime)(const char *text);
  // Words of the brackets: the suffix of BEGIN and COMMIT; the lock mode
  // after the table name; whether the unlock is sent; statements sent before
  // the lock and after the commit of a bracket (null when none); a statement
  // run around each statement of a bracket so that its failure loses only
  // itself (null when the server does that by itself).
  const char *synchrosuffix;
  const char *lockmode;
  int sendsunlock;
  const char *beforelock;
  const char *afterbracket;
  const char *savepoint, *release, *rollbackto;
  // Maintenance, and the start of the server itself.
  void (*vacuum)(void *layer, ksexec exec, int reindex, const char *basedir, const char *dbname);
  pid_t (*startdaemon)(const ksparams &params, int tcp, int dbfast);
  const char *view; // the invoice query of a user
  // The stop when the server stays away: the text the program stops with
  // (KSgaveup), or null when the statement just fails and the program goes on.
  const char *giveup;
  // The line of a statement that failed because the server stayed away.
  void (*notsent)(void *conn, const char *statement);
  // Waits up to ms milliseconds for a notification on the channel, the
  // session listening first (through the layer): 1 when one came (also one
  // that came while statements ran since the last wait), 0 when the time ran
  // out or a signal came, -1 at once when the connection is not fit to wait
  // on. Null when the server sends none.
  int (*awaitnotice)(void *conn, void *layer, ksexec exec, const char *channel, int ms);
};

extern const ksdriver posdriver;
extern const ksdriver mysqldriver;

// 1 when the socket holds something the server sent while the connection
// was idle (its end, or the message that announces it).
int sqlidleinput(int fd);

// The program's time zone as the server should use it for the connection:
// a zone name when the system names one, else empty.
std::string sqlzonename();
// The program's present offset from UTC as "+HH:MM".
std::string sqlzoneoffset();
// "YYYY-MM-DD HH:MM:SS[.frac][zone]" as an instant: with a zone offset
// ("+02", "-04:30") the instant it names, without one the text read in UTC
// (utc 1) or as local time (utc 0); 0 (and the line "<prefix>: Unable to
// convert <text> to time_t") when it does not match.
time_t sqltounixtime(const char *text, const char *prefix, int utc);

// The first of the null-ended paths that exists and is executable by its owner.
const char *firstexecutable(const char *const *paths);
// Starts a data-base server in a child (argument vector logged at level 1
// "Starting execv <%s>"; a failed exec logs "Unable to start the execv,
// aborting! <%s>" and ends the child with 255). The child's pid, or -1.
pid_t startserver(char *const *argv, int childlevel, const char *childformat);
