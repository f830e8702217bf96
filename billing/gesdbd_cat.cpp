// Catalogue loading: prices, counter definitions with their time frames and
// products, read into fresh lists for the caller to install.
#include <cstdlib>
#include <string>

#include "billing/gesdbd.h"
#include "billing/gesdbd_sql.h"
#include "records/reclist.h"

using gesdbd::Rows;
using gesdbd::sqlf;

namespace {

// Product names and period texts of prices are held to this length.
constexpr size_t PRICETEXT = 299;

// Absent text gives an empty string and shorter text stays whole. The limit counts bytes, not
// characters: with a length of 299, a text of 310 bytes keeps its first 299.
std::string cut(const char *text, size_t length) { return std::string(orempty(text)).substr(0, length); }

// A negative fee in the table is taken as none.
uint32_t minfee(long cell) { return cell > 0 ? static_cast<uint32_t>(cell) : 0; }

float cellfloat(const Rows &rows, int row, const char *column) { return static_cast<float>(rows.real(row, column)); }

pricerec *rowprice(const Rows &rows, int row) {
  // The two cut texts are local strings, so the pointers taken from them below hold only until
  // this function returns.
  std::string prodname = cut(rows.text(row, "prodname"), PRICETEXT);
  std::string params = cut(rows.text(row, "params"), PRICETEXT);
  // The closing null ends the list, as no count is passed with it. An absent description becomes
  // "" because a null in its place would end the list early.
  const char *descs[] = {orempty(rows.text(row, "descE")), orempty(rows.text(row, "descF")), nullptr};
  return mkprice(prodname.c_str(), params.c_str(), rows.text(row, "taxeprod"), cellfloat(rows, row, "taxe1"),
                 cellfloat(rows, row, "taxe2"), cellfloat(rows, row, "taxe3"), const_cast<char *const *>(descs),
                 rows.text(row, "prtype"), cellfloat(rows, row, "cost"), cellfloat(rows, row, "costbytein"),
                 cellfloat(rows, row, "costbyteout"), rows.text(row, "unit"));
}

// Builds one counter definition from its row. The two volume cells are in megabytes and go in
// twice: multiplied by MEGABYTE as the available volumes, and unchanged as the set ones. A cell of
// 5 thus gives 5 * MEGABYTE available and 5 set.
cptrec *rowcounter(const Rows &rows, int row) {
  uint64_t bytesin = rows.unum(row, "bytesin"), bytesout = rows.unum(row, "bytesout");
  cptrec *def =
      mkcpt(rows.text(row, "cptname"), rows.text(row, "cptper"), CPT_DEFINITION, NODATE, rows.unum(row, "allowed"), 0,
            dbatof(rows.text(row, "band_coef")), static_cast<float>(bytesin * MEGABYTE),
            static_cast<float>(bytesout * MEGABYTE), rows.num(row, "maxsession"), rows.num(row, "maxbytes"), bytesin,
            bytesout, 0, rows.text(row, "hunt"), rows.unum(row, "bytestot"), 0);
  // Its volume comes from the stock only.
  if ((def->flags & CPT_FROMSTOCK) != 0) def->availcarin = def->availcarout = 0;
  return def;
}

// Adds the time frames of one counter to its definition, earliest start first. The definition is
// looked up in the list passed in, not the installed one, since the list being loaded is not
// installed yet.
void loadframes(KSconn *conn, cptrec **list, const char *cptname) {
  Rows frames(
      conn, sqlf("SELECT * FROM timeframes WHERE (cptname='%s') ORDER BY timestart ASC", KSesc(conn, cptname).c_str()));
  cptrec *def = loccpt(list, orempty(cptname));
  for (int row = 0; row < frames.count(); row++)
    addcoefcpt(def, static_cast<uint64_t>(KStime(frames.text(row, "timestart"))),
               static_cast<uint64_t>(KStime(frames.text(row, "timeend"))), cellfloat(frames, row, "coef"));
}

} // namespace

float dbatof(const char *text) { return text == nullptr ? 1.0F : static_cast<float>(gesdbd::textreal(text)); }

pricerec **loadprices(KSconn *conn) {
  Rows rows(conn, "SELECT * FROM prices");
  pricerec **list = nullptr;
  for (int row = 0; row < rows.count(); row++) list = addprice(list, rowprice(rows, row));
  return list;
}

cptrec **loadcounters(KSconn *conn) {
  Rows rows(conn, "SELECT * FROM counters");
  cptrec **list = nullptr;
  for (int row = 0; row < rows.count(); row++) {
    cptrec *def = rowcounter(rows, row);
    // The definition joins the list before its frames are read, because loadframes finds it there
    // by name.
    list = addcpt(list, def);
    loadframes(conn, list, def->cptname);
  }
  return list;
}

prodrec **loadproducts(KSconn *conn) {
  Rows rows(conn, "SELECT * FROM products");
  prodrec **list = nullptr;
  for (int row = 0; row < rows.count(); row++) {
    const char *cpnts[NCPNTS];
    // The columns count from 1 and the slots from 0: slot 0 reads cpnts1.
    for (int slot = 0; slot < NCPNTS; slot++) cpnts[slot] = rows.text(row, sqlf("cpnts%d", slot + 1).c_str());
    prodrec *prod = mkprdia(rows.text(row, "prodname"), rows.text(row, "definition"), rows.letter(row, "prodtype"),
                            static_cast<int>(rows.num(row, "prodper")), minfee(rows.num(row, "minfee")), cpnts);
    // A refused product (no name) is logged by its constructor and left out.
    if (prod != nullptr) list = addprdia(list, prod);
  }
  return list;
}

cptrec **freecounters(cptrec **list) { return freecpts(list); }

prodrec **freeproducts(prodrec **list) { return freeprdias(list); }

void installproducts(KSconn *conn) {
  freeproducts(getprdias()); // before the definitions their names came from
  setprdias(nullptr);
  freecounters(getcptdefs());
  // This must come before loadproducts, which looks up the counters of each product in the
  // installed definitions.
  setcptdefs(loadcounters(conn));
  setprdias(loadproducts(conn));
}

// Each old list is freed before its replacement is read, so a pointer into the former catalogue
// must not be kept across this call.
void installcatalogue(KSconn *conn) {
  freeprices(getprices());
  setprices(loadprices(conn));
  installproducts(conn);
  installpackages(conn);
}

void freecatalogue() {
  freeprices(getprices());
  // Each list pointer is cleared once its list is freed, so that a later install or a second call
  // does not free the same list again.
  setprices(nullptr);
  freeproducts(getprdias()); // before the definitions their names came from
  setprdias(nullptr);
  freecounters(getcptdefs());
  setcptdefs(nullptr);
  freepackages();
}
