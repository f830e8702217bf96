// The VOIP call-file import (module levvoi) and the VOIP step of the update
// queue that turns the voip rows into sessions of "Channel_voip".
//
// The VOIP platform writes voip/transin.voip under the base directory; each
// import gives it a second name (transin.voip.lck), removes the first, keeps
// every line in the day's archive voip/.Old/transin-YYYY-MM-DD and inserts
// each call into table voip with status 0, once per call id. A work file
// whose calls did not all go in stays for the next import, which tries them
// again and, refused again, sets the file aside (transin.voip.lck.<time>).
#pragma once

#include <ctime>

#include "base/unisql.h"
#include "records/univoi.h"
#include "records/unises.h"
#include "records/uniter.h"

struct cntctx;

// Imports the call file when it is newer than the last import.
void voi_feeddb(KSconn *conn);
// Archives and inserts the lines of the work file; how many calls went in.
// With failed given, *failed counts the calls that are not in the table and
// could not be written (a call the file gives wrongly is not counted).
int extract(KSconn *conn, const char *workpath, const char *archpath, int *failed = nullptr);
// Every voip row by status 2, 1, 0, 3; null when there is none.
voipcall **loadallvoips(KSconn *conn);
voipcall **freevoipcalls(voipcall **calls);
// Time of the last import (application clock), 0 before the first.
extern time_t lastvoipimport;

// Every more than 15 s: import, then each call through gesdata by its status,
// then the statuses advanced. A call whose step did not go through keeps its
// status and is stepped again at the next pass, without going through
// gesdata twice. 1 when calls were handled.
int checkvoip(cntctx *ctx);
// A call as a session record of measure 3 on the terminal; null without it.
sessrec *voiptousr(const voipcall *call, const termrec *term, int etat);
// Time of the last VOIP step, 0 before the first (tests set it back).
extern time_t lastvoipcheck;
