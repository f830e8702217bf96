// The session update queue of the engine (module modcnt): the agents'
// reports taken from table detected become queued session records; each pass
// applies the updates of monitored sessions at once and hands stops and
// starts, in a fixed order and up to a scanning limit, to the usage control
// engine, which owns the monitors. Also the per-minute statistics, the manual
// disconnect, the notices forwarded to ksaction and the end of every session
// at shutdown.
//
// The queue belongs to the counting context (ctx->queue) and owns its
// records; the monitors belong to the context (control/levcnt.h).
#pragma once

#include <cstdint>
#include <ctime>

#include "control/levcnt.h"
#include "records/unises.h"
#include "records/uniter.h"

// Most notices handed to ksaction in one pass.
constexpr int NOTICESPERPASS = 16;
// The scanning limit never falls below this after an overrun.
constexpr uint64_t SCANFLOOR = 1000;

// Takes the detected rows of every on-line terminal of an agent (monitoring
// 1 to 3), at most once per second of the system clock per terminal, into
// the queue, stamped with the application clock and the terminal's agent.
void collectdetected(cntctx *ctx);
// Queues a copy of the record; an empty user name becomes UKN-<termnum>-<port>.
void insertqueue(cntctx *ctx, const sessrec *sess);
// One pass over the queue: index rebuild when the monitors changed, updates
// of known sessions applied, the rest sorted, the scanning limit adjusted and
// at most that many records dispatched. 1 when the index was rebuilt.
int checkusr(cntctx *ctx);
// qsort order of the queue (sessrec **): stops, starts, updates; oldest first.
int cmpqueue(const void *a, const void *b);
// Dispatch of one record: by measure (dial and web only), then by state.
void gesmon(cntctx *ctx, sessrec *sess);
void gesdata(cntctx *ctx, sessrec *sess);
// A new monitor for the record on its on-line terminal.
void adddata(cntctx *ctx, termrec *term, const sessrec *sess);
// The record applied to its monitor; 1 when there was one.
int upddata(cntctx *ctx, const sessrec *sess);
// A stop report applied to its monitor (logged when there is none).
void subdata(cntctx *ctx, termrec *term, const sessrec *sess);
// The monitor takes the report: lower byte baselines follow, the report
// becomes its session copy (keeping the user limit and the denial that the
// billing load set).
void refreshmon(monitor *mon, const sessrec *sess);
// A manual disconnect of the session (terminal number, session id).
void dropusr(cntctx *ctx, const char *text, int termnum, const char *uniqid);
// At each new minute of now (the first call included): the statistics line
// and the stats row of the minute before, then the purge of old samples.
void minutestats(int level, cntctx *ctx, time_t now);
void logprocessed(int level, cntctx *ctx, time_t minute);
// Shutdown: every session ended as terminal_lost and counted a last time.
void purgeallconnect(cntctx *ctx);
// Hands at most NOTICESPERPASS notices of table messages to ksaction.
void forwardnotices(cntctx *ctx);
// Called when a terminal comes on line; nothing to do.
void termuphook(int unused, termrec *term);
