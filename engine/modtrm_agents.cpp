// The agent processes roviri starts, stops and kills, the start rule under
// load, and the termonline rows of the terminals on line.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "base/proctool.h"
#include "base/subsys.h"
#include "billing/gesdbd_sql.h"
#include "control/levcnt.h"
#include "engine/engine.h"
#include "engine/modtrm.h"
#include "records/unitrm.h"

using gesdbd::sqlf;

namespace {

// Only an agent we started, or a live installed kesent, is ever signalled:
// a pid that has been reused by another process is left alone.
// An agent of ours that has ended is reaped here rather than signalled.
bool agentpid(pid_t pid) {
  if (!pidalive(pid)) return false;
  if (agentterminal(pid) == nullptr) return iskesent(pid) != 0;
  int status;
  if (waitpid(pid, &status, WNOHANG) != pid) return true;
  childended(pid, status);
  return false;
}

// huntidx counts from 1, as the loader stores it: with three groups 1 to 3 are valid, while 0, 4
// or a null list give "Unknown".
const char *huntname(huntrec *const *hunts, int huntidx) {
  if (hunts == nullptr) return "Unknown";
  size_t count = arrcount(hunts);
  if (huntidx < 1 || static_cast<size_t>(huntidx) > count) return "Unknown";
  return hunts[huntidx - 1]->huntgrp;
}

// Two thresholds keep loadhigh from flapping: it is set at 5.0 and cleared only at 3.0 or below. A
// load of 4.0 leaves the flag as it was, whichever way the load is moving.
void loadwatch() {
  float load = engineload();
  if (loadhigh == 1 && load <= 3.0f) {
    logmsg(LEVEL_ALWAYS, "roviri:monitoring, Load ('%2.2f') back to normal", static_cast<double>(load));
    loadhigh = 0;
  } else if (loadhigh == 0 && load >= 5.0f) {
    loadhigh = 1;
  }
}

// Starts at most one agent per call, the first one due in list order, so a long list is brought up
// gradually over many calls.
void startnext(cntctx *ctx) {
  time_t now = apptime();
  for (size_t i = 0; ctx->terms[i] != nullptr; i++) {
    termrec *term = ctx->terms[i];
    if (term->monitoring != MON_ON && term->monitoring != MON_SIMUL) continue;
    // The comparison is strict: a terminal last started at 1000 is passed over until the clock
    // reads 1061.
    if (term->agentpid != 0 || term->laststart + 60 >= now) continue;
    // An agent started a minute ago that never opened its channel gives way.
    pid_t stale = startedagent(term->termname);
    // The old process has to go first, otherwise two agents would serve the same terminal.
    if (stale > 0) killagent(term->termname, stale);
    startagent(term->termname, term->monitoring, 3);
    // Stamped even when startagent returned -1, so a failed fork also waits its minute and does
    // not keep the terminals behind it from their turn.
    term->laststart = now;
    return;
  }
}

// An agent started that is not on line (on-line ones are signalled by
// their terminal).
int stopnotonline(const char *termname, pid_t pid, void *data) {
  // data is the null-terminated terminal list that monitoring hands to foreachagent. A pid found
  // in it has already been signalled by the loop there.
  termrec *const *terms = static_cast<termrec *const *>(data);
  for (size_t i = 0; terms[i] != nullptr; i++)
    if (terms[i]->agentpid == pid) return 0;
  stopagent(termname, pid);
  return 0;
}

} // namespace

// MONITOR_START may start one agent; any other mode stops them all. Stopping only sends the
// signals and does not wait, which is why the shutdown calls waittermsdown afterwards.
void monitoring(cntctx *ctx, int mode) {
  if (ctx->terms == nullptr || ctx->terms[0] == nullptr) return;
  if (mode == MONITOR_START) {
    loadwatch();
    // loadwatch has just refreshed loadhigh, so the decision rests on the present load. An overrun
    // holds starts back as well.
    if (ctx->overrun != 1 && loadhigh != 1) startnext(ctx);
    return;
  }
  for (size_t i = 0; ctx->terms[i] != nullptr; i++)
    if (ctx->terms[i]->agentpid != 0) stopagent(ctx->terms[i]->termname, ctx->terms[i]->agentpid);
  // The agents started that have not opened their channel yet.
  foreachagent(stopnotonline, ctx->terms);
}

pid_t startagent(const char *termname, int monitoring, int delay) {
  std::string path = std::string(getcurbase()) + "/bin/kesent";
  std::string tdelay = "-t" + std::to_string(delay);
  static char opts[] = "-s", optk[] = "-k", optl[] = "-l";
  char *argv[24];
  int argc = 0;
  argv[argc++] = const_cast<char *>(path.c_str());
  if (enginenokill == 1 || monitoring == MON_SIMUL) {
    argv[argc++] = opts;
    argv[argc++] = optk;
  }
  if (enginesimkill == 1) argv[argc++] = opts;
  if (memleak == 1) argv[argc++] = optl;
  argc = addstdargs(getappbase(), argc, argv, LEVEL_ALWAYS);
  argv[argc++] = const_cast<char *>(tdelay.c_str());
  argv[argc++] = const_cast<char *>(termname);
  argv[argc] = nullptr;
  logmsg(LEVEL_START, "Starting kesent '%s' in '%d' seconds", termname, delay);
  logargv(LEVEL_START, "Execv='%s'", argv);
  pid_t pid = startniced(argv);
  if (pid < 0) {
    logerr(LEVEL_ALWAYS, "Unable to fork kesent '%s' (%s)", termname, strerror(errno));
    return -1;
  }
  recordagent(termname, pid);
  return pid;
}

