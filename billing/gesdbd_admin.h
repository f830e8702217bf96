// The administrative tables: info, comments, stats, authentication,
// disconnect counts, squatters, and the data-base maintenance.
#pragma once

#include <cstdint>
#include <ctime>

#include "base/unisql.h"
#include "billing/gesdbd_rec.h"

int dbd_cleandb(int reindex);
// Gives an older data base the unique keys of the schema that it lacks
// (tables that must not hold twins, such as a contract's counters); a key
// whose table already holds twins is left out with a line that says so.
// Returns how many keys are missing afterwards.
int dbd_addkeys(KSconn *conn);
void dovacuum(int reindex);
// The writers return 1 when all they had to write went through, 0 otherwise
// (KSoutcome tells how the last statement failed).
//
// The info row of a starting engine: the invoice format, the change and
// restart counts at 0, no restart asked.
int setinfo(KSconn *conn);
// 1 when a restart is asked in the info row, which it then clears (journal
// line "Kestrol Restarted"); 0 when none is, or when the request could not
// be cleared (it stays for the next check).
int chkrestart(KSconn *conn);
// Adds increment to the user's count of the reason (an R_ code of
// billing/gesdbd_reason.h) for the day of instant in table disconnect, its
// row made when the day has none, and returns the new count. A count that
// could not be read is added to, never reset.
int disccount(KSconn *conn, const char *userid, time_t instant, int reason, int increment);
// disccount of one more today.
int countdisc(KSconn *conn, const char *userid, int reason);
int addcomment(KSconn *conn, const char *userid, const char *text, int kind);
// The user's access denied in userreg, with the note of why.
int denyuser(KSconn *conn, const char *userid, const char *text);
// The account of a squatter: its userreg row (one there already serves),
// its bill record and its first contract, unless it has a bill record
// already. Returns 1 when the account is whole (or was there), 0 otherwise
// (logged): a bill record whose contract could not be made is taken back, so
// that the next request makes the account again.
int addsquatter(KSconn *conn, const char *userid, const char *product, const char *revend, int months, int grace,
                const char *act);
// The minute's counts come as stops, starts, updates; the row holds them as
// stops, updates, starts, followed by the waiting stops, updates, starts.
void addstats(KSconn *conn, time_t minute, int online, int stopsmin, int startsmin, int updatesmin, int stopswait,
              int updateswait, int startswait, int queuelen);
void purgestats(KSconn *conn);

// Offered, not called by the system.
struct radauth {
  int32_t accdeny;
  char *clearpass;
  char *pass;
  char *fixip;
  char *maskip;
  char *calledstationid;
  char *callingstationid;
  char *radinfo;
  char *hunt; // "" when the terminal has no row
};
char *getradinfo(KSconn *conn, const char *userid, const char *termname);
radauth *getradauth(KSconn *conn, const char *userid, const char *termname);
radauth *freeradauth(radauth *auth);
void logauth(KSconn *conn, const char *userid, int code, const char *text);
int countonline(KSconn *conn, int termnum);
char *getprodradius(KSconn *conn, const char *prodname);
// The last per-minute sample of table stats (an instant up to which an
// engine ran), 0 when there is none.
time_t laststats(KSconn *conn);
