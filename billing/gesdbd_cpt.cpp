// The counters of a contract (table cptinfo) and the accounting rows of
// table transaclog.
#include <cstring>
#include <utility>
#include <vector>

#include "billing/gesdbd.h"
#include "billing/gesdbd_lit.h"
#include "billing/gesdbd_sql.h"
#include "records/reclist.h"

namespace {

// A null type holds no letter. The letter must not be 0, because strchr also finds the terminator
// and would report a match.
bool typeholds(const cptrec *cpt, int letter) {
  return cpt->cpttype != nullptr && strchr(cpt->cpttype, letter) != nullptr;
}

// A contract's counter serves each frame of its definition to the last
// second of the frame's end minute: the definition's frames, widened.
void contractframes(cptrec *cpt) {
  // Drops the frames the counter was built with before taking its own duplicate. The name is
  // looked up in the installed definitions, so the catalogue must be loaded before contract
  // counters are.
  freecoefs(cpt->frames);
  cpt->frames = dupcoefs(getcptdefs(), cpt->cptname);
}

cptrec *rowcpt(const gesdbd::Rows &rows, int i) {
  kdate last = static_cast<kdate>(rows.date(i, "last"));
  cptrec *cpt = mkcpt(rows.text(i, "cptname"), rows.text(i, "cpttype"), CPT_SAVED, last == 0 ? NODATE : last,
                      rows.unum(i, "presetvalue"), rows.unum(i, "available"), dbatof(rows.text(i, "band_coef")),
                      static_cast<float>(rows.real(i, "availcarin")), static_cast<float>(rows.real(i, "availcarout")),
                      rows.num(i, "maxsession"), rows.num(i, "maxband"), rows.unum(i, "setcarin"),
                      rows.unum(i, "setcarout"), static_cast<int>(rows.num(i, "ordernum")), rows.text(i, "hunt"),
                      rows.unum(i, "mxtcario"), rows.unum(i, "tcario"));
  cpt->periodend = NODATE; // not stored: unset until a refill computes it
  contractframes(cpt);
  return cpt;
}

bool inlist(cptrec *const *cpts, const cptrec *cpt) {
  for (size_t i = 0; cpts != nullptr && cpts[i] != nullptr; i++)
    if (cpts[i] == cpt) return true;
  return false;
}

// Whether the counter the archived period was closed on went back to it
// (its renewal not saved): the period is then billed by a later refill.
bool unrenewed(cptrec *const *cpts, const cptrec *archived) {
  for (size_t i = 0; cpts != nullptr && cpts[i] != nullptr; i++)
    if (strcmp(orempty(cpts[i]->cptname), orempty(archived->cptname)) == 0 && cpts[i]->last == archived->last)
      return true;
  return false;
}

} // namespace

int hasvoipcpt(const cntrec *cnt) {
  if (cnt == nullptr) return 0;
  // Looks only at counters already attached to the contract; a null list counts as having none.
  for (size_t i = 0; cnt->cpts != nullptr && cnt->cpts[i] != nullptr; i++)
    if (typeholds(cnt->cpts[i], 'V')) return 1;
  return 0;
}

cptrec **loadcptinfo(KSconn *conn, uint64_t numcnt, int *loaded) {
  if (loaded != nullptr) *loaded = 1;
  if (numcnt == 0) return nullptr;
  gesdbd::Rows rows(conn, gesdbd::sqlf("SELECT * FROM %s WHERE (numcnt='%lu') ORDER BY ordernum ASC", T_CPTINFO,
                                       static_cast<unsigned long>(numcnt)));
  if (!rows.read()) {
    logerr(LEVEL_ALWAYS, "gesdbd:loadcptinfo, the counters of contract '%lu' could not be read",
           static_cast<unsigned long>(numcnt));
    if (loaded != nullptr) *loaded = 0;
    return nullptr;
  }
  cptrec **list = nullptr;
  for (int i = 0; i < rows.count(); i++) list = addcpt(list, rowcpt(rows, i));
  return list;
}

