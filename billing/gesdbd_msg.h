// The message queues: acttable between the programs, and the notices of
// table messages.
#pragma once

#include <ctime>

#include "base/unisql.h"
#include "billing/gesdbd_rec.h"

// Queues a message in acttable ("origin" is the sender's pid, "destin" 1 for
// roviri or the receiver's pid). Returns 1.
int postact(KSconn *conn, int origin, int destin, int action, const char *text);
// The oldest message addressed to destin, left in the table; null when none.
actmsg *readact(KSconn *conn, int destin);
// The same, taken off the table; null too when it could not be taken off
// (it stays for the next call, never handed out twice).
actmsg *popact(KSconn *conn, int destin);
actmsg *freeact(actmsg *msg);
// At most once an hour of application time, deletes the messages older than
// two hours. Returns 1.
// Process-wide: the application time of the last purge (0: the next call
// of purgeacts purges).
extern time_t lastpurge;
int purgeacts(KSconn *conn);
// Queues a notice (a mail request line) in table messages.
void postnotice(KSconn *conn, const char *text);
// The notice with the lowest number, taken off the table (caller frees); null
// when none, or when it could not be taken off (as popact).
char *popnotice(KSconn *conn);
