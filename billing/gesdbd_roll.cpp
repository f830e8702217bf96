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
  if (*p == 'l') p++;
  if (*p == 'l') p++;
  if (*p == '\0' || strchr("diuoxX", *p) == nullptr) return false;
  letter = *p++;
  return true;
}

// The invoice number by a format already known to hold one integer
// conversion; with number < 0 only checks the format (1 when good).
bool formatnumber(const char *format, long long number, std::string *out) {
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
void notice(KSconn *conn, billrec *bill, const char *channel, const char *event, long number, const char *trailer) {
  if (bill->email != nullptr) replacechar(bill->email, ' ', '_');
  // Each text stays one word of the line, whatever it holds.
  std::string text =
      gesdbd::sqlf("%s %s %s %s %s %s %ld", channel, "acctmng", maskedword(orempty(bill->langusr)).c_str(), event,
                   (bill->userid != nullptr ? maskedword(bill->userid) : "MSK_UKN").c_str(),
                   maskedword(orempty(bill->email)).c_str(), number);
  if (trailer != nullptr) text += gesdbd::sqlf(" %s", trailer);
  postnotice(conn, text.c_str());
}

bool linked(const billrec *bill) { return bill->linkto != nullptr && *bill->linkto != '\0'; }

void newinvoicenotices(KSconn *conn, billrec *bill, long number) {
  if (linked(bill)) return;
  static const char *const channels[] = {"E-mail", "P-mail", "To-printer"};
  const char *invby = orempty(bill->invby);
  bool mailed = false;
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

void ensureslots(billrec *bill) {
  if (bill->cnts != nullptr) return;
  bill->cnts = static_cast<cntrec **>(calloc(CNT_SLOTS + 1, sizeof(cntrec *)));
  if (bill->cnts == nullptr) crashnow("gesdbd:rollcontracts, out of memory");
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

void setcurcnt(KSconn *conn, cntrec *cnt) {
  if (cnt == nullptr) return;
  if (cnt->numcnt == 0) {
    logerr(LEVEL_ALWAYS, "gesdbd:setcurcnt, unexpected contract Product='%s', billedto='%s' (bug?)",
           orempty(cnt->product), orempty(cnt->billedto));
    return;
  }
  KSaction(conn, gesdbd::sqlf("UPDATE %s SET status='%c',datestart='%lu',datestop='%lu',act='%s' WHERE (numcnt='%ld')",
                              T_CONTRACT, 'C', static_cast<unsigned long>(cnt->datestart),
                              static_cast<unsigned long>(cnt->datestop), KSesc(conn, cnt->act).c_str(),
                              static_cast<long>(cnt->numcnt))
                     .c_str());
}

int writecontract(KSconn *conn, billrec *bill, int slot, int letter) {
  if (bill->cnts == nullptr || bill->cnts[slot] == nullptr) return 0;
  cntrec *cnt = bill->cnts[slot];
  prtobebill(conn, bill, cnt->product, cnt, 1, bill->repdisc, 1);
  char now[KSLITSIZE];
  if (!KSaction(conn, gesdbd::sqlf(
                          "INSERT INTO %s (numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,paid,"
                          "invoicenum,created,revend,status,toinvoice,cdren,amount,paymode,payref,paidby,note,updated) "
                          "VALUES (%lu,'%ld','%ld','%s','N','%s','%s',%d,'N',NULL,'%s',%s,'%s','%s','%s',NULL,NULL,"
                          "NULL,NULL,NULL,NULL,NULL)",
                          T_CONTRACT, static_cast<unsigned long>(cnt->numcnt), static_cast<long>(cnt->datestart),
                          static_cast<long>(cnt->datestop), KSesc(conn, cnt->product).c_str(),
                          KSesc(conn, cnt->billedto).c_str(), KSesc(conn, cnt->act).c_str(), cnt->grace,
                          KSesc(conn, invoicenumber(cnt->numcnt).c_str()).c_str(), KSfromunixtime(now, apptime()),
                          KSesc(conn, cnt->revend).c_str(), escletter(conn, cnt->status).c_str(),
                          escletter(conn, letter).c_str())
                          .c_str())) {
    // Lines of a contract that has no row would be billed again, with their
    // notices, at every load: the lines billed on its (new) number go too.
    logmsg(LEVEL_ALWAYS, "gesdbd:writecontract, contract %lu of '%s' not written: nothing billed on it",
           static_cast<unsigned long>(cnt->numcnt), orempty(cnt->billedto));
    KSaction(
        conn,
        gesdbd::sqlf("DELETE FROM %s WHERE numcnt=%lu", T_INVOICED, static_cast<unsigned long>(cnt->numcnt)).c_str());
    return 0;
  }
  for (const char *table : {T_INVOICED, T_LOGVOIP})
    KSaction(conn, gesdbd::sqlf("UPDATE %s SET numcnt=%ld WHERE (numcnt=0 AND userid='%s')", table,
                                static_cast<long>(cnt->numcnt), KSesc(conn, bill->userid).c_str())
                       .c_str());
  return 1;
}

void norecurmsg(KSconn *conn, billrec *bill, const char *channel, const char *event) {
  notice(conn, bill, channel, event, static_cast<long>(bill->repdend), nullptr);
}

void dbd_makerepcontrat(KSconn *conn, billrec *bill, time_t when) {
  ensureslots(bill);
  if (bill->repper == 0) bill->repper = 3;
  cntrec *cur = bill->cnts[CNT_CUR];
  // A current contract without end date gives no day after: start today.
  if (when == 0 && (cur == nullptr || cur->datestop == 0)) when = apptime();
  const kdate start = when != 0 ? localdate(when) : adddays(cur->datestop, 1);
  const kdate stop = adddate(start, bill->repper, -1);
  cntrec *rep = bill->cnts[CNT_REP];
  if (rep != nullptr && !rep->canceled) return;
  if (bill->repprod == nullptr || *bill->repprod == '\0' || strcasecmp(orempty(bill->repaut), "yes") != 0) return;
  if (bill->repdend != 0 && bill->repdend < start) {
    // Every load of the line comes here again: the subscriber is told once
    // per run of the program.
    static std::set<std::string> told;
    if (told.insert(std::string(orempty(bill->userid)) + "\n" + std::to_string(bill->repdend)).second)
      norecurmsg(conn, bill, "P-mail", "no_recurring");
    return;
  }
  const uint64_t number = newcntnum(conn, "gesdbd:dbd_makerepcontrat,");
  if (number == 0) return; // nothing made: the payer stays as it was, the next pass tries again
  cntrec *cnt = newcontract(number, bill->repprod, bill, bill->revend, start, stop, bill->repact, 'R', bill->repgrace);
  bill->cnts[CNT_REP] = cnt;
  othertobebill(conn, bill, cnt);
  if (!writecontract(conn, bill, CNT_REP, 'Y')) { // nothing kept: the payer stays as it was
    bill->cnts[CNT_REP] = rep;
    freecontract(cnt);
    return;
  }
  if (rep != nullptr) freecontract(rep);
  bill->repinvseq = number;
  bill->changed = 1;
  newinvoicenotices(conn, bill, static_cast<long>(number));
}

void makenextcontrat(KSconn *conn, billrec *bill, const char *product, const char *revend, int months, int grace) {
  ensureslots(bill);
  const uint64_t number = newcntnum(conn, "gesdbd:makenextcontrat,");
  if (number == 0) return; // nothing made: the payer stays as it was
  if (bill->cnts[CNT_NEXT] != nullptr) bill->cnts[CNT_NEXT] = freecontract(bill->cnts[CNT_NEXT]);
  const kdate today = localdate(apptime());
  bill->cnts[CNT_NEXT] =
      newcontract(number, product, bill, revend, today, adddate(today, months, -1), "Date", 'N', grace);
  if (!writecontract(conn, bill, CNT_NEXT, 'Y')) {
    bill->cnts[CNT_NEXT] = freecontract(bill->cnts[CNT_NEXT]);
    return;
  }
  bill->nexinvseq = number;
  bill->changed = 1;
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
  for (size_t i = 0; cur->cpts != nullptr && cur->cpts[i] != nullptr; i++) {
    cptrec *c = cur->cpts[i];
    if (c->periodend == NODATE || c->periodend > cur->datestop) c->periodend = cur->datestop;
    if (c->flags & CPT_BILLABLE) cpttobebill(conn, bill, 0, c, c->last, c->periodend, 0, 0);
  }
  for (size_t i = 0; cur->webs != nullptr && cur->webs[i] != nullptr; i++)
    if (cur->webs[i]->flags & WEB_BILLABLE) webtobebill(conn, bill, 0, cur->webs[i], cur->webs[i]->last, cur->datestop);
  if (!cur->canceled && sumcpts(cur->cpts, bill->stock)) bill->changed = 1;
  KSaction(conn, gesdbd::sqlf("UPDATE %s SET status='%c' WHERE (numcnt='%ld')", T_CONTRACT, 'P',
                              static_cast<long>(cur->numcnt))
                     .c_str());
  for (const char *table : {T_CPTINFO, T_WEB})
    KSaction(conn,
             gesdbd::sqlf("DELETE FROM %s WHERE (numcnt=%lu)", table, static_cast<unsigned long>(cur->numcnt)).c_str());
  cur->status = 'P';
  return 1;
}

int activatecnt(KSconn *conn, billrec *bill, kdate today, int slot) {
  ensureslots(bill);
  cntrec *cnt = bill->cnts[slot];
  if (cnt == nullptr || cnt->canceled || today < cnt->datestart || today > cnt->datestop) return 0;
  if (!closecurcnt(conn, bill)) return 0; // the next call tries again
  bill->cnts[CNT_CUR] = freecontract(bill->cnts[CNT_CUR]);
  if (actletter(cnt) == 'C') {
    cnt->datestart = today;
    cnt->datestop = strcmp(orempty(cnt->act), "CDD") == 0 ? adddays(today, cnt->cdren) : adddate(today, cnt->cdren, -1);
    cnt->act = setstr(cnt->act, "Previous_End");
    setinvperiod(conn, cnt);
  }
  installcpts(conn, cnt);
  bill->cnts[CNT_CUR] = cnt;
  bill->cnts[slot] = nullptr;
  cnt->status = 'C';
  setcurcnt(conn, cnt);
  allowbilled(conn, bill->userid, 0);
  if (!linked(bill)) notice(conn, bill, "E-mail", "new_current", static_cast<long>(cnt->numcnt), "E-mail");
  bill->changed = 1;
  return 1;
}

int curexhausted(KSconn *conn, billrec *bill, const char *huntname, kdate today) {
  cntrec *cur = bill->cnts == nullptr ? nullptr : bill->cnts[CNT_CUR];
  if (cur == nullptr || cur->canceled) return 1;
  if (today < cur->datestart || today > cur->datestop) return 1;
  if (orempty(cur->act)[0] != 'P') return 1;
  if (cur->cpts == nullptr) installcpts(conn, cur);
  const cptrec *sel = selcpt(cur->cpts, apptime(), huntname);
  return sel == nullptr || sel->available == 0 ? 1 : 0;
}

void chkrenewal(KSconn *conn, billrec *bill, kdate today) {
  if (bill->repprod == nullptr) return;
  const cntrec *cur = bill->cnts == nullptr ? nullptr : bill->cnts[CNT_CUR];
  if (cur == nullptr)
    dbd_makerepcontrat(conn, bill, apptime());
  else if (actletter(cur) == 'D' && (cur->datestop == 0 || today >= adddays(cur->datestop, -7L * bill->repadv)))
    dbd_makerepcontrat(conn, bill, 0);
}

void rollcontracts(KSconn *conn, billrec *bill, const char *huntname) {
  ensureslots(bill);
  const kdate today = localdate(apptime());
  if (curexhausted(conn, bill, huntname, today)) {
    const int next = activatecnt(conn, bill, today, CNT_NEXT);
    chkrenewal(conn, bill, today);
    if (!next) activatecnt(conn, bill, today, CNT_REP);
  }
  chkrenewal(conn, bill, today);
  if (bill->cnts[CNT_CUR] != nullptr) installcpts(conn, bill->cnts[CNT_CUR]);
}
