// The per-session control state machine: one call runs the steps of the
// monitor's states until a step rests, each step naming the next state.
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "control/levcnt.h"
#include "control/levcnt_int.h"
#include "records/reclist.h"

namespace {

// A call passes through a few dozen steps at most (a login with a counter
// change and one day change); past this bound something loops, and the
// monitor rests until its next check instead of holding the check cycle.
constexpr int MAXSTEPS = 200;

// What one call carries from step to step.
struct callstate {
  cntctx *ctx;
  monitor *mon;
  unsigned ticks;
  time_t now;
  long tod;
  int32_t sincecheck; // taken once, then 0
  kdate today;
  bool reloaded;          // the billing information was reloaded in this call
  time_t newday;          // the local midnight that began today
  time_t upto;            // where the day change charged up to (p_midnight to p_newday)
  bool rowdue;            // a new session whose useronline row is not written yet
  bool rowsent;           // the row was written in this call ...
  std::string rowproduct; // ... with this product
};

// GO runs the step of the state now set, within the same call; REST ends the call, and a state set
// along with it waits for the next check.
enum stepend { REST, GO };

const char *curproduct(const monitor *mon) {
  const cntrec *cnt = curcnt(mon);
  return cnt != nullptr ? orempty(cnt->product) : "";
}

bool prepaid(const monitor *mon) {
  const cntrec *cnt = curcnt(mon);
  return cnt != nullptr && toupper(static_cast<unsigned char>(orempty(cnt->act)[0])) == 'P';
}

// 1 when the count's rows were written (else the next try charges the period).
int count(callstate &c, int kind) { return countcpt(c.ctx, c.mon, c.now, kind, 0); }

chargedupto charged(const monitor *mon) { return chargedupto{mon->cntupto, mon->basein, mon->baseout}; }

bool chargesaved(const monitor *mon) {
  return mon->saved.upto == mon->cntupto && mon->saved.in == mon->basein && mon->saved.out == mon->baseout;
}

// The first row of a new session, written once its product is known
// (prodname, or the user kind "Squatter" for a session without one).
void firstrow(callstate &c, const char *prodname) {
  monitor *mon = c.mon;
  c.rowdue = false;
  mon->saved = charged(mon);
  mon->rowmissing = !addonline(c.ctx->conn, mon->sess, termname(mon), mon->binfo != nullptr ? mon->binfo->userid : "",
                               prodname, mon->saved);
  c.rowsent = true;
  c.rowproduct = prodname;
}

// The row brought up to the charge; one that could not be keeps the charge
// it had, so that the next refresh writes it again.
void refreshrow(KSconn *conn, monitor *mon, const char *prodname) {
  const chargedupto had = mon->saved;
  mon->saved = charged(mon);
  if (!updonline(conn, mon->sess, prodname, &mon->saved)) mon->saved = had;
}

// The useronline row refreshed, with how far the session is charged: a count
// is followed by one of these in the same call, so keeping the charge in the
// row costs no statement of its own. A session's report comes between calls,
// so a second refresh in one call with the same product and charge would
// write what the row holds already.
void online(callstate &c, const char *prodname) {
  monitor *mon = c.mon;
  if (c.rowdue || mon->rowmissing) return firstrow(c, prodname);
  if (c.rowsent && c.rowproduct == prodname && chargesaved(mon)) return;
  refreshrow(c.ctx->conn, mon, prodname);
  c.rowsent = true;
  c.rowproduct = prodname;
}

// Charges what the session used up to that instant (never back before
// what it was charged up to), unless nothing is left to charge.
// 0 when that count could not be written.
int countupto(cntctx *ctx, monitor *mon, time_t upto) {
  if (upto < mon->cntupto) upto = mon->cntupto;
  if (mon->cntupto < upto || mon->sess->carin > mon->basein || mon->sess->carout > mon->baseout)
    return countcpt(ctx, mon, upto, TR_PERIOD, 0);
  return 1;
}

// The frame of the session's counter that its uncharged period began in,
// when that was today (tod: seconds since midnight of now); null otherwise.
// Each session asks for its own period: the counter's curframe is shared by
// the payer's sessions and moves with whichever chose last.
const timeframe *periodframe(const monitor *mon, time_t now, long tod) {
  if (mon->curcpt == nullptr || mon->cntupto > now || now - mon->cntupto > tod) return nullptr;
  const uint64_t from = static_cast<uint64_t>(tod - (now - mon->cntupto));
  // Mostly the frame the last choice found: no walk of the frame list then
  // (this runs for every session at every 15-second tick).
  const timeframe *chosen = mon->curcpt->curframe;
  if (chosen != nullptr && chosen->timestart <= from && from <= chosen->timeend) return chosen;
  return framefor(mon->curcpt->frames, from);
}

stepend tobeout(monitor *mon, int reason) {
  mon->reason = reason;
  mon->state = p_tobeout;
  return GO;
}

// ---------------------------------------------------------------- login and contract

// A session the last run left on line continues from its start and from
// what that run charged (its row is there already); never from the future.
// false when its records could not be read (the next pass tries again).
bool resume(callstate &c) {
  monitor *mon = c.mon;
  time_t start = mon->sess->start;
  mon->ctlstart = start > 0 && start <= c.now ? start : c.now;
  time_t upto = mon->saved.upto > 0 ? mon->saved.upto : mon->ctlstart;
  mon->cntupto = upto <= c.now ? upto : c.now;
  mon->lastact = c.now; // a squatter's alert went out at its login
  int unread = 0;
  mon->binfo = acquirecnt(c.ctx, mon->sess, mon->hunt, &unread);
  return unread == 0;
}

// A new session is charged from its start as its record gives it, but
// never from before what was charged of it (the run's and the terminal's
// charge floors), nor from the future.
time_t startinstant(const callstate &c) {
  const monitor *mon = c.mon;
  time_t start = mon->sess->sessstart;
  if (start <= 0 || start >= c.now) return c.now;
  time_t floor = c.ctx->chargefloor;
  if (mon->term != nullptr && mon->term->chargefloor > floor) floor = mon->term->chargefloor;
  return start > floor ? start : floor < c.now ? floor : c.now;
}

// A continued session waits for its agent's first word on it (a report or
// its stop), so that what happened while no engine ran is known before
// anything is decided; one that stays silent ends as lost.
bool awaitsreport(callstate &c) {
  monitor *mon = c.mon;
  if (!mon->resumed || mon->stopped || mon->updated) return false;
  long missing = mon->term != nullptr ? mon->term->missing : 0;
  if (!(c.now > mon->lastrep + missing + 15)) return true;
  endatcheck(mon, R_TERMLOST);
  return false;
}

stepend st_starting(callstate &c) {
  monitor *mon = c.mon;
  if (awaitsreport(c)) return REST;
  if (mon->resumed) {
    if (!resume(c)) return REST;
  } else {
    if (mon->ctlstart == 0) { // a login put off keeps its first instant
      mon->ctlstart = c.now;
      mon->cntupto = startinstant(c);
      // Charged from its very start, its bytes since then are charged too.
      if (mon->cntupto < c.now && mon->cntupto == mon->sess->sessstart) mon->basein = mon->baseout = 0;
    }
    int unread = 0;
    mon->binfo = acquirecnt(c.ctx, mon->sess, mon->hunt, &unread);
    if (unread) return REST; // no squatter for records that could not be read: the next pass tries again
    c.rowdue = true;         // written with the product the next steps find
  }
  mon->reason = R_DIALOUT;
  mon->state = p_chkcnt;
  return GO;
}

stepend st_chkcnt(callstate &c) {
  monitor *mon = c.mon;
  mon->usrkind = USR_USER;
  mon->state = p_current;
  if (mon->binfo == nullptr || mon->binfo->cnts == nullptr) {
    mon->usrkind = USR_SQUATTER;
    mon->state = p_squatter;
    if (c.rowdue) firstrow(c, "Squatter"); // on line before its account is asked for
    if (mon->binfo != nullptr && mon->binfo->usecount >= 2) {
      mon->reason = R_SQUATTERS;
      mon->state = p_tobeout;
    } else if (!mon->resumed) { // the last run asked already
      sendaction(c.ctx, mon->sess, c.ctx->kspid, RQ_SQUATTER);
    }
  }
  if (mon->sess->nptid == nullptr || mon->sess->nptid[0] == '\0') mon->sess->nptid = setstr(mon->sess->nptid, "void");
  // A continued session logged in with the last run: it logs out once.
  if (!mon->resumed) jrlsession("Login", mon);
  return GO;
}

stepend st_current(callstate &c) {
  monitor *mon = c.mon;
  if (mon->binfo == nullptr || mon->binfo->cnts == nullptr) {
    logmsg(LEVEL_ALWAYS, "contract for user '%s' removed while user connected!",
           mon->binfo != nullptr ? orempty(mon->binfo->userid) : orempty(mon->sess->uname));
    return tobeout(mon, R_NOCONTRACT);
  }
  const cntrec *cnt = curcnt(mon);
  if (cnt == nullptr) {
    online(c, "No_contract");
    return tobeout(mon, R_NOCONTRACT);
  }
  mon->numcnt = cnt->numcnt;
  mon->state = p_gooddate;
  return GO;
}

stepend st_gooddate(callstate &c) {
  monitor *mon = c.mon;
  const cntrec *cnt = curcnt(mon);
  if (cnt == nullptr) return tobeout(mon, R_NOCONTRACT); // the contract went since p_current
  online(c, orempty(cnt->product));
  if (cnt->datestop < c.today || cnt->datestart > c.today) return tobeout(mon, R_NOCONTRACT);
  mon->state = p_montype;
  return GO;
}

// A call the platform reported with numbers no charge can be made from.
bool unusablecall(const sessrec *sess) {
  return sess->call_type < 0 || sess->call_type > 2 || sess->duree < 0 || sess->call_cost < 0 || sess->call_mcost < 0;
}

stepend st_montype(callstate &c) {
  monitor *mon = c.mon;
  const sessrec *sess = mon->sess;
  switch (sess->mesure) {
  case M_DIAL: mon->state = p_dialpaid; return GO;
  case M_WEB: mon->state = p_webmon; return GO;
  case M_VOIP:
    mon->reason = R_VOIPALLOWED;
    if (mon->resumed) { // charged by the last run when it took the call
      mon->counted = 1;
      mon->state = p_voiprest;
      return GO;
    }
    if (unusablecall(sess)) {
      logerr(LEVEL_ALWAYS,
             "levcnt:checkoneuser, unusable VOIP call '%s' of user '%s' (type=%d, duration=%d, "
             "cost=%.2f, cost per minute=%.2f), call denied",
             orempty(sess->uniqid), orempty(sess->uname), sess->call_type, sess->duree,
             static_cast<double>(sess->call_cost), static_cast<double>(sess->call_mcost));
      mon->state = p_voipstop;
      return GO;
    }
    mon->state = sess->call_type == 1 ? p_voiptime : sess->call_type == 0 ? p_voipnocharge : p_voipfix;
    return GO;
  default: logerr(LEVEL_ALWAYS, "Unexpected monitoring code='%d' (bug?)", sess->mesure); return REST;
  }
}

// ---------------------------------------------------------------- dial

stepend st_dialpaid(callstate &c) {
  if (!cntpaidok(curcnt(c.mon), c.now)) return tobeout(c.mon, R_NOTPAID);
  c.mon->state = p_dialmon;
  return GO;
}

// The uncharged period began where the old counter has no frame (the end
// of its frame, when the new one takes over): it is the new counter's to
// charge, with the bytes, and its seconds go with it.
void handover(monitor *mon, cptrec *chosen, time_t now) {
  cptrec *old = mon->curcpt;
  old->provcarin = old->provcarin > mon->provin ? old->provcarin - mon->provin : 0;
  old->provcarout = old->provcarout > mon->provout ? old->provcarout - mon->provout : 0;
  const uint64_t seconds = mon->cntupto < now ? static_cast<uint64_t>(now - mon->cntupto) : 0;
  const uint64_t moved = old->pending < seconds ? old->pending : seconds;
  old->pending -= moved;
  chosen->pending += moved;
}

// At a change of counter the old one is charged what it serves: up to
// now, or up to the end of its frame when that came first (nothing when
// the period began outside its frames).
// false when that count could not be written (the change waits for it).
bool chargeowned(callstate &c) {
  monitor *mon = c.mon;
  const long tod = secofday(mon->cntupto);
  const timeframe *frame = framefor(mon->curcpt->frames, static_cast<uint64_t>(tod));
  if (frame == nullptr) return true;
  const time_t end = mon->cntupto - tod + static_cast<time_t>(frame->timeend) + 1;
  return countcpt(c.ctx, mon, end < c.now ? end : c.now, TR_PERIOD, 0) != 0;
}

void choosecounter(callstate &c) {
  monitor *mon = c.mon;
  const cntrec *cnt = curcnt(mon);
  cptrec *chosen = selcpt(cnt != nullptr ? cnt->cpts : nullptr, c.now, mon->hunt);
  if (mon->curcpt == nullptr) {
    mon->curcpt = chosen;
  } else if (chosen == nullptr) {
    // The period so far is the old counter's: it changes once it is charged.
    if (!count(c, TR_PERIOD)) return;
    mon->curcpt = nullptr;
  } else if (chosen != mon->curcpt) {
    // The period so far is the old counter's, as far as its frame serves.
    if (!chargeowned(c)) return;
    if ((chosen->flags & CPT_MAILNEW) && chosen->available == chosen->presetvalue) mailnewcounter(c.ctx, mon, chosen);
    if (mon->cntupto < c.now) handover(mon, chosen, c.now);
    mon->provin = mon->provout = 0;
    mon->curcpt = chosen;
    provcount(mon);
  }
}

// Before the last count: the frames that ended since the last count are
// charged up to their ends and the counter that serves after each is
// chosen, as the 15-second slices would have done (a stop seen before the
// slice, or at the very end of a frame).
void closeframes(callstate &c, time_t upto) {
  monitor *mon = c.mon;
  for (int step = 0; step < 8 && mon->curcpt != nullptr; step++) {
    const long tod = secofday(mon->cntupto);
    const timeframe *frame = framefor(mon->curcpt->frames, static_cast<uint64_t>(tod));
    const time_t end = frame != nullptr ? mon->cntupto - tod + static_cast<time_t>(frame->timeend) + 1 : upto;
    if (end > upto) return;
    if (end < upto) countcpt(c.ctx, mon, end, TR_PERIOD, 0);
    cptrec *before = mon->curcpt;
    choosecounter(c); // a period in none of its frames: the counter that serves it
    if (mon->curcpt == before || end == upto) return;
  }
}

stepend st_dialmon(callstate &c) {
  monitor *mon = c.mon;
  choosecounter(c);
  const cptrec *cpt = mon->curcpt;
  int failed = 0;
  if (cpt == nullptr) {
    failed = R_NOTIME;
  } else if (cpt->curframe != nullptr && cpt->curframe->coef != 0 &&
             static_cast<float>(cpt->available) <= static_cast<float>(cpt->pending) * cpt->curframe->coef) {
    failed = R_CREDITUSED;
  }
  if (failed == 0) {
    mon->state = p_maxcnt;
    return GO;
  }
  tobeout(mon, failed);
  // A prepaid contract may have a successor, so p_isprvend looks for one first; the reason set by
  // tobeout stays for the case that none is found.
  if (prepaid(mon)) mon->state = p_isprvend;
  return GO;
}

stepend st_maxcnt(callstate &c) {
  const billinfo *info = c.mon->binfo;
  // The count includes this session, so a maxsimul of 2 refuses the third; 0 sets no limit.
  if (info != nullptr && info->maxsimul > 0 && info->usecount > info->maxsimul) return tobeout(c.mon, R_MAXCONTRACT);
  c.mon->state = p_dialmany;
  return GO;
}

stepend st_dialmany(callstate &c) {
  monitor *mon = c.mon;
  mon->reason = R_DIALOUT;
  mon->state = p_dialbdw;
  size_t n = arrcountstr(mon->binfo != nullptr ? mon->binfo->unames : nullptr, mon->sess->uname);
  if (static_cast<long>(n) <= static_cast<long>(mon->sess->maxuser)) return GO;
  // The victim can be this session itself, which is why its own next state was set beforehand:
  // p_tobeout then replaces p_dialbdw. If the victim is another session, this one carries on and
  // the other leaves at its own check.
  monitor *victim = oldestsess(c.ctx->monlst, mon);
  if (victim == nullptr) victim = mon;
  victim->state = p_tobeout;
  victim->reason = R_MAXID;
  return GO;
}

stepend st_dialbdw(callstate &c) {
  monitor *mon = c.mon;
  online(c, curproduct(mon));
  mon->updated = 0;
  mon->state = p_dialtime;
  if (overbdw(mon)) {
    mon->reason = R_BANDWIDTH;
    mon->state = p_montype;
    mon->updated = 1;
  }
  return GO;
}

stepend st_dialtime(callstate &c) {
  monitor *mon = c.mon;
  cptrec *cpt = mon->curcpt;
  if (cpt == nullptr) { // the counter went (contract reloaded): choose again
    mon->state = p_montype;
    return GO;
  }
  // The counter is shared by the sessions on it and collects the seconds of each. This step can
  // run several times in a call, so the seconds are zeroed once added.
  cpt->pending += static_cast<uint64_t>(c.sincecheck > 0 ? c.sincecheck : 0);
  c.sincecheck = 0;
  int changed = chkdialtime(c.ticks, mon, c.now, c.tod);
  if (!changed) changed = chklost(mon, c.now);
  bool updated = mon->updated == 1;
  // A pending update overrides the state the checks have just chosen. That only delays it:
  // p_dialbdw clears updated and, unless the volume is over, returns here, where the same ticks
  // and pending seconds are tested again.
  if (updated) {
    mon->state = p_dialbdw;
    if (cpt->pending > 0)
      jrlprintf("%-13s%10.8s:\"%s\", SessionID=\"%s\" NAS:%-15.15s", "Update", usrkindname(mon->usrkind),
                orempty(mon->sess->uname), orempty(mon->sess->uniqid), termname(mon));
  }
  return changed || updated ? GO : REST;
}

// The period is charged up to the end of its frame: what follows is the
// next frame's, on this counter or on the one the choice finds for it.
stepend st_dialslice(callstate &c) {
  monitor *mon = c.mon;
  const timeframe *frame = periodframe(mon, c.now, c.tod);
  time_t upto = frame != nullptr ? c.now - c.tod + static_cast<time_t>(frame->timeend) + 1 : c.now;
  if (upto > c.now || upto <= mon->cntupto) upto = c.now;
  countcpt(c.ctx, mon, upto, TR_PERIOD, 0); // the kind of "time_slice"
  c.ticks &= ~TICK_15S;
  mon->state = p_dialmon;
  return GO;
}

// ---------------------------------------------------------------- web

stepend st_webmon(callstate &c) {
  monitor *mon = c.mon;
  const cntrec *cnt = curcnt(mon);
  webitem *const *webs = cnt != nullptr ? cnt->webs : nullptr;
  mon->state = p_webbanni;
  if (mon->curweb == nullptr) {
    mon->curweb = loccurweb(webs, mon->sess->ipnum);
    return GO;
  }
  float kept = mon->curweb->stillavail;
  mon->curweb->stillavail = 0; // not the item that is used up
  webitem *found = loccurweb(webs, mon->sess->ipnum);
  mon->curweb->stillavail = kept;
  if (found != nullptr) {
    count(c, TR_PERIOD);
    mon->curweb = found;
    return GO;
  }
  mon->cntupto = c.now;
  return tobeout(mon, R_WEBEXCEEDED);
}

// No item and no denial means the volume is used up; an item together with a denial means credit
// is back and the user must reconnect. A denied user without an item stays on and st_webbdw leaves
// him unchecked.
stepend st_webbanni(callstate &c) {
  monitor *mon = c.mon;
  mon->state = p_webbdw;
  if (mon->curweb == nullptr && mon->sess->accdeny == 0) {
    mon->cntupto = c.now;
    return tobeout(mon, R_WEBEXCEEDED);
  }
  if (mon->curweb != nullptr && mon->sess->accdeny == 1) return tobeout(mon, R_WEBRECONNECT);
  return GO;
}

stepend st_webbdw(callstate &c) {
  monitor *mon = c.mon;
  mon->reason = R_DIALOUT;
  if (mon->updated == 1) online(c, curproduct(mon));
  int unchanged = 1;
  if (mon->sess->accdeny == 0) unchanged = chkwebbdw(c.ticks, mon);
  if (unchanged && chklost(mon, c.now)) unchanged = 0;
  mon->updated = 0;
  return unchanged ? REST : GO;
}

// ---------------------------------------------------------------- day change and prepaid end

// The other sessions of the payer close their periods on the contract's
// counters, so that the stored counters show all that was used and the
// reload sees the contract used up.
void countpayer(callstate &c, time_t upto) {
  for (uint32_t i = 0; i < c.ctx->nummon; i++) {
    monitor *other = c.ctx->monlst[i];
    if (other != c.mon && other->binfo == c.mon->binfo && other->curcpt != nullptr && other->sess->mesure == M_DIAL)
      countupto(c.ctx, other, upto);
  }
}

stepend st_isprvend(callstate &c) {
  monitor *mon = c.mon;
  if (!c.reloaded) countpayer(c, c.now);
  // One reload a call: a follow-up that the reload did not make usable
  // ends the session instead of reloading again.
  if (!c.reloaded && chkprvend(c.ctx->conn, mon, c.now)) {
    mon->state = p_midnight;
    return GO;
  }
  mon->state = p_tobeout;
  return GO;
}

// At the day change every session of the payer is charged up to midnight
// on the old day's counters before the reload refills them (the other
// sessions would otherwise take their seconds before midnight from the new
// day); after a renewal of a prepaid contract, up to now.
stepend st_midnight(callstate &c) {
  monitor *mon = c.mon;
  const bool daychange = (c.ticks & TICK_DAY) != 0;
  const time_t upto = daychange && c.newday <= c.now ? c.newday : c.now;
  c.ticks &= ~TICK_DAY;
  c.reloaded = true;
  if (daychange) countpayer(c, upto);
  // The day's last period is charged before the new day's load.
  if (!countupto(c.ctx, mon, upto)) return REST;
  c.upto = upto;
  mon->binfo = releasecnt(mon->binfo, mon->sess);
  mon->curcpt = nullptr;
  mon->curweb = nullptr;
  mon->state = p_newday;
  return GO;
}

stepend st_newday(callstate &c) {
  monitor *mon = c.mon;
  int unread = 0;
  mon->binfo = acquirecnt(c.ctx, mon->sess, mon->hunt, &unread, 1);
  if (unread) return REST; // a contract that could not be read is no removed one
  if (mon->cntupto < c.upto) mon->cntupto = c.upto;
  mon->state = p_current;
  return GO;
}

// ---------------------------------------------------------------- squatters

stepend st_squatter(callstate &c) {
  monitor *mon = c.mon;
  if (mon->lastact + 3600 < c.now) {
    mailsquatter(c.ctx, mon, mon->ctlstart);
    mon->lastact = c.now;
  }
  if (mon->sess->mesure == M_VOIP) {
    mon->state = p_voipstop;
    return GO;
  }
  if (chklost(mon, c.now)) return GO;
  if (!(c.ticks & TICK_MIN) || mon->binfo == nullptr) return REST;
  billinfo *fresh = loadlinebill(c.ctx->conn, mon->sess, mon->hunt);
  bool found = fresh->cnts != nullptr;
  if (found) takecontracts(mon->binfo, fresh);
  freebillinfo(fresh);
  if (!found) return REST;
  mon->state = p_chkcnt;
  return GO;
}

// ---------------------------------------------------------------- leaving

stepend st_tobeout(callstate &c) {
  // A zero here lets st_getout send its first request at once instead of waiting 30 seconds.
  c.mon->lastact = 0;
  c.mon->state = p_getout;
  return GO;
}

stepend st_getout(callstate &c) {
  monitor *mon = c.mon;
  // A continued session that ended already gets no request (the run that saw
  // it decided on it), its end follows; a new session's first check is the
  // one that decides on it.
  if (mon->resumed && mon->stopped) return REST;
  if (!(mon->lastact + 30 < c.now)) return REST;
  mon->lastact = c.now;
  int forced = mon->discatt > 2;
  if (forced) mon->state = p_exiting;
  disconnect(c.ctx, mon, forced);
  return forced ? GO : REST;
}

stepend st_tooquick(callstate &c) {
  monitor *mon = c.mon;
  logmsg(LEVEL_ALWAYS, "%s start/stop too quick (usr='%s/%s')", "levcnt:checkoneuser,", orempty(mon->sess->uname),
         termname(mon));
  mon->binfo = releasecnt(mon->binfo, mon->sess);
  mon->state = p_isout;
  return REST;
}

// The last count of a session ends where its stop report says it ended (the
// record's instant), never after now nor before what is charged already; a
// session the engine ends itself ends now.
time_t endinstant(const callstate &c) {
  const monitor *mon = c.mon;
  const sessrec *sess = mon->sess;
  if (sess->etat != c_fini || sess->evtime <= 0 || sess->evtime >= c.now) return c.now;
  return sess->evtime > mon->cntupto ? sess->evtime : mon->cntupto;
}

stepend leaveonline(callstate &c);

stepend st_exiting(callstate &c) {
  monitor *mon = c.mon;
  if (mon->rowleft) return leaveonline(c); // charged already
  // Never started (dropped or lost before its first check): nothing was
  // written for it and there is no period to charge.
  if (mon->cntupto == 0) return st_tooquick(c);
  const time_t end = endinstant(c);
  if (mon->sess->mesure == M_DIAL) closeframes(c, end);
  // A last count that could not be written keeps the session until it is.
  if (!countcpt(c.ctx, mon, end, getetat(mon->reason, mon->sess->uname), 1)) return REST;
  if (c.rowdue)
    c.rowdue = false; // it ends in the call that started it, before its row was written
  else
    mon->rowleft = 1;
  return leaveonline(c);
}

// The end of a charged session: its useronline row goes first. A row left
// behind would be taken by the next run for a session to continue, and its
// stop charged again: the session stays until its row is gone.
stepend leaveonline(callstate &c) {
  monitor *mon = c.mon;
  if (mon->rowleft && !delonline(c.ctx->conn, mon->sess)) return REST;
  mon->rowleft = 0;
  jrlsession("Logout", mon);
  mon->binfo = releasecnt(mon->binfo, mon->sess);
  mon->curcpt = nullptr;
  mon->curweb = nullptr;
  mon->state = p_isout;
  return REST;
}

// ---------------------------------------------------------------- VOIP

stepend voipcover(callstate &c, int mode, const char *comment, cntstate otherwise) {
  monitor *mon = c.mon;
  if (mode != VOIP_TIME) mon->counted = 0;
  const int covered = countvoip(c.ctx, mon, mode);
  if (covered < 0) return REST; // not written: the next check counts the call again
  if (covered) {
    mon->state = p_voippaid;
  } else {
    mon->voipcmt = comment;
    mon->state = otherwise;
  }
  return GO;
}

stepend st_voiptime(callstate &c) { return voipcover(c, VOIP_TIME, "No time available", p_voipcost); }
stepend st_voipcost(callstate &c) { return voipcover(c, VOIP_COST, "No credit anymore", p_voiextbill); }
stepend st_voipfix(callstate &c) { return voipcover(c, VOIP_FIXED, "Account not provisionned", p_voiextbill); }

stepend st_voipnocharge(callstate &c) {
  // Not written, the call stays for the next check to write it.
  if (!voiprow(c.ctx->conn, c.mon, TR_ENDED, "Not_counted", c.mon->sess->duree)) return REST;
  c.mon->counted = 1;
  c.mon->state = p_voippaid;
  return GO;
}

stepend st_voippaid(callstate &c) {
  monitor *mon = c.mon;
  mon->state = p_voiprest;
  if (!cntpaidok(curcnt(mon), c.now)) {
    mon->voipcmt = "Account not paid";
    mon->state = p_voipstop;
  }
  return GO;
}

stepend st_voiextbill(callstate &c) {
  monitor *mon = c.mon;
  sessrec *sess = mon->sess;
  if (sess->call_cost > 0) {
    // The transaction row decides that the cost over the counters is charged
    // (not written, the next check charges it); the billed-call row follows,
    // as for a counter's charge.
    if (!voiprow(c.ctx->conn, mon, TR_VOIPCOST, "__OVER__", lroundf(sess->call_cost * 100))) return REST;
    billover(c.ctx->conn, 0, sess, "__OVER__", sess->duree, sess->call_cost);
  }
  mon->state = p_voipstop;
  return REST;
}

stepend st_voipstop(callstate &c) {
  // discovoip turns this reason into the STOPOPL request, with the voipcmt left by an earlier
  // step.
  c.mon->reason = R_VOIPDENIED;
  c.mon->state = p_voiprest;
  return GO;
}

stepend st_rest(callstate &) { return REST; }

// A call waits for its stop report; a call whose reports stopped coming ends
// as a silent dial session does.
stepend st_voiprest(callstate &c) { return chklost(c.mon, c.now) ? GO : REST; }

using stepfn = stepend (*)(callstate &);

// The steps in the order of the states.
const stepfn steps[] = {
    st_starting, st_exiting,  st_chkcnt,   st_current,  st_gooddate,     st_montype,  st_dialpaid,   st_dialmon,
    st_maxcnt,   st_voiptime, st_voipcost, st_voipfix,  st_voipnocharge, st_voippaid, st_voiextbill, st_voipstop,
    st_voiprest, st_dialmany, st_dialbdw,  st_dialtime, st_dialslice,    st_webmon,   st_webbdw,     st_webbanni,
    st_isprvend, st_midnight, st_newday,   st_squatter, st_tobeout,      st_getout,   st_tooquick,   st_rest,
};
// This checks the number of steps only; their order must be kept equal to that of the states by
// hand.
static_assert(sizeof steps / sizeof steps[0] == p_isout + 1, "one step per state");

} // namespace

