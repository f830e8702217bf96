// The on-line and report tables: detected, useronline, termonline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "base/unisql.h"
#include "records/unises.h"
#include "records/uniter.h"
#include "billing/gesdbd_rec.h"

// The text as a quoted, escaped literal, or "NULL" when absent; the caller
// frees the copy.
char *quoteornull(KSconn *conn, const char *text);
// The sessions of one terminal in a report table ("SELECT * FROM %s WHERE
// termnum=%d"), new records in the order returned; null when none.
sessrec **loadlines(KSconn *conn, int termnum, const char *table);
// One detected row per session, all in one locked bracket; nothing is sent
// for an absent list. A row that fails loses only itself. Returns 0 when
// every row went in, else how many did not (-1: the commit failed), logged.
int adddetected(KSconn *conn, sessrec *const *list);
// The reports in multi-row INSERTs of at most detectedbatch rows, each sent
// on its own (never inside a bracket), in list order: one round trip for a
// pass. Stops at the first statement that did not go through and returns
// how it ended (KS_DONE when every row went in): KS_REFUSED, the server kept
// none of that statement's rows; KS_LOST, lost on its way and whether it was
// carried out unknown. A statement lost on its way is looked for in the
// table (its first row) and sent again only when it is not there. *written
// counts the rows of the statements before, which are in.
ksoutcome insertdetected(KSconn *conn, sessrec *const *list, size_t *written);
// At most so many rows in one INSERT (tests lower it).
extern size_t detectedbatch;
// Deletes the detected rows of one terminal (sent again once a lost server
// is back); a number of 0 or less deletes nothing. Returns 1 when the rows
// are gone, 0 otherwise (KSoutcome tells how it failed).
int deldetected(KSconn *conn, int termnum);
// Reads and deletes one terminal's detected rows under the table lock; null
// when there were none (or for a number of 0 or less).
sessrec **takedetected(KSconn *conn, int termnum);
// The writers of the on-line tables return 1 when all they had to write went
// through, 0 otherwise (KSoutcome tells how the last statement failed). An
// UPDATE or a DELETE by key is sent again once a lost server is back; an
// INSERT lost on its way is sent again only when the table says the row is
// not there.
//
// Drops one terminal's useronline rows; 0 empties useronline and termonline.
int clearonline(KSconn *conn, int termnum);
// Writes the terminal's user count into its termonline row (1 for no
// terminal).
int settermonline(KSconn *conn, const termrec *term);
// How far the engine has charged a session: the instant its time is charged
// up to (application clock) and the byte counts its charges reached. Kept in
// the session's useronline row, written with the statements the row already
// gets, so that a run of the engine that ends without its final counts (a
// kill, a crash) leaves the next run what to continue from.
struct chargedupto {
  time_t upto;
  uint64_t in;
  uint64_t out;
};
// The useronline row of an accepted session.
int addonline(KSconn *conn, const sessrec *sess, const char *termname, const char *payer, const char *usertype,
              const chargedupto &charged = {});
// Refreshes the row (the product unless prodname is null); with charged,
// also how far the session is charged.
int updonline(KSconn *conn, const sessrec *sess, const char *prodname, const chargedupto *charged = nullptr);
// Ends the session's row. A row left behind is taken by the next run of the
// engine for a session to continue: the caller keeps the session until it
// is gone.
int delonline(KSconn *conn, const sessrec *sess);

// A useronline row an earlier run of the engine left: the session as the row
// has it (terminal number, port, user, session id, address, caller, port
// type, Framed-Protocol, the last bytes reported, start) with the terminal's
// name, and how far it was charged. newonlinerow/freeonlinerow; the record
// owns its session and name.
struct onlinerow {
  sessrec *sess;
  char *termname;
  chargedupto charged;
};
onlinerow *freeonlinerow(onlinerow *row);
// Every useronline row, null-ended list of new records (null when none);
// freeonlinerows frees the list and its records, returns null.
onlinerow **loadonline(KSconn *conn);
onlinerow **freeonlinerows(onlinerow **list);
// The session ids of one terminal's useronline rows (null-ended list of new
// strings, null when none); *failed := 1 when the query failed (an empty
// answer is then no answer), else 0.
char **onlineids(KSconn *conn, int termnum, int *failed);
// Adds the charge columns of useronline and the record instants of detected
// to tables made before they existed (nothing when they are there). Returns
// 1 when the tables have them, 0 when they could not be added (the next
// start tries again).
int upgradeonline(KSconn *conn);
