// Usage counting: what a session used is charged to its counter or web item
// (or its VOIP counters) and one transaclog row is written per charged period.
#include <cmath>
#include <cstdio>

#include "control/levcnt.h"
#include "control/levcnt_int.h"

namespace {

// A float amount of bytes as a whole number, never below 0.
uint64_t wholebytes(float amount) { return amount > 0 ? static_cast<uint64_t>(amount) : 0; }

// Turns a session's traffic and time into charges and writes the log rows. countcpt picks the path
// by mesure: dial sessions go through cntdialsess to countdial, web sessions through cntwebsess to
// countweb, and VOIP sessions to discovoip, while countvoip charges a call to the counters of its
// contract. Dial and web counting charge the bytes since basein and baseout and then move those
// marks. provin and provout hold one session's share of a counter's provisional bytes, so it can
// be replaced or withdrawn without touching other shares. Unsigned balances are lowered through a
// helper that stops at 0.
uint64_t lessnotbelow0(uint64_t value, uint64_t minus) { return value > minus ? value - minus : 0; }

// The row of a period that no counter or web item paid for; 1 when written.
int notcountedrow(KSconn *conn, monitor *mon, time_t now, int kind, const char *billed, int measure) {
  const sessrec *sess = mon->sess;
  return logtransac(conn, kind, "Not_counted", mon->cntupto, now, billed, 1.0f,
                    static_cast<double>(bytessince(sess->carin, mon->basein)),
                    static_cast<double>(bytessince(sess->carout, mon->baseout)), 0, 0, orempty(sess->uname),
                    termname(mon), static_cast<long>(now - mon->cntupto), 0, mon->numcnt, sess->port,
                    orempty(sess->ipnum), orempty(sess->CLI), measure);
}

// Cuts the weighted bytes of this count to the quotas and the fair-use limit
// and takes them off the quotas; 1 when a limit cut them.
int capbytes(cptrec *cpt) {
  int capped = 0;
  // A count that exactly meets the quota is already capped. With 1500 bytes left and 2000 to
  // charge, 1500 are charged and 0 remain.
  if (cpt->setcarin != 0 && static_cast<float>(cpt->chgcarin) >= cpt->availcarin) {
    cpt->chgcarin = wholebytes(cpt->availcarin);
    capped = 1;
  }
  if (cpt->setcarout != 0 && static_cast<float>(cpt->chgcarout) >= cpt->availcarout) {
    cpt->chgcarout = wholebytes(cpt->availcarout);
    capped = 1;
  }
  if (cpt->mxtcario != 0) {
    cpt->tcario += cpt->chgcarin + cpt->chgcarout;
    // The limit is held in megabytes while tcario runs in bytes, and tcario already includes this
    // count when the two are compared.
    const uint64_t limit = cpt->mxtcario * MEGABYTE;
    if (cpt->tcario >= limit) {
      float ratio = static_cast<float>(limit) / static_cast<float>(cpt->tcario);
      cpt->chgcarin = static_cast<uint64_t>(static_cast<float>(cpt->chgcarin) * ratio);
      cpt->chgcarout = static_cast<uint64_t>(static_cast<float>(cpt->chgcarout) * ratio);
      cpt->tcario = limit;
      capped = 1;
    }
  }
  // Taken off only after the fair-use step, so that the quotas lose the bytes finally charged and
  // not the larger figure from before the cut.
  if (cpt->setcarin != 0) cpt->availcarin -= static_cast<float>(cpt->chgcarin);
  if (cpt->setcarout != 0) cpt->availcarout -= static_cast<float>(cpt->chgcarout);
  return capped;
}

// What a count changes in a counter, kept so that a count whose rows could
// not be written leaves the counter as it found it: the next count charges
// the same period again, once.
struct cptcharge {
  uint64_t pending, available, tcario;
  float availcarin, availcarout;
  explicit cptcharge(const cptrec *cpt)
      : pending(cpt->pending), available(cpt->available), tcario(cpt->tcario), availcarin(cpt->availcarin),
        availcarout(cpt->availcarout) {}
  void restore(cptrec *cpt) const {
    cpt->pending = pending;
    cpt->available = available;
    cpt->tcario = tcario;
    cpt->availcarin = availcarin;
    cpt->availcarout = availcarout;
  }
};

// The minimum fee bounds what the whole session was charged, once: its
// last count adds what its periods (from the first check to now) fell
// short of it. A fee added at every period would charge a session cut by
// midnight, a frame or a counter change more than one that was not.
uint64_t feetopup(const monitor *mon, time_t now) {
  const cntrec *cnt = curcnt(mon);
  if (cnt == nullptr || cnt->minfee <= 0 || mon->ctlstart == 0) return 0;
  const uint64_t inall = now > mon->ctlstart ? static_cast<uint64_t>(now - mon->ctlstart) : 0;
  const uint64_t fee = static_cast<uint64_t>(cnt->minfee);
  return inall < fee ? fee - inall : 0;
}

// The coefficient of the frame the period began in: periods are cut at the
// ends of frames, so each lies in one frame. The counter's curframe is no
// guide here: it follows the latest selection by any session of the payer.
float periodcoef(const monitor *mon) {
  const timeframe *frame = framefor(mon->curcpt->frames, static_cast<uint64_t>(secofday(mon->cntupto)));
  const float coef = frame != nullptr ? frame->coef : 1.0f;
  return coef > 0 ? coef : 0;
}

// The row of a dial period from counted-up-to to upto; 0 when it could not
// be written.
int dialrow(KSconn *conn, const monitor *mon, int kind, time_t upto, float weight) {
  const cptrec *cpt = mon->curcpt;
  const sessrec *sess = mon->sess;
  return logtransac(conn, kind, orempty(cpt->cptname), mon->cntupto, upto, payerof(mon), weight,
                    static_cast<double>(cpt->chgcarin), static_cast<double>(cpt->chgcarout), cpt->availcarin,
                    cpt->availcarout, orempty(sess->uname), termname(mon), static_cast<long>(upto - mon->cntupto),
                    static_cast<long>(cpt->available), mon->numcnt, sess->port, orempty(sess->ipnum),
                    orempty(sess->CLI), MES_DIAL);
}

// Takes elapsed seconds at that weight off the counter.
void chargetime(cptrec *cpt, uint64_t elapsed, float weight) {
  cpt->pending = lessnotbelow0(cpt->pending, elapsed);
  cpt->available = lessnotbelow0(cpt->available, static_cast<uint64_t>(static_cast<float>(elapsed) * weight));
}

// The instant the frame of the period's first second ends (the period's
// own day), or 0 when no frame holds it.
time_t frameend(const monitor *mon) {
  const long tod = secofday(mon->cntupto);
  const timeframe *frame = framefor(mon->curcpt->frames, static_cast<uint64_t>(tod));
  return frame != nullptr ? mon->cntupto - tod + static_cast<time_t>(frame->timeend) + 1 : 0;
}

// What ran on past the end of the frame it began in is charged in rows of
// its own, one a frame at the frame's coefficient, whoever counts (a stop,
// a counter change, a reload): no row spans two frames. The bytes go with
// the last part. false when a part could not be written: the counter is as
// it was before that part, which the next count charges again.
bool cutatframes(KSconn *conn, monitor *mon, time_t now) {
  cptrec *cpt = mon->curcpt;
  for (time_t end = frameend(mon); end > mon->cntupto && end < now; end = frameend(mon)) {
    const cptcharge before(cpt);
    const auto carin = cpt->chgcarin, carout = cpt->chgcarout;
    const float weight = periodcoef(mon);
    chargetime(cpt, static_cast<uint64_t>(end - mon->cntupto), weight);
    cpt->chgcarin = cpt->chgcarout = 0;
    const int saved = savecptinfo(conn, mon->numcnt, cpt);
    if (!saved || !dialrow(conn, mon, 2, end, weight)) {
      before.restore(cpt);
      cpt->chgcarin = carin;
      cpt->chgcarout = carout;
      if (saved) savecptinfo(conn, mon->numcnt, cpt);
      return false;
    }
    mon->cntupto = end;
  }
  return true;
}

void billbytes(KSconn *conn, monitor *mon, cptrec *cpt) {
  // A counter without a price bills nothing: its payer need not be read.
  if (locprice(cpt->cptname) == nullptr) return;
  const long failed = KSfailedreads(conn);
  billrec *bill = getbillinfo(conn, mon->sess);
  if (bill == nullptr && KSfailedreads(conn) == failed) return; // no payer, nobody to bill
  // The count is written: its bytes cannot be counted again, and a line
  // lost on its way was looked for in the table. What could not be billed
  // is named for the operator.
  if (bill == nullptr || !cpttobebill(conn, bill, 0, cpt, cpt->last, cpt->periodend, static_cast<double>(cpt->chgcarin),
                                      static_cast<double>(cpt->chgcarout)))
    logerr(LEVEL_ALWAYS,
           "levcnt:billbytes, lines of counter '%s' of '%s' not all billed: %llu bytes in, %llu bytes out",
           orempty(cpt->cptname), orempty(mon->sess->uname), static_cast<unsigned long long>(cpt->chgcarin),
           static_cast<unsigned long long>(cpt->chgcarout));
  freeuserbill(bill);
}

} // namespace

