// Contract rotation and renewal: the current contract replaced by the next
// or the renewal one, renewals made in time, new contracts written with
// their invoice number and first invoice line, the counters and web items of
// the current contract installed, and the notices to the subscriber.
#include <cctype>
#include <cstring>
#include <climits>
#include <set>
#include <string>
#include <strings.h>

#include "base/bascnf.h"
#include "billing/gesdbd.h"
#include "billing/gesdbd_lit.h"
#include "billing/gesdbd_sql.h"
#include "records/reclist.h"

namespace {

// The first letter of act, in capitals, selects the kind of contract: "Date" gives 'D', "CDD"
// gives 'C', and a null or empty act gives 0, which matches no kind.
int actletter(const cntrec *cnt) { return toupper(static_cast<unsigned char>(orempty(cnt->act)[0])); }

// One integer conversion of a printf format, as "%<flags><width><.prec>"
// without its length and letter; false for anything but d i u o x X.
bool intconversion(const char *&p, std::string &spec, char &letter) {
  spec = "%";
  p++;
  while (*p != '\0' && strchr("-+ #0", *p) != nullptr) spec += *p++;
  while (isdigit(static_cast<unsigned char>(*p))) spec += *p++;
  if (*p == '.') {
    spec += *p++;
    while (isdigit(static_cast<unsigned char>(*p))) spec += *p++;
  }
  // Up to two length letters are dropped here because formatnumber puts in its own "ll" to match
  // the long long it passes. "%05ld" thus leaves spec "%05" and letter 'd', and is printed as
  // "%05lld".
  if (*p == 'l') p++;
  if (*p == 'l') p++;
  if (*p == '\0' || strchr("diuoxX", *p) == nullptr) return false;
  letter = *p++;
  return true;
}

// The invoice number by a format already known to hold one integer
// conversion; with number < 0 only checks the format (1 when good).
bool formatnumber(const char *format, long long number, std::string *out) {
  // The format comes from the configuration, so it is never handed whole to a printf: plain text
  // is copied, "%%" gives one '%', and only the rebuilt integer conversion is formatted.
  // "INV-%05ld" with 42 gives "INV-00042".
  int conversions = 0;
  std::string text;
  for (const char *p = format; *p != '\0';) {
    if (*p != '%') {
      text += *p++;
      continue;
    }
    if (p[1] == '%') {
      text += '%';
      p += 2;
      continue;
    }
    std::string spec;
    char letter;
    // A conversion of another type, such as %s, or a second integer one would read an argument
    // that is not passed, so either ends the check with false.
    if (!intconversion(p, spec, letter) || ++conversions > 1) return false;
    spec += "ll";
    spec += letter;
    text += gesdbd::sqlf(spec.c_str(), number);
  }
  if (conversions != 1) return false;
  if (out != nullptr) *out = text;
  return true;
}

// A notice for the subscriber (a mail request line).
int notice(KSconn *conn, billrec *bill, const char *channel, const char *event, long number, const char *trailer) {
  if (bill->email != nullptr) replacechar(bill->email, ' ', '_');
  // Each text stays one word of the line, whatever it holds.
  std::string text =
      gesdbd::sqlf("%s %s %s %s %s %s %ld", channel, "acctmng", maskedword(orempty(bill->langusr)).c_str(), event,
                   (bill->userid != nullptr ? maskedword(bill->userid) : "MSK_UKN").c_str(),
                   maskedword(orempty(bill->email)).c_str(), number);
  if (trailer != nullptr) text += gesdbd::sqlf(" %s", trailer);
  return postnotice(conn, text.c_str());
}

// newinvoicenotices and activatecnt send nothing to a payer whose linkto is filled.
bool linked(const billrec *bill) { return bill->linkto != nullptr && *bill->linkto != '\0'; }

void newinvoicenotices(KSconn *conn, billrec *bill, long number) {
  if (linked(bill)) return;
  static const char *const channels[] = {"E-mail", "P-mail", "To-printer"};
  const char *invby = orempty(bill->invby);
  bool mailed = false;
  // The place of each letter in invby selects the channel, and a short string simply ends the
  // loop. P-mail is skipped once the E-mail notice has gone out: "YYN" sends only E-mail, "NYY"
  // sends P-mail and To-printer.
  for (int i = 0; i < 3 && invby[i] != '\0'; i++) {
    if (invby[i] != 'Y' || (i == 1 && mailed)) continue;
    notice(conn, bill, channels[i], "new_invoice", number, channels[i]);
    if (i == 0) mailed = true;
  }
}

cntrec *newcontract(uint64_t numcnt, const char *product, const billrec *bill, const char *revend, kdate start,
                    kdate stop, const char *act, char status, int grace) {
  cntrec *cnt = newrec<cntrec>();
  cnt->numcnt = numcnt;
  cnt->product = setstr(nullptr, product);
  cnt->billedto = setstr(nullptr, bill->userid);
  cnt->revend = setstr(nullptr, revend);
  cnt->act = setstr(nullptr, act);
  cnt->datestart = start;
  cnt->datestop = stop;
  cnt->status = status;
  cnt->grace = grace;
  return cnt;
}

// The zeroed array has the three slots and one more null as its end. A slot may be null while a
// later one is filled, so go through it by slot index and not up to the first null.
void ensureslots(billrec *bill) {
  if (bill->cnts != nullptr) return;
  bill->cnts = static_cast<cntrec **>(calloc(CNT_SLOTS + 1, sizeof(cntrec *)));
  if (bill->cnts == nullptr) crashnow("gesdbd:rollcontracts, out of memory");
}

// A contract that will have no row: the lines billed on its (new) number go
// too, or they would be billed again, with their notices, at every load.
void abandon(KSconn *conn, const cntrec *cnt) {
  logmsg(LEVEL_ALWAYS, "gesdbd:writecontract, contract %lu of '%s' not written: nothing billed on it",
         static_cast<unsigned long>(cnt->numcnt), orempty(cnt->billedto));
  KSrepeatable(
      conn,
      gesdbd::sqlf("DELETE FROM %s WHERE numcnt=%lu", T_INVOICED, static_cast<unsigned long>(cnt->numcnt)).c_str());
}

// The payer's renewal contract whose row was written but whose number the
// payer's record did not keep (the record's write failed, or the program
// ended in between): made again, it would be billed twice. Null when there
// is none; *read 0 when the table could not say.
cntrec *unrecordedrenewal(KSconn *conn, const billrec *bill, int *read) {
  std::string known = "0";
  for (int slot = 0; slot < CNT_SLOTS; slot++)
    if (bill->cnts[slot] != nullptr)
      known += "," + std::to_string(static_cast<unsigned long>(bill->cnts[slot]->numcnt));
  gesdbd::Rows rows(conn, gesdbd::sqlf("SELECT numcnt FROM %s WHERE billedto='%s' AND status='R' AND canceled<>'Y' AND "
                                       "numcnt NOT IN (%s) ORDER BY numcnt DESC",
                                       T_CONTRACT, KSesc(conn, bill->userid).c_str(), known.c_str()));
  *read = rows.read();
  if (!rows) return nullptr;
  cntrec *cnt = loadcontract(conn, rows.unum(0, "numcnt"));
  if (cnt == nullptr) *read = 0;
  return cnt;
}

} // namespace

