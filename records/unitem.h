// The engine's side of the agents' channel: the terminal an agent names and
// the parser of its opening and closing messages.
#pragma once

#include <cstddef>

#include "records/uniter.h"

// The terminal an agent names when it opens its channel: null when unknown
// or not monitored (logged at level 1).
termrec *locterm(termrec *const *list, const char *termname);
// Parses "1 <pid> <termnum> <name> opening|closing channel": 1 with the
// agent's process id (above 1) and the terminal name (which ends at a blank,
// CR or LF and must fit in size bytes); 0, logged with its control
// characters escaped, for a message that does not parse (*pid is then 0).
// Whether the process id is the row's sender is the caller's check.
int getchanparms(const char *text, char *name, size_t size, int *pid);
