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

// Every huntgroup row; an empty table (or a failed query) is fatal.
huntrec **gethunt(KSconn *conn);
// Every terminal row in termname order (termnum the 1-based position), then
// "Channel_voip" (monitoring 4).
termrec **getterm(KSconn *conn, huntrec *const *hunts);
// Posts "%d %s" (status, text), or "%d" without text, as action 5.
void sendstatus(KSconn *conn, int origin, int destin, int status, const char *text);
