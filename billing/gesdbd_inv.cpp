// Invoice lines: the price (or promotion price) of what is billed, its
// quantity in the price's unit, the discount, the tax rates, and the row of
// table invoiced.
#include <cmath>
#include <cstring>
#include <vector>

#include "billing/gesdbd.h"
#include "billing/gesdbd_lit.h"
#include "billing/gesdbd_sql.h"
#include "records/reclist.h"

namespace {

// Amount of a product line: rounded away from the half cent below.
double lineamount(double cost, double quantity, double discount) {
  // A cost of 10.05 at 50 percent gives 5.025, which binary arithmetic may hold slightly low; the
  // added 0.00001 makes it print as 5.03 with two decimals. Negative amounts are moved the other
  // way, so -5.025 prints as -5.03.
  double amount = cost * quantity * (100.0 - discount) / 100.0;
  return amount > 0 ? amount + 0.00001 : amount - 0.00001;
}

// The use of a counter in its period, in the price's unit, rounded up.
double timequantity(const pricerec *price, const cptrec *cpt) {
  if (cpt->available >= cpt->presetvalue) return 0;
  float units = diffdate(price->params, static_cast<time_t>(cpt->available), static_cast<time_t>(cpt->presetvalue), 0);
  return std::ceil(static_cast<double>(units));
}

// What the time lines of this counter's period already invoiced to the payer:
// a counter is billed at each count and again when its period closes, and
// every unit is invoiced once.
double timebilled(KSconn *conn, const char *payer, const cptrec *cpt, kdate start) {
  gesdbd::Rows rows(conn, gesdbd::sqlf("SELECT SUM(quantity) AS billed FROM %s WHERE userid='%s' AND product='%s'"
                                       " AND kind=%d AND startt='%lu'",
                                       T_INVOICED, KSesc(conn, payer).c_str(), KSesc(conn, cpt->cptname).c_str(),
                                       INV_TIME, static_cast<unsigned long>(start)));
  return rows ? rows.real(0, "billed") : 0;
}

// The invoice lines of the payer on that contract number, product and kind;
// -1 when they could not be counted.
long linecount(KSconn *conn, uint64_t numcnt, const char *product, const char *payer, int kind) {
  return gesdbd::countrows(conn, T_INVOICED,
                           gesdbd::sqlf("numcnt=%ld AND userid='%s' AND product='%s' AND kind=%d",
                                        static_cast<long>(numcnt), KSesc(conn, payer).c_str(),
                                        KSesc(conn, product).c_str(), kind));
}

// Writes one invoice line (the INSERT of it); 1 when it is in the table. The
// lines it would be one of are counted before it is sent, so that one lost
// on its way is neither dropped nor written twice, whatever twins of it were
// billed before: it went through when there is one more afterwards.
int writeline(KSconn *conn, const std::string &insert, uint64_t numcnt, const char *product, const char *payer,
              int kind) {
  const long before = linecount(conn, numcnt, product, payer, kind);
  if (before < 0) return 0; // nothing sent: the caller bills it again
  for (;;) {
    if (KSaction(conn, insert.c_str())) return 1;
    if (KSoutcome(conn) != KS_LOST) return 0;
    const long after = linecount(conn, numcnt, product, payer, kind);
    if (after < 0) return 0;
    if (after > before) return 1;
  }
}

// One counter or web line; nothing to write when unit price times quantity
// is 0. 1 when the line, if any, is in the table.
int usageline(KSconn *conn, billrec *bill, uint64_t numcnt, const char *name, kdate start, kdate end, double quantity,
              double unitprice, const float *rates, int kind) {
  if (unitprice * quantity == 0) return 1;
  double amount = unitprice * quantity * (100.0 - bill->repdisc) / 100.0;
  return writeline(conn,
                   gesdbd::sqlf("INSERT INTO %s (numcnt,product,userid,printed,startt,endt,quantity,unitprice,amount,"
                                "taxe1,taxe2,taxe3,discount,remark,kind,invref) VALUES (%ld,'%s','%s',0,'%lu','%lu',"
                                "%0.2f,%0.6f,%0.2f,%0.6f,%.6f,%.6f,%0.2f,'',%d,DEFAULT)",
                                T_INVOICED, static_cast<long>(numcnt), KSesc(conn, name).c_str(),
                                KSesc(conn, bill->userid).c_str(), static_cast<unsigned long>(start),
                                static_cast<unsigned long>(end), quantity, unitprice, amount,
                                static_cast<double>(rates[0]), static_cast<double>(rates[1]),
                                static_cast<double>(rates[2]), static_cast<double>(bill->repdisc), kind),
                   numcnt, name, bill->userid, kind);
}

// The rates array must have room for three floats.
void pricerates(const pricerec *price, float *rates) {
  rates[0] = price->taxe1;
  rates[1] = price->taxe2;
  rates[2] = price->taxe3;
}

} // namespace

