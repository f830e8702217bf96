// The action processor ksaction: it reads the messages addressed to its own
// pid in acttable, keeps an action queue and a mail queue, and works them off
// under a load limit: action requests (action 3) every 30 s, mail requests
// (action 4) in batches of at most 11 lines to the mail script, through up to
// 10 mail children at once.
//
// A request is never lost: a row stays in acttable until it has been handed
// to its script (the mail script's standard input written and closed, the
// action's child started, the action done). While a row waits in one of the
// queues it stays in the table under the negative of the reader's pid, so
// that no second read takes it again; what a process killed meanwhile
// leaves there the next processor takes back (adoptacts).
//
// Everything here is process-wide and single-threaded; the only asynchrony
// is the signals, which clear `running`.
#pragma once

#include <cstddef>
#include <ctime>
#include <sys/types.h>

#include "base/unisql.h"
#include "billing/gesdbd.h"

// ---------------------------------------------------------------- limits

constexpr int MAILSLOTS = 10;        // mail children at once
constexpr size_t MAILBATCH = 11;     // lines handed to one mail child
constexpr time_t PASSGAP = 30;       // seconds between two action or mail passes
constexpr float MAXLOAD = 6.0f;      // 1-minute load average above which work waits
constexpr int STOPPASSES = 60;       // forced mail passes at stop without progress, 1 s apart
constexpr int STOPPAUSEMS = 20;      // pause after a forced mail pass that handed rows over
constexpr size_t CONTRACTLINE = 198; // longest line read from getcontract.sh

// ---------------------------------------------------------------- state

extern actmsg **actqueue;          // action requests, in arrival order (null when empty)
extern actmsg **mailqueue;         // mail requests, in arrival order (null when empty)
extern pid_t mailslots[MAILSLOTS]; // pids of the mail children, 0 when free
extern time_t actpasstime;         // A: application time of the last action pass
extern time_t mailpasstime;        // T: application time the mail pass refers to
extern pid_t actparent;            // parent pid saved at start (parentalive)

// The file the load average is read from; null or "" is /proc/loadavg. Tests
// point it at a file of their own.
extern const char *actloadfile;
// The 1-minute load average (1.0, logged, when it cannot be read).
float actload();
// 1 while the parent saved at start is still our parent.
int parentalive();

// ---------------------------------------------------------------- acttable

// The oldest row addressed to destin, kept in the table under -destin; null
// when none (or when the row could not be kept aside: it is then read again
// later).
actmsg *takeact(KSconn *conn, int destin);
// The row of msg has been handed over: it leaves the table, or when it
// cannot, it is retired (no processor takes it again). Returns 1 when either
// went through, 0 otherwise (logged): the row is then kept for retryundone.
int doneact(KSconn *conn, const actmsg *msg);
// Tries again the rows doneact could not take off; how many are still left.
size_t retryundone(KSconn *conn);

// ---------------------------------------------------------------- queues

// Appends msg to the queue (the queue owns it).
void adddirective(actmsg ***queue, actmsg *msg);
// Frees the first message of the queue; an emptied queue is released.
void popmsg(actmsg ***queue);
// Frees both queues and forgets the mail slots and pass times (tests).
void resetactions();

// ---------------------------------------------------------------- passes

// Step 2 of a pass: takes messages for our pid into the queues, one while
// idle, more while the pass outlasts its starting second. 1 when it took any.
int readmessages(KSconn *conn, time_t passstart);
// Reaps every ended child without waiting; their mail slots are free at once.
int reapactions();
// The first free mail slot (0, -1 or a pid that no longer exists); -1 none.
int freemailslot();
// The mail pass; a forced one ignores the pass time and the load.
void traitemail(KSconn *conn, int force);
// The action pass: first the requests of ended processors are taken back
// (adoptacts); between two actions the mail gets its turn (traitemail).
void traiteaction(KSconn *conn);
// One whole pass (reap, read, mail, actions); 1 when it found work.
int actpass(KSconn *conn);
// The stop: everything addressed to us (and what ended processors left) is
// read; every action runs, with forced mail passes between them; then forced
// mail passes until the mail queue is empty (or STOPPASSES of them hand
// nothing over, or the mail script cannot be started: the rows stay in
// acttable for the next processor).
void actdrain(KSconn *conn);
// The forced mail passes of the stop.
void drainmail(KSconn *conn);
// The whole life from the data base's opening to the stop; see the
// program's header.
void ksactioncycle();

// ---------------------------------------------------------------- actions

// Executes one action message (its code and the rest of its text).
void execaction(KSconn *conn, const actmsg *msg);
// Code 4: the squatter account of the first word of rest (masked user name).
void mksquatter(KSconn *conn, const char *rest);
// Codes 6, 7, 8: kestrvoip.sh with the action word (VOI_* of univoi.h) and the
// unmasked words of rest, in a helper child that waits 1 s first.
void actvoip(int action, const char *rest);
// Mail lines as the script gets them: control characters become blanks
// (logged), so that one request is always one line.
char *cleanmailline(const char *line);

// ---------------------------------------------------------------- mail runner

// Starts the mail script (kestract.sh, conf/shell first) with a pipe to its
// standard input and writes the lines of the first n messages to it, one a
// line, then closes it. Returns the script's pid and sets *handed to the
// number of lines written whole (the first ones), or -1 when the script could
// not be started (nothing handed).
pid_t handmails(actmsg *const *msgs, size_t n, size_t *handed);
