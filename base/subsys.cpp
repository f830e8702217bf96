// Memory-leak reporter. The programs allocate through the system allocator,
// so no block is ever tracked and the report is the note that no detector is
// built in.
#include "base/subsys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/subrou.h"

int memleak = 0;

namespace {
char *progpath = nullptr;
char *baseprefix = nullptr;
} // namespace

void dbg_setprog(const char *path) { progpath = setstr(progpath, path); }
void dbg_setbase(const char *prefix) { baseprefix = setstr(baseprefix, prefix); }
size_t dbg_totalsize() { return 0; }
size_t dbg_count() { return 0; }

void dbg_dumpmem(const char *name, const char *suffix) {
  if (memleak != 1) return;
  char pid[16];
  snprintf(pid, sizeof pid, ".%05d", (int)getpid());
  std::string path = std::string(baseprefix != nullptr ? baseprefix : "") + "/var/tmp/" + (name != nullptr ? name : "");
  if (suffix != nullptr && suffix[0] != '\0') path += std::string("-") + suffix;
  path += pid;
  FILE *report = nullptr;
  int fd = openprivate(path.c_str());
  if (fd >= 0) report = fdopen(fd, "w");
  if (report == nullptr) {
    fprintf(stderr, "dbg_dumpmem unable to open file <%s> (error=<%s>)\n", path.c_str(), strerror(errno));
    if (fd >= 0) close(fd);
    report = stderr;
  }
  fprintf(report, "No memory leak detector\n(comment in '#define DEBUGMEM' within dbgmem)\n");
  if (report != stderr) fclose(report);
  memleak = 0;
}
