// The mail runner of the action processor: a batch of mail request lines
// goes to the site's mail script on its standard input. The lines are
// written here, in the processor itself, so that it knows which rows the
// script really got before it deletes them; a batch fits the pipe's buffer,
// and a script that does not read holds the writer back at most a few
// seconds.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "actions/ksaction.h"
#include "base/proctool.h"
#include "records/reclist.h"

namespace {

constexpr int WRITEWAITMS = 5000; // longest wait for the script to read a batch

// The exec of the script as the child reports it: 0 when it started, else
// its errno (the report pipe closes on the exec).
int execresult(int fd) {
  int error = 0;
  ssize_t n;
  do n = read(fd, &error, sizeof error);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

// Writes all of text unless the script stops reading or the wait runs out.
bool writeall(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    struct pollfd p = {fd, POLLOUT, 0};
    if (poll(&p, 1, WRITEWAITMS) <= 0 || (p.revents & POLLOUT) == 0) return false;
  }
  return true;
}

} // namespace

char *cleanmailline(const char *line) {
  char *clean = dupstr(line != nullptr ? line : "");
  bool changed = false;
  for (char *p = clean; *p != '\0'; p++) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f) {
      *p = ' ';
      changed = true;
    }
  }
  if (changed) logmsg(LEVEL_ALWAYS, "ksaction:traitemail, control characters in mail line <%s> made blanks", clean);
  return clean;
}

pid_t handmails(actmsg *const *msgs, size_t n, size_t *handed) {
  *handed = 0;
  const std::string script = sitescript("kestract.sh");
  logmsg(5, "starting kestrmail");
  int data[2], report[2];
  if (pipe2(data, O_CLOEXEC) != 0) return -1;
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(data[0]);
    close(data[1]);
    return -1;
  }
  childexec how;
  how.prepare = [&] {
    if (dup2(data[0], 0) < 0) _exit(255);
  };
  how.failed = [&](char *const *, int error) {
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
  };
  pid_t pid = startprog(std::vector<std::string>{script}, how);
  close(data[0]);
  close(report[1]);
  int error = pid > 0 ? execresult(report[0]) : errno;
  close(report[0]);
  if (pid <= 0 || error != 0) {
    logerr(LEVEL_ALWAYS, "Alarm! Unable to pipeexec '%s'", script.c_str());
    close(data[1]);
    if (pid > 0) waitchild(pid, "ksaction:handmails,");
    return -1;
  }
  fcntl(data[1], F_SETFL, O_NONBLOCK);
  for (size_t i = 0; i < n; i++) {
    char *line = cleanmailline(msgs[i]->msg);
    logmsg(LEVEL_DETAIL, "sending mail <%s>", line);
    bool whole = writeall(data[1], std::string(line) + "\n");
    free(line);
    if (!whole) {
      logmsg(LEVEL_ALWAYS, "ksaction:handmails, '%s' took %zu of %zu lines, the others stay queued", script.c_str(),
             *handed, n);
      break;
    }
    ++*handed;
  }
  close(data[1]);
  return pid;
}
