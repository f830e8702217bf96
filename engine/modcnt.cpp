// The session update queue: intake from detected, the queue pass with its
// order and scanning limit, the dispatch to the monitors, the statistics, the
// manual disconnect, the notices and the end of every session.
#include "engine/modcnt.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/subrou.h"
#include "base/subsys.h"
#include "billing/gesdbd.h"
#include "billing/gesdbd_sql.h"
#include "records/reclist.h"

namespace {

// Takes the record into the queue (the queue owns it from now on).
void queuerec(cntctx *ctx, sessrec *sess) {
  if (sess->uname == nullptr || sess->uname[0] == '\0') {
    char name[40];
    snprintf(name, sizeof name, "UKN-%03d-%05u", sess->termnum, sess->port);
    sess->uname = setstr(sess->uname, name);
  }
  if (sess->mesure == M_WEB)
    logmsg(LEVEL_START, "insertqueue, Web etat='%d' user,home=<%02d,%s,%s>", sess->etat, sess->termnum, sess->uname,
           sess->CLI != nullptr ? sess->CLI : "");
  else
    logmsg(LEVEL_START, "insertqueue, Dial etat='%d' termnum,user=<%02d,%s,%s>", sess->etat, sess->termnum,
           sess->uniqid != nullptr ? sess->uniqid : "", sess->uname);
  ctx->queue.recs = arraddcnt(ctx->queue.recs, &ctx->queue.count, sess);
}

// A session of a queued record: its terminal and session id.
std::string sessionkey(const sessrec *sess) { return std::to_string(sess->termnum) + '\n' + orempty(sess->uniqid); }

// Step 2 of the pass: updates of monitored sessions go at once; starts,
// stops and updates without a monitor stay; anything else is dropped.
void compactqueue(cntctx *ctx) {
  updqueue &q = ctx->queue;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < q.count; i++) {
    sessrec *sess = q.recs[i];
    if (sess->etat == c_fini || sess->etat == c_nouveau) {
      q.recs[kept++] = sess;
    } else if (sess->etat == c_update) {
      if (upddata(ctx, sess))
        freesess(sess);
      else
        q.recs[kept++] = sess;
    } else {
      logerr(LEVEL_ALWAYS, "%s Unexpect status='%d', listed user <%s/%s> (bug?)", "modcnt:checkusr,", sess->etat,
             sess->uname, orempty(sess->uniqid));
      freesess(sess);
    }
  }
  q.count = kept;
  if (kept == 0)
    q.recs = freeptr(q.recs);
  else
    q.recs[kept] = nullptr;
}

// The queue order: stops, starts, updates, oldest first; but a session whose
// start is still queued keeps its reports together behind that start (start,
// its updates, its stop), so that no stop ever comes before its own start,
// in this pass or, past the scanning limit, in a later one.
struct queued {
  sessrec *sess;
  sessrec *anchor; // the record whose place it takes: itself, or its start
  uint32_t group;  // 0, or 1 + the index of its start
  int phase;       // start 0, update 1, stop 2 inside a group
};

bool queuedbefore(const queued &a, const queued &b) {
  int order = cmpqueue(&a.anchor, &b.anchor);
  if (order != 0) return order < 0;
  if (a.group != b.group) return a.group < b.group;
  return a.phase < b.phase;
}

void sortqueue(cntctx *ctx) {
  updqueue &q = ctx->queue;
  std::unordered_map<std::string, uint32_t> starts;
  for (uint32_t i = 0; i < q.count; i++)
    if (q.recs[i]->etat == c_nouveau) starts.emplace(sessionkey(q.recs[i]), i);
  std::vector<queued> order;
  order.reserve(q.count);
  for (uint32_t i = 0; i < q.count; i++) {
    sessrec *sess = q.recs[i];
    queued entry{sess, sess, 0, 0};
    auto found = starts.empty() ? starts.end() : starts.find(sessionkey(sess));
    if (found != starts.end()) {
      entry.anchor = q.recs[found->second];
      entry.group = found->second + 1;
      entry.phase = sess->etat == c_nouveau ? 0 : sess->etat == c_update ? 1 : 2;
    }
    order.push_back(entry);
  }
  std::stable_sort(order.begin(), order.end(), queuedbefore);
  for (uint32_t i = 0; i < q.count; i++) q.recs[i] = order[i].sess;
}

