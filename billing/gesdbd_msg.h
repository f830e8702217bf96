// The message queues: acttable between the programs, and the notices of
// table messages.
#pragma once

#include <ctime>

#include "base/unisql.h"
#include "billing/gesdbd_rec.h"

// Queues a message in acttable ("origin" is the sender's pid, "destin" 1 for
// roviri or the receiver's pid). Returns 1, or 0 when the row could not be
// written (the statement's line is logged by the SQL layer).
int postact(KSconn *conn, int origin, int destin, int action, const char *text);
// The oldest message addressed to destin, left in the table; null when none.
actmsg *readact(KSconn *conn, int destin);
// The same, taken off the table; null too when it could not be taken off
// (it stays for the next call, never handed out twice).
actmsg *popact(KSconn *conn, int destin);
actmsg *freeact(actmsg *msg);
// At most once an hour of application time, deletes the messages older than
// two hours that no action processor will take (requests for the processor,
// PROCREQUEST, stay until one has handed them over); logs how many went.
// Returns 1.
// Process-wide: the application time of the last purge (0: the next call
// of purgeacts purges).
extern time_t lastpurge;
int purgeacts(KSconn *conn);

// The rows of acttable that are requests for an action processor (mail lines,
// and every action request but the agents' orders 1 and 2), whatever pid they
// are addressed to or set aside under: an SQL condition.
extern const char *const PROCREQUEST;
// The start of a run: every row of acttable goes but the requests for an
// action processor, which wait for the next one. Returns how many stayed
// (-1 when they could not be counted, or when the other rows could not be
// deleted).
long clearacts(KSconn *conn);
// Requests for an action processor addressed to, or set aside under, a pid
// other than destin's whose process no longer runs are addressed to destin
// (each pid's rows logged with their count). Returns how many were taken.
long adoptacts(KSconn *conn, int destin);
// Rows addressed to destin or set aside under -destin; -1 when the count
// could not be read.
long countacts(KSconn *conn, int destin);
// Queues a notice (a mail request line) in table messages. Returns 1, or 0
// when no number could be drawn or the row could not be written (logged).
int postnotice(KSconn *conn, const char *text);
// The notice with the lowest number, taken off the table (caller frees); null
// when none, or when it could not be taken off (as popact).
char *popnotice(KSconn *conn);
