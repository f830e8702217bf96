// The action requests of the action processor: the cost request, the
// squatter account, the VOIP script and the banishment. The words of a
// request text come masked (a blank of a user name as "%20"); each word is
// unmasked on its own before it reaches a script, so that it stays one
// argument.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "actions/ksaction.h"
#include "base/proctool.h"
#include "control/levcnt.h"
#include "records/reclist.h"
#include "records/univoi.h"

namespace {

const char *const EXECTAG = "ksaction:execaction,";
const char *const VOIPTAG = "ksaction:voi_activate,";
constexpr int CONTRACTWAITMS = 10000; // longest wait for getcontract.sh's line
constexpr int SCRIPTENDWAIT = 5;      // seconds getcontract.sh gets to end after its line

// One line of the child's output on fd ("" when none came within the wait);
// *toolong set, with what was read, when the line does not end in time.
std::string readline(int fd, bool *toolong) {
  std::string line;
  *toolong = false;
  char c;
  while (line.size() <= CONTRACTLINE) {
    struct pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, CONTRACTWAITMS);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return "";
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return line;
    line += c;
  }
  *toolong = true;
  return line;
}

// What getcontract.sh prints, without its newline; "" when it printed
// nothing usable or could not be run.
std::string contractline(const std::string &script, bool *toolong) {
  int out[2];
  *toolong = false;
  if (pipe2(out, O_CLOEXEC) != 0) return "";
  childexec how;
  how.prepare = [&] {
    if (dup2(out[1], 1) < 0) _exit(255);
  };
  how.failed = [&](char *const *, int error) {
    logerr(LEVEL_ALWAYS, "ksaction:mksquatter, Unable to run <%s> (error=<%s>)", script.c_str(), strerror(error));
  };
  pid_t pid = startprog(std::vector<std::string>{script}, how);
  close(out[1]);
  std::string line = pid > 0 ? readline(out[0], toolong) : "";
  close(out[0]);
  if (pid > 0 && waitchildfor(pid, SCRIPTENDWAIT, "ksaction:mksquatter,") != 1) {
    kill(pid, SIGKILL);
    waitchild(pid, "ksaction:mksquatter,");
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool isnumber(const std::string &word) {
  return !word.empty() && word.size() <= 9 && word.find_first_not_of("0123456789") == std::string::npos;
}

// The renewal of a squatter: "%49s %49s %d %d %d %39s", each word whole.
struct squatterline {
  std::string repprod, revend, repact;
  int repper = 0, repgrace = 0;
};

bool parsesquatter(const std::string &line, squatterline *out) {
  std::vector<std::string> w = splitwords(line.c_str());
  if (w.size() < 6 || w[0].size() > 49 || w[1].size() > 49 || w[5].size() > 39) return false;
  if (!isnumber(w[2]) || !isnumber(w[3]) || !isnumber(w[4])) return false;
  out->repprod = w[0];
  out->revend = w[1];
  out->repper = atoi(w[2].c_str());
  out->repgrace = atoi(w[3].c_str()); // w[4] is read and not used
  out->repact = w[5];
  return true;
}

} // namespace

void mksquatter(KSconn *conn, const char *rest) {
  std::vector<std::string> words = splitwords(rest);
  std::string user = words.empty() ? "" : unmaskedword(words[0]);
  squatterline got;
  bool made = false;
  if (!user.empty()) {
    const std::string script = sitescript("getcontract.sh");
    bool toolong = false;
    std::string line = contractline(script, &toolong);
    if (toolong || (!line.empty() && !parsesquatter(line, &got)))
      logerr(LEVEL_ALWAYS, "%s return '%s' (wrong format)", script.c_str(), line.c_str());
    else if (!line.empty())
      made = true;
  }
  if (!made) {
    logmsg(LEVEL_ALWAYS, "No squatter account created for '%s'", user.c_str());
    return;
  }
  // An account not made whole (logged) is asked for again at the
  // squatter's next login.
  addsquatter(conn, user.c_str(), got.repprod.c_str(), got.revend.c_str(), got.repper, got.repgrace,
              got.repact.c_str());
}

void actvoip(int action, const char *rest) {
  static const char *const voipwords[] = {"START_NOC", "STOP_OPL", "STOP_NOC"};
  if (action < VOI_START_NOC || action > VOI_STOP_NOC) return;
  std::vector<std::string> argv = splitwords(rest);
  for (std::string &word : argv) word = unmaskedword(word);
  pid_t helper = forkproc();
  if (helper < 0) {
    logerr(LEVEL_ALWAYS, "%s, Unable to fork <%s->%s> (error=<%s>)", VOIPTAG, voipwords[action], orempty(rest),
           strerror(errno));
    return;
  }
  if (helper > 0) {
    usleep(10000);
    return;
  }
  // The helper: the script a second later (the platform takes the call's
  // end first), waited for so that the processor reaps only the helper.
  sleep(1);
  if (!argv.empty()) {
    const std::string path = sitescript("kestrvoip.sh");
    argv.insert(argv.begin(), {path, voipwords[action]});
    childexec how;
    how.failed = [&](char *const *, int error) {
      logerr(LEVEL_ALWAYS, "%s Unable to run <%s> (error=<%s>)", VOIPTAG, path.c_str(), strerror(error));
    };
    how.failstatus = 127;
    pid_t script = startprog(argv, how);
    if (script > 0) waitchild(script, VOIPTAG);
  }
  usleep(10000);
  _exit(0);
}

namespace {

// The request of code, its words in rest.
void doaction(KSconn *conn, int code, const char *rest) {
  switch (code) {
  case 3:
    logmsg(LEVEL_START, "Cost request for invoice <%s>", rest);
    calcost(conn, rest);
    break;
  case 4: mksquatter(conn, rest); break;
  case 6: actvoip(VOI_STOP_OPL, rest); break;
  case 7: actvoip(VOI_START_NOC, rest); break;
  case 8: actvoip(VOI_STOP_NOC, rest); break;
  case 9: dobannishement(rest); break;
  default: logerr(LEVEL_ALWAYS, "ksaction:doaction, unknown action to do '%d' (bug?)", code); break;
  }
}

} // namespace

void execaction(KSconn *conn, const actmsg *msg) {
  if (msg->msg == nullptr) {
    logerr(LEVEL_ALWAYS, "%s message empty (bug?!)", EXECTAG);
    return;
  }
  int code = 0, used = 0;
  if (sscanf(msg->msg, "%d %n", &code, &used) != 1) {
    logerr(LEVEL_ALWAYS, "%s wrong message <%s> contents (bug?!)", EXECTAG, msg->msg);
    return;
  }
  doaction(conn, code, msg->msg + used);
}
