// Process-wide state of the engine daemon roviri that its modules share:
// who may speak for an agent or for the action processor, the children it
// started (cleared when they are reaped, so no reused pid is ever signalled),
// the system-load seam and the load watch of the agent starts.
//
// Everything a run of the restart loop loads (terminal list, on-line list,
// hunt groups, monitors) lives in the counting context (control/levcnt.h);
// what is here lives for the whole process.
#pragma once

#include <sys/types.h>

#include "base/subrou.h"
#include "records/unises.h"
#include "records/uniter.h"

struct cntctx;

// ---------------------------------------------------------------- children

// 1 unless -r: roviri starts ksmaster and ksaction itself. With 0, an action
// processor that announces itself is accepted when it runs as our own user.
extern int startflag;

// The action processor that startksaction forked; 0 when none. Only its
// announcement is taken (unless startflag is 0).
extern pid_t ksactionpid;

// Registers a pid variable that reapengine (and the bounded waits of this
// folder) set to 0 when its child is reaped. ksactionpid is registered by the
// engine itself; the start-up registers the ksmaster pid. A variable that
// goes away must be unregistered first. name (a literal, kept) names the
// child in the journal line of an abnormal end (childended).
void trackchild(pid_t *slot, const char *name = "child");
void untrackchild(pid_t *slot);
// A child of ours has been reaped: every record of it is cleared (tracked
// variables and the agent table).
void childreaped(pid_t pid);
// A child has been reaped with this wait status: when it is one of ours (an
// agent or a tracked child) and ended by a signal or with a status other
// than 0, the journal gets "Child <name> (pid='<pid>') ended ..." with the
// status or the signal (a detached engine's other lines go to syslog only);
// then its records are cleared as by childreaped.
void childended(pid_t pid, int status);
// Reaps every ended child without waiting, clearing its records; returns how
// many. The engine calls this wherever it reaps, never a bare waitpid(-1).
int reapengine();
// Waits at most seconds for a child to end (a polling loop against a
// deadline); 1 when it was reaped (its records cleared), else 0.
int waitengine(pid_t pid, int seconds, const char *tag);
// Starts argv (through the process toolkit) at nice 19, in a process group
// of its own (a terminal's Ctrl-C reaches the engine, which stops its
// children in order); a failed exec logs "Alarm! Unable to execv <%s>" with
// the reason in the child, also into the engine's journal, and the child
// ends with status 255. The child's pid, or -1 when the fork failed.
pid_t startniced(char *const *argv);

// ---------------------------------------------------------------- agents

// Options of roviri that shape the agents' command line: -k (counted) and
// -s (set).
extern int enginenokill;
extern int enginesimkill;

// The agents roviri forked, by terminal name (startagent records them; the
// reap clears them). An opening for a terminal with monitoring 1 or 3 counts
// only from the pid recorded for it.
void recordagent(const char *termname, pid_t pid);
pid_t startedagent(const char *termname); // 0 when none
// An agent whose closing roviri accepted: at shutdown it is left the wait to
// read its reply and end, and is never killed for being off line. A new
// start for its terminal clears the mark.
void markclosed(pid_t pid);
int hasclosed(pid_t pid); // 1 when the recorded agent pid closed in order
// The terminal name an agent pid was started for, or null.
const char *agentterminal(pid_t pid);
// Every recorded agent, in start order, through fn; stops early when fn
// returns nonzero.
void foreachagent(int (*fn)(const char *termname, pid_t pid, void *data), void *data);
// Forgets every recorded agent (tests).
void clearagents();

// 1 when pid is a live process of the installed agent <base>/bin/kesent,
// running as our own user or as root (an agent started by hand).
int iskesent(pid_t pid);
// 1 when pid is a live process of our own user.
int isownprocess(pid_t pid);

// ---------------------------------------------------------------- system load

// The file the 1-minute load average is read from; tests point it at a file
// of their own. Null or "" means /proc/loadavg.
extern const char *loadavgfile;
// The 1-minute load average of loadavgfile (1.0, logged, when unreadable).
float engineload();
// 1 from the moment the load reached 5.0 until it is 3.0 or less again.
extern int loadhigh;

// ---------------------------------------------------------------- update queue

// Routines of the session update queue (modcnt) that the terminal
// supervision and the VOIP steps call.
void gesdata(cntctx *ctx, sessrec *rec);
void dropusr(cntctx *ctx, const char *text, int termnum, const char *uniqid);
void termuphook(int one, termrec *term);
