// The hunt-group line check.
#include "control/levcnt.h"

void checklines(cntctx *, time_t) {}
void evictline(int64_t, int, monitor *const *, time_t) {}
int cmpevict(const void *, const void *) { return 0; }
