// The web items of contracts and payers' templates (table web) and the
// product packages (table packages).
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "billing/gesdbd.h"
#include "billing/gesdbd_lit.h"
#include "billing/gesdbd_sql.h"
#include "records/reclist.h"

namespace {

// The letter of a one-letter cell; a char(1) column gives a blank for ''.
int firstletter(const char *text, int fallback) {
  // 'M' gives 'M', while NULL, '' and ' ' all give the fallback. Only the first character counts.
  return text == nullptr || *text == '\0' || *text == ' ' ? fallback : static_cast<unsigned char>(*text);
}

// Writes the flags in the letters webfrom reads back: both flags give "BM", none gives an empty
// text.
std::string webmodtext(const webitem *web) {
  std::string mod;
  if (web->flags & WEB_BILLABLE) mod += 'B';
  if (web->flags & WEB_MFLAG) mod += 'M';
  return mod;
}

// A contract's web row is named by its product, site and home: two items of
// one product on one contract stay apart.
std::string webrow(KSconn *conn, const webitem *web) {
  // NULL compared with = is never true in SQL, so COALESCE lets a row whose site or home is NULL
  // match an item that has none. For the same reason a template, whose numcnt is NULL, never meets
  // this condition: updates and deletes built on it touch contract rows only.
  return gesdbd::sqlf("numcnt=%ld AND billedto='%s' AND prodname='%s' AND COALESCE(siteweb,'')='%s' AND "
                      "COALESCE(home,'')='%s'",
                      static_cast<long>(web->numcnt), KSesc(conn, web->billedto).c_str(),
                      KSesc(conn, web->prodname).c_str(), KSesc(conn, web->siteweb).c_str(),
                      KSesc(conn, web->home).c_str());
}

// Compares the same product, site and home that webrow puts in its condition, with null equal to
// empty. Two items equal here would name the same row of a contract, so the two functions must
// change together.
bool sameweb(const webitem *a, const webitem *b) {
  return strcmp(orempty(a->prodname), orempty(b->prodname)) == 0 &&
         strcmp(orempty(a->siteweb), orempty(b->siteweb)) == 0 && strcmp(orempty(a->home), orempty(b->home)) == 0;
}

// A web item from the cells of one row.
template <class Cell> webitem *webfrom(Cell cell) {
  // The cell function hides where the row comes from (a raw result or a Rows handle). numcnt is
  // not read here; contractitems and fromtemplates set it themselves.
  webitem *web = newrec<webitem>();
  const char *t;
  web->prodname = setstr(nullptr, cell("prodname"));
  web->definition = setstr(nullptr, cell("definition"));
  web->billedto = setstr(nullptr, cell("billedto"));
  web->home = setstr(nullptr, cell("home"));
  web->siteweb = setstr(nullptr, cell("siteweb"));
  web->space = static_cast<float>(gesdbd::textnum(cell("space")));
  web->maxout = static_cast<float>(gesdbd::textreal(cell("maxout")));
  web->stillavail = static_cast<float>(gesdbd::textreal(cell("stillavail")));
  web->wtype = static_cast<char>(firstletter(cell("wtype"), 0));
  web->periode = static_cast<char>(firstletter(cell("periode"), 'M'));
  web->provision = static_cast<char>(firstletter(cell("provision"), 'Y'));
  kdate last = static_cast<kdate>(KSdate(cell("last")));
  // A missing date is held as NODATE, not as 0.
  web->last = last == 0 ? NODATE : last;
  t = cell("webmod");
  for (; t != nullptr && *t != '\0'; t++) {
    if (*t == 'B')
      web->flags |= WEB_BILLABLE;
    else if (*t == 'M')
      web->flags |= WEB_MFLAG;
    else
      logerr(LEVEL_ALWAYS, "gesdbd:extweb, unexpected webmod value='%c' (bug?)", *t);
  }
  return web;
}

} // namespace

webitem *extweb(KSresult *result, int row) {
  return webfrom([&](const char *column) { return KSgetvalue(result, row, column); });
}