cptrec **createcptinfo(KSconn *conn, uint64_t numcnt, const char *prodname) {
  if (locprod(prodname) == nullptr) return nullptr; // no product, no counters
  cptrec **list = prepcpt(prodname);
  int failed = 0;
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) {
    cptrec *c = list[i];
    c->ordernum = static_cast<int>(i + 1);
    contractframes(c); // as when the rows are loaded again
    failed += !KSaction(
        conn,
        gesdbd::sqlf("INSERT INTO %s (numcnt,ordernum,cptname,presetvalue,available,last,maxsession,cpttype,maxband,"
                     "setcarin,setcarout,availcarin,availcarout,hunt,mxtcario,tcario,band_coef) VALUES (%lu,%d,'%s',"
                     "%lu,%lu,'%ld','%lu','%s',%lu,%lu,%lu,%6.2f,%6.2f,'%s',%lu,%llu,%2.6f)",
                     T_CPTINFO, static_cast<unsigned long>(numcnt), c->ordernum, KSesc(conn, c->cptname).c_str(),
                     static_cast<unsigned long>(c->presetvalue), static_cast<unsigned long>(c->available),
                     static_cast<long>(c->last), static_cast<unsigned long>(c->maxsession < 0 ? 0 : c->maxsession),
                     KSesc(conn, c->cpttype).c_str(), static_cast<unsigned long>(c->maxband < 0 ? 0 : c->maxband),
                     static_cast<unsigned long>(c->setcarin), static_cast<unsigned long>(c->setcarout),
                     static_cast<double>(c->availcarin), static_cast<double>(c->availcarout),
                     KSesc(conn, c->hunt).c_str(), static_cast<unsigned long>(c->mxtcario),
                     static_cast<unsigned long long>(c->tcario), static_cast<double>(c->band_coef))
            .c_str());
  }
  if (failed == 0) return list;
  // Fresh counters in memory over rows that differ would write their preset
  // values over what the rows hold: take the table's word.
  logmsg(LEVEL_ALWAYS, "gesdbd:createcptinfo, %d counters of contract '%lu' not written, reading the table", failed,
         static_cast<unsigned long>(numcnt));
  freecpts(list);
  return loadcptinfo(conn, numcnt);
}

cptrec **getcptinfo(KSconn *conn, uint64_t numcnt, const char *prodname) {
  int loaded = 0;
  cptrec **list = loadcptinfo(conn, numcnt, &loaded);
  if (list != nullptr || !loaded) return list;
  list = createcptinfo(conn, numcnt, prodname);
  setcoefs(list);
  return list;
}

int savecptinfo(KSconn *conn, uint64_t numcnt, const cptrec *c) {
  std::string statement = gesdbd::sqlf(
      "UPDATE %s SET available=%lu,presetvalue=%lu,last='%ld',setcarin='%lu',setcarout='%lu',"
      "availcarin='%6.2f',availcarout='%6.2f',tcario='%llu' WHERE numcnt=%lu AND ordernum=%d",
      T_CPTINFO, static_cast<unsigned long>(c->available), static_cast<unsigned long>(c->presetvalue),
      static_cast<long>(c->last), static_cast<unsigned long>(c->setcarin), static_cast<unsigned long>(c->setcarout),
      static_cast<double>(c->availcarin), static_cast<double>(c->availcarout),
      static_cast<unsigned long long>(c->tcario), static_cast<unsigned long>(numcnt), c->ordernum);
  return KSrepeatable(conn, statement.c_str()); // it sets every value it writes
}

int savecpts(KSconn *conn, const char *billedto, uint64_t numcnt, cptrec *const *cpts) {
  int all = 1;
  for (size_t i = 0; cpts != nullptr && cpts[i] != nullptr; i++) {
    cptrec *c = cpts[i];
    if (c->state != CPT_CHANGED) continue;
    const time_t minute = apptime() / 60 * 60;
    int kind = TR_SAVED, measure = MES_DIAL;
    if (typeholds(c, 'V')) {
      measure = MES_VOIP;
      kind = typeholds(c, 'B') ? TR_VOIPBILLSAVED : TR_VOIPSAVED;
    }
    // The counter's row first: it sets every value, so writing it again is
    // harmless, where the transaction row (which billing reads) would be
    // written twice. A counter not saved stays changed for the next save.
    if (!savecptinfo(conn, numcnt, c) ||
        !logtransac(conn, kind, c->cptname, minute, minute, billedto, 1.0f, 0, 0, c->availcarin, c->availcarout,
                    billedto, "void", 0, static_cast<long>(c->available), numcnt, 0, "void", "void", measure)) {
      all = 0;
      continue;
    }
    c->state = CPT_SAVED;
  }
  return all;
}