// Asks the agent to end with SIGTERM and returns at once; the process may still be running
// afterwards.
void stopagent(const char *termname, pid_t pid) {
  if (!agentpid(pid)) return;
  logmsg(LEVEL_ALWAYS, "stopping kesent '%s'", termname);
  kill(pid, SIGTERM);
}

// SIGKILL cannot be caught, so the agent gets no chance to clean up. startnext uses this for an
// agent that never opened its channel.
void killagent(const char *termname, pid_t pid) {
  if (!agentpid(pid)) return;
  logmsg(LEVEL_ALWAYS, "Overkilling kesent '%s'", termname);
  kill(pid, SIGKILL);
}

// The record is shared, not copied: it stands in both terms and onterms. Resetting laststart also
// delays a new start by a minute, counted from now, should the agent be lost.
void settermon(cntctx *ctx, termrec *term) {
  term->laststart = apptime();
  ctx->onterms = addtrm(ctx->onterms, term);
  // The row is for outside readers only, and the next start empties the
  // table: one not written (logged) is a line less on their screen.
  addtrmonline(ctx->conn, ctx->hunts, term);
}

// The name is copied first, so neither call depends on the record while the lists change.
void settermoff(cntctx *ctx, termrec *term) {
  std::string name = term->termname;
  deltrmonline(ctx->conn, name.c_str());
  ctx->onterms = rmterm(ctx->onterms, name.c_str());
}

int addtrmonline(KSconn *conn, huntrec *const *hunts, const termrec *term) {
  char since[KSLITSIZE];
  const std::string insert =
      sqlf("INSERT INTO %s (termnum,since,termname,hunt,mxlines,online) VALUES (%d,%s,'%s','%s',%d,NULL)", T_TERMONLINE,
           term->termnum, KSfromunixtime(since, apptime()), KSesc(conn, term->termname).c_str(),
           KSesc(conn, huntname(hunts, term->huntidx)).c_str(), term->mxlines);
  // Lost on its way: sent again only when the terminal has no row (its key
  // would refuse a second one).
  return KSinsertonce(conn, insert.c_str(),
                      sqlf("SELECT termnum FROM %s WHERE termnum=%d", T_TERMONLINE, term->termnum).c_str());
}

int deltrmonline(KSconn *conn, const char *termname) {
  return KSrepeatable(
      conn, sqlf("DELETE FROM %s WHERE (termname='%s')", T_TERMONLINE, KSesc(conn, termname).c_str()).c_str());
}

void updtrmonline(cntctx *ctx) {
  for (size_t i = 0; ctx->onterms != nullptr && ctx->onterms[i] != nullptr; i++) {
    termrec *term = ctx->onterms[i];
    if (term->changed != 1) continue;
    // A count not written stays to write at the next pass.
    if (settermonline(ctx->conn, term)) term->changed = 0;
  }
}

void purgetrmonline(KSconn *conn) { KSpurge(conn, T_TERMONLINE); }

void mailtrmmissing(cntctx *ctx, const char *termname, int minutes, int missingmin) {
  std::string line =
      sqlf("%s %s %s %s %s %d %d", "P-mail", "kesmng", maskedword(wrklng != nullptr ? wrklng : "").c_str(),
           "trm_missing", maskedword(termname != nullptr ? termname : "").c_str(), minutes, missingmin);
  transmail(ctx->mailoff, ctx->conn, ctx->kspid, line.c_str());
}

huntrec **reloadterms(cntctx *ctx) {
  huntrec **hunts = nullptr;
  termrec **fresh = nullptr;
  // Unread tables are no empty ones: the live lists stay until they can be read.
  if (!readhunt(ctx->conn, &hunts) || hunts == nullptr || !readterm(ctx->conn, hunts, &fresh)) {
    logerr(LEVEL_ALWAYS, "reloadterms: the terminals could not be read again, the run keeps its own");
    freehunts(hunts);
    return ctx->hunts;
  }
  // Live terminals no longer defined lose their agent.
  for (size_t i = 0; ctx->terms != nullptr && ctx->terms[i] != nullptr; i++) {
    termrec *live = ctx->terms[i];
    if (live->agentpid != 0 && findtrmname(fresh, live->termname) == nullptr) stopagent(live->termname, live->agentpid);
  }
  for (size_t i = 0; fresh != nullptr && fresh[i] != nullptr; i++) {
    termrec *term = fresh[i];
    termrec *live = findtrmname(ctx->terms, term->termname);
    if (live == nullptr) {
      ctx->terms = arradd(ctx->terms, term);
      continue;
    }
    live->monitoring = term->monitoring;
    live->huntidx = term->huntidx;
    live->mxlines = term->mxlines;
    std::swap(live->termtype, term->termtype);
    std::swap(live->probecode, term->probecode);
    freetrm(term);
  }
  free(fresh); // the records went into the live list or were freed
  ctx->hunts = freehunts(ctx->hunts);
  ctx->hunts = hunts;
  return hunts;
}
