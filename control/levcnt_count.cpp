// Usage counting.
#include "control/levcnt.h"

void countcpt(cntctx *, monitor *, time_t, int, int) {}
void cntdialsess(KSconn *, monitor *, time_t, int, int) {}
void countdial(KSconn *, monitor *, time_t, int, int) {}
void provcount(monitor *) {}
void cntwebsess(KSconn *, monitor *, time_t, int) {}
void countweb(KSconn *, monitor *, time_t, int) {}
int countvoip(cntctx *, monitor *, int) { return 0; }
void billover(KSconn *, uint64_t, sessrec *, const char *, long, float) {}