int logtransac(KSconn *conn, int kind, const char *itemname, time_t start, time_t stop, const char *billeduser,
               float coef, double bytesin, double bytesout, double leftin, double leftout, const char *username,
               const char *termname, long duration, long creditleft, uint64_t numcnt, unsigned port, const char *ipnum,
               const char *cli, int measure) {
  char t0[KSLITSIZE], t1[KSLITSIZE], d[KSLITSIZE], left[KSLITSIZE];
  const std::string insert = gesdbd::sqlf(
      "INSERT INTO %s (trtype,itemname,start,stop,billeduser,username,termname,coef,duration,"
      "creditleft,bytesin,bytesout,leftin,leftout,numcnt,port,ipnum,CLI,mesure) VALUES ('%d',"
      "'%s',%s,%s,'%s','%s','%s',%f,%s,%s,'%6.2f','%6.2f','%6.2f','%6.2f','%ld','%u','%s',"
      "'%s',%d)",
      T_TRANSACLOG, kind, KSesc(conn, itemname).c_str(), KSfromunixtime(t0, start), KSfromunixtime(t1, stop),
      KSesc(conn, billeduser).c_str(), KSesc(conn, username).c_str(), KSesc(conn, termname).c_str(),
      static_cast<double>(coef), KSinterval(d, duration), KSinterval(left, creditleft), bytesin, bytesout, leftin,
      leftout, static_cast<long>(numcnt), port, KSesc(conn, ipnum).c_str(), KSesc(conn, cli).c_str(), measure);
  // Lost on its way, the row may be there: the table says whether it is, so
  // that it is neither dropped nor written twice.
  const std::string there = gesdbd::sqlf(
      "SELECT trtype FROM %s WHERE trtype=%d AND numcnt=%ld AND username='%s' AND termname='%s' AND start=%s AND "
      "stop=%s AND duration=%s",
      T_TRANSACLOG, kind, static_cast<long>(numcnt), KSesc(conn, username).c_str(), KSesc(conn, termname).c_str(), t0,
      t1, d);
  return KSinsertonce(conn, insert.c_str(), there.c_str());
}

int dbd_refillcpts(KSconn *conn, cntrec *cnt) {
  if (cnt == nullptr) return 1;
  int all = 1;
  std::vector<std::pair<cptrec *, cptrec>> before; // the values the refill starts from
  for (size_t i = 0; cnt->cpts != nullptr && cnt->cpts[i] != nullptr; i++)
    before.emplace_back(cnt->cpts[i], *cnt->cpts[i]);
  cptrec **archive = nullptr;
  const int changed = refillcpts(cnt->cpts, cnt->datestart, &archive);
  for (size_t i = 0; cnt->cpts != nullptr && cnt->cpts[i] != nullptr;) {
    cptrec *c = cnt->cpts[i];
    if (!(c->flags & CPT_REMOVE)) {
      i++;
      continue;
    }
    // A row left behind comes back with the contract's next load, whose
    // refill removes it again.
    all &=
        KSrepeatable(conn, gesdbd::sqlf("DELETE FROM %s WHERE numcnt=%ld AND cptname='%s' AND ordernum=%d", T_CPTINFO,
                                        static_cast<long>(cnt->numcnt), KSesc(conn, c->cptname).c_str(), c->ordernum)
                               .c_str());
    cnt->cpts = arrremove(cnt->cpts, i);
    freecpt(c);
  }
  // The refilled counters are saved before their closed periods are billed.
  // One that could not be saved goes back to what it was, period and credit,
  // as its row still holds it: the next refill renews and bills it then,
  // once (billed now too, it would be billed twice; renewed in memory only,
  // never).
  if (changed && !savecpts(conn, cnt->billedto, cnt->numcnt, cnt->cpts)) {
    all = 0;
    for (auto &[cpt, values] : before)
      if (inlist(cnt->cpts, cpt) && cpt->state == CPT_CHANGED) *cpt = values;
  }
  bool billable = false;
  for (size_t i = 0; archive != nullptr && archive[i] != nullptr; i++)
    if (archive[i]->flags & CPT_BILLABLE) billable = true;
  if (billable) {
    billrec *bill = loaduserbill(conn, cnt->billedto);
    if (bill == nullptr) {
      logerr(LEVEL_ALWAYS, "gesdbd:,dbd_refillcpts is unable to find userbill for user '%s' (bug?)",
             orempty(cnt->billedto));
    } else {
      for (size_t i = 0; archive[i] != nullptr; i++) {
        cptrec *a = archive[i];
        if (a->periodend == NODATE || a->periodend > cnt->datestop) a->periodend = cnt->datestop;
        if ((a->flags & CPT_BILLABLE) && a->state != CPT_DEFINITION && !unrenewed(cnt->cpts, a))
          cpttobebill(conn, bill, 0, a, a->last, a->periodend, 0, 0);
      }
      freeuserbill(bill);
    }
  }
  freecpts(archive);
  return all;
}
