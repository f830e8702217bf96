// The VOIP rows (tables voip and logvoip).
#pragma once

#include <cstdint>

#include "base/unisql.h"
#include "billing/gesdbd_rec.h"

struct voipcall;
voipcall *extvoip(KSresult *result, int row);
// The writers return 1 when all they had to write went through, 0 otherwise
// (KSoutcome tells how the last statement failed).
// The call's voip row (nothing for none); a call of negative duration is
// refused (0). One lost on its way is sent again when the table says it is
// not there.
int addvoip(KSconn *conn, const voipcall *call);
voipcall **loadvoips(KSconn *conn, voipcall **calls, int status);
// Every call of the list one status step on (the records keep theirs), in
// one bracket; 0 when a step did not go through (its call keeps its row's
// status, the others moved on: sending the bracket again changes nothing).
int dbd_updatevoip(KSconn *conn, voipcall *const *calls);
// The logvoip row of a charged call; 0 without its voip row. One lost on its
// way is sent again when the table says it is not there.
int dbd_logtrans(KSconn *conn, billrec *bill, uint64_t numcnt, const char *itemname, const char *callid, long duration,
                 float amount);
