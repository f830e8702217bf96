// The passes of the action processor: reading its messages, the mail pass,
// the action pass, the whole cycle and its stop.
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "actions/ksaction.h"
#include "base/bascnf.h"
#include "base/proctool.h"
#include "records/reclist.h"
#include "records/unidia.h"

namespace {

void dispatch(KSconn *conn, actmsg *msg) {
  logmsg(LEVEL_DETAIL, "ksaction got messages action='%d' <%s>", msg->action, orempty(msg->msg));
  if (msg->action == ACT_REQUEST) {
    adddirective(&actqueue, msg);
  } else if (msg->action == ACT_MAIL) {
    adddirective(&mailqueue, msg);
  } else {
    logerr(LEVEL_START, "Ksaction:cycle, unexpected msg.info='%d'", msg->action);
    doneact(conn, msg);
    freeact(msg);
  }
}

// The overload line of a pass that must wait; 1 when the load is too high.
int overloaded(const char *where, time_t since) {
  float load = actload();
  if (load <= MAXLOAD) return 0;
  logerr(LEVEL_ALWAYS, "ksaction,%s: Unable to process work system overloaded (load %4.2f max %4.2f) for %lu seconds",
         where, static_cast<double>(load), static_cast<double>(MAXLOAD), static_cast<unsigned long>(apptime() - since));
  return 1;
}

// Hands the head of the mail queue to a mail child in slot; false when the
// script could not be started (the batch stays queued).
bool sendbatch(KSconn *conn, int slot) {
  size_t n = 0;
  while (n < MAILBATCH && mailqueue[n] != nullptr) n++;
  size_t handed = 0;
  pid_t pid = handmails(mailqueue, n, &handed);
  if (pid <= 0) return false;
  mailslots[slot] = pid;
  for (size_t i = 0; i < handed; i++) {
    doneact(conn, mailqueue[0]);
    popmsg(&mailqueue);
  }
  return true;
}

// The head of the action queue, executed and taken off the table and queue.
void nextaction(KSconn *conn) {
  execaction(conn, actqueue[0]);
  doneact(conn, actqueue[0]);
  popmsg(&actqueue);
}

// Every action in order; between two of them the mail gets its turn (a
// forced mail pass at stop), so that a long run of scripts never holds the
// mail back.
void runactions(KSconn *conn, int force) {
  while (actqueue != nullptr) {
    nextaction(conn);
    reapactions();
    traitemail(conn, force);
  }
}

// Takes everything addressed to us into the queues; how many.
size_t readall(KSconn *conn) {
  size_t n = 0;
  actmsg *msg;
  while ((msg = takeact(conn, static_cast<int>(getpid()))) != nullptr) {
    dispatch(conn, msg);
    n++;
  }
  return n;
}

} // namespace

int readmessages(KSconn *conn, time_t passstart) {
  int busy = 0;
  for (;;) {
    actmsg *msg = takeact(conn, static_cast<int>(getpid()));
    if (msg == nullptr) break;
    dispatch(conn, msg);
    busy = 1;
    if (apptime() == passstart) break; // idle: one message a pass
  }
  return busy;
}

int reapactions() {
  int count = 0;
  int status;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    count++;
    for (pid_t &slot : mailslots)
      if (slot == pid) slot = 0;
  }
  return count;
}

int freemailslot() {
  for (int i = 0; i < MAILSLOTS; i++)
    if (mailslots[i] == 0 || mailslots[i] == -1 || !pidalive(mailslots[i])) return i;
  return -1;
}

void traitemail(KSconn *conn, int force) {
  if (!force && mailpasstime + PASSGAP > apptime()) return;
  for (;;) {
    int slot = freemailslot();
    if (slot < 0) {
      mailpasstime = apptime() + 2;
      return;
    }
    // At stop the queue goes out whatever the load: what the engine kills
    // later would otherwise wait in the table for nobody.
    if (!force && overloaded("traitemail", mailpasstime)) {
      mailpasstime = apptime() + PASSGAP;
      return;
    }
    if (mailqueue == nullptr) {
      mailpasstime = apptime() + PASSGAP;
      return;
    }
    if (!sendbatch(conn, slot)) {
      mailpasstime = apptime() + PASSGAP;
      return;
    }
  }
}

void traiteaction(KSconn *conn) {
  time_t now = apptime();
  if (actpasstime + PASSGAP > now) return;
  retryundone(conn);
  // What a processor that ended left behind is ours now.
  adoptacts(conn, static_cast<int>(getpid()));
  if (actqueue != nullptr && !overloaded("traiteaction", actpasstime)) runactions(conn, 0);
  actpasstime = apptime();
}

int actpass(KSconn *conn) {
  time_t passstart = apptime();
  reapactions();
  int busy = readmessages(conn, passstart);
  traitemail(conn, 0);
  traiteaction(conn);
  return busy;
}

void actdrain(KSconn *conn) {
  // Everything addressed to us goes out before the end, what came meanwhile
  // too (bounded: a sender that never stops does not hold the stop).
  for (int round = 0; round < STOPPASSES; round++) {
    adoptacts(conn, static_cast<int>(getpid()));
    if (readall(conn) == 0 && round > 0) break;
    runactions(conn, 1);
    drainmail(conn);
    if (mailqueue != nullptr) break;
  }
  if (mailqueue != nullptr)
    logmsg(LEVEL_ALWAYS, "ksaction: %zu mail requests left in %s", arrcount(mailqueue), T_ACTTABLE);
  if (size_t left = retryundone(conn); left > 0)
    logerr(LEVEL_ALWAYS, "ksaction: %zu requests handed over could not leave %s: the next processor repeats them", left,
           T_ACTTABLE);
}

void drainmail(KSconn *conn) {
  // The forced passes go on while they hand rows over; STOPPASSES passes
  // in a row without any end them (the engine bounds the whole stop).
  for (int idle = 0; mailqueue != nullptr && idle < STOPPASSES;) {
    reapactions();
    size_t before = arrcount(mailqueue);
    traitemail(conn, 1);
    size_t after = arrcount(mailqueue);
    // A mail script that cannot be started ends the stop: its rows stay.
    if (after == before && freemailslot() >= 0) break;
    if (after < before) {
      idle = 0;
      usleep(STOPPAUSEMS * 1000); // the children just started need a moment
    } else {
      idle++;
      sleep(1);
    }
  }
}

void ksactioncycle() {
  KSconn *conn = KSconnect(0);
  if (conn == nullptr) {
    logerr(LEVEL_ALWAYS, "Ksaction is unable to open its data-base (%s)\n", orempty(getkesenv("SQLNAME")));
    return;
  }
  setprices(loadprices(conn));
  adoptacts(conn, static_cast<int>(getpid()));
  // Without the announcement (logged) the engine addresses an ended pid,
  // whose rows each action pass takes back (adoptacts): later, not lost.
  postact(conn, static_cast<int>(getpid()), 1, ACT_REQUEST, "OK ksaction up and running");
  // running was set before the signals were installed: a stop signal
  // during the start-up is kept.
  while (running) {
    if (actpass(conn) == 0) sleep(1);
    if (!parentalive()) running = 0;
  }
  actdrain(conn);
  KSfinish(conn);
  resetactions();
  freeprices(getprices());
  setprices(nullptr);
}