// ---------------------------------------------------------------- invoice number

const char *invformat() {
  static std::string refused;
  const char *value = getkesenv("INVFORMAT");
  if (value == nullptr || *value == '\0') return DEFINVFORMAT;
  // The largest contract number must fit the invoice-number column too.
  std::string widest;
  const bool oneconversion = formatnumber(value, INT_MAX, &widest);
  if (oneconversion && widest.size() <= INVNUMSIZE) return value;
  if (refused != value) {
    refused = value;
    if (oneconversion)
      logmsg(LEVEL_ALWAYS,
             "gesdbd:invformat, INVFORMAT '%s' gives invoice numbers of more than %zu characters, '%s' used (config?)",
             value, INVNUMSIZE, DEFINVFORMAT);
    else
      logmsg(LEVEL_ALWAYS, "gesdbd:invformat, INVFORMAT '%s' must hold one integer conversion, '%s' used (config?)",
             value, DEFINVFORMAT);
  }
  return DEFINVFORMAT;
}

// The result of formatnumber needs no test, since invformat returns either a value that has passed
// the same check or the default.
std::string invoicenumber(uint64_t numcnt) {
  std::string text;
  formatnumber(invformat(), static_cast<long long>(numcnt), &text);
  return text;
}

uint64_t newcntnum(KSconn *conn, const char *tag) {
  int number = KSinccpt(conn, T_CONTRACT, "numcnt");
  if (number <= 0) {
    logmsg(LEVEL_ALWAYS, "%s no new contract number, trying once more", tag);
    number = KSinccpt(conn, T_CONTRACT, "numcnt");
  }
  if (number <= 0) {
    logerr(LEVEL_ALWAYS, "%s unable to get a new contract number (BUG!)", tag);
    return 0;
  }
  return static_cast<uint64_t>(number);
}

