// Monitors, the session index, the counting context and the check cycle.
#include "control/levcnt.h"

#include <algorithm>
#include <cstring>

#include "records/reclist.h"

// Keeps the list of monitors and drives the check pass over it. addmonitor enters a monitor in
// monlst and in the unsorted part of the index, findmonitor searches both parts, and a pass runs
// checkoneuser where needed, then sweeps out the monitors in p_isout. The sweep leaves stale
// references in the index, so rebuildsessidx must run before the next findmonitor. The time of the
// last pass is process-wide; the rest of the state sits in the context.
long (*levcnt_msclock)() = msclock;

namespace {

// The time of the last check pass survives the restarts of the engine's run
// loop; 0 until the first pass.
time_t lastpass = 0;

// A null uniqid compares as an empty one. Sorting and bsearch share this order, and the linear
// scan in findmonitor has to agree with it on what is equal.
int cmpmon(const monitor *a, const monitor *b) {
  int c = strcmp(orempty(a->sess->uniqid), orempty(b->sess->uniqid));
  if (c != 0) return c;
  return a->sess->termnum - b->sess->termnum;
}

monitor **copyrefs(monitor *const *list, uint32_t count) {
  if (count == 0) return nullptr;
  monitor **copy = static_cast<monitor **>(malloc(count * sizeof(monitor *)));
  if (copy == nullptr) crashnow("levcnt: out of memory for an index of %u monitors", count);
  memcpy(copy, list, count * sizeof(monitor *));
  return copy;
}

// Runs the machine on every monitor that needs it; frees the ones that
// reached p_isout in one sweep at the end.
void checkmonitors(cntctx *ctx, unsigned ticks, time_t now) {
  long tod = secofday(now);
  uint32_t out = 0;
  for (uint32_t i = 0; i < ctx->nummon; i++) {
    monitor *mon = ctx->monlst[i];
    // Without a new report a monitor waits for a tick. lastchk stays put meanwhile, so the seconds
    // passed to checkoneuser cover the skipped passes too.
    if (mon->updated == 0 && ticks == 0) continue;
    logmsg(LEVEL_START, "cnt_checks monlst[%d]->username=<%s>", static_cast<int>(i), orempty(mon->sess->uname));
    checkoneuser(ctx, ticks, mon, now, tod, static_cast<int32_t>(now - mon->lastchk));
    mon->lastchk = now;
    if (mon->state == p_isout) out++;
  }
  // Freeing waits until the loop is over because it closes gaps in monlst, which would shift
  // monitors under the running index.
  if (out > 0) freeoutmonitors(ctx);
}

} // namespace

// Slices are compared as whole numbers of slices, so a gap of 15 s or more
// still ticks; the date is compared on every pass, not only on a tick.
unsigned cntticks(time_t last, time_t now) {
  // For example, 44 to 46 goes from slice 2 to slice 3 and sets TICK_15S, while 46 to 59 stays in
  // slice 3 and sets nothing.
  unsigned ticks = 0;
  if (now / 15 > last / 15) ticks |= TICK_15S;
  if (now / 60 > last / 60) ticks |= TICK_MIN;
  if (localdate(last) < localdate(now)) ticks |= TICK_DAY;
  return ticks;
}

// ---------------------------------------------------------------- monitors

monitor *newmonitor(const sessrec *sess, termrec *term) {
  monitor *mon = newrec<monitor>();
  mon->state = p_starting;
  mon->sess = dupsess(sess);
  mon->term = term;
  // Marked as updated so that the first pass checks it even without a tick.
  mon->updated = 1;
  mon->lastrep = mon->lastchk = apptime();
  mon->hunt = dupstr(term != nullptr ? orempty(term->hunt) : "");
  return mon;
}

monitor *freemonitor(monitor *mon) {
  if (mon == nullptr) return nullptr;
  freesess(mon->sess);
  free(mon->manual);
  free(mon->hunt);
  free(mon);
  return nullptr;
}

void refreshsess(monitor *mon, const sessrec *report) {
  // The copy comes first: the old session must live until its two fields are carried over, and
  // report stays readable even if it is that old session.
  sessrec *copy = dupsess(report);
  copy->accdeny = mon->sess->accdeny;
  copy->maxuser = mon->sess->maxuser;
  freesess(mon->sess);
  mon->sess = copy;
}

void addmonitor(cntctx *ctx, monitor *mon) {
  ctx->monlst = arraddcnt(ctx->monlst, &ctx->nummon, mon);
  ctx->idx = addsessidx(ctx->idx, mon);
  ctx->monchanged = 1;
}

uint32_t freeoutmonitors(cntctx *ctx) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < ctx->nummon; i++) {
    monitor *mon = ctx->monlst[i];
    if (mon->state != p_isout) {
      // kept never exceeds i, so survivors only move forward and no monitor is overwritten before
      // it has been looked at.
      ctx->monlst[kept++] = mon;
      continue;
    }
    if (mon->term != nullptr) {
      if (mon->term->online > 0) mon->term->online--;
      mon->term->changed = 1;
    }
    freemonitor(mon);
  }
  uint32_t freed = ctx->nummon - kept;
  if (freed > 0) ctx->monchanged = 1;
  ctx->nummon = kept;
  if (ctx->monlst != nullptr) ctx->monlst[kept] = nullptr;
  return freed;
}