// Step 3: lower after an overrun, higher while the queue is longer.
void adjustlimit(cntctx *ctx) {
  updqueue &q = ctx->queue;
  if (ctx->overrun == 1) {
    q.scanlimit = std::max<uint64_t>(q.scanlimit * 90 / 100, SCANFLOOR);
    jrlprintf("New LOWER Scanning limit='%lu'", static_cast<unsigned long>(q.scanlimit));
  } else if (q.count > q.scanlimit) {
    q.scanlimit = q.scanlimit * 110 / 100;
    jrlprintf("New HIGHER Scanning limit='%lu'", static_cast<unsigned long>(q.scanlimit));
  }
}

// Step 4: the first records up to the limit go to the monitors.
void dispatchqueue(cntctx *ctx) {
  updqueue &q = ctx->queue;
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(q.scanlimit, q.count));
  for (uint32_t i = 0; i < n; i++) {
    gesmon(ctx, q.recs[i]);
    freesess(q.recs[i]);
  }
  memmove(q.recs, q.recs + n, (q.count - n + 1) * sizeof *q.recs); // the null end too
  q.count -= n;
  if (q.count == 0) q.recs = freeptr(q.recs);
}

// The terminals that have detected rows, asked once a pass so that an idle
// terminal costs no locked bracket. Unlocked: a row written after it is
// taken at a later pass, and each terminal's rows are still read and deleted
// under the lock. A failed query names none; the rows wait.
std::unordered_set<int> reportingterms(KSconn *conn) {
  std::unordered_set<int> found;
  gesdbd::Rows rows(conn, gesdbd::sqlf("SELECT DISTINCT termnum FROM %s", T_DETECTED));
  for (int i = 0; i < rows.count(); i++) found.insert(static_cast<int>(rows.num(i, "termnum")));
  return found;
}

} // namespace

void collectdetected(cntctx *ctx) {
  time_t second = time(nullptr);
  time_t now = apptime();
  std::vector<termrec *> due;
  for (size_t i = 0; ctx->onterms != nullptr && ctx->onterms[i] != nullptr; i++) {
    termrec *term = ctx->onterms[i];
    if (term->monitoring < MON_ON || term->monitoring > MON_SIMUL || term->lastread >= second) continue;
    due.push_back(term);
  }
  if (due.empty()) return;
  std::unordered_set<int> reporting = reportingterms(ctx->conn);
  for (termrec *term : due) {
    // A terminal's rows are taken once a second at most; one that had none
    // is asked again at the next pass, so that a report the engine is woken
    // for is taken at once.
    if (reporting.count(term->termnum) == 0) continue;
    term->lastread = second;
    sessrec **list = takedetected(ctx->conn, term->termnum);
    for (size_t j = 0; list != nullptr && list[j] != nullptr; j++) {
      list[j]->start = now;
      list[j]->agentpid = term->agentpid;
      queuerec(ctx, list[j]);
    }
    free(list); // its records now belong to the queue
  }
}

void insertqueue(cntctx *ctx, const sessrec *sess) { queuerec(ctx, dupsess(sess)); }

int cmpqueue(const void *a, const void *b) { return cmpsessetat(a, b); }

int checkusr(cntctx *ctx) {
  int rebuilt = 0;
  if (ctx->monchanged == 1) {
    rebuildsessidx(ctx);
    rebuilt = 1;
  }
  if (ctx->queue.count > 0) {
    compactqueue(ctx);
    sortqueue(ctx);
  }
  adjustlimit(ctx);
  if (ctx->queue.count > 0) dispatchqueue(ctx);
  return rebuilt;
}

