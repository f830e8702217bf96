// The KS layer: the only road from the programs to the SQL data base. It hides
// which server is in use (PostgreSQL through baspos, MySQL/MariaDB through
// basmys), chosen once per process from the configuration key SQLBASE.
//
// Callers build each statement completely and the layer passes it unchanged;
// every text value spliced into a statement must go through KSesc (or
// KSescape / KSquote) first, so that outside text never changes what the
// statement does.
//
// Cell texts are borrowed from their result until KSresultclean; an SQL NULL
// reads as an absent text (null pointer). Readers treat an absent text like ""
// for numbers and dates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>

#include "base/subrou.h"

// How long a statement waits for a lost server to come back (seconds, 60:
// what KSmaster gives a server to come up) before the back end gives up;
// KSWAITEVER waits for as long as the server stays away, with a line once a
// minute (the daemons, whose state would be lost by giving up).
extern int kslostwait;
#define KSWAITEVER (-1)

// Opaque handles: a connection lives from KSconnect to KSfinish, a result from
// KSgettuple to KSresultclean.
struct ksconn;
struct ksresult;
typedef ksconn KSconn;
typedef ksresult KSresult;

// Data-base types, the index of the configured name in dbstyles.
enum { SQL_POSTGRES = 0, SQL_POSTGRESQL = 1, SQL_MYSQL = 2, SQL_ORACLE = 3 };
extern int sqltype;                  // 1 until KSsetbase changes it
extern const char *const dbstyles[]; // "postgres", "postgresql", "mysql", "oracle", null

// Options of roviri that KSmaster hands on to ksmaster (-i and -F).
extern int tcp;
extern int dbfast;

// Size that is always enough for the literals of KSfromunixtime, KSinterval
// and KSago.
#define KSLITSIZE 80

// ---------------------------------------------------------------- connection

int KSsetbase(); // sets sqltype from SQLBASE; returns it
// What makes the connection settings unusable, naming the setting and the
// configuration file: SQLBASE without a back end, SQLPORT not a port
// number; "" when they can serve. A program checks it before it starts
// anything that needs them.
std::string KSsettingfault();
KSconn *KSconnect(int quiet); // SQLHOST, SQLPORT, SQLOPTIONS, SQLNAME; null on failure (also without a back end)
void KSfinish(KSconn *conn);

// ---------------------------------------------------------------- statements

// Runs a statement that returns no rows. A failure is logged by the back end
// and the caller may go on; returns 1 on success, 0 on failure (KSoutcome
// tells how it failed).
//
// A connection lost before a statement left is brought back and the
// statement sent on the new session, waiting up to kslostwait seconds for the
// server (then the statement fails and each later one tries the server once;
// on PostgreSQL the program is to stop, KSgaveup), or for ever with KSWAITEVER. A
// statement lost after it left is sent again only when it is a query; any
// other may have been carried out and is reported as failed (KS_LOST), never
// sent twice.
int KSaction(KSconn *conn, const char *statement);
// Runs a query; the result only when it holds at least one row, else null
// (nothing to release). An empty query and a failed one both give null:
// KSoutcome (or the Rows handle) tells them apart.
KSresult *KSgettuple(KSconn *conn, const char *statement);
// Runs a statement that ends the same however often it is carried out (an
// UPDATE that sets values, a DELETE by key): one lost on its way is sent
// again once the server is back. 1 when it went through.
int KSrepeatable(KSconn *conn, const char *statement);
// Runs an INSERT that must be neither dropped nor written twice: one lost on
// its way (the server may have carried it out) is sent again only after the
// query there (a SELECT that finds the row) found nothing. 1 when the row is
// in; 0 when the server refused it (KS_REFUSED) or the table could not say
// whether it is there (KS_LOST): the caller keeps what it wanted written.
int KSinsertonce(KSconn *conn, const char *insert, const char *there);