int voiprow(KSconn *conn, const monitor *mon, int kind, const char *item, long charged) {
  const sessrec *sess = mon->sess;
  return logtransac(conn, kind, item, sess->start, sess->stop, payerof(mon), 1.0f, static_cast<double>(sess->carin),
                    static_cast<double>(sess->carout), 0, 0, orempty(sess->uname), termname(mon),
                    charged > 0 ? charged : 0, 0, mon->numcnt, sess->port, orempty(sess->ipnum), orempty(sess->CLI),
                    MES_VOIP);
}

int countcpt(cntctx *ctx, monitor *mon, time_t now, int kind, int final) {
  switch (mon->sess->mesure) {
  case M_DIAL: return cntdialsess(ctx->conn, mon, now, kind, final);
  case M_WEB: return cntwebsess(ctx->conn, mon, now, kind);
  case M_VOIP: discovoip(ctx, mon); break;
  default: logerr(LEVEL_ALWAYS, "levcnt:countcpt, mesure '%d' type unknown (bug?)", mon->sess->mesure);
  }
  return 1;
}

int cntdialsess(KSconn *conn, monitor *mon, time_t now, int kind, int final) {
  if (mon->curcpt != nullptr) return countdial(conn, mon, now, kind, final);
  if (!notcountedrow(conn, mon, now, kind, orempty(mon->sess->uname), MES_DIAL)) return 0;
  // What the row recorded is not recorded again by the next one.
  mon->basein = mon->sess->carin;
  mon->baseout = mon->sess->carout;
  mon->cntupto = now;
  return 1;
}

