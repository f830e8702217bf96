// Memory-leak report of the long-running daemons (option -l).
#pragma once

#include <cstddef>

extern int memleak;

void dbg_setprog(const char *path);
void dbg_setbase(const char *prefix);
void dbg_dumpmem(const char *name, const char *suffix);
size_t dbg_totalsize();
size_t dbg_count();