// ---------------------------------------------------------------- the call

namespace {

// A session that ended before its first check (endatcheck) ends once its
// first steps have found what it is charged to (1: the machine goes on).
bool stopnow(monitor *mon) {
  if (!mon->stopped || mon->state == p_isout || mon->state == p_tooquick || mon->state == p_exiting) return false;
  mon->stopped = 0;
  if (mon->stopreason >= 0) mon->reason = mon->stopreason;
  mon->state = p_exiting;
  return true;
}

// The charge of a session whose count no row refresh followed in the call
// (a counter given up, a disconnect decided) is written on its own.
void keepcharge(cntctx *ctx, monitor *mon) {
  if (mon->state == p_isout || mon->state == p_tooquick || mon->cntupto == 0 || chargesaved(mon)) return;
  refreshrow(ctx->conn, mon, nullptr);
}

} // namespace

time_t levcnt_checknow = 0;

void checkoneuser(cntctx *ctx, unsigned ticks, monitor *mon, time_t now, long tod, int32_t sincecheck) {
  callstate c{ctx, mon, ticks, now, tod, sincecheck, localdate(now), false, now - tod, now, false, false, ""};
  levcnt_checknow = now;
  int step = 0;
  for (; step < MAXSTEPS; step++) {
    int state = mon->state;
    if (state < 0 || state > p_isout) {
      logerr(LEVEL_ALWAYS, "%s unexpected monitoring status='%d' (bug?)", "levcnt:checkoneuser,", state);
      break;
    }
    if (steps[state](c) == REST && !stopnow(mon)) break;
  }
  levcnt_checknow = 0;
  if (c.rowdue && mon->state != p_isout) firstrow(c, "Squatter");
  keepcharge(ctx, mon);
  if (step < MAXSTEPS) return;
  logmsg(LEVEL_ALWAYS,
         "levcnt:checkoneuser, user '%s' still moving after %d steps (state '%d'), left for the next check",
         orempty(mon->sess->uname), MAXSTEPS, static_cast<int>(mon->state));
}