// ---------------------------------------------------------------- units

double bquant(int unit, double bytes) {
  switch (unit) {
  case 0:
  case 'N': return 0;
  case 'B': return bytes;
  case 'K': return std::floor(bytes / 1024.0);
  case 'M': return bytes / 1048576.0;
  case 'G': return bytes / 1073741824.0;
  default: logerr(LEVEL_ALWAYS, "gesdbd,bquant: Unite '%c' not expected (Bug!?)", unit); return bytes;
  }
}

// Measures the period with the same final argument as prtobebill, so both count it alike. An
// unknown product gives 0.
float pricefactor(const char *prodname, time_t t0, time_t t1) {
  const pricerec *price = locprice(prodname);
  if (price == nullptr) return 0;
  return diffdate(price->params, t0, t1, 86400);
}

// A copy is needed because prtobebill frees its price, while the record from locprice is used
// elsewhere here without being freed.
pricerec *dupprice(const char *prodname) { return copyprice(locprice(prodname)); }

// ---------------------------------------------------------------- taxes and discounts

int provtaxes(KSconn *conn, const char *province, float *rates) {
  // A return of 0 leaves rates untouched, which lets gettaxe go on to its next source.
  if (province == nullptr || *province == '\0') return 0;
  gesdbd::Rows rows(conn, gesdbd::sqlf("SELECT * FROM %s WHERE province='%s'", T_TAXES, KSesc(conn, province).c_str()));
  if (!rows) return 0;
  rates[0] = static_cast<float>(rows.real(0, "taxe1"));
  rates[1] = static_cast<float>(rows.real(0, "taxe2"));
  rates[2] = static_cast<float>(rows.real(0, "taxe3"));
  return 1;
}

float *gettaxe(KSconn *conn, billrec *bill, const pricerec *price) {
  float *rates = static_cast<float *>(calloc(3, sizeof(float)));
  if (rates == nullptr) crashnow("gesdbd:gettaxe, out of memory");
  const char *who = bill->linkto != nullptr && *bill->linkto != '\0' ? bill->linkto : bill->userid;
  billrec *taxed = loaduserbill(conn, who);
  if (taxed == nullptr) {
    logerr(LEVEL_ALWAYS, "gettaxe is unable to load bill record for <%s>", orempty(who));
    return rates;
  }
  if (price != nullptr && price->taxeprod == 'Y') {
    pricerates(price, rates);
  } else if (taxed->usertaxe == 1) {
    memcpy(rates, taxed->utaxe, sizeof taxed->utaxe);
  } else if (provtaxes(conn, taxed->provtaxe, rates)) {
  } else if (price != nullptr) {
    pricerates(price, rates);
  }
  freeuserbill(taxed);
  return rates;
}

