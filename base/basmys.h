// MySQL/MariaDB back end of the KS layer (MariaDB Connector/C): the socket
// dbm/mysql.sock under the base directory, the effective user's login name,
// each statement sent once.
#pragma once

#include <ctime>
#include <mysql.h>
#include <string>
#include <sys/types.h>

// The stored result of a query with its rows at hand, so that any row can be
// read in any order; the cell texts stay valid until mysqlclear.
struct mysqlresult {
  MYSQL_RES *res;
  MYSQL_ROW *rows;
  unsigned long nrows;
};

MYSQL *mysqlconnect(const char *host, const char *basedir, const char *dbname, int quiet);
int mysqlexec(MYSQL *conn, const char *statement);
int mysqlaction(MYSQL *conn, const char *statement);
mysqlresult *mysqlgettuple(MYSQL *conn, const char *statement, int *failed = nullptr);
int mysqlntuples(mysqlresult *result);
const char *mysqlgetvaleur(mysqlresult *result, int row, const char *column);
void mysqlclear(mysqlresult *result);
void mysqlfinish(MYSQL *conn);
int mysqlinccpt(MYSQL *conn, const char *table, const char *column);
int mysqlsetcpt(MYSQL *conn, const char *table, const char *column, int value);
char *mysqlfromunixtime(char *buffer, time_t instant);
char *mysqlinterval(char *buffer, long seconds);
time_t mys_tounixtime(const char *text);
std::string mysqlescape(MYSQL *conn, const char *text);

// Starting the server itself (offered, not called: bin/ksmaster does it).
pid_t mysqlstartdaemon(const char *basedir, const char *port);