// ---------------------------------------------------------------- the checks

int chkdialtime(unsigned ticks, monitor *mon, time_t now, long tod) {
  const cptrec *cpt = mon->curcpt;
  if (ticks & TICK_DAY) {
    mon->state = p_midnight;
    return 1;
  }
  if (cpt == nullptr || cpt->curframe == nullptr) {
    mon->reason = R_CREDITUSED;
    mon->state = p_montype;
    return 1;
  }
  const timeframe *frame = (ticks & TICK_15S) ? periodframe(mon, now, tod) : nullptr;
  if (frame != nullptr && static_cast<int64_t>(frame->timeend) < tod) {
    mon->state = p_dialslice;
    return 1;
  }
  if (cpt->curframe->coef > 0 &&
      static_cast<uint64_t>(static_cast<float>(cpt->pending) * cpt->curframe->coef) >= cpt->available) {
    mon->reason = R_CREDITUSED;
    mon->state = p_montype;
    return 1;
  }
  if (cpt->maxsession > 0 && mon->ctlstart + cpt->maxsession <= now) {
    mon->reason = R_MAXSESSION;
    mon->state = p_tobeout;
    return 1;
  }
  return 0;
}

// The internal VOIP terminal has no agent: its calls are reported by the
// import, one step a call every 15 s or more, so a few imports without news
// make a call silent.
constexpr long VOIPSILENCE = 60;