void gesmon(cntctx *ctx, sessrec *sess) {
  if (sess->mesure == M_DIAL || sess->mesure == M_WEB)
    gesdata(ctx, sess);
  else if (sess->mesure != M_MAIL)
    logerr(LEVEL_ALWAYS, "modcnt,gesmon: unexpected mesure type (metype='%d')", sess->mesure);
}

void gesdata(cntctx *ctx, sessrec *sess) {
  termrec *term = findtrmnum(ctx->onterms, sess->termnum);
  if (term == nullptr) {
    logerr(LEVEL_ALWAYS, "modcnt:gesdata, usr '%s' dropped, originated from a lost terminal", sess->uname);
    return;
  }
  switch (sess->etat) {
  case c_fini: subdata(ctx, term, sess); break;
  case c_nouveau:
    if (!upddata(ctx, sess)) adddata(ctx, term, sess);
    break;
  case c_update:
    if (!upddata(ctx, sess)) {
      logerr(LEVEL_ALWAYS, "Unable to upddata usr <%s/%s>,%d, adding it!", sess->uname, orempty(sess->uniqid),
             sess->termnum);
      adddata(ctx, term, sess);
    }
    break;
  default: logerr(LEVEL_ALWAYS, "modcnt,gesdata: unexpected stat type (ctype='%d')", sess->etat); break;
  }
}

void adddata(cntctx *ctx, termrec *term, const sessrec *sess) {
  monitor *mon = newmonitor(sess, term);
  if (sess->mesure == M_DIAL) {
    mon->basein = sess->carin;
    mon->baseout = sess->carout;
    mon->startbytes = sess->carin + sess->carout;
    mon->provin = mon->provout = 0;
    mon->sess->gigain = mon->sess->gigaout = 0;
    mon->sess->octetin = mon->sess->octetout = 0;
  } else if (sess->mesure == M_WEB) {
    mon->updated = 1;
    if (mon->sess->ptype != nullptr && strcasecmp(mon->sess->ptype, "BANNED") == 0) mon->sess->accdeny = 1;
  }
  addmonitor(ctx, mon);
  ctx->newc++;
  term->online++;
  term->changed = 1;
  logmsg(6, "%s got start packet for user,termnum,port '%s,%d,%lu'", "modcnt:adddata,", sess->uname, term->termnum,
         static_cast<unsigned long>(sess->port));
}

int upddata(cntctx *ctx, const sessrec *sess) {
  monitor *mon = findmonitor(ctx->idx, sess);
  if (mon == nullptr) return 0;
  refreshmon(mon, sess);
  ctx->updt++;
  return 1;
}

void subdata(cntctx *ctx, termrec *term, const sessrec *sess) {
  const char *tag = "modcnt:subdata,";
  logmsg(6, "%s got stop packet for user,termnum,port '%s,%d,%lu'", tag, sess->uname, term->termnum,
         static_cast<unsigned long>(sess->port));
  monitor *mon = findmonitor(ctx->idx, sess);
  if (mon == nullptr) {
    logerr(LEVEL_ALWAYS, "%s Unable to subdata user '%s/%s', uniqid '%s' %s", tag, sess->uname, term->termname,
           orempty(sess->uniqid), "(Terminal,port,uniq ID not found in monitored list");
    return;
  }
  if (mon->state != p_exiting && mon->state != p_tooquick) refreshmon(mon, sess);
  ctx->cplt++;
  if (mon->state == p_starting && !mon->resumed) {
    // Its start came in this same pass: the session starts at its first
    // check and ends in it, charged its bytes and its time like any other.
    endatcheck(mon, -1);
    logmsg(LEVEL_DETAIL, "%s stop before the first check of user '%s,%d,%lu', it ends at that check", tag, sess->uname,
           term->termnum, static_cast<unsigned long>(sess->port));
    return;
  }
  // A session of the last run is charged up to its stop all the same.
  if (mon->binfo == nullptr && !mon->resumed)
    logmsg(LEVEL_ALWAYS, "%s set status=tooquick on user '%s,%d,%lu'", tag, sess->uname, term->termnum,
           static_cast<unsigned long>(sess->port));
  endmonitor(mon, -1);
}

