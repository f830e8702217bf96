// The on-line and report tables: detected, useronline, termonline.
#pragma once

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
// Deletes the detected rows of one terminal; a number of 0 or less deletes
// nothing. Returns 1.
int deldetected(KSconn *conn, int termnum);
// Reads and deletes one terminal's detected rows under the table lock; null
// when there were none (or for a number of 0 or less).
sessrec **takedetected(KSconn *conn, int termnum);
// Drops one terminal's useronline rows; 0 empties useronline and termonline.
void clearonline(KSconn *conn, int termnum);
// Writes the terminal's user count into its termonline row.
void settermonline(KSconn *conn, const termrec *term);
// The useronline row of an accepted session.
void addonline(KSconn *conn, const sessrec *sess, const char *termname,
               const char *payer, const char *usertype);
void updonline(KSconn *conn, const sessrec *sess, const char *prodname);
void delonline(KSconn *conn, const sessrec *sess);