// ---------------------------------------------------------------- writing contracts

int setcurcnt(KSconn *conn, cntrec *cnt) {
  if (cnt == nullptr) return 1;
  if (cnt->numcnt == 0) {
    logerr(LEVEL_ALWAYS, "gesdbd:setcurcnt, unexpected contract Product='%s', billedto='%s' (bug?)",
           orempty(cnt->product), orempty(cnt->billedto));
    return 0;
  }
  // It sets every value it writes.
  return KSrepeatable(
      conn,
      gesdbd::sqlf("UPDATE %s SET status='%c',datestart='%lu',datestop='%lu',act='%s' WHERE (numcnt='%ld')", T_CONTRACT,
                   'C', static_cast<unsigned long>(cnt->datestart), static_cast<unsigned long>(cnt->datestop),
                   KSesc(conn, cnt->act).c_str(), static_cast<long>(cnt->numcnt))
          .c_str());
}

int writecontract(KSconn *conn, billrec *bill, int slot, int letter) {
  if (bill->cnts == nullptr || bill->cnts[slot] == nullptr) return 0;
  cntrec *cnt = bill->cnts[slot];
  if (!prtobebill(conn, bill, cnt->product, cnt, 1, bill->repdisc, 1)) {
    abandon(conn, cnt);
    return 0;
  }
  char now[KSLITSIZE];
  const std::string insert = gesdbd::sqlf(
      "INSERT INTO %s (numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,paid,"
      "invoicenum,created,revend,status,toinvoice,cdren,amount,paymode,payref,paidby,note,updated) "
      "VALUES (%lu,'%ld','%ld','%s','N','%s','%s',%d,'N',NULL,'%s',%s,'%s','%s','%s',NULL,NULL,"
      "NULL,NULL,NULL,NULL,NULL)",
      T_CONTRACT, static_cast<unsigned long>(cnt->numcnt), static_cast<long>(cnt->datestart),
      static_cast<long>(cnt->datestop), KSesc(conn, cnt->product).c_str(), KSesc(conn, cnt->billedto).c_str(),
      KSesc(conn, cnt->act).c_str(), cnt->grace, KSesc(conn, invoicenumber(cnt->numcnt).c_str()).c_str(),
      KSfromunixtime(now, apptime()), KSesc(conn, cnt->revend).c_str(), escletter(conn, cnt->status).c_str(),
      escletter(conn, letter).c_str());
  // A row lost on its way may be there: the table says whether it is, so
  // that it is neither written twice nor its lines dropped.
  if (!KSinsertonce(
          conn, insert.c_str(),
          gesdbd::sqlf("SELECT numcnt FROM %s WHERE numcnt=%lu", T_CONTRACT, static_cast<unsigned long>(cnt->numcnt))
              .c_str())) {
    if (KSoutcome(conn) == KS_REFUSED) abandon(conn, cnt);
    return 0; // else unknown: its lines stay with it
  }
  // Lines not attached now wait with number 0 for the payer's next contract.
  for (const char *table : {T_INVOICED, T_LOGVOIP})
    KSrepeatable(conn, gesdbd::sqlf("UPDATE %s SET numcnt=%ld WHERE (numcnt=0 AND userid='%s')", table,
                                    static_cast<long>(cnt->numcnt), KSesc(conn, bill->userid).c_str())
                           .c_str());
  return 1;
}

int norecurmsg(KSconn *conn, billrec *bill, const char *channel, const char *event) {
  return notice(conn, bill, channel, event, static_cast<long>(bill->repdend), nullptr);
}