void refreshmon(monitor *mon, const sessrec *sess) {
  if (mon->sess->mesure == M_DIAL) {
    mon->basein = std::min(mon->basein, sess->carin);
    mon->baseout = std::min(mon->baseout, sess->carout);
  } else if (mon->sess->mesure == M_WEB) {
    mon->baseout = std::min(mon->baseout, sess->carout);
  }
  // The billing load's user limit and denial stay: a report carries neither.
  refreshsess(mon, sess);
  mon->updated = 1;
  mon->lastrep = apptime();
}

void dropusr(cntctx *ctx, const char *text, int termnum, const char *uniqid) {
  for (uint32_t i = 0; i < ctx->nummon; i++) {
    monitor *mon = ctx->monlst[i];
    if (mon->sess->termnum == termnum && strcmp(orempty(mon->sess->uniqid), orempty(uniqid)) == 0) {
      dropmonitor(mon, text);
      return;
    }
  }
}

void minutestats(int level, cntctx *ctx, time_t now) {
  static time_t last = 0; // survives the restarts of the cycle
  time_t minute = now - now % 60;
  if (last == 0) last = minute - 60;
  if (minute <= last) return;
  logprocessed(level, ctx, minute);
  purgestats(ctx->conn);
  last = minute;
}

void logprocessed(int level, cntctx *ctx, time_t minute) {
  int usrs = 0;
  for (size_t i = 0; ctx->onterms != nullptr && ctx->onterms[i] != nullptr; i++)
    usrs += static_cast<int>(ctx->onterms[i]->online);
  int waiting[3] = {0, 0, 0}; // by state: stops, starts, updates
  for (uint32_t i = 0; i < ctx->queue.count; i++) {
    int etat = ctx->queue.recs[i]->etat;
    if (etat >= c_fini && etat <= c_update) waiting[etat]++;
  }
  int post = static_cast<int>(ctx->queue.count);
  logmsg(level,
         "processed Usrs=%04d Cplt=%03d Updt=%03d New=%03d nummem=%05lu totmem=%08lu\n\t (still pending: C=%03d "
         "U=%03d N=%03d Post=%02d)",
         usrs, ctx->cplt, ctx->updt, ctx->newc, static_cast<unsigned long>(dbg_count()),
         static_cast<unsigned long>(dbg_totalsize()), waiting[c_fini], waiting[c_update], waiting[c_nouveau], post);
  addstats(ctx->conn, minute, usrs, ctx->cplt, ctx->newc, ctx->updt, waiting[c_fini], waiting[c_update],
           waiting[c_nouveau], post);
  ctx->cplt = ctx->updt = ctx->newc = 0;
}

void purgeallconnect(cntctx *ctx) {
  lostterm(ctx, 0);
  ctx->activity = 1; // the last check must run even within the second of the one before
  checkalluser(ctx);
  if (ctx->nummon > 0)
    logmsg(LEVEL_ALWAYS, "modcnt:purgeallconnect, still '%d' contracts remaining", static_cast<int>(ctx->nummon));
}

void forwardnotices(cntctx *ctx) {
  for (int i = 0; i < NOTICESPERPASS; i++) {
    char *notice = popnotice(ctx->conn);
    if (notice == nullptr) return;
    transmail(ctx->mailoff, ctx->conn, ctx->kspid, notice);
    free(notice);
  }
}

void termuphook(int, termrec *) {}
