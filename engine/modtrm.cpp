// The agents' channel (the messages for roviri in acttable) and the
// supervision of the terminals on line.
//
// Who speaks for a terminal: a message's own process id must be its row's
// origin; an opening of a terminal with monitoring 1 or 3 must come from the
// agent roviri started for it, one of monitoring 2 from a live installed
// kesent of our user or root, and "Channel_voip" is opened by roviri alone. A
// message refused for its sender is logged and nothing else happens: no
// reply, no terminal taken down, nobody killed.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "base/proctool.h"
#include "control/levcnt.h"
#include "engine/engine.h"
#include "engine/modtrm.h"
#include "records/unitem.h"
#include "records/unitrm.h"

int waitroundms = 1000;

namespace {

time_t prevpass = 0;    // previous keep-alive pass
time_t lastrestart = 0; // last read of the restart request

constexpr int WORDMAX = 207;

// A line naming a row's text (format has one %s for it, any numbers already
// written in): its control characters are shown escaped, so a row can never
// forge log lines.
void logrow(int level, const std::string &format, const char *text) {
  logbytes(level, format.c_str(), text, strlen(text));
}

// Whether origin may speak for the configured terminal of that name (the
// rules at the top of this file); the refusal is logged with what.
bool speaksfor(cntctx *ctx, const char *what, const char *name, int origin) {
  const char *why = nullptr;
  termrec *online = findtrmname(ctx->onterms, name);
  termrec *term = findtrmname(ctx->terms, name);
  if (online != nullptr && origin > 0 && online->agentpid == origin) return true;
  if (term == nullptr || term->monitoring == MON_NONE || term->monitoring > MON_VOIP)
    return true; // refused by the terminal rules, with their reply
  switch (term->monitoring) {
  case MON_ON:
  case MON_SIMUL:
    if (origin > 0 && startedagent(name) == origin) return true;
    why = "not the agent roviri started for it";
    break;
  case MON_AGENTONLY:
    if (iskesent(origin)) return true;
    why = "not a kesent process of ours";
    break;
  default: why = "an internal terminal, opened by roviri alone"; break;
  }
  logerr(LEVEL_ALWAYS, "roviri: receiver, %s of terminal '%s' from pid '%d' refused (%s)", what, name, origin, why);
  return false;
}

// The channel message's own pid must be its sender's.
bool ownpid(const char *what, const char *name, int pid, int origin) {
  if (pid == origin) return true;
  logerr(LEVEL_ALWAYS, "roviri: receiver, %s of terminal '%s' names pid '%d' but comes from '%d', refused", what, name,
         pid, origin);
  return false;
}

void opening(cntctx *ctx, const actmsg *msg) {
  char name[WORDMAX + 1];
  int pid;
  if (!getchanparms(msg->msg, name, sizeof name, &pid)) return;
  if (!ownpid("opening", name, pid, msg->origin) || !speaksfor(ctx, "opening", name, msg->origin)) return;
  if (termup(ctx, name, pid) == 1)
    sendstatus(ctx->conn, 1, msg->origin, 1, ("OK, terminal server <" + std::string(name) + "> on-line").c_str());
  else
    sendstatus(ctx->conn, 1, msg->origin, 0,
               ("BAD, '" + std::string(name) + "' Not in the monitorable list (CONF!)").c_str());
}

void closing(cntctx *ctx, const actmsg *msg) {
  char name[WORDMAX + 1];
  int pid;
  if (!getchanparms(msg->msg, name, sizeof name, &pid)) return;
  if (!ownpid("closing", name, pid, msg->origin)) return;
  if (!speaksfor(ctx, "closing", name, msg->origin)) return;
  sendstatus(ctx->conn, 1, msg->origin, 1, ("OK, terminal server <" + std::string(name) + "> off-line").c_str());
  markclosed(msg->origin);
  termdown(ctx, name);
}

void manualdrop(cntctx *ctx, const actmsg *msg) {
  char reason[WORDMAX + 1], uniqid[WORDMAX + 1];
  int termnum;
  const char *text = msg->msg != nullptr ? msg->msg : "";
  if (sscanf(text, "%207s %d %207s", reason, &termnum, uniqid) == 3) {
    logmsg(3, "roviri: receiver, drop messages '%s %d %s'", reason, termnum, uniqid);
    dropusr(ctx, reason, termnum, uniqid);
  } else {
    logrow(LEVEL_START, "roviri: receiver, unexpected drop messages <%s>", text);
  }
}

// The action processor's announcement: only from the one startksaction
// started, or with -r from a live process of our own user.
void announcement(cntctx *ctx, const actmsg *msg) {
  const char *text = msg->msg != nullptr ? msg->msg : "";
  if (!pidalive(msg->origin)) {
    logrow(LEVEL_ALWAYS, "Unexpected origine '" + std::to_string(msg->origin) + "' for message <%s>", text);
    return;
  }
  bool accepted = ksactionpid > 0 ? msg->origin == ksactionpid : startflag == 0 && isownprocess(msg->origin);
  if (!accepted) {
    logrow(LEVEL_ALWAYS,
           "roviri: receiver, announcement <%s> from pid '" + std::to_string(msg->origin) +
               "' ignored (not our ksaction)",
           text);
    return;
  }
  ctx->kspid = msg->origin;
}

void awake(cntctx *ctx, const actmsg *msg, time_t now) {
  int status, pid;
  const char *text = msg->msg != nullptr ? msg->msg : "";
  if (sscanf(text, "%d %d", &status, &pid) != 2 || pid != msg->origin) {
    logrow(LEVEL_ALWAYS,
           "roviri: receiver, awake <%s> from pid '" + std::to_string(msg->origin) + "' refused (not its own pid)",
           text);
    return;
  }
  waketrm(ctx, msg, now);
}

} // namespace

