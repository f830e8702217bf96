// The action processor's start and stop, and the mail runner that hands a
// batch of mail request lines to the site's mail script.
#include "engine/uniact.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/proctool.h"
#include "base/subrou.h"
#include "engine/engine.h"

int ksactionstopwait = 60;

namespace {
const char *const TAG = "uniact:stopksaction,";
} // namespace

pid_t startksaction(int start) {
  if (start == 0) return 0;
  std::string path = std::string(getcurbase()) + "/bin/ksaction";
  char *argv[16];
  argv[0] = const_cast<char *>(path.c_str());
  addstdargs(getappbase(), 1, argv, static_cast<int>(debug));
  logargv(LEVEL_START, "Starting execv '%s'", argv);
  pid_t pid = startniced(argv);
  if (pid < 0) {
    logmsg(LEVEL_ALWAYS, "Unable to fork ksaction (%s)", strerror(errno));
    return 0;
  }
  ksactionpid = pid;
  return pid;
}

void stopksaction(pid_t pid) {
  if (pid <= 0) return;
  if (pid != ksactionpid) {
    // An action processor that announced itself but was not started here is
    // not ours to stop.
    logmsg(LEVEL_START, "ksaction pid '%d' not started by roviri, left running", pid);
    return;
  }
  logmsg(LEVEL_ALWAYS, "stopping ksaction pid '%d'", pid);
  kill(pid, SIGTERM);
  bool gone = waitengine(pid, ksactionstopwait, TAG) == 1;
  logmsg(LEVEL_ALWAYS, "ksaction pid '%d' now down", pid);
  if (!gone && pidalive(pid)) {
    logmsg(LEVEL_ALWAYS, "%s daemon '%d' not confirmed killed", TAG, pid);
    kill(pid, SIGKILL);
    waitengine(pid, 5, TAG);
  }
  if (ksactionpid == pid) ksactionpid = 0;
}

namespace {

// The mail child: the script reads the lines on its standard input.
[[noreturn]] void mailchild(const std::string &script, char *const *lines) {
  setpgid(0, 0);            // a terminal's Ctrl-C to the engine must not cut the batch
  signal(SIGPIPE, SIG_IGN); // a script that stops reading ends the batch, not us
  int fds[2];
  if (pipe(fds) != 0) {
    logmsg(LEVEL_ALWAYS, "Alarm! Unable to pipeexec '%s'", script.c_str());
    _exit(255);
  }
  childexec how;
  how.prepare = [&] {
    close(fds[1]);
    if (dup2(fds[0], 0) < 0) _exit(255);
    close(fds[0]);
  };
  how.failed = [&](char *const *, int) { logmsg(LEVEL_ALWAYS, "Alarm! Unable to pipeexec '%s'", script.c_str()); };
  pid_t pid = startprog(std::vector<std::string>{script}, how);
  close(fds[0]);
  if (pid < 0) {
    logmsg(LEVEL_ALWAYS, "Alarm! Unable to pipeexec '%s'", script.c_str());
    _exit(255);
  }
  for (size_t i = 0; lines[i] != nullptr; i++) {
    logmsg(LEVEL_DETAIL, "sending mail <%s>", lines[i]);
    std::string line = std::string(lines[i]) + "\n";
    const char *p = line.data();
    size_t left = line.size();
    while (left > 0) {
      ssize_t n = write(fds[1], p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  close(fds[1]);
  waitchild(pid, "uniact:pipemails,");
  _exit(255);
}

} // namespace

pid_t pipemails(char *const *lines) {
  if (lines == nullptr || lines[0] == nullptr) return 0;
  std::string script = sitescript("kestract.sh");
  logmsg(5, "starting kestrmail");
  pid_t pid = forkproc();
  if (pid == 0) mailchild(script, lines);
  if (pid < 0) {
    logmsg(LEVEL_ALWAYS, "Unable to fork the mail runner (%s)", strerror(errno));
    return -1;
  }
  usleep(1000);
  return pid;
}