int getdiscount(KSconn *conn, billrec *bill, const pricerec *price) {
  if (bill->revend == nullptr || *bill->revend == '\0' || bill->repdisc > 0 || price == nullptr) return 1;
  const prodrec *prod = locprod(price->prodname);
  if (prod == nullptr) return 1;
  gesdbd::Rows rows(conn, gesdbd::sqlf("SELECT * FROM %s WHERE  type='0' AND NAME='%s' AND prodtype='%s'", T_DISCCOMM,
                                       KSesc(conn, bill->revend).c_str(), escletter(conn, prod->prodtype).c_str()));
  if (rows) bill->repdisc = static_cast<float>(rows.real(0, "pourcent"));
  return rows.read();
}

// ---------------------------------------------------------------- promotions

promorec **freepromos(promorec **promos) {
  // The list ends at its first null pointer, and a null list skips the loop.
  for (size_t i = 0; promos != nullptr && promos[i] != nullptr; i++) {
    freeptr(promos[i]->product);
    freeptr(promos[i]);
  }
  return freeptr(promos);
}

pricerec *promoprice(KSconn *conn, promorec *const *promos, const char *payer, time_t tp, time_t t0, int months,
                     int *recorded) {
  if (promos == nullptr || promos[0] == nullptr) return nullptr;
  const pricerec *base = locprice(promos[0]->product);
  if (base == nullptr) return nullptr;
  const long rows = static_cast<long>(arrcount(promos));
  long k = static_cast<long>(std::floor(diffmonths(1, tp, t0 + 86400)));
  if (k < 0) k = 0;
  pricerec *price = copyprice(base);
  price->params = setstr(price->params, "M"); // the cost below is a monthly average
  price->taxeprod = 0;
  if (months <= 0) {
    // A contract shorter than a month: the month's row, no average.
    price->cost = k < rows ? promos[k]->prix : base->cost;
    return price;
  }
  double sum = 0;
  long covered = 0;
  if (k < rows) {
    for (long i = k; i < rows && covered < months; i++, covered++) sum += promos[i]->prix;
    if (k + months >= rows &&
        !KSrepeatable(conn, gesdbd::sqlf("UPDATE %s SET repprod='%s',datepromo=NULL WHERE userid='%s'", T_USERBILL,
                                         KSesc(conn, promos[0]->product).c_str(), KSesc(conn, payer).c_str())
                                .c_str()) &&
        recorded != nullptr)
      *recorded = 0;
  }
  sum += static_cast<double>(months - covered) * base->cost;
  price->cost = static_cast<float>(sum / months);
  return price;
}

pricerec *getpromo(KSconn *conn, billrec *bill, cntrec *cnt, promorec *const *promos, int *recorded) {
  if (promos == nullptr || promos[0] == nullptr) return nullptr;
  const time_t t0 = datetotime(cnt->datestart);
  const int months = static_cast<int>(std::floor(diffmonths(1, t0, datetotime(cnt->datestop) + 878400)));
  pricerec *price;
  if (bill->datepromo != 0) {
    price = promoprice(conn, promos, bill->userid, datetotime(bill->datepromo), t0, months, recorded);
  } else if (promos[0]->datefin < cnt->datestart) {
    price = dupprice(promos[0]->product);
  } else {
    // The promotion starts with this contract only once the table says so:
    // otherwise the next contract would start it again.
    if (KSrepeatable(conn, gesdbd::sqlf("UPDATE %s SET datepromo='%lu' WHERE userid='%s'", T_USERBILL,
                                        static_cast<unsigned long>(cnt->datestart), KSesc(conn, bill->userid).c_str())
                               .c_str()))
      bill->datepromo = cnt->datestart;
    else if (recorded != nullptr)
      *recorded = 0;
    price = promoprice(conn, promos, bill->userid, t0, t0, months, recorded);
  }
  cnt->product = setstr(cnt->product, promos[0]->product);
  return price;
}

