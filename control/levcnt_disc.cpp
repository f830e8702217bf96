// Disconnects, action and mail requests, the shared billing information and
// the banishment.
#include "control/levcnt.h"

const char *const codestr[NCODES + 1] = {
    "online", "dialout", "webon", "weboff", "no_valid_contract", "no_time_available",
    "should_be_disconnected", "max_usr_on_this_ID", "manual_disconnect_requested",
    "max_usr_on_this_contract", "max_session_reached", "bill_not_paid_in_time",
    "connexion_uncommitted", "no_time_available", "too_many_squatters", "bandwidth_overload",
    "noacces", "web_bandwith_exceeded", "web_reconnection", "time_slice", "terminal_lost",
    "VOIP Transaction allowed", "VOIP Transaction denied", nullptr};

int getetat(int, const char *) { return 3; }
const char *usrkindname(int) { return "UNK!"; }
void sendaction(cntctx *, const sessrec *, int, int) {}
void transmail(int, KSconn *, int, const char *) {}
void mailnewcounter(cntctx *, monitor *, cptrec *) {}
void mailsquatter(cntctx *, monitor *, time_t) {}
void sendmaildisco(cntctx *, monitor *) {}
void discodial(cntctx *, monitor *, int) {}
void discovoip(cntctx *, monitor *) {}
void disconnect(cntctx *, monitor *, int) {}
void dobannishement(const char *) {}
billinfo *acquirecnt(cntctx *, sessrec *, const char *) { return nullptr; }
billinfo *releasecnt(billinfo *, const sessrec *) { return nullptr; }
billinfo *const *sharedbillinfos() { return nullptr; }