void resetwatch() {
  prevpass = 0;
  lastrestart = 0;
}

int receiver(cntctx *ctx, time_t now) {
  int count = 0;
  actmsg *msg;
  while ((msg = popact(ctx->conn, 1)) != nullptr) {
    count++;
    switch (msg->action) {
    case ACT_OPEN: opening(ctx, msg); break;
    case ACT_CLOSE: closing(ctx, msg); break;
    case ACT_DROP: manualdrop(ctx, msg); break;
    case ACT_REQUEST: announcement(ctx, msg); break;
    case ACT_STATUS: awake(ctx, msg, now); break;
    default: logerr(LEVEL_START, "roviri: receiver, unexpected msg.info='%d'", msg->action); break;
    }
    freeact(msg);
  }
  logmsg(LEVEL_SQL, "'%d' messages treated", count);
  return count > 0 ? 1 : 0;
}

int termup(cntctx *ctx, const char *termname, int agentpid) {
  termrec *old = findtrmname(ctx->onterms, termname);
  if (old != nullptr) {
    logmsg(LEVEL_START, "new terminal '%s' take precedence", termname);
    killagent(termname, old->agentpid);
    termdown(ctx, termname);
  }
  termrec *term = locterm(ctx->terms, termname);
  if (term == nullptr || term->monitoring > MON_VOIP) return 0;
  term->agentpid = agentpid;
  settermon(ctx, term);
  resumeterm(ctx, term);
  termuphook(1, term);
  if (term->monitoring == MON_VOIP)
    jrlprintf("Internal %s ready", term->termname);
  else
    jrlprintf("Terminal up, %s", term->termname);
  return 1;
}

int termdown(cntctx *ctx, const char *termname) {
  termrec *term = findtrmname(ctx->onterms, termname);
  if (term == nullptr) return 0;
  switch (term->monitoring) {
  case MON_NONE: jrlprintf("Terminal %s not monitored!", term->termname); break;
  case MON_VOIP: jrlprintf("Internal %s down", term->termname); break;
  default: jrlprintf("Terminal down, %s", term->termname); break;
  }
  lostterm(ctx, term->termnum);
  settermoff(ctx, term);
  term->agentpid = 0;
  return 1;
}

void waketrm(cntctx *ctx, const actmsg *msg, time_t now) {
  for (size_t i = 0; ctx->onterms != nullptr && ctx->onterms[i] != nullptr; i++)
    if (ctx->onterms[i]->agentpid == msg->origin && msg->origin != 0) {
      ctx->onterms[i]->lastawake = now;
      return;
    }
  logerr(LEVEL_ALWAYS, "waketrm: status message from unexpected kesent pid='%d' (bug?)", msg->origin);
}