// Replaces this session's share instead of adding to it, so repeating it on the same report
// changes nothing. With band_coef 0.5 and 4000 new bytes the share is 2000; if provcarin was 5000
// and the old share 1500, it becomes 3500 + 2000 = 5500.
void provcount(monitor *mon) {
  cptrec *cpt = mon->curcpt;
  if (cpt == nullptr) return;
  const sessrec *sess = mon->sess;
  cpt->chgcarin = static_cast<uint64_t>(static_cast<float>(bytessince(sess->carin, mon->basein)) * cpt->band_coef);
  cpt->chgcarout = static_cast<uint64_t>(static_cast<float>(bytessince(sess->carout, mon->baseout)) * cpt->band_coef);
  cpt->provcarin = lessnotbelow0(cpt->provcarin, mon->provin) + cpt->chgcarin;
  mon->provin = cpt->chgcarin;
  cpt->provcarout = lessnotbelow0(cpt->provcarout, mon->provout) + cpt->chgcarout;
  mon->provout = cpt->chgcarout;
}

int countdial(KSconn *conn, monitor *mon, time_t now, int kind, int final) {
  cptrec *cpt = mon->curcpt;
  const sessrec *sess = mon->sess;
  if (!cutatframes(conn, mon, now)) {
    logerr(LEVEL_ALWAYS, "levcnt:countdial, the count of '%s' could not be written, kept for the next try",
           orempty(sess->uname));
    return 0;
  }
  const cptcharge before(cpt);
  provcount(mon);
  // The period runs from counted-up-to to now, both ends being the bounds
  // of the periods before and after it: charging one second more would
  // charge each boundary second twice and leave the counter short of what
  // the row records.
  uint64_t elapsed = mon->cntupto < now ? static_cast<uint64_t>(now - mon->cntupto) : 0;
  if (final) elapsed += feetopup(mon, now);
  const float weight = periodcoef(mon);
  chargetime(cpt, elapsed, weight);

  int capped = 0;
  if (cpt->mxtcario != 0 || cpt->setcarin != 0 || cpt->setcarout != 0) capped = capbytes(cpt);
  // The counter's row first: it sets absolute values, so that it can be put
  // back when the period's row fails after it; the period's row goes last
  // and alone decides that the period is charged.
  const int saved = savecptinfo(conn, mon->numcnt, cpt);
  if (!saved || !dialrow(conn, mon, kind, now, weight)) {
    logerr(LEVEL_ALWAYS, "levcnt:countdial, the count of '%s' could not be written, kept for the next try",
           orempty(sess->uname));
    before.restore(cpt);
    if (saved) savecptinfo(conn, mon->numcnt, cpt); // the counter's row as the rows charged it
    return 0;
  }
  if (final || capped) billbytes(conn, mon, cpt);
  if (cpt->chgcarin + cpt->chgcarout > 100000) {
    double raw = static_cast<double>(bytessince(sess->carin, mon->basein) + bytessince(sess->carout, mon->baseout));
    char text[200];
    snprintf(text, sizeof text, "Transfered %2.6f MBytes X %2.2f => counted %2.6f MBytes", raw / 1048576,
             static_cast<double>(cpt->band_coef), static_cast<double>(cpt->chgcarin + cpt->chgcarout) / 1048576);
    addcomment(conn, payerof(mon), text, 'R');
  }
  mon->basein = sess->carin;
  mon->baseout = sess->carout;
  // The session's whole share leaves the provisional bytes, also the part a
  // quota cut off: the used-up quota itself keeps the counter over, and a
  // refill starts from the shares of the other sessions only.
  cpt->provcarin = lessnotbelow0(cpt->provcarin, mon->provin);
  mon->provin = 0;
  cpt->provcarout = lessnotbelow0(cpt->provcarout, mon->provout);
  mon->provout = 0;
  mon->cntupto = now;
  return 1;
}

