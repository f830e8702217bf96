// Helpers shared by the files of the usage control engine; not for callers.
#pragma once

#include <cstdint>

#include "control/levcnt.h"
#include "records/reclist.h"

// The monitor's terminal name ("" without a terminal).
inline const char *termname(const monitor *mon) { return mon->term != nullptr ? orempty(mon->term->termname) : ""; }
// Who is billed: the payer of the billing information, else the user name.
inline const char *payerof(const monitor *mon) {
  return mon->binfo != nullptr && mon->binfo->userid != nullptr ? mon->binfo->userid : orempty(mon->sess->uname);
}
// The contract in force of the monitor's billing information, or null.
inline const cntrec *curcnt(const monitor *mon) {
  return mon->binfo != nullptr && mon->binfo->cnts != nullptr ? mon->binfo->cnts[CNT_CUR] : nullptr;
}
// Bytes counted since a baseline; a counter that went back (a terminal
// server that restarted its counts) gives 0, never a wrapped amount.
inline uint64_t bytessince(uint64_t now, uint64_t base) { return now > base ? now - base : 0; }

// The instant of the check in progress (0 outside checkoneuser), for the
// counts that a reload makes for the other sessions of a payer.
extern time_t levcnt_checknow;

// The journal line of a session event ("Login", "Logout"): two lines, the
// second with address, port and port id.
void jrlsession(const char *what, const monitor *mon);
// A VOIP row of the call (start to stop, measure 2, no credit left); 1 when
// written.
int voiprow(KSconn *conn, const monitor *mon, int kind, const char *item, long charged);
// The contracts of a fresh load move into a record that has none (a
// squatter whose contract appeared); the fresh record keeps nothing.
void takecontracts(billinfo *info, billinfo *fresh);
