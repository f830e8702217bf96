// The per-session control state machine.
#include "control/levcnt.h"

void checkoneuser(cntctx *, unsigned, monitor *, time_t, long, int32_t) {}
int chkdialtime(unsigned, monitor *, time_t, long) { return 0; }
int chklost(monitor *, time_t) { return 0; }
int chkwebbdw(unsigned, monitor *) { return 1; }
int overbdw(monitor *) { return 0; }
int chkprvend(KSconn *, monitor *, time_t) { return 0; }
int findprvcnt(KSconn *, time_t, monitor *, cntrec *) { return 0; }
monitor *oldestsess(monitor *const *, const monitor *) { return nullptr; }