int cntwebsess(KSconn *conn, monitor *mon, time_t now, int kind) {
  if (mon->curweb != nullptr) return countweb(conn, mon, now, kind);
  if (!notcountedrow(conn, mon, now, kind, payerof(mon), MES_WEB)) return 0;
  mon->basein = mon->sess->carin;
  mon->baseout = mon->sess->carout;
  return 1;
}

int countweb(KSconn *conn, monitor *mon, time_t now, int kind) {
  webitem *web = mon->curweb;
  const sessrec *sess = mon->sess;
  const float before = web->stillavail; // put back when the rows fail, as for a dial count
  uint64_t out = bytessince(sess->carout, mon->baseout);
  if (static_cast<float>(out) > web->stillavail) {
    out = wholebytes(web->stillavail);
    web->stillavail = 0;
  } else {
    web->stillavail -= static_cast<float>(out);
  }
  const int saved = saveweb(conn, web);
  if (!saved || !logtransac(conn, kind, orempty(web->prodname), mon->cntupto, now, payerof(mon), 0, 0,
                            static_cast<double>(out), 0, web->stillavail, orempty(sess->uname), termname(mon),
                            static_cast<long>(now - mon->cntupto), static_cast<long>(web->stillavail), mon->numcnt,
                            sess->port, orempty(sess->ipnum), orempty(sess->CLI), MES_WEB)) {
    logerr(LEVEL_ALWAYS, "levcnt:countweb, the count of '%s' could not be written, kept for the next try",
           orempty(sess->uname));
    web->stillavail = before;
    if (saved) saveweb(conn, web);
    return 0;
  }
  mon->baseout += out;
  return 1;
}

