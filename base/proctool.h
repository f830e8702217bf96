// The process toolkit: the one place where a Kestrol program starts another
// program, finds a site script, stops a child, reads a pid file or asks
// whether a process is alive. A program starts another one only through
// startprog (or spawnscript, built on it), never with its own fork and exec.
//
// Contracts shared by every routine here:
// - No shell is ever involved: each entry of an argument vector reaches the
//   program as one argument, whatever blanks, quotes or '$' it holds.
// - A child that does not reach its exec ends with _exit, so it never runs
//   the parent's atexit handlers or flushes the parent's buffers again.
// - Nothing here keeps state; vectors, paths and texts stay the caller's.
//   A started child is the caller's to reap: waitchild, waitchildfor,
//   stopchild and reapchildren (declared in subrou.h, built here).
// - Fork failures are not logged here (each caller has its own line); the
//   routines return -1 with errno kept.
//
// kessudo does not use this toolkit: it links nothing of the runtime.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "base/subrou.h"

// How the child of startprog behaves around its exec.
struct childexec {
  // Runs in the child just before the exec (lower the priority, move
  // descriptors); may be empty.
  std::function<void()> prepare;
  // Runs in the child when the exec failed, with the errno value; empty logs
  // the vector at level 0 as "Unable to start the execv, aborting! <%s>".
  std::function<void(char *const *argv, int error)> failed;
  int failstatus = 255; // the child's _exit status after a failed exec
  // The child leaves the caller's process group for one of its own, so that
  // the signals a terminal sends to its foreground group (Ctrl-C, Ctrl-\)
  // reach the caller only: a daemon's helpers stop when it tells them.
  bool owngroup = false;
};

// Starts the program argv[0] with the null-ended vector argv in a new child
// (through forkproc). Returns the child's pid, or -1 when no child could be
// created. The vector must stay valid until the call returns.
pid_t startprog(char *const *argv, const childexec &how = {});
pid_t startprog(const std::vector<std::string> &argv, const childexec &how = {});

// The path of the site script name under the base directory (getcurbase):
// conf/shell/<name> when that file exists, else shell/<name> (whether it
// exists or not: a missing script shows as a failed exec).
std::string sitescript(const char *name);

// The words of text split at blanks; runs of blanks and blanks at either
// end give no empty word. A null text gives none.
std::vector<std::string> splitwords(const char *text);

// Runs a site script in a helper child, for the actions whose script must
// not hold up the caller: the helper waits delay seconds, then, when text
// holds a word, runs sitescript(name) with word and the words of text as its
// arguments and waits for it; a failed exec logs at level 0 "<tag> Unable to
// run <path> (error=<...>)". The helper then waits 10 ms and ends with
// status 0 (the script's status is not read). Returns the helper's pid (the
// caller reaps it), or -1 when it could not be created.
pid_t spawnscript(const char *name, const char *word, const char *text, unsigned delay, const char *tag);

// The decimal number at the start of the first line of the file (blanks
// before it allowed); -1 when the file cannot be read or holds no number.
long readpidfile(const char *path);
// The same for a file already open (read from its start; the offset stays).
long readpidfd(int fd);

// Whether a process with this id exists: kill(pid, 0) succeeds, or fails with
// EPERM (a live process of another user). Ids outside 1 .. INT_MAX are not.
bool pidalive(long pid);
