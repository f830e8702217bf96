// The table of the reasons a session is ended for.
#include "billing/gesdbd_reason.h"

namespace {

// Codes 5 and 13 share their text: their kinds and columns tell them apart.
constexpr reasonrow reasons[NREASONS] = {
    {R_ONLINE, "online", TR_NONE, "unknown"},
    {R_DIALOUT, "dialout", TR_ENDED, "unknown"},
    {R_WEBON, "webon", TR_NONE, "unknown"},
    {R_WEBOFF, "weboff", TR_ENDED, "unknown"},
    {R_NOCONTRACT, "no_valid_contract", TR_NOCONTRACT, "nocnts"},
    {R_NOTIME, "no_time_available", TR_NOCOUNTER, "nocpts"},
    {R_SHOULDBE, "should_be_disconnected", TR_NONE, "shouldbeout"},
    {R_MAXID, "max_usr_on_this_ID", TR_TOOMANY, "mxid"},
    {R_MANUAL, "manual_disconnect_requested", TR_MANUAL, "manual"},
    {R_MAXCONTRACT, "max_usr_on_this_contract", TR_MAXCONTRACT, "mxcnts"},
    {R_MAXSESSION, "max_session_reached", TR_MAXSESSION, "mxsession"},
    {R_NOTPAID, "bill_not_paid_in_time", TR_NOTPAID, "notpaid"},
    {R_UNCOMMITTED, "connexion_uncommitted", TR_UNCOMMITTED, "contention"},
    {R_CREDITUSED, "no_time_available", TR_CREDITUSED, "notime"},
    {R_SQUATTERS, "too_many_squatters", TR_TOOMANY, "mxsquatter"},
    {R_BANDWIDTH, "bandwidth_overload", TR_BANDWIDTH, "mxbdw"},
    {R_NOACCESS, "noacces", TR_NONE, "accdeny"},
    {R_WEBEXCEEDED, "web_bandwith_exceeded", TR_WEBEXCEEDED, "webnoleft"},
    {R_WEBRECONNECT, "web_reconnection", TR_WEBRECONNECT, "unknown"},
    {R_TIMESLICE, "time_slice", TR_PERIOD, "unknown"},
    {R_TERMLOST, "terminal_lost", TR_TERMLOST, "termlost"},
    {R_VOIPALLOWED, "VOIP Transaction allowed", TR_VOIPCOST, "unknown"},
    {R_VOIPDENIED, "VOIP Transaction denied", TR_VOIPCOST, "unknown"},
};

// Runs at compile time: compares each row's code with its index, so swapping the rows of 5 and 13
// stops the build.
constexpr bool inplace() {
  // A row left out at the end is caught too: the array keeps NREASONS entries, the last one is
  // zero-filled, and its code 0 differs from index 22.
  for (int i = 0; i < NREASONS; i++)
    if (reasons[i].code != i) return false;
  return true;
}
static_assert(inplace(), "every reason row sits at the place of its code");

} // namespace

// Indexes directly instead of searching, which holds only while the assertion above does. Codes 0
// to 22 give a row; -1 and 23 give null. The row is static: callers never free it.
const reasonrow *reasonof(int code) { return code >= 0 && code < NREASONS ? &reasons[code] : nullptr; }

// Never null, so it can go straight into a format. The text does not identify the code, as 5 and
// 13 give the same one.
const char *reasontext(int code) {
  const reasonrow *row = reasonof(code);
  return row != nullptr ? row->text : "?";
}

// "unknown" does not prove a bad code: rows such as R_TIMESLICE carry it too. Only a null from
// reasonof tells them apart.
const char *disccolumn(int code) {
  const reasonrow *row = reasonof(code);
  return row != nullptr ? row->column : "unknown";
}