namespace {

// A contract's items made from templates whose last could not be written:
// none is kept and the rows written are deleted, since a contract with
// items is never made more from its templates; the next load makes them
// all. Null.
webitem **unmade(KSconn *conn, webitem **list, const char *billedto, uint64_t numcnt) {
  logerr(LEVEL_ALWAYS,
         "gesdbd:instweb, the WEB items of contract '%ld' of '%s' not written, made again at the next load",
         static_cast<long>(numcnt), orempty(billedto));
  // The list includes the item whose write was reported as failed, since its row may have reached
  // the table all the same. The rows must be deleted before the list is freed, because webrow
  // reads the items.
  for (size_t i = 0; list[i] != nullptr; i++)
    KSrepeatable(conn, gesdbd::sqlf("DELETE FROM %s WHERE (%s)", T_WEB, webrow(conn, list[i]).c_str()).c_str());
  freewebitems(list);
  return nullptr;
}

// The payer's templates among the rows (numcnt NULL) made the contract's
// items, each written.
webitem **fromtemplates(KSconn *conn, const gesdbd::Rows &rows, const char *billedto, uint64_t numcnt) {
  webitem **list = nullptr;
  for (int i = 0; i < rows.count(); i++) {
    // getweb hands over the contract's rows and the templates mixed together, so the contract's
    // own are passed over here.
    if (rows.text(i, "numcnt") != nullptr) continue;
    webitem *web = webfrom([&](const char *column) { return rows.text(i, column); });
    web->numcnt = static_cast<int64_t>(numcnt);
    // A new item starts with its whole allowance: maxout counts megabytes and stillavail the
    // smaller unit, so a maxout of 5 gives 5 * MEGABYTE.
    web->stillavail = web->maxout * static_cast<float>(MEGABYTE);
    bool twice = false;
    // A duplicate has to be caught before the write: both items would share one webrow condition,
    // and a later saveweb of either would update the row of the other.
    for (size_t j = 0; list != nullptr && list[j] != nullptr; j++) twice = twice || sameweb(list[j], web);
    if (twice) {
      logmsg(LEVEL_ALWAYS,
             "gesdbd:instweb, template WEB '%s' of '%s' given twice for site '%s' and home '%s', "
             "second one ignored (config pbs?)",
             orempty(web->prodname), orempty(billedto), orempty(web->siteweb), orempty(web->home));
      freewebitem(web);
      continue;
    }
    // Added before the write, so that unmade also deletes and frees this item when addweb fails.
    list = arradd(list, web);
    if (!addweb(conn, web)) return unmade(conn, list, billedto, numcnt);
  }
  return list;
}

// The contract's items among the rows (numcnt set).
webitem **contractitems(const gesdbd::Rows &rows, uint64_t numcnt) {
  // Null when no row belongs to the contract, which getweb takes as the sign to use the templates.
  webitem **list = nullptr;
  for (int i = 0; i < rows.count(); i++) {
    if (rows.text(i, "numcnt") == nullptr) continue;
    webitem *web = webfrom([&](const char *column) { return rows.text(i, column); });
    web->numcnt = static_cast<int64_t>(numcnt);
    list = arradd(list, web);
  }
  return list;
}

void unreadweb(uint64_t numcnt) {
  logerr(LEVEL_ALWAYS, "gesdbd:loadweb, the web items of contract '%ld' could not be read", static_cast<long>(numcnt));
}

} // namespace

webitem **loadweb(KSconn *conn, const char *billedto, uint64_t numcnt, int *loaded) {
  gesdbd::Rows rows(conn, gesdbd::sqlf("SELECT * FROM %s WHERE numcnt=%ld AND BILLEDTO='%s'", T_WEB,
                                       static_cast<long>(numcnt), KSesc(conn, billedto).c_str()));
  // A null list can mean no items or a failed read; loaded is what tells the caller which.
  if (loaded != nullptr) *loaded = rows.read();
  if (!rows.read()) unreadweb(numcnt);
  return contractitems(rows, numcnt);
}

// Unlike getweb, this does not look whether the contract already has items: it is for a contract
// that has none yet. Null when the payer has no template or when one of the items could not be
// written.
webitem **instweb(KSconn *conn, const char *billedto, uint64_t numcnt) {
  gesdbd::Rows rows(conn, gesdbd::sqlf("SELECT * FROM %s WHERE BILLEDTO='%s' AND numcnt IS NULL", T_WEB,
                                       KSesc(conn, billedto).c_str()));
  return fromtemplates(conn, rows, billedto, numcnt);
}

