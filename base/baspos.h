// PostgreSQL back end of the KS layer (libpq): the operations of its driver
// table (posdriver, base/sqlcommon.h), PostgreSQL's literals, counters and
// maintenance. Each statement is sent once; the layer decides what to do
// when the connection is lost (a reset in place keeps the caller's handle).
#pragma once

#include <ctime>
#include <libpq-fe.h>
#include <string>
#include <sys/types.h>

#include "base/sqlcommon.h"

PGconn *posconnect(const char *host, const char *port, const char *options, const char *tty, const char *dbname,
                   int quiet);
int posntuples(PGresult *result);
const char *posgetvaleur(PGresult *result, int row, const char *column);
const char *posgetindvalue(PGresult *result, int row, int column);
int posgetindex(PGresult *result, const char *column);
void posclear(PGresult *result);
void posfinish(PGconn *conn);
// The statements go through exec (the layer's policy for a lost server).
void posvacuum(void *layer, ksexec exec, int reindex, const char *basedir, const char *dbname);
char *posfromunixtime(char *buffer, time_t instant);
char *posinterval(char *buffer, long seconds);
time_t pos_tounixtime(const char *text);
std::string posescape(PGconn *conn, const char *text);

// Starting the server itself (offered, not called: bin/ksmaster does it);
// tcp adds -i (TCP connections), dbfast -o -F (no fsync).
pid_t poststartdaemon(const char *basedir, const char *port, const char *dbname, int tcp, int dbfast);
int postwaitup(const char *port, const char *dbname, int tries);
long postpid(const char *directory);
