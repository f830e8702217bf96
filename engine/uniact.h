// The action processor's control and the mail runner (module uniact).
#pragma once

#include <sys/types.h>

// Forks <base>/bin/ksaction (nice 19) unless startflag is 0; its pid (also
// in ksactionpid), or 0 when none was started.
pid_t startksaction(int startflag);
// SIGTERM, then up to 60 s for it to end, then SIGKILL; pid 0 does nothing.
void stopksaction(pid_t pid);
// Seconds stopksaction waits after SIGTERM (60; tests shorten it).
extern int ksactionstopwait;
// Hands the lines (null-terminated list) to shell/kestract.sh on its standard
// input in a child; the child's pid, 0 for an empty list, -1 when the fork
// fails.
pid_t pipemails(char *const *lines);