pricerec *loadpromo(KSconn *conn, billrec *bill, const char *prodname, cntrec *cnt, int *recorded) {
  promorec **promos = nullptr;
  {
    gesdbd::Rows rows(conn, gesdbd::sqlf("select * from %s where promotion='%s' order by ordre", T_PROMOTION,
                                         KSesc(conn, prodname).c_str()));
    for (int i = 0; i < rows.count(); i++) {
      promorec *p = newrec<promorec>();
      p->product = setstr(nullptr, rows.text(i, "product"));
      p->prix = static_cast<float>(rows.real(i, "prix"));
      p->datefin = static_cast<kdate>(rows.date(i, "datefin"));
      promos = arradd(promos, p);
    }
  }
  if (promos == nullptr) return nullptr;
  pricerec *price = getpromo(conn, bill, cnt, promos, recorded);
  freepromos(promos);
  return price;
}

// ---------------------------------------------------------------- lines

int prtobebill(KSconn *conn, billrec *bill, const char *prodname, cntrec *cnt, int withdates, float discount,
               float factor) {
  const std::string name = orempty(prodname);
  // A line priced on a failed read (no promotion, no tax, no discount seen)
  // would bill the wrong amount: it is not written.
  const long failed = KSfailedreads(conn);
  int recorded = 1;
  pricerec *price = loadpromo(conn, bill, name.c_str(), cnt, &recorded);
  if (price != nullptr)
    factor = 1;
  else
    price = dupprice(name.c_str());
  if (price == nullptr) {
    if (KSfailedreads(conn) != failed) return 0;
    logerr(LEVEL_ALWAYS, "%s Unable to find prices for <%s> (config?)", "gesdbd:prtobebill,", name.c_str());
    return 1;
  }
  // The quantity in the unit of the price found (a promotion's is months).
  const double quantity =
      static_cast<double>(diffdate(price->params, datetotime(cnt->datestart), datetotime(cnt->datestop), 86400)) *
      factor;
  float *rates = gettaxe(conn, bill, price);
  getdiscount(conn, bill, price);
  std::string startt = "NULL", endt = "NULL";
  if (withdates) {
    startt = gesdbd::sqlf("'%ld'", static_cast<long>(cnt->datestart));
    endt = gesdbd::sqlf("'%ld'", static_cast<long>(cnt->datestop));
  }
  const double amount = lineamount(price->cost, quantity, discount);
  int written = 0;
  if (recorded && KSfailedreads(conn) == failed)
    written = writeline(
        conn,
        gesdbd::sqlf("INSERT INTO %s (numcnt,product,userid,printed,startt,endt,quantity,unitprice,amount,taxe1,taxe2,"
                     "taxe3,discount,remark,kind,invref) VALUES (%ld,'%s','%s',0,%s,%s,%.6f,%.6f,%.2f,%.6f,%.6f,"
                     "%.6f,%0.2f,'',1,NULL)",
                     T_INVOICED, static_cast<long>(cnt->numcnt), KSesc(conn, name.c_str()).c_str(),
                     KSesc(conn, bill->userid).c_str(), startt.c_str(), endt.c_str(), quantity,
                     static_cast<double>(price->cost), amount, static_cast<double>(rates[0]),
                     static_cast<double>(rates[1]), static_cast<double>(rates[2]), static_cast<double>(discount)),
        cnt->numcnt, name.c_str(), bill->userid, INV_PRODUCT);
  freeptr(rates);
  freeprice(price);
  return written;
}

int othertobebill(KSconn *conn, billrec *bill, cntrec *cnt) {
  struct other {
    std::string prod;
    float qop, dop;
  };
  std::vector<other> others;
  int written = 1;
  {
    gesdbd::Rows rows(conn, gesdbd::sqlf("SELECT * FROM %s WHERE (userid='%s') ORDER BY otherprod ASC", T_OTHERPROD,
                                         KSesc(conn, cnt->billedto).c_str()));
    for (int i = 0; i < rows.count(); i++)
      others.push_back({orempty(rows.text(i, "otherprod")), static_cast<float>(rows.real(i, "qop")),
                        static_cast<float>(rows.real(i, "dop"))});
    if (!rows.read()) return 0;
  }
  // A promotion among the other products prices its own line only: the
  // contract keeps the product it was made for.
  const bool named = cnt->product != nullptr;
  const std::string own = orempty(cnt->product);
  for (const other &o : others)
    if (!prtobebill(conn, bill, o.prod.c_str(), cnt, 0, o.dop, o.qop)) written = 0;
  cnt->product = named ? setstr(cnt->product, own.c_str()) : freeptr(cnt->product);
  return written;
}