int chklost(monitor *mon, time_t now) {
  long missing = mon->term != nullptr ? mon->term->missing : 0;
  if (mon->term != nullptr && mon->term->monitoring == MON_VOIP && missing < VOIPSILENCE) missing = VOIPSILENCE;
  // The agent's reports wait with it while the data base is away.
  const time_t heard = mon->lastrep > KSbackat() ? mon->lastrep : KSbackat();
  if (!(now > heard + missing + 15)) return 0;
  const sessrec *sess = mon->sess;
  jrlprintf("%-10s%10.8s:\"%s\", SessionID=\"%s\" NAS:%-15.15s\n%-31sIP:%s, Port:%d, Port-ID:\"%s\"", "Lost!",
            usrkindname(mon->usrkind), orempty(sess->uname), orempty(sess->uniqid), termname(mon), "",
            orempty(sess->ipnum), static_cast<int>(sess->port), orempty(sess->nptid));
  mon->reason = R_TERMLOST;
  mon->state = p_exiting;
  return 1;
}

int chkwebbdw(unsigned ticks, monitor *mon) {
  if (ticks & TICK_DAY) {
    mon->state = p_midnight;
    return 0;
  }
  // Contrary to chkdialtime, 0 here means that the state was changed. Only outgoing bytes since
  // the baseline are held against the item.
  if (mon->updated == 1 && mon->curweb != nullptr &&
      static_cast<float>(bytessince(mon->sess->carout, mon->baseout)) > mon->curweb->stillavail) {
    mon->state = p_webmon;
    mon->reason = R_WEBEXCEEDED;
    return 0;
  }
  return 1;
}