void watchterms(cntctx *ctx, time_t now) {
  if (now - lastrestart > 10) {
    if (chkrestart(ctx->conn)) {
      sighup = 1;
      running = 0;
    }
    monitoring(ctx, MONITOR_START);
    lastrestart = now;
  }
  trmstillalive(ctx, now);
  if (debug > LEVEL_SQL && ctx->onterms != nullptr && ctx->onterms[0] != nullptr) {
    logmsg(15, "Term online list");
    for (size_t i = 0; ctx->onterms[i] != nullptr; i++)
      logmsg(15, "Term='%s', on='%d',max='%d'", ctx->onterms[i]->termname, ctx->onterms[i]->online,
             ctx->onterms[i]->mxlines);
  }
}

void trmstillalive(cntctx *ctx, time_t now) {
  size_t i = 0;
  while (ctx->onterms != nullptr && ctx->onterms[i] != nullptr) {
    termrec *term = ctx->onterms[i];
    switch (term->monitoring) {
    case MON_NONE:
      if (term->agentpid != 0) {
        logmsg(3, "trmstillalive: disconnecting terminal '%s'", term->termname);
        stopagent(term->termname, term->agentpid);
      }
      break;
    case MON_ON:
    case MON_AGENTONLY: // an agent started by hand goes silent all the same
    case MON_SIMUL:
      // A pause of roviri itself never counts against an agent, nor the time
      // the data base was away: the agent's messages waited for it too.
      if (term->lastawake < KSbackat()) term->lastawake = KSbackat();
      if (prevpass == 0 || prevpass + term->missing <= now) {
        term->lastawake = now;
      } else if (term->lastawake + term->missing < now) {
        logerr(LEVEL_ALWAYS, "Terminal server '%s' lost", term->termname);
        std::string name = term->termname;
        mailtrmmissing(ctx, name.c_str(), static_cast<int>((now - term->lastawake) / 60), term->missing / 60);
        killagent(name.c_str(), term->agentpid);
        termdown(ctx, name.c_str());
        continue; // the next terminal moved into this place
      }
      break;
    case MON_VOIP: break;
    default:
      logerr(LEVEL_ALWAYS, "trmstillalive: unexpected probing level='%d' for terminal '%s'", term->monitoring,
             term->termname);
      break;
    }
    i++;
  }
  prevpass = now;
}

namespace {

// The agents started that are not on line (none is a terminal's agentpid)
// and never closed in order.
int killnotonline(const char *termname, pid_t pid, void *data) {
  termrec *const *terms = static_cast<termrec *const *>(data);
  for (size_t i = 0; terms != nullptr && terms[i] != nullptr; i++)
    if (terms[i]->agentpid == pid) return 0;
  if (hasclosed(pid) == 0) killagent(termname, pid);
  return 0;
}

// Counts the agents that closed in order and have not ended yet; the ended
// ones are reaped (only they: other children are reaped by the cycle).
int countclosing(const char *, pid_t pid, void *data) {
  if (hasclosed(pid) == 0) return 0;
  int status;
  if (waitpid(pid, &status, WNOHANG) == pid)
    childended(pid, status);
  else
    ++*static_cast<int *>(data);
  return 0;
}

bool closingleft() {
  int left = 0;
  foreachagent(countclosing, &left);
  return left > 0;
}

} // namespace

void waittermsdown(cntctx *ctx, int seconds) {
  long deadline = msclock() + static_cast<long>(seconds) * waitroundms;
  // An agent that just closed still has its reply to read: it is waited
  // for like the ones still on line.
  do {
    usleep(static_cast<useconds_t>(waitroundms) * 1000);
    receiver(ctx, apptime());
    if ((ctx->onterms == nullptr || ctx->onterms[0] == nullptr) && !closingleft()) break;
  } while (msclock() < deadline);
  // Agents started but never on line would open into the next run.
  foreachagent(killnotonline, ctx->terms);
  while (ctx->onterms != nullptr && ctx->onterms[0] != nullptr) {
    std::string name = ctx->onterms[0]->termname;
    killagent(name.c_str(), ctx->onterms[0]->agentpid);
    termdown(ctx, name.c_str());
  }
}