int dbd_makerepcontrat(KSconn *conn, billrec *bill, time_t when) {
  ensureslots(bill);
  if (bill->repper == 0) bill->repper = 3;
  cntrec *cur = bill->cnts[CNT_CUR];
  // A current contract without end date gives no day after: start today.
  if (when == 0 && (cur == nullptr || cur->datestop == 0)) when = apptime();
  const kdate start = when != 0 ? localdate(when) : adddays(cur->datestop, 1);
  const kdate stop = adddate(start, bill->repper, -1);
  cntrec *rep = bill->cnts[CNT_REP];
  if (rep != nullptr && !rep->canceled) return 1;
  if (bill->repprod == nullptr || *bill->repprod == '\0' || strcasecmp(orempty(bill->repaut), "yes") != 0) return 1;
  if (bill->repdend != 0 && bill->repdend < start) {
    // Every load of the line comes here again: the subscriber is told once
    // per run of the program, or at the next load when the notice failed.
    static std::set<std::string> told;
    const std::string key = std::string(orempty(bill->userid)) + "\n" + std::to_string(bill->repdend);
    if (told.count(key) != 0) return 1;
    if (!norecurmsg(conn, bill, "P-mail", "no_recurring")) return 0;
    told.insert(key);
    return 1;
  }
  int read = 1;
  if (cntrec *kept = unrecordedrenewal(conn, bill, &read)) {
    bill->cnts[CNT_REP] = kept;
    if (rep != nullptr) freecontract(rep);
    bill->repinvseq = kept->numcnt;
    bill->changed = 1;
    return 1;
  }
  if (!read) return 0; // a renewal may be there: none is made on a failed read
  const uint64_t number = newcntnum(conn, "gesdbd:dbd_makerepcontrat,");
  if (number == 0) return 0; // nothing made: the payer stays as it was, the next pass tries again
  cntrec *cnt = newcontract(number, bill->repprod, bill, bill->revend, start, stop, bill->repact, 'R', bill->repgrace);
  bill->cnts[CNT_REP] = cnt;
  const int others = othertobebill(conn, bill, cnt);
  if (!others) abandon(conn, cnt);
  if (!others || !writecontract(conn, bill, CNT_REP, 'Y')) { // nothing kept: the payer stays as it was
    bill->cnts[CNT_REP] = rep;
    freecontract(cnt);
    return 0;
  }
  if (rep != nullptr) freecontract(rep);
  bill->repinvseq = number;
  bill->changed = 1;
  // The renewal is made once: a notice that could not be queued is not
  // queued again.
  newinvoicenotices(conn, bill, static_cast<long>(number));
  return 1;
}

int makenextcontrat(KSconn *conn, billrec *bill, const char *product, const char *revend, int months, int grace) {
  ensureslots(bill);
  const uint64_t number = newcntnum(conn, "gesdbd:makenextcontrat,");
  if (number == 0) return 0; // nothing made: the payer stays as it was
  if (bill->cnts[CNT_NEXT] != nullptr) bill->cnts[CNT_NEXT] = freecontract(bill->cnts[CNT_NEXT]);
  const kdate today = localdate(apptime());
  bill->cnts[CNT_NEXT] =
      newcontract(number, product, bill, revend, today, adddate(today, months, -1), "Date", 'N', grace);
  if (!writecontract(conn, bill, CNT_NEXT, 'Y')) {
    bill->cnts[CNT_NEXT] = freecontract(bill->cnts[CNT_NEXT]);
    return 0;
  }
  bill->nexinvseq = number;
  bill->changed = 1;
  return 1;
}

// ---------------------------------------------------------------- counters and web items

void installcpts(KSconn *conn, cntrec *cnt) {
  if (cnt == nullptr) return;
  package *pack = catpackage(conn, cnt->product);
  for (int letter : {'D', 'W'}) {
    const char *named = pack != nullptr ? pkgprod(pack, letter) : cnt->product;
    if (named == nullptr) continue;
    const std::string prod = named;
    if (const prodrec *p = locprod(prod.c_str())) cnt->minfee = static_cast<int32_t>(p->minfee);
    if (letter == 'D') {
      if (cnt->cpts == nullptr) cnt->cpts = getcptinfo(conn, cnt->numcnt, prod.c_str());
      dbd_refillcpts(conn, cnt);
      continue;
    }
    if (cnt->webs == nullptr) cnt->webs = getweb(conn, cnt->billedto, cnt->numcnt);
    updwebperiod(conn, cnt);
    if (cnt->webs != nullptr) {
      if (pack != nullptr)
        cnt->webs = weborder(pack, cnt->webs);
      else
        logerr(LEVEL_ALWAYS, "gesdbd:installcpts, package '%s' missing (config pbs?)", orempty(cnt->product));
    }
  }
  freepackage(pack);
}

