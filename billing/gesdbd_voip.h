// The VOIP rows (tables voip and logvoip).
#pragma once

#include <cstdint>

#include "base/unisql.h"
#include "billing/gesdbd_rec.h"

struct voipcall;
voipcall *extvoip(KSresult *result, int row);
void addvoip(KSconn *conn, const voipcall *call);
voipcall **loadvoips(KSconn *conn, voipcall **calls, int status);
void dbd_updatevoip(KSconn *conn, voipcall *const *calls);
void dbd_logtrans(KSconn *conn, billrec *bill, uint64_t numcnt, const char *itemname, const char *callid, long duration,
                  float amount);