// How the connection's last statement of a caller (KSaction, KSgettuple)
// ended: carried out, refused by the server, or lost with the connection
// (when it had left, the server may have carried it out).
enum ksoutcome { KS_DONE = 0, KS_REFUSED = 1, KS_LOST = 2 };
ksoutcome KSoutcome(KSconn *conn);
// How many queries of a caller (KSgettuple, Rows) failed on the connection
// so far: a routine that loads through others compares it before and after
// to say whether it read everything it needed.
long KSfailedreads(KSconn *conn);
// The application instant (apptime) at which a server that had gone away
// last answered again in this process, 0 when it never went away. What the
// programs did not hear from one another while it was away (their messages
// waited with them) dates from then, not from before.
time_t KSbackat();
// The server stayed away past kslostwait and the back end's rule is that the
// program stops (PostgreSQL): the text to stop with ("Roviri lost contact
// with the postgres backend (give up after 10 retry)"); null otherwise, also
// once the server answers again. The layer stops nobody: a program that waits
// less than for ever checks it after a failed statement and ends its work.
const char *KSgaveup(KSconn *conn);
int KSntuples(KSresult *result);
// Text of the named column in row (from 0); null for SQL NULL, for an unknown
// column (logged) and for a row out of range.
const char *KSgetvalue(KSresult *result, int row, const char *column);
void KSresultclean(KSconn *conn, KSresult *result);
// "DELETE FROM %s", sent again after a loss (it ends the same); 1 when done.
int KSpurge(KSconn *conn, const char *table);

// Escaping for the server in use: the text made safe to stand between single
// quotes in a statement ("" for an absent text, and without a connection).
// KSescape gives a heap copy the caller frees; KSquote the whole literal with
// its quotes ('' for absent).
std::string KSesc(KSconn *conn, const char *text);
char *KSescape(KSconn *conn, const char *text);
std::string KSquote(KSconn *conn, const char *text);

// ---------------------------------------------------------------- conversions

long KSdate(const char *text);        // "2004-05-06..." -> 20040506; 0 for absent/""
long KStime(const char *text);        // "07:08:09" (PostgreSQL also "N days 07:08:09") -> seconds
time_t KStimestamp(const char *text); // "YYYY-MM-DD HH:MM:SS[.frac][zone]" as local time -> instant

// Literals written into the caller's buffer (at least KSLITSIZE bytes) and
// spliced unchanged; each returns the buffer.
char *KSfromunixtime(char *buffer, time_t instant); // an instant
char *KSinterval(char *buffer, long seconds);       // a duration (KStime reads it back)
// The server's current time minus seconds, as an expression to compare a
// time column with: "DELETE FROM acttable WHERE lastupd<%s".
char *KSago(char *buffer, long seconds);

// ---------------------------------------------------------------- counters, brackets

// Next number of a counter column (contract.numcnt, messages.nummsg); 0 on failure.
int KSinccpt(KSconn *conn, const char *table, const char *column);
// Sets a counter so that its next number follows value; returns value.
int KSsetcpt(KSconn *conn, const char *table, const char *column, int value);

// Brackets: KSsynchro(0) begin, KSlock(1, table), statements, KSlock(0, table),
// KSsynchro(1) commit. On PostgreSQL each statement inside a bracket runs
// under its own savepoint, so a failed statement loses only itself. The
// commit returns how many statements of the bracket failed (0 when all went
// through), or -1 when the commit itself failed; begin returns 0. BEGIN and
// COMMIT sent through KSaction make a bracket the same way. A connection lost
// inside the bracket takes its transaction along: the rest of the bracket is
// not sent, and the commit counts every statement of the bracket (the table
// lock apart) as failed, or says -1 when the commit itself may have happened.
// On MySQL the bracket with a lock is one transaction too (autocommit off
// until its end), which the unlock commits.
int KSsynchro(KSconn *conn, int flag);
// What the connection's last commit returned, also one sent as "COMMIT"
// through KSaction.
int KSlastcommit(KSconn *conn);
void KSlock(KSconn *conn, int flag, const char *table);

// ---------------------------------------------------------------- maintenance

// PostgreSQL: stale vacuum lock removal, VACUUM, and with reindex 1 the six
// named indexes dropped before and made again after. MySQL: nothing.
void KSvacuum(KSconn *conn, int reindex);