int cpttobebill(KSconn *conn, billrec *bill, uint64_t numcnt, cptrec *cpt, kdate start, kdate end, double bytesin,
                double bytesout) {
  if (cpt == nullptr) return 1;
  const pricerec *price = locprice(cpt->cptname);
  if (price == nullptr) return 1;
  const long failed = KSfailedreads(conn);
  float *rates = gettaxe(conn, bill, price);
  double quantity = timequantity(price, cpt);
  if (quantity > 0 && price->cost != 0) quantity -= timebilled(conn, bill->userid, cpt, start);
  // Lines taxed or counted on a failed read are not written; each other
  // line is written whatever became of the one before.
  const bool priced = KSfailedreads(conn) == failed;
  int written = priced ? 1 : 0;
  if (priced) {
    const double bytes[] = {bytesin, bytesout};
    const double costs[] = {price->costbytein, price->costbyteout};
    if (quantity > 0 &&
        !usageline(conn, bill, numcnt, cpt->cptname, start, end, quantity, price->cost, rates, INV_TIME))
      written = 0;
    for (int i = 0; i < 2; i++)
      if (!usageline(conn, bill, numcnt, cpt->cptname, start, end, bquant(price->unit, bytes[i]), costs[i], rates,
                     i == 0 ? INV_BYTESIN : INV_BYTESOUT))
        written = 0;
  }
  freeptr(rates);
  return written;
}

int webtobebill(KSconn *conn, billrec *bill, uint64_t numcnt, webitem *web, kdate start, kdate end) {
  if (web == nullptr) return 1;
  const pricerec *price = locprice(web->prodname);
  if (price == nullptr) return 1;
  double used = std::floor(static_cast<double>(web->maxout) * MEGABYTE - web->stillavail);
  if (used < 0) used = 0;
  const double quantity = bquant(price->unit, used);
  if (price->costbyteout * quantity == 0) return 1;
  const long failed = KSfailedreads(conn);
  float *rates = gettaxe(conn, bill, price);
  const int written = KSfailedreads(conn) == failed && usageline(conn, bill, numcnt, web->prodname, start, end,
                                                                 quantity, price->costbyteout, rates, INV_WEB);
  freeptr(rates);
  return written;
}

int setinvperiod(KSconn *conn, cntrec *cnt) {
  if (cnt == nullptr) return 1;
  return KSrepeatable(conn, gesdbd::sqlf("UPDATE %s SET startt='%lu',endt='%lu' WHERE (numcnt=%lu)", T_INVOICED,
                                         static_cast<unsigned long>(cnt->datestart),
                                         static_cast<unsigned long>(cnt->datestop),
                                         static_cast<unsigned long>(cnt->numcnt))
                                .c_str()); // it sets the values it writes
}

// ---------------------------------------------------------------- cost request

void calcost(KSconn *conn, const char *request) {
  long numcnt = 0;
  if (request == nullptr || sscanf(request, "%ld", &numcnt) != 1) numcnt = 0;
  cntrec *cnt = loadcontract(conn, static_cast<uint64_t>(numcnt));
  if (cnt == nullptr) {
    logerr(LEVEL_ALWAYS, "calcost is unable to find contract number '%d' (bug?)", static_cast<int>(numcnt));
    return;
  }
  billrec *bill = loaduserbill(conn, cnt->billedto);
  if (bill == nullptr)
    logerr(LEVEL_ALWAYS, "calcost is unable to find userbill for user '%s' (bug?)", orempty(cnt->billedto));
  else
    freeuserbill(bill);
  freecontract(cnt);
}