// ---------------------------------------------------------------- session index

int cmpmonsess(const void *a, const void *b) {
  return cmpmon(*static_cast<monitor *const *>(a), *static_cast<monitor *const *>(b));
}

monitor *findmonitor(const sessidx *idx, const sessrec *sess) {
  if (idx == nullptr || sess == nullptr) return nullptr;
  monitor key{};
  key.sess = const_cast<sessrec *>(sess);
  if (idx->nsorted > 0) {
    // bsearch hands the comparison pointers to array elements, which are themselves monitor
    // pointers, so the key needs the same extra level.
    monitor *keyref = &key;
    auto *hit = static_cast<monitor **>(bsearch(&keyref, idx->sorted, idx->nsorted, sizeof(monitor *), cmpmonsess));
    if (hit != nullptr) return *hit;
  }
  // Monitors added since the last rebuild are found only here.
  for (uint32_t i = 0; i < idx->nunsorted; i++) {
    monitor *mon = idx->unsorted[i];
    if (mon->sess->termnum == sess->termnum && strcmp(orempty(mon->sess->uniqid), orempty(sess->uniqid)) == 0)
      return mon;
  }
  return nullptr;
}

sessidx *addsessidx(sessidx *idx, monitor *mon) {
  if (idx == nullptr) idx = newrec<sessidx>();
  auto *grown = static_cast<monitor **>(realloc(idx->unsorted, (idx->nunsorted + 1) * sizeof(monitor *)));
  if (grown == nullptr) crashnow("levcnt: out of memory for the session index");
  idx->unsorted = grown;
  idx->unsorted[idx->nunsorted++] = mon;
  return idx;
}

sessidx *buildsessidx(monitor *const *list, uint32_t count) {
  sessidx *idx = newrec<sessidx>();
  idx->sorted = copyrefs(list, count);
  idx->nsorted = idx->sorted != nullptr ? count : 0;
  if (idx->nsorted > 1)
    std::sort(idx->sorted, idx->sorted + idx->nsorted,
              [](const monitor *a, const monitor *b) { return cmpmon(a, b) < 0; });
  return idx;
}

sessidx *freesessidx(sessidx *idx) {
  if (idx == nullptr) return nullptr;
  free(idx->sorted);
  free(idx->unsorted);
  free(idx);
  return nullptr;
}

// The new index starts with an empty unsorted part, since monlst already holds the monitors that
// were added there.
void rebuildsessidx(cntctx *ctx) {
  freesessidx(ctx->idx);
  ctx->idx = buildsessidx(ctx->monlst, ctx->nummon);
  ctx->monchanged = 0;
}

// ---------------------------------------------------------------- context

cntctx *newcntctx(KSconn *conn, int kspid) {
  cntctx *ctx = newrec<cntctx>();
  ctx->conn = conn;
  ctx->kspid = kspid;
  ctx->queue.scanlimit = 2000;
  ctx->idx = newrec<sessidx>();
  return ctx;
}

cntctx *freecntctx(cntctx *ctx) {
  if (ctx == nullptr) return nullptr;
  freesessidx(ctx->idx);
  freesesslist(ctx->queue.recs);
  free(ctx->monlst); // the monitors themselves are ended before (shutdown)
  freeonlinerows(ctx->leftover);
  free(ctx);
  return nullptr;
}

// ---------------------------------------------------------------- check cycle

void resetcheckpass() { lastpass = 0; }

void checkalluser(cntctx *ctx) { checkalluserat(ctx, apptime()); }

void checkalluserat(cntctx *ctx, time_t now) {
  if (lastpass == 0) lastpass = now;
  int64_t elapsed = static_cast<int64_t>(now) - lastpass;
  if (elapsed < 0) {
    lastpass = now; // the clock went back: no ticks this pass
    elapsed = 0;
  }
  // A long gap forward (a stalled engine, a slow disk or data base) is a
  // pass like any other: it ticks, and the day change in it is never lost.
  bool go = ctx->monlst != nullptr && (elapsed > 0 || ctx->activity != 0);
  ctx->activity = ctx->overrun;
  ctx->overrun = 0;
  if (!go) return;

  unsigned ticks = cntticks(lastpass, now);
  long started = levcnt_msclock();
  checkmonitors(ctx, ticks, now);
  long took = levcnt_msclock() - started;
  if (took > 6000) {
    jrlprintf("Cycle checkalluser too long! nummon=%d (real/max=%05d/%05d millisec)", static_cast<int>(ctx->nummon),
              static_cast<int>(took), 6000);
    ctx->overrun = 1;
  }
  lastpass = now;
  checklines(ctx, now);
  if (ctx->nummon == 0) ctx->monlst = freeptr(ctx->monlst);
}

namespace {
time_t lastrunend = 0; // when the last run of this process ended its sessions
}