int overbdw(monitor *mon) {
  provcount(mon);
  return mon->curcpt != nullptr && cptvolover(mon->curcpt) ? 1 : 0;
}

int findprvcnt(KSconn *conn, time_t now, monitor *mon, cntrec *cnt) {
  if (cnt->cpts == nullptr) {
    cnt->cpts = getcptinfo(conn, cnt->numcnt, cnt->product);
    // A refill not saved leaves the counters on their old period, in memory
    // as in their rows: the next load refills them again.
    dbd_refillcpts(conn, cnt);
  }
  if (cnt->cpts == nullptr) return 0;
  return selcpt(cnt->cpts, now, mon->hunt) != nullptr ? 1 : 0;
}

int chkprvend(KSconn *conn, monitor *mon, time_t now) {
  billrec *bill = getbillinfo(conn, mon->sess);
  if (bill == nullptr) return 0;
  // A renewal that could not be made leaves no follow-up: the session ends.
  // One made but not kept in the record is taken back from the table by the
  // reload that follows (and by every later load), never made twice.
  if (bill->cnts[CNT_NEXT] == nullptr) dbd_makerepcontrat(conn, bill, now);
  if (bill->changed) saveuserbill(conn, bill);
  int found = 0;
  if (bill->cnts[CNT_NEXT] != nullptr) found |= findprvcnt(conn, now, mon, bill->cnts[CNT_NEXT]);
  if (bill->cnts[CNT_REP] != nullptr) found |= findprvcnt(conn, now, mon, bill->cnts[CNT_REP]);
  freeuserbill(bill);
  return found;
}

monitor *oldestsess(monitor *const *list, const monitor *mon) {
  monitor *oldest = nullptr;
  time_t first = mon->ctlstart;
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) {
    monitor *other = list[i];
    if (other->binfo == nullptr || other->reason != R_DIALOUT) continue;
    if (strcmp(orempty(other->sess->uname), orempty(mon->sess->uname)) != 0) continue;
    // Starting from the session's own start and accepting equality lets it be its own oldest. With
    // starts at 100, 200 and its own at 300, the one at 100 is returned; on a tie the later in the
    // list wins.
    if (other->ctlstart <= first) {
      oldest = other;
      first = other->ctlstart;
    }
  }
  return oldest;
}