// ---------------------------------------------------------------- rotation

namespace {

// The volume lines that wait for the payer's next contract for that product
// over that period; -1 when they could not be counted.
long closinglines(KSconn *conn, const char *payer, const char *product, kdate start, kdate end) {
  return gesdbd::countrows(conn, T_INVOICED,
                           gesdbd::sqlf("numcnt=0 AND userid='%s' AND product='%s' AND kind=%d AND startt='%lu' AND "
                                        "endt='%lu'",
                                        KSesc(conn, payer).c_str(), KSesc(conn, product).c_str(), INV_WEB,
                                        static_cast<unsigned long>(start), static_cast<unsigned long>(end)));
}

// The volume lines of the passing contract's billable web items, each once:
// an item whose line an earlier try of this close wrote (the k-th of its
// product and start finds k + 1 lines) is not billed again.
int closewebs(KSconn *conn, billrec *bill, const cntrec *cur) {
  int billed = 1;
  for (size_t i = 0; cur->webs != nullptr && cur->webs[i] != nullptr; i++) {
    const webitem *web = cur->webs[i];
    if (!(web->flags & WEB_BILLABLE)) continue;
    long twins = 0;
    for (size_t j = 0; j < i; j++)
      if ((cur->webs[j]->flags & WEB_BILLABLE) && cur->webs[j]->last == web->last &&
          strcmp(orempty(cur->webs[j]->prodname), orempty(web->prodname)) == 0)
        twins++;
    const long there = closinglines(conn, bill->userid, orempty(web->prodname), web->last, cur->datestop);
    if (there > twins) continue;
    if (there < 0 || !webtobebill(conn, bill, 0, cur->webs[i], web->last, cur->datestop)) billed = 0;
  }
  return billed;
}

} // namespace

int closecurcnt(KSconn *conn, billrec *bill) {
  if (bill->cnts == nullptr || bill->cnts[CNT_CUR] == nullptr) return 1;
  cntrec *cur = bill->cnts[CNT_CUR];
  int loaded = 1;
  if (cur->cpts == nullptr) cur->cpts = loadcptinfo(conn, cur->numcnt, &loaded);
  // Its rows are billed and then deleted: never on the strength of a failed read.
  if (!loaded) return 0;
  // Its web volume is billed too before its rows go.
  if (cur->webs == nullptr) cur->webs = loadweb(conn, cur->billedto, cur->numcnt, &loaded);
  if (!loaded) return 0;
  // A line not written keeps the contract current: the next call bills what
  // the table does not hold yet (the time lines bill what was not billed).
  int billed = 1;
  for (size_t i = 0; cur->cpts != nullptr && cur->cpts[i] != nullptr; i++) {
    cptrec *c = cur->cpts[i];
    if (c->periodend == NODATE || c->periodend > cur->datestop) c->periodend = cur->datestop;
    if ((c->flags & CPT_BILLABLE) && !cpttobebill(conn, bill, 0, c, c->last, c->periodend, 0, 0)) billed = 0;
  }
  if (!closewebs(conn, bill, cur)) billed = 0;
  // The stock is taken only once the row says the contract passed.
  if (!billed || !KSrepeatable(conn, gesdbd::sqlf("UPDATE %s SET status='%c' WHERE (numcnt='%ld')", T_CONTRACT, 'P',
                                                  static_cast<long>(cur->numcnt))
                                         .c_str()))
    return 0;
  if (!cur->canceled && sumcpts(cur->cpts, bill->stock)) bill->changed = 1;
  // Rows of a passed contract are never read again: those not deleted now
  // stay without effect.
  for (const char *table : {T_CPTINFO, T_WEB})
    KSrepeatable(
        conn,
        gesdbd::sqlf("DELETE FROM %s WHERE (numcnt=%lu)", table, static_cast<unsigned long>(cur->numcnt)).c_str());
  cur->status = 'P';
  return 1;
}

