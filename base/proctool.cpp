// The process toolkit: starting programs and site scripts, stopping and
// reaping children, pid files and the liveness test.
#include "base/proctool.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// Milliseconds of a clock that no change of the wall clock moves, for the
// deadlines of the bounded waits.
long monotonicms() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000L + now.tv_nsec / 1000000L;
}

} // namespace

pid_t startprog(char *const *argv, const childexec &how) {
  pid_t pid = forkproc();
  if (pid != 0) return pid;
  if (how.owngroup) setpgid(0, 0);
  if (how.prepare) how.prepare();
  execv(argv[0], argv);
  const int error = errno;
  if (how.failed)
    how.failed(argv, error);
  else
    logerrargv(LEVEL_ALWAYS, "Unable to start the execv, aborting! <%s>", argv);
  _exit(how.failstatus);
}

pid_t startprog(const std::vector<std::string> &argv, const childexec &how) {
  std::vector<char *> vector;
  // The pointers borrow the strings of argv, which outlive this call; the child works on its own
  // copy of them after the fork.
  for (const std::string &word : argv) vector.push_back(const_cast<char *>(word.c_str()));
  vector.push_back(nullptr);
  return startprog(vector.data(), how);
}

std::string sitescript(const char *name) {
  const std::string base = getcurbase();
  std::string path = base + "/conf/shell/" + name;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) path = base + "/shell/" + name;
  return path;
}

std::vector<std::string> splitwords(const char *text) {
  std::vector<std::string> words;
  if (text == nullptr) return words;
  const std::string rest = text;
  for (size_t at = rest.find_first_not_of(' '); at != std::string::npos; at = rest.find_first_not_of(' ', at)) {
    size_t end = rest.find(' ', at);
    words.push_back(rest.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  return words;
}

pid_t spawnscript(const char *name, const char *word, const char *text, unsigned delay, const char *tag) {
  pid_t helper = forkproc();
  if (helper != 0) return helper;
  sleep(delay);
  std::vector<std::string> words = splitwords(text);
  if (!words.empty()) {
    const std::string path = sitescript(name);
    words.insert(words.begin(), {path, word});
    childexec how;
    how.failed = [&](char *const *, int error) {
      logerr(LEVEL_ALWAYS, "%s Unable to run <%s> (error=<%s>)", tag, path.c_str(), strerror(error));
    };
    how.failstatus = 127;
    pid_t script = startprog(words, how);
    if (script > 0) waitchild(script, tag);
  }
  usleep(10000);
  _exit(0);
}

long readpidfile(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  long pid = readpidfd(fd);
  close(fd);
  return pid;
}

long readpidfd(int fd) {
  char line[80];
  // Reads at most 79 bytes, which leaves room for the terminator; an empty file gives 0 and so -1.
  ssize_t n = pread(fd, line, sizeof line - 1, 0);
  if (n <= 0) return -1;
  line[n] = '\0';
  // sscanf skips newlines as blanks, so without this cut a number on the second line would count
  // when the first is empty.
  line[strcspn(line, "\n")] = '\0';
  long pid = -1;
  if (sscanf(line, "%ld", &pid) != 1) pid = -1;
  return pid;
}

bool pidalive(long pid) {
  // To kill, 0 and negative ids mean process groups, and an id above INT_MAX would be altered by
  // the cast.
  if (pid <= 0 || pid > INT_MAX) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// ---------------------------------------------------------------- children

int waitchild(pid_t pid, const char *tag, int *status) {
  for (;;) {
    int got;
    pid_t r = waitpid(pid, &got, 0);
    if (r > 0) {
      if (status != nullptr) *status = got;
      return 1;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != ECHILD) logerr(LEVEL_ALWAYS, "%s Waitpid error=<%s>", tag, strerror(errno));
    return 0;
  }
}

int waitchildfor(pid_t pid, int seconds, const char *tag, int *status) {
  const long deadline = monotonicms() + seconds * 1000L;
  for (;;) {
    int got;
    pid_t r = waitpid(pid, &got, WNOHANG);
    if (r > 0) {
      if (status != nullptr) *status = got;
      return 1;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno != ECHILD) logerr(LEVEL_ALWAYS, "%s Waitpid error=<%s>", tag, strerror(errno));
      return 0;
    }
    if (monotonicms() >= deadline) return 0;
    usleep(20000);
  }
}

int stopchild(pid_t pid, int seconds, const char *tag, int *status) {
  // kill would take 0 as the caller's own process group and -1 as every process it may signal.
  if (pid <= 0) return 0;
  kill(pid, SIGTERM);
  if (waitchildfor(pid, seconds, tag, status)) return 1;
  if (pidalive(pid)) {
    logmsg(LEVEL_ALWAYS, "%s daemon '%d' not confirmed killed", tag, static_cast<int>(pid));
    kill(pid, SIGKILL);
  }
  // SIGKILL can't be caught, yet the child still has to be reaped. The result is 2 for a child
  // reaped only in this second wait, 0 if it was not.
  return waitchildfor(pid, 5, tag, status) ? 2 : 0;
}

// Takes any ended child, so a later waitchild for one of them finds ECHILD and returns 0. The loop
// stops both at 0 (children still running) and at -1 (none left).
int reapchildren() {
  int count = 0;
  int status;
  while (waitpid(-1, &status, WNOHANG) > 0) count++;
  return count;
}