webitem **getweb(KSconn *conn, const char *billedto, uint64_t numcnt) {
  const std::string payer = KSesc(conn, billedto);
  // AND binds tighter than OR, so this selects the payer's rows of this contract plus the payer's
  // templates, and one query serves both cases.
  gesdbd::Rows rows(conn, gesdbd::sqlf("SELECT * FROM %s WHERE numcnt=%ld AND BILLEDTO='%s' OR numcnt IS NULL AND "
                                       "BILLEDTO='%s'",
                                       T_WEB, static_cast<long>(numcnt), payer.c_str(), payer.c_str()));
  if (!rows.read()) {
    unreadweb(numcnt);
    return nullptr;
  }
  webitem **list = contractitems(rows, numcnt);
  // Templates count only when the contract has no item at all; a contract with a single item gets
  // nothing added from them.
  return list != nullptr ? list : fromtemplates(conn, rows, billedto, numcnt);
}

// The row always gets a contract number, so this never writes a template.
int addweb(KSconn *conn, const webitem *web) {
  const std::string insert = gesdbd::sqlf(
      "INSERT INTO %s (prodname,definition,numcnt,billedto,home,space,maxout,stillavail,provision,"
      "siteweb,webpass,wtype,periode,last,webmod) VALUES ('%s','%s',%ld,'%s','%s',%4.2f,"
      "%4.2f,%4.2f,'%s','%s',NULL,'%s','%s','%ld','%s')",
      T_WEB, KSesc(conn, web->prodname).c_str(), KSesc(conn, web->definition).c_str(), static_cast<long>(web->numcnt),
      KSesc(conn, web->billedto).c_str(), KSesc(conn, web->home).c_str(), static_cast<double>(web->space),
      static_cast<double>(web->maxout), static_cast<double>(web->stillavail), escletter(conn, web->provision).c_str(),
      KSesc(conn, web->siteweb).c_str(), escletter(conn, web->wtype).c_str(), escletter(conn, web->periode).c_str(),
      static_cast<long>(web->last), webmodtext(web).c_str());
  // Lost on its way, the row may be there: its contract, product, site and
  // home name it.
  return KSinsertonce(conn, insert.c_str(),
                      gesdbd::sqlf("SELECT prodname FROM %s WHERE (%s)", T_WEB, webrow(conn, web).c_str()).c_str());
}

int saveweb(KSconn *conn, const webitem *web) {
  return KSrepeatable(conn, gesdbd::sqlf("UPDATE %s SET stillavail=%4f,last='%ld' WHERE (%s)", T_WEB,
                                         static_cast<double>(web->stillavail), static_cast<long>(web->last),
                                         webrow(conn, web).c_str())
                                .c_str()); // it sets every value it writes
}

// Starts a new period for each item whose period has run out: saves it, bills the old one if the
// item is billable, then logs the refill. An item that fails makes the result 0 but does not stop
// the others.
int updwebperiod(KSconn *conn, cntrec *cnt) {
  if (cnt == nullptr) return 1;
  int all = 1;
  billrec *bill = nullptr;
  bool loaded = false;
  for (size_t i = 0; cnt->webs != nullptr && cnt->webs[i] != nullptr; i++) {
    webitem *web = cnt->webs[i];
    kdate last = web->last;
    // getrefueldate gets the address of a copy, so web->last keeps its value until the new period
    // is stored below.
    kdate start = getrefueldate(cnt->datestart, &last, web->periode);
    // A period cannot begin before the contract: with a contract from the 10th and a period start
    // on the 1st, the item starts on the 10th.
    if (start < cnt->datestart) start = cnt->datestart;
    if (start == last) continue;
    // The new period is saved before the old one is billed: an item whose
    // row still holds the old period keeps it in memory too, and a later
    // load starts (and bills) it then, once.
    const kdate oldlast = web->last;
    const float oldavail = web->stillavail, full = web->maxout * static_cast<float>(MEGABYTE);
    web->last = start;
    web->stillavail = full;
    if (!saveweb(conn, web)) {
      web->last = oldlast;
      web->stillavail = oldavail;
      all = 0;
      continue;
    }
    if (web->flags & WEB_BILLABLE) {
      // The payer's record is loaded at the first billable item and shared by the later ones. The
      // flag is separate from the pointer so that a load that gave null is not tried again for
      // each item.
      if (!loaded) {
        bill = loaduserbill(conn, cnt->billedto);
        loaded = true;
      }
      web->stillavail = oldavail; // the bill is for what the old period used
      if (bill != nullptr) webtobebill(conn, bill, 0, web, web->last, localdate(apptime()));
      web->stillavail = full;
    }
    const time_t now = apptime();
    // The &= keeps an earlier failure while still logging this item.
    all &= logtransac(conn, TR_SAVED, web->prodname, now, now, cnt->billedto, 1.0f, 0, 0, 0, web->stillavail,
                      cnt->billedto, "void", 0, 0, cnt->numcnt, 0, "void", "void", MES_WEB);
  }
  if (bill != nullptr) freeuserbill(bill);
  return all;
}

