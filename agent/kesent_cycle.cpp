// The agent's cycle and its channel to the engine: the terminal looked up as
// the engine numbers it, the opening and closing messages with their wait
// for a status, awake messages, the orders read from acttable, the marker
// link of a running agent.
#include "agent/modusr.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <signal.h>
#include <string>
#include <unistd.h>

#include "billing/gesdbd.h"
#include "billing/gesdbd_sql.h"
#include "billing/gesdbd_term.h"
#include "nas/gester.h"
#include "records/reclist.h"

using gesdbd::sqlf;

pid_t agentparent = 0;
int hellopolls = 90;
int closepause = 5;

namespace {

// Orders that came while the agent waited for a status: kept, oldest first,
// for the next checkforaction.
std::deque<actmsg *> heldorders;

void handleorder(termconn *tc, actmsg *msg) {
  if (msg->action == ACT_REQUEST)
    doaction(tc, msg->msg);
  else
    logerr(LEVEL_ALWAYS, "checkforaction unexpected '%d' action msg=<%s>", msg->action, orempty(msg->msg));
  freeact(msg);
}

// A status reply begins with a decimal number; -1 when it does not.
int replystatus(const char *text) {
  const char *p = orempty(text);
  char *end = nullptr;
  errno = 0;
  long status = strtol(p, &end, 10);
  if (end == p || errno != 0 || status < INT_MIN || status > INT_MAX) return -1;
  return int(status);
}

// The telnet drivers' long waits (login dialogue, pauses) keep the engine
// informed as the cycle does.
void awakeduringwait(void *tc) { keepawake(static_cast<termconn *>(tc)); }

} // namespace

termrec *findmyterm(const char *termname) {
  KSconn *conn = KSconnect(0);
  if (conn == nullptr) return nullptr;
  // The engine's loaders, so that termnum is the number the engine gives.
  huntrec **hunts = gethunt(conn);
  if (hunts == nullptr) {
    logerr(LEVEL_ALWAYS, "%s", NOHUNTGROUP);
    KSfinish(conn);
    return nullptr;
  }
  termrec **terms = getterm(conn, hunts);
  termrec *term = nullptr;
  for (size_t i = 0; terms != nullptr && terms[i] != nullptr; i++) {
    int monitoring = terms[i]->monitoring;
    if (strcmp(orempty(terms[i]->termname), termname) == 0 &&
        (monitoring == MON_ON || monitoring == MON_AGENTONLY || monitoring == MON_SIMUL)) {
      term = terms[i];
      terms = arrremove(terms, i);
      break;
    }
  }
  freetrms(terms);
  freehunts(hunts);
  KSfinish(conn);
  return term;
}

namespace {

// 1 while the parent saved at start is still our parent.
int parentalive() {
  // A parent that has gone leaves the agent to another process: the saved
  // pid is then no longer the parent, whatever now holds that number.
  return agentparent > 1 && getppid() == agentparent && kill(agentparent, 0) == 0 ? 1 : 0;
}

} // namespace

int helloruler(termconn *tc, int opening) {
  time_t start = apptime();
  std::string text =
      sqlf("1 %d %d %s %s channel", int(tc->pid), tc->termnum, tc->termname, opening ? "opening" : "closing");
  // A message that never reached the queue gets no answer to wait for.
  if (postact(tc->conn, tc->pid, 1, opening ? ACT_OPEN : ACT_CLOSE, text.c_str()) != 1) {
    logerr(LEVEL_ALWAYS, "helloruler, the %s message could not be queued for roviri", opening ? "opening" : "closing");
    return 0;
  }
  actmsg *reply = nullptr;
  bool orphan = false;
  for (int round = 0; round < hellopolls && reply == nullptr && !orphan; round++) {
    sleep(1);
    while (actmsg *msg = popact(tc->conn, tc->pid)) {
      if (msg->action == ACT_STATUS) {
        reply = msg;
        break;
      }
      heldorders.push_back(msg);
    }
    // An engine that has gone never answers: its agents must free their
    // terminals (and locks) for the next engine's at once.
    orphan = reply == nullptr && !parentalive();
  }
  if (orphan) {
    logerr(LEVEL_ALWAYS, "helloruler, roviri has gone: no %s status to wait for", opening ? "opening" : "closing");
    return 0;
  }
  if (reply == nullptr) {
    logerr(LEVEL_ALWAYS, "helloruler got no response from ruler after '%02d' seconds", int(apptime() - start));
    return 0;
  }
  int status = replystatus(reply->msg);
  if (status < 0) {
    logerr(LEVEL_ALWAYS, "helloruler got a confusing status <%s>", orempty(reply->msg));
    status = 0;
  }
  freeact(reply);
  return status;
}

