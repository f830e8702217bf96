// The action processor's start and stop, and the mail runner that hands a
// batch of mail request lines to the site's mail script.
#include "engine/uniact.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/proctool.h"
#include "base/subrou.h"
#include "billing/gesdbd.h"
#include "control/levcnt.h"
#include "engine/engine.h"

int ksactionstopwait = 60;

namespace {

const char *const TAG = "uniact:stopksaction,";
constexpr time_t RESTARTGAP = 5;      // seconds between two starts of the processor
constexpr time_t RESTARTMAXGAP = 300; // the gap for one that keeps ending at once
constexpr time_t SHORTLIFE = 60;      // a processor that lived less than this ended "at once"

time_t laststart = 0; // application time of the last start
time_t restartgap = RESTARTGAP;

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
    logerr(LEVEL_ALWAYS, "Unable to fork ksaction (%s)", strerror(errno));
    return 0;
  }
  ksactionpid = pid;
  laststart = apptime();
  return pid;
}

void stopksaction(pid_t pid, KSconn *conn) {
  if (pid <= 0) return;
  if (pid != ksactionpid) {
    // An action processor that announced itself but was not started here is
    // not ours to stop; one started here and reaped already is gone.
    if (pidalive(pid))
      logmsg(LEVEL_START, "ksaction pid '%d' not started by roviri, left running", pid);
    else
      logmsg(LEVEL_START, "ksaction pid '%d' already down", pid);
    return;
  }
  logmsg(LEVEL_ALWAYS, "stopping ksaction pid '%d'", pid);
  kill(pid, SIGTERM);
  long left = conn != nullptr ? countacts(conn, pid) : -1;
  bool gone = false;
  for (int round = 1;; round++) {
    gone = waitengine(pid, ksactionstopwait, TAG) == 1;
    if (gone || conn == nullptr || round >= STOPROUNDS) break;
    // A processor that still hands its rows over is given the time to.
    long now = countacts(conn, pid);
    if (now < 0 || left < 0 || now >= left) break;
    logmsg(LEVEL_ALWAYS, "%s ksaction pid '%d' still handing over (%ld requests left), waiting %d s more", TAG, pid,
           now, ksactionstopwait);
    left = now;
  }
  logmsg(LEVEL_ALWAYS, "ksaction pid '%d' now down", pid);
  if (!gone && pidalive(pid)) {
    logmsg(LEVEL_ALWAYS, "%s daemon '%d' not confirmed killed", TAG, pid);
    kill(pid, SIGKILL);
    waitengine(pid, 5, TAG);
  }
  if (ksactionpid == pid) ksactionpid = 0;
}

void keepksaction(cntctx *ctx, time_t now) {
  if (startflag == 0 || ksactionpid != 0 || running == 0) return;
  if (now < laststart + restartgap) return;
  restartgap = now < laststart + SHORTLIFE ? std::min(2 * restartgap, RESTARTMAXGAP) : RESTARTGAP;
  logmsg(LEVEL_ALWAYS, "ksaction pid '%d' ended, starting a new one", static_cast<int>(ctx->kspid));
  pid_t pid = startksaction(startflag);
  ctx->kspid = static_cast<int32_t>(pid);
}

namespace {

// The mail child: the script reads the lines on its standard input.
[[noreturn]] void mailchild(const std::string &script, char *const *lines) {
  setpgid(0, 0);            // a terminal's Ctrl-C to the engine must not cut the batch
  signal(SIGPIPE, SIG_IGN); // a script that stops reading ends the batch, not us
  int fds[2];
  if (pipe(fds) != 0) {
    logerr(LEVEL_ALWAYS, "Alarm! Unable to pipeexec '%s'", script.c_str());
    _exit(255);
  }
  childexec how;
  how.prepare = [&] {
    close(fds[1]);
    if (dup2(fds[0], 0) < 0) _exit(255);
    close(fds[0]);
  };
  how.failed = [&](char *const *, int) { logerr(LEVEL_ALWAYS, "Alarm! Unable to pipeexec '%s'", script.c_str()); };
  pid_t pid = startprog(std::vector<std::string>{script}, how);
  close(fds[0]);
  if (pid < 0) {
    logerr(LEVEL_ALWAYS, "Alarm! Unable to pipeexec '%s'", script.c_str());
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
    logerr(LEVEL_ALWAYS, "Unable to fork the mail runner (%s)", strerror(errno));
    return -1;
  }
  usleep(1000);
  return pid;
}
