// The benchmarks' one way to run a program: the runtime's startprog (no
// shell) with the standard descriptors moved in the child, and its wait.
#pragma once

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/proctool.h"

namespace bench {

// Where the child's standard input comes from and its outputs go; an empty
// path leaves the descriptor as the benchmark has it.
struct Redirect {
  std::string in, out, err;
};

// Starts argv with its descriptors redirected; the pid, or -1.
inline pid_t startredirected(const std::vector<std::string> &argv, const Redirect &to) {
  childexec how;
  how.prepare = [&to] {
    const struct {
      const std::string &path;
      int fd, flags;
    } moves[] = {
        {to.in, 0, O_RDONLY}, {to.out, 1, O_WRONLY | O_CREAT | O_TRUNC}, {to.err, 2, O_WRONLY | O_CREAT | O_TRUNC}};
    for (const auto &move : moves) {
      if (move.path.empty()) continue;
      int fd = open(move.path.c_str(), move.flags, 0600);
      if (fd < 0 || dup2(fd, move.fd) < 0) _exit(127);
      close(fd);
    }
  };
  how.failstatus = 127;
  return startprog(argv, how);
}

// Runs argv to its end; the raw wait status (-1 when it could not start).
inline int runredirected(const std::vector<std::string> &argv, const Redirect &to) {
  int status = -1;
  pid_t pid = startredirected(argv, to);
  if (pid > 0) waitchild(pid, "bench", &status);
  return status;
}

} // namespace bench