// Waits up to ms milliseconds for the server's notification on channel (an
// SQL name the caller writes), the session listening on it from the first
// call (again after each reconnect): 1 when one came since the last call,
// else 0 once the time ran out or a signal came. A server without
// notifications (MySQL), a connection inside a bracket or one not fit to
// wait on just waits the time: a caller polls on its bound either way, so
// that a notification missed (a lost session) is a later pass, never a lost
// row.
int KSawait(KSconn *conn, const char *channel, int ms);

// The data-base supervisor bin/ksmaster under the base directory: started
// in a process group of its own and waited for until the data base answers
// (pid; -1, logged, when the file is not executable, when it ended before
// the data base answered, or after 60 tries 2 s apart; or the negative fork
// result); stopped with SIGTERM, 60 s, SIGKILL.
pid_t KSmaster();
// Starts the data-base server itself for the base directory (pid or 0);
// offered, not called: bin/ksmaster does it for the programs.
pid_t KSstartdaemon(const char *basedir);
void KSstopmaster(pid_t pid);
// How often and how many seconds apart KSmaster tries the data base (60, 2),
// and how long KSstopmaster waits after SIGTERM (60).
extern int ksmastertries;
extern int ksmasterpause;
extern int ksmasterstopwait;

// ---------------------------------------------------------------- offered, not called

const char *KSgetindvalue(KSresult *result, int row, int column); // PostgreSQL only
int KSgetindex(KSresult *result, const char *column);             // PostgreSQL only, -1 unknown
const char *KSgetview(int which);       // 0: the invoice query of a user ("%s" = user id); null (logged) for no view
void stopdaemon(pid_t pid, int signal); // signal, bounded wait, SIGKILL
void KSstopdaemon(pid_t pid);           // stopdaemon with SIGTERM

// The table of operations a connection calls through (base/sqlcommon.h), and
// another one in its place: for tests that make a server fail at a chosen
// statement.
struct ksdriver;
const ksdriver *KSdriver(KSconn *conn);
void KSsetdriver(KSconn *conn, const ksdriver *driver);

// ---------------------------------------------------------------- results for callers

namespace ks {

// A statement built like printf, of any length. Text values spliced into it
// still go through KSesc / KSquote.
std::string sqlf(const char *format, ...) KS_PRINTF(1, 2);

// A query's rows, released when the object goes, so that no caller can forget
// to free them. An empty or failed query has no rows; read() tells them
// apart: a caller never takes a failed read for an empty table. Absent cells
// read as "" for copies, 0 for numbers and dates.
class Rows {
 public:
  Rows(KSconn *conn, const std::string &query);
  ~Rows() { release(); }
  Rows(const Rows &) = delete;
  Rows &operator=(const Rows &) = delete;

  int count() const { return result_ != nullptr ? KSntuples(result_) : 0; }
  explicit operator bool() const { return count() > 0; }
  // 1 when the query was carried out (its rows, possibly none, are all there).
  int read() const { return outcome_ == KS_DONE; }
  ksoutcome outcome() const { return outcome_; }
  void release();

  const char *text(int row, const char *column) const;
  char *copy(int row, const char *column) const;    // new string, "" for absent
  char *dup(int row, const char *column) const;     // new string, null for absent
  long num(int row, const char *column) const;      // decimal, 0 for absent or malformed
  uint64_t unum(int row, const char *column) const; // 0 also for a negative text
  double real(int row, const char *column) const;
  kdate date(int row, const char *column) const;  // YYYYMMDD, 0 for none
  char letter(int row, const char *column) const; // first character, 0 for absent
  int yes(int row, const char *column) const;     // 1 when it begins with Y or y

 private:
  KSconn *conn_;
  KSresult *result_;
  ksoutcome outcome_;
};

// Plain decimal conversions of a cell text, as the rows above make them.
long textnum(const char *text);
uint64_t textunum(const char *text);
double textreal(const char *text);

} // namespace ks