// Takes over webs: the items move into the returned list in the package's order, and those left
// over are logged and freed, so the caller must not use the old list again. A package of A, B, A
// with items B1, A1, C1, A2 returns A1, B1, A2 and frees C1. With a null package all the items are
// freed and the result is null.
webitem **weborder(const package *pack, webitem **webs) {
  webitem **ordered = nullptr;
  for (size_t i = 0; pack != nullptr && pack->items != nullptr && pack->items[i] != nullptr; i++) {
    for (size_t j = 0; webs != nullptr && webs[j] != nullptr; j++) {
      if (strcmp(orempty(webs[j]->prodname), orempty(pack->items[i]->prodname)) != 0) continue;
      ordered = arradd(ordered, webs[j]);
      webs = arrremove(webs, j);
      // Each package entry takes one item only, so a product listed twice gets two different ones;
      // the search must also stop because webs has just been changed.
      break;
    }
  }
  for (size_t j = 0; webs != nullptr && webs[j] != nullptr; j++)
    logmsg(LEVEL_ALWAYS, "gesdbd:weborder, found an orphan WEB '%s'", orempty(webs[j]->prodname));
  freewebitems(webs);
  return ordered;
}

namespace {

// The packages installed with the catalogue: by name, each item's product and
// kind in the table's order.
struct packtable {
  // Tells a table that was read and is empty from one that was not read, which an empty map alone
  // cannot.
  bool installed = false;
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> items;
};

// The one table shared by installpackages, freepackages and catpackage, built at the first call.
packtable &installedpacks() {
  static packtable table;
  return table;
}

pkgitem **additem(pkgitem **items, const char *prodname, const char *ptype) {
  ptype = orempty(ptype);
  // The same text is passed both as a letter and as a number: "A" gives 'A' and 0, "12" gives '1'
  // and 12, and a NULL cell gives 0 for both.
  return addpkgitem(items, prodname, static_cast<unsigned char>(ptype[0]), atoi(ptype));
}

} // namespace

package *loadpackage(KSconn *conn, const char *packname) {
  gesdbd::Rows rows(conn,
                    gesdbd::sqlf("SELECT * FROM %s WHERE packname='%s'", T_PACKAGES, KSesc(conn, packname).c_str()));
  if (!rows) return nullptr;
  pkgitem **items = nullptr;
  for (int i = 0; i < rows.count(); i++) items = additem(items, rows.text(i, "prodname"), rows.text(i, "ptype"));
  return mkpackage(packname, items);
}

void installpackages(KSconn *conn) {
  packtable &table = installedpacks();
  gesdbd::Rows rows(conn, gesdbd::sqlf("SELECT * FROM %s", T_PACKAGES));
  // Emptied first, since the loop appends: without this a second install would list every product
  // twice.
  table.items.clear();
  for (int i = 0; i < rows.count(); i++)
    table.items[orempty(rows.text(i, "packname"))].emplace_back(orempty(rows.text(i, "prodname")),
                                                                orempty(rows.text(i, "ptype")));
  // After a failed read this stays false, and catpackage then asks the database for each package
  // instead of taking every name as unknown.
  table.installed = rows.read() != 0;
}

// The flag must go down with the items; left up, catpackage would answer null for every name.
void freepackages() {
  installedpacks().items.clear();
  installedpacks().installed = false;
}

package *catpackage(KSconn *conn, const char *packname) {
  const packtable &table = installedpacks();
  if (!table.installed) return loadpackage(conn, packname);
  auto found = table.items.find(orempty(packname));
  // Once installed, the memory copy is the only source: a package added to the table later is not
  // found until installpackages runs again.
  if (found == table.items.end()) return nullptr;
  // A new package is built at each call, so the caller's one is separate from the installed table.
  pkgitem **items = nullptr;
  for (const auto &item : found->second) items = additem(items, item.first.c_str(), item.second.c_str());
  return mkpackage(packname, items);
}