void lostterm(cntctx *ctx, int termnum) {
  // What is found again of these sessions is charged from now on: up to now
  // their final counts charge them.
  const time_t now = apptime();
  if (termnum == 0) lastrunend = now;
  for (size_t i = 0; ctx->onterms != nullptr && ctx->onterms[i] != nullptr; i++)
    if (termnum == 0 || ctx->onterms[i]->termnum == termnum) ctx->onterms[i]->chargefloor = now;
  if (termnum == 0 && ctx->leftover != nullptr) {
    // Sessions of the last run whose terminal never came back: their rows
    // go with the others (what they used since their last count is lost).
    size_t n = 0;
    while (ctx->leftover[n] != nullptr) n++;
    logerr(LEVEL_ALWAYS, "levcnt:lostterm, %zu sessions of the last run never continued, dropped", n);
    ctx->leftover = freeonlinerows(ctx->leftover);
    if (ctx->monlst == nullptr) clearonline(ctx->conn, 0);
  }
  if (ctx->monlst == nullptr) return;
  // A row this leaves goes with its session's end below (delonline), which
  // keeps the session until it has.
  clearonline(ctx->conn, termnum);
  for (uint32_t i = 0; i < ctx->nummon; i++) {
    monitor *mon = ctx->monlst[i];
    if (mon->state == p_exiting || mon->state == p_tooquick || mon->state == p_isout) continue;
    if (termnum != 0 && mon->sess->termnum != termnum) continue;
    endmonitor(mon, R_TERMLOST);
    mon->updated = 1;
  }
}

void endmonitor(monitor *mon, int reason) {
  if (mon->binfo == nullptr && mon->resumed) {
    // Its charges since the last run's count are still to be made: the
    // first steps find its counter, then it ends (checkoneuser).
    endatcheck(mon, reason);
    return;
  }
  if (reason >= 0) mon->reason = reason;
  mon->state = mon->binfo != nullptr ? p_exiting : p_tooquick;
}

void endatcheck(monitor *mon, int reason) {
  mon->stopped = 1;
  mon->stopreason = reason;
}

void takeleftover(cntctx *ctx) {
  ctx->leftover = freeonlinerows(ctx->leftover);
  ctx->leftover = loadonline(ctx->conn);
  ctx->chargefloor = lastrunend > 0 ? lastrunend : laststats(ctx->conn);
  if (ctx->chargefloor <= 0) ctx->chargefloor = apptime();
  size_t n = 0;
  while (ctx->leftover != nullptr && ctx->leftover[n] != nullptr) n++;
  if (n > 0) logmsg(LEVEL_ALWAYS, "levcnt:takeleftover, %zu sessions of the last run to continue", n);
}

namespace {

// The kind of session a terminal carries.
int terminalmesure(const termrec *term) {
  if (term->monitoring == MON_VOIP) return M_VOIP;
  return nasgroupe(orempty(term->termtype)) == G_WEB ? M_WEB : M_DIAL;
}

monitor *resumedmonitor(const onlinerow *row, termrec *term) {
  monitor *mon = newmonitor(row->sess, term);
  mon->resumed = 1;
  mon->updated = 0; // until its agent reports it (checkoneuser)
  mon->saved = row->charged;
  mon->sess->mesure = terminalmesure(term);
  mon->sess->agentpid = term->agentpid;
  // What the last run charged is not charged again; the bytes since are.
  mon->basein = std::min(row->charged.in, row->sess->carin);
  mon->baseout = std::min(row->charged.out, row->sess->carout);
  mon->startbytes = row->sess->carin + row->sess->carout;
  return mon;
}

} // namespace

int resumeterm(cntctx *ctx, termrec *term) {
  if (ctx->leftover == nullptr || term == nullptr) return 0;
  int resumed = 0;
  size_t kept = 0;
  for (size_t i = 0; ctx->leftover[i] != nullptr; i++) {
    onlinerow *row = ctx->leftover[i];
    // The terminal numbers are positions in the terminal table: the name
    // makes sure the row is of this terminal.
    if (row->sess->termnum != term->termnum || strcmp(orempty(row->termname), orempty(term->termname)) != 0) {
      ctx->leftover[kept++] = row;
      continue;
    }
    addmonitor(ctx, resumedmonitor(row, term));
    term->online++;
    term->changed = 1;
    resumed++;
    freeonlinerow(row);
  }
  ctx->leftover[kept] = nullptr;
  if (kept == 0) ctx->leftover = freeonlinerows(ctx->leftover);
  if (resumed > 0)
    logmsg(LEVEL_ALWAYS, "levcnt:resumeterm, %d sessions of the last run continued on terminal '%s'", resumed,
           orempty(term->termname));
  return resumed;
}

int dropmonitor(monitor *mon, const char *text) {
  if (mon->state == p_exiting || mon->state == p_tooquick || mon->state == p_isout) return 0;
  // A second request before the monitor leaves p_tobeout replaces the first text, so the old one
  // is freed here.
  free(mon->manual);
  mon->manual = dupstr(text);
  mon->reason = R_MANUAL;
  mon->state = p_tobeout;
  mon->updated = 1;
  return 1;
}
