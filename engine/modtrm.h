// Terminal supervision and the agents' channel, the agent processes and the
// termonline rows (module modtrm).
//
// roviri knows the terminal servers from the tables terminal and huntgroup;
// the counting context holds the terminal list (owning the records), the
// on-line list (the terminals whose agent opened its channel, plus
// "Channel_voip" while it is on line; owning none) and the hunt groups. The
// agents and ksaction talk to roviri through acttable (destination 1).
#pragma once

#include <ctime>
#include <sys/types.h>

#include "base/unisql.h"
#include "billing/gesdbd.h"
#include "billing/gesdbd_term.h"
#include "records/uniter.h"

struct cntctx;

// ---------------------------------------------------------------- loading

// The loaders gethunt and getterm and the reply sendstatus are the store's
// (billing/gesdbd_term.h): the agents use them too.

// Hunt groups, then terminals, into the context; false (nothing loaded)
// when no hunt group is defined.
bool loadterms(cntctx *ctx);
// Frees the terminal, on-line and hunt-group lists of the context.
void freeterms(cntctx *ctx);

// ---------------------------------------------------------------- channel

// Answers every message for destination 1; 1 when at least one was read.
int receiver(cntctx *ctx, time_t now);
// Brings a terminal on line with its agent's pid; 1 when it came on line.
int termup(cntctx *ctx, const char *termname, int agentpid);
// Takes a terminal off line, ending its sessions; 1 when it was on line.
int termdown(cntctx *ctx, const char *termname);
// Records an awake message.
void waketrm(cntctx *ctx, const actmsg *msg, time_t now);

// ---------------------------------------------------------------- supervision

// Every pass: every more than 10 s the restart request and the agent starts,
// then the keep-alive supervision.
void watchterms(cntctx *ctx, time_t now);
void trmstillalive(cntctx *ctx, time_t now);
// Shutdown: up to seconds one-second rounds of receiver until no terminal is
// on line and every agent that closed has ended, then the agents still on
// line or never closed are killed and the terminals taken off line.
void waittermsdown(cntctx *ctx, int seconds);
// Length of one round of waittermsdown in milliseconds (1000; tests shorten
// it).
extern int waitroundms;
// The supervision's remembered times (previous pass, last restart check),
// back to their start values (tests).
void resetwatch();

// ---------------------------------------------------------------- agents

enum { MONITOR_START = 0, MONITOR_STOPALL = 1 };
// Mode 0: load watch and at most one agent start; mode 1: SIGTERM to every
// agent.
void monitoring(cntctx *ctx, int mode);
// Forks the agent <base>/bin/kesent for a terminal (nice 19); its pid (also
// recorded, see engine.h), or -1 when the fork fails.
pid_t startagent(const char *termname, int monitoring, int delay);
// SIGTERM / SIGKILL to a live agent of ours (an agent pid 0 or gone is left).
void stopagent(const char *termname, pid_t pid);
void killagent(const char *termname, pid_t pid);

// ---------------------------------------------------------------- termonline

void settermon(cntctx *ctx, termrec *term);
void settermoff(cntctx *ctx, termrec *term);
// The terminal's termonline row, for outside readers (the engine reads none
// back); 1 when it went in (a lost INSERT sent again only when the row is
// not there), 0 otherwise.
int addtrmonline(KSconn *conn, huntrec *const *hunts, const termrec *term);
// Its row deleted (sent again once a lost server is back); 1 when gone.
int deltrmonline(KSconn *conn, const char *termname);
// Writes the user counts of the on-line terminals whose count changed.
void updtrmonline(cntctx *ctx);
void purgetrmonline(KSconn *conn);
// Queues the "trm_missing" mail request of a lost terminal.
void mailtrmmissing(cntctx *ctx, const char *termname, int minutes, int missingmin);
// Merges re-read tables into the live terminal list; the new hunt groups
// (the live lists unchanged when the tables cannot be read, or the hunt-group
// table is empty).
huntrec **reloadterms(cntctx *ctx);
