// The terminal servers as the engine and its agents read them from the
// tables huntgroup and terminal, and the status reply of the agents' channel.
// Both sides load with these routines: a terminal's number is its 1-based
// place in termname order, and the engine and every agent must agree on it.
//
// Ownership: the lists returned are the caller's (freehunts, freetrms).
#pragma once

#include "base/unisql.h"
#include "records/uniter.h"

// The engine's pseudo-terminal of the VOIP calls, last of the terminal list.
#define VOIPTERM "Channel_voip"

// Every huntgroup row into *hunts; 1 when the table could be read (an empty
// one gives null), 0 when it could not (*hunts null).
int readhunt(KSconn *conn, huntrec ***hunts);
// Every huntgroup row: a failed read is tried again every few seconds until
// it goes through. Null when the table holds none: the caller cannot go on
// and says why with NOHUNTGROUP.
huntrec **gethunt(KSconn *conn);
extern const char *const NOHUNTGROUP;
// Every terminal row in termname order (termnum the 1-based position), then
// "Channel_voip" (monitoring 4), into *terms; 1 when the table could be read,
// 0 when it could not (*terms null).
int readterm(KSconn *conn, huntrec *const *hunts, termrec ***terms);
// The same, a failed read tried again every few seconds until it goes through.
termrec **getterm(KSconn *conn, huntrec *const *hunts);
// Posts "%d %s" (status, text), or "%d" without text, as action 5; 1 when
// it was queued, 0 otherwise (as postact).
int sendstatus(KSconn *conn, int origin, int destin, int status, const char *text);
