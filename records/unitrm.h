// The engine's list of terminals whose agent is on line: pointers into the
// configured list, owning none of them.
#pragma once

#include "records/uniter.h"

// Puts a terminal on line (lastawake now, lastread 1 so that its detected
// rows are read at the next pass); returns the list, which may have moved.
termrec **addtrm(termrec **online, termrec *term);
// Takes a terminal off line without freeing it; frees the array and returns
// null once the list is empty.
termrec **rmterm(termrec **online, const char *termname);