namespace {

// The current contract's rows made to say so: for an act beginning with C
// its dates from today and the period of its lines, its payer's users let
// in, and last its own row (status, dates, act). 1 when all went through;
// otherwise its status in memory stays as the row has it (and its dates,
// when its lines did not get them), and the next rotation makes them again.
int markcurrent(KSconn *conn, billrec *bill, cntrec *cnt, kdate today) {
  if (actletter(cnt) == 'C') {
    const kdate start = cnt->datestart, stop = cnt->datestop;
    cnt->datestart = today;
    cnt->datestop = strcmp(orempty(cnt->act), "CDD") == 0 ? adddays(today, cnt->cdren) : adddate(today, cnt->cdren, -1);
    if (!setinvperiod(conn, cnt)) {
      cnt->datestart = start;
      cnt->datestop = stop;
      return 0;
    }
    cnt->act = setstr(cnt->act, "Previous_End");
  }
  if (!allowbilled(conn, bill->userid, 0) || !setcurcnt(conn, cnt)) return 0;
  cnt->status = 'C';
  return 1;
}

} // namespace

int activatecnt(KSconn *conn, billrec *bill, kdate today, int slot) {
  ensureslots(bill);
  cntrec *cnt = bill->cnts[slot];
  if (cnt == nullptr || cnt->canceled || today < cnt->datestart || today > cnt->datestop) return 0;
  if (!closecurcnt(conn, bill)) return 0; // the next call tries again
  bill->cnts[CNT_CUR] = freecontract(bill->cnts[CNT_CUR]);
  markcurrent(conn, bill, cnt, today);
  installcpts(conn, cnt);
  bill->cnts[CNT_CUR] = cnt;
  bill->cnts[slot] = nullptr;
  // The activation is made once: a notice that could not be queued is not
  // queued again.
  if (!linked(bill)) notice(conn, bill, "E-mail", "new_current", static_cast<long>(cnt->numcnt), "E-mail");
  bill->changed = 1;
  return 1;
}

int curexhausted(KSconn *conn, billrec *bill, const char *huntname, kdate today) {
  cntrec *cur = bill->cnts == nullptr ? nullptr : bill->cnts[CNT_CUR];
  // A passed contract left in the slot (its payer's record was not written
  // back) is never current again.
  if (cur == nullptr || cur->canceled || cur->status == 'P') return 1;
  if (today < cur->datestart || today > cur->datestop) return 1;
  if (orempty(cur->act)[0] != 'P') return 1;
  if (cur->cpts == nullptr) installcpts(conn, cur);
  const cptrec *sel = selcpt(cur->cpts, apptime(), huntname);
  return sel == nullptr || sel->available == 0 ? 1 : 0;
}

int chkrenewal(KSconn *conn, billrec *bill, kdate today) {
  if (bill->repprod == nullptr) return 1;
  const cntrec *cur = bill->cnts == nullptr ? nullptr : bill->cnts[CNT_CUR];
  if (cur == nullptr) return dbd_makerepcontrat(conn, bill, apptime());
  if (actletter(cur) == 'D' && (cur->datestop == 0 || today >= adddays(cur->datestop, -7L * bill->repadv)))
    return dbd_makerepcontrat(conn, bill, 0);
  return 1;
}

int rollcontracts(KSconn *conn, billrec *bill, const char *huntname) {
  ensureslots(bill);
  const kdate today = localdate(apptime());
  int done = 1;
  if (curexhausted(conn, bill, huntname, today)) {
    const int next = activatecnt(conn, bill, today, CNT_NEXT);
    if (!chkrenewal(conn, bill, today)) done = 0;
    if (!next) activatecnt(conn, bill, today, CNT_REP);
  }
  if (!chkrenewal(conn, bill, today)) done = 0;
  cntrec *cur = bill->cnts[CNT_CUR];
  if (cur == nullptr || cur->status == 'P') return done;
  // Made current while its rows could not say so: they are made to now.
  if ((cur->status == 'N' || cur->status == 'R') && !markcurrent(conn, bill, cur, today)) done = 0;
  installcpts(conn, cur);
  return done;
}
