// The engine's run: the main cycle that one run of roviri's restart loop
// drives, and the process-wide values the start-up sets for it.
#pragma once

#include <ctime>
#include <sys/types.h>

#include "base/unisql.h"

struct cntctx;

// The data-base supervisor this process started: 0 when none, and cleared
// when it is reaped (the start-up tracks it, engine/engine.h), so that a
// reused pid is never signalled.
extern pid_t masterpid;

// One run: loads terminals and catalogue, empties the shared tables, brings
// "Channel_voip" on line and passes about once a second until running is
// cleared; then stops the agents, ends every session, frees what it loaded
// and returns 0. clean is handed to the data-base maintenance. -1 at once,
// nothing started, when the run cannot be made: no hunt group is defined.
int roviricycle(cntctx *ctx, int clean);
// One pass of the cycle's steps, in their fixed order (no reaping, no
// sleep); the application second the pass started in.
time_t roviripass(cntctx *ctx);

// The longest wait after an idle pass: the passes' timed duties (the checks
// of every second, the minute's statistics) keep their schedule, and a
// report whose notification was missed waits no longer than that.
#define IDLEBOUND_MS 1000
// Waits after an idle pass until agents add reports to detected (the
// server's notification at their commit) or ms milliseconds went by; 1 when
// woken by reports. On a server without notifications it waits ms.
int idlewait(cntctx *ctx, int ms);
// Adds the notification of new detected rows to a PostgreSQL data base made
// without it; nothing when it is there, or on MySQL. Returns 1 when nothing
// is missing, 0 when the notification is not there (the engine then looks
// for reports every IDLEBOUND_MS, logged; the next run tries again).
int upgradenotices(KSconn *conn);
