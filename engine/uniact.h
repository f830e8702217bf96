// The action processor's control and the mail runner (module uniact).
#pragma once

#include <ctime>
#include <sys/types.h>

#include "base/unisql.h"

struct cntctx;

// Forks <base>/bin/ksaction (nice 19) unless startflag is 0; its pid (also
// in ksactionpid), or 0 when none was started.
pid_t startksaction(int startflag);
// SIGTERM, then up to 60 s for it to end, then SIGKILL; pid 0 does nothing.
// With a connection the wait goes on, ksactionstopwait at a time (logged),
// while the rows addressed to the processor grow fewer, up to STOPROUNDS
// times; what is left when it is cut short waits in acttable for the next
// processor. A pid that is not the processor started here is left alone.
void stopksaction(pid_t pid, KSconn *conn = nullptr);
// Seconds stopksaction waits after SIGTERM (60; tests shorten it).
extern int ksactionstopwait;
constexpr int STOPROUNDS = 10;
// Once a pass: when the action processor this engine started has ended
// (reaped), a new one is started and made the context's processor, a few
// seconds after the last start at most (longer while each lives only
// briefly). The new one takes back what was addressed to the old one.
void keepksaction(cntctx *ctx, time_t now);
// Hands the lines (null-terminated list) to shell/kestract.sh on its standard
// input in a child; the child's pid, 0 for an empty list, -1 when the fork
// fails.
pid_t pipemails(char *const *lines);