int sendawake(termconn *tc) {
  return sendstatus(tc->conn, int(tc->pid), 1, 5,
                    sqlf("%d %d %s awake", int(tc->pid), tc->termnum, tc->termname).c_str());
}

void keepawake(termconn *tc) {
  time_t now = apptime();
  if (tc->lastawake + tc->missing / 3 < now && sendawake(tc)) tc->lastawake = now;
}

void checkforaction(termconn *tc) {
  while (!heldorders.empty()) {
    actmsg *msg = heldorders.front();
    heldorders.pop_front();
    handleorder(tc, msg);
  }
  while (actmsg *msg = popact(tc->conn, tc->pid)) handleorder(tc, msg);
}

void cleardetected(termconn *tc) {
  // Rows a failed delete leaves are this agent's own reports: the engine
  // takes them as such, or drops them once the terminal is down.
  deldetected(tc->conn, tc->termnum);
  tc->sessions = freesesslist(tc->sessions);
  tc->nsessions = 0;
}

void marketrm(const char *directory, const char *lockname, const char *termname, int create) {
  std::string link = std::string(getcurbase()) + "/kesent/LCK-" + termname;
  unlink(link.c_str());
  if (!create) return;
  char target[PATH_MAX];
  lockpath(target, sizeof target, directory, lockname);
  if (symlink(target, link.c_str()) != 0)
    logerr(LEVEL_ALWAYS, "modusr:marketrm, Unable to link file <%s> (errno=<%s>)", link.c_str(), strerror(errno));
}

int kesentcycle(const termrec *term) {
  int nobase = 0;
  termconn *tc = openconnexion(term, &nobase);
  if (tc == nullptr) {
    logerr(LEVEL_ALWAYS, "Unable to open connexion to <%s>", term->termname);
    jrlprintf("Unable to open connexion to <%s> (the reason in the log)", term->termname);
    return nobase ? 255 : 0;
  }
  if (helloruler(tc, 1) == 0) {
    jrlprintf("Unable to make contact with roviri as <%s>", term->termname);
  } else {
    tc->lastawake = 0;
    setnaswaithook(awakeduringwait, tc);
    do {
      time_t passtime = apptime();
      checkconnexion(tc);
      checkforaction(tc);
      // An awake not queued is sent again at the next pass: the engine takes
      // an agent silent for too long for a lost one.
      if (tc->lastawake + tc->missing / 3 < passtime && sendawake(tc)) tc->lastawake = passtime;
      // Ended children are reaped without waiting: a long disconnect child
      // must not stop the passes and their awake messages.
      reapchildren();
      waitnextpass(tc);
      running = running && parentalive();
    } while (running);
    setnaswaithook(nullptr, nullptr);
    cleardetected(tc);
    if (helloruler(tc, 0) != 0 || parentalive()) sleep(unsigned(closepause));
  }
  while (!heldorders.empty()) {
    freeact(heldorders.front());
    heldorders.pop_front();
  }
  logmsg(LEVEL_ALWAYS, "droping connexion");
  closeconnexion(tc);
  return 0;
}
