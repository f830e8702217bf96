// MySQL/MariaDB back end of the KS layer (MariaDB Connector/C): the
// operations of its driver table (mysqldriver, base/sqlcommon.h), through the
// socket dbm/mysql.sock under the base directory as the effective user's
// login name. Each statement is sent once; the layer decides what to do when
// the connection is lost (the library's own reconnection stays off).
#pragma once

#include <ctime>
#include <mysql.h>
#include <string>
#include <sys/types.h>

#include "base/sqlcommon.h"

// A connection and what it takes to open it again in place.
struct mysqlconn {
  MYSQL *my;
  std::string host, socket, user, dbname;
};

// The stored result of a query with its rows at hand, so that any row can be
// read in any order; the cell texts stay valid until mysqlclear.
struct mysqlresult {
  MYSQL_RES *res;
  MYSQL_ROW *rows;
  unsigned long nrows;
};

mysqlconn *mysqlconnect(const char *host, const char *basedir, const char *dbname, int quiet);
int mysqlexec(MYSQL *conn, const char *statement); // 0, or the library's status (logged)
mysqlresult *mysqlrows(MYSQL_RES *res);
int mysqlntuples(mysqlresult *result);
const char *mysqlgetvaleur(mysqlresult *result, int row, const char *column);
void mysqlclear(mysqlresult *result);
void mysqlfinish(mysqlconn *conn);
char *mysqlfromunixtime(char *buffer, time_t instant);
char *mysqlinterval(char *buffer, long seconds);
time_t mys_tounixtime(const char *text);
std::string mysqlescape(mysqlconn *conn, const char *text);

// Starting the server itself (offered, not called: bin/ksmaster does it).
pid_t mysqlstartdaemon(const char *basedir, const char *port);
