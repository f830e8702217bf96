// PostgreSQL back end of the KS layer (libpq): statements with a bounded
// retry against a server that went away, and the fatal stop when it stays
// away; PostgreSQL's literals, counters and maintenance.
#pragma once

#include <ctime>
#include <libpq-fe.h>
#include <string>
#include <sys/types.h>

PGconn *posconnect(const char *host, const char *port, const char *options, const char *tty,
                   const char *dbname, int quiet);
PGresult *posexec(PGconn *conn, ExecStatusType expected, const char *statement);
int posaction(PGconn *conn, const char *statement);
// A result with at least one row, or null; *failed (when given) tells a
// failed statement from an empty result.
PGresult *posgettuple(PGconn *conn, const char *statement, int *failed = nullptr);
int posntuples(PGresult *result);
const char *posgetvaleur(PGresult *result, int row, const char *column);
const char *posgetindvalue(PGresult *result, int row, int column);
int posgetindex(PGresult *result, const char *column);
void posclear(PGresult *result);
void posfinish(PGconn *conn);
int posinccpt(PGconn *conn, const char *table, const char *column);
int possetcpt(PGconn *conn, const char *table, const char *column, int value);
void posvacuum(PGconn *conn, int reindex, const char *basedir, const char *dbname);
char *posfromunixtime(char *buffer, time_t instant);
char *posinterval(char *buffer, long seconds);
time_t pos_tounixtime(const char *text);
std::string posescape(PGconn *conn, const char *text);

// Starting the server itself (offered, not called: bin/ksmaster does it).
pid_t poststartdaemon(const char *basedir, const char *port, const char *dbname);
int postwaitup(const char *port, const char *dbname, int tries);
long postpid(const char *directory);