namespace {

// Time mode takes VOIP counters that are neither billable nor add-stock; the cost and fixed modes
// both take those that are either.
bool voipused(const cptrec *cpt, int mode) {
  if (!(cpt->flags & CPT_VOIP)) return false;
  bool billed = (cpt->flags & (CPT_BILLABLE | CPT_ADDSTOCK)) != 0;
  return mode == VOIP_TIME ? !billed : billed;
}

// The billed-call row of a count, written once the counter's rows are.
struct voipbill {
  bool due = false;
  uint64_t numcnt = 0;
  long seconds = 0;
  float amount = 0;
};

// A time counter: the call's seconds, as far as they go. 1 when covered.
int voiptime(monitor *mon, cptrec *cpt, long *charged, voipbill *bill) {
  sessrec *sess = mon->sess;
  const uint64_t duree = static_cast<uint64_t>(sess->duree > 0 ? sess->duree : 0);
  if (duree <= cpt->available) {
    cpt->available -= duree;
    *bill = {true, mon->numcnt, static_cast<long>(duree), 0};
    *charged = static_cast<long>(duree);
    return 1;
  }
  if (cpt->available > 0) {
    *charged = static_cast<long>(cpt->available);
    sess->duree -= static_cast<int32_t>(cpt->available);
    sess->call_cost = sess->call_mcost / 60 * static_cast<float>(sess->duree);
    *bill = {true, mon->numcnt, *charged, 0};
    cpt->available = 0;
  }
  return 0;
}

// A cost counter: the call's cost in cents, as far as they go. Sets *done
// when nothing of the call is left to charge; 1 when covered.
int voipcost(cntctx *ctx, monitor *mon, cptrec *cpt, long *charged, bool *done, voipbill *bill) {
  sessrec *sess = mon->sess;
  if (sess->call_mcost < 0) return 0;
  sess->call_cost = std::round(sess->call_cost * 100) / 100;
  long seconds = sess->duree;
  if ((cpt->flags & CPT_MAILNEW) && cpt->available == cpt->presetvalue) mailnewcounter(ctx, mon, cpt);
  long cents = std::lround(sess->call_cost * 100);
  if (cents < 0) cents = 0;
  if (static_cast<uint64_t>(cents) > cpt->available) {
    seconds = static_cast<long>(static_cast<uint64_t>(sess->duree) * cpt->available / static_cast<uint64_t>(cents));
    cents = static_cast<long>(cpt->available);
  }
  cpt->available -= static_cast<uint64_t>(cents);
  sess->call_cost -= static_cast<float>(cents) / 100.0f;
  if (sess->call_cost < 0.01f) sess->call_cost = 0;
  sess->duree -= static_cast<int32_t>(seconds);
  *charged = cents;
  if (!(cpt->flags & CPT_ADDSTOCK) && cents > 0) *bill = {true, 0, seconds, static_cast<float>(cents) / 100.0f};
  *done = sess->duree == 0;
  return sess->call_cost == 0 ? 1 : 0;
}

// The counter's row and the charge's transaction row; 1 when both went
// through. The counter's row goes first and sets absolute values: put back
// as it was when the transaction row fails, the next try charges once.
int voiprows(KSconn *conn, monitor *mon, cptrec *cpt, int mode, long charged) {
  const sessrec *sess = mon->sess;
  return savecptinfo(conn, mon->numcnt, cpt) &&
         logtransac(conn, mode == VOIP_TIME ? TR_VOIPTIME : TR_VOIPCOST, orempty(cpt->cptname), sess->start, sess->stop,
                    payerof(mon), 1.0f, static_cast<double>(sess->carin), static_cast<double>(sess->carout),
                    cpt->availcarin, cpt->availcarout, orempty(sess->uname), termname(mon), charged,
                    static_cast<long>(cpt->available), mon->numcnt, sess->port, orempty(sess->ipnum),
                    orempty(sess->CLI), MES_VOIP);
}

} // namespace

int countvoip(cntctx *ctx, monitor *mon, int mode) {
  const cntrec *cnt = curcnt(mon);
  if (cnt == nullptr || cnt->cpts == nullptr) return 0;
  sessrec *sess = mon->sess;
  int covered = 0;
  for (size_t i = 0; cnt->cpts[i] != nullptr; i++) {
    cptrec *cpt = cnt->cpts[i];
    covered = 0;
    if (!voipused(cpt, mode)) continue;
    mon->curcpt = cpt;
    const cptcharge before(cpt);
    const int32_t duree = sess->duree;
    const float cost = sess->call_cost;
    long charged = 0;
    voipbill bill;
    bool done = mode == VOIP_TIME; // one time counter only
    if (mode == VOIP_TIME)
      covered = voiptime(mon, cpt, &charged, &bill);
    else
      covered = voipcost(ctx, mon, cpt, &charged, &done, &bill);
    if (charged > 0 && !voiprows(ctx->conn, mon, cpt, mode, charged)) {
      logerr(LEVEL_ALWAYS,
             "levcnt:countvoip, the charge of call '%s' of '%s' could not be written, kept for the next try",
             orempty(sess->uniqid), orempty(sess->uname));
      before.restore(cpt);
      sess->duree = duree;
      sess->call_cost = cost;
      savecptinfo(ctx->conn, mon->numcnt, cpt); // its row as the charges before this one left it
      return -1;
    }
    // The billed call goes last: the rows above decide that the call is
    // charged, and charging it again for a refused billed-call row (the SQL
    // layer logs it) would take the counter twice.
    if (bill.due) billover(ctx->conn, bill.numcnt, sess, cpt->cptname, bill.seconds, bill.amount);
    mon->counted = 1;
    if (done) break;
  }
  return covered;
}

int billover(KSconn *conn, uint64_t numcnt, sessrec *sess, const char *item, long seconds, float amount) {
  billrec *bill = getbillinfo(conn, sess);
  if (bill == nullptr) return 0;
  const int written = dbd_logtrans(conn, bill, numcnt, item, sess->uniqid, seconds, amount);
  freeuserbill(bill);
  return written;
}
