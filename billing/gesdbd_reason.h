// The reasons the usage control ends a session for (the reason code of a
// monitor), in one table: each code with its text (notices, journal lines,
// comments), the transaction kind of the session's last transaclog row and
// the column of table disconnect that counts it per day and user.
#pragma once

#include "billing/gesdbd_cpt.h"

enum {
  R_ONLINE = 0,
  R_DIALOUT = 1,
  R_WEBON = 2,
  R_WEBOFF = 3,
  R_NOCONTRACT = 4,
  R_NOTIME = 5,
  R_SHOULDBE = 6,
  R_MAXID = 7,
  R_MANUAL = 8,
  R_MAXCONTRACT = 9,
  R_MAXSESSION = 10,
  R_NOTPAID = 11,
  R_UNCOMMITTED = 12,
  R_CREDITUSED = 13,
  R_SQUATTERS = 14,
  R_BANDWIDTH = 15,
  R_NOACCESS = 16,
  R_WEBEXCEEDED = 17,
  R_WEBRECONNECT = 18,
  R_TIMESLICE = 19,
  R_TERMLOST = 20,
  R_VOIPALLOWED = 21,
  R_VOIPDENIED = 22,
  NREASONS
};

// The kind of a code that is never set on a monitor: a session ended for it
// is a fault, logged, and written as a plain end (TR_ENDED).
constexpr int TR_NONE = -1;

struct reasonrow {
  int code;           // its R_ code, also its place in the table
  const char *text;   // what notices and journal lines say
  int kind;           // TR_ kind of the session's last row, or TR_NONE
  const char *column; // its column of table disconnect ("unknown": counted together)
};

// The row of a code, or null for a code outside the table.
const reasonrow *reasonof(int code);
// The text of a code; "?" outside the table.
const char *reasontext(int code);
// The disconnect column of a code; "unknown" outside the table.
const char *disccolumn(int code);
