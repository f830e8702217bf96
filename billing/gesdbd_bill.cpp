// The billing chain: the payer of a user through the billedto redirections,
// its bill record (userbill) and its three contracts.
#include <cstring>
#include <string>

#include "billing/gesdbd.h"
#include "billing/gesdbd_sql.h"
#include "records/reclist.h"
#include "records/uniweb.h"

using gesdbd::Rows;
using gesdbd::sqlf;

// Finds who pays for a session's user and builds that payer's bill record. One joined query reads
// the user's own registration and bill rows; the billedto names are then followed until a user is
// billed to itself, and that user's bill is filled and given its three contracts. The user details
// put in the bill and session stay those of the line's user, even when another user pays. Records
// are built on the heap, strings included, and are released by the matching free functions, which
// return null so that the caller can clear its pointer in the same statement.
const char *wrklng = "English";

namespace {

// More redirections than this and the user has no payer.
constexpr int MAXBILLEDTO = 10;

// A renewal period when the userbill row gives none and the product list
// does not know the renewal product.
constexpr int DEFREPPER = 3;

// invby keeps the letters before any '('; nothing left, or three blanks,
// means P-mail only. A shorter text is padded with blanks so that the three
// channel positions can always be read.
char *invbytext(const char *cell) {
  std::string text = cell != nullptr ? cell : "";
  // With no '(' find gives npos and the whole text is kept. "PY(x)" becomes "PY", then "PY " after
  // the padding; "(x)" becomes empty, then " Y ".
  text = text.substr(0, text.find('('));
  if (text.empty() || text == "   ") text = " Y ";
  if (text.size() < 3) text.resize(3, ' ');
  return setstr(nullptr, text.c_str());
}

// The cell wins as soon as it starts with a digit, so "0" is a period of 0 and does not fall
// through to the product. A null, empty or otherwise written cell takes the product's period, then
// the default.
int repperiod(const char *cell, const char *repprod) {
  if (cell != nullptr && cell[0] >= '0' && cell[0] <= '9') return static_cast<int>(gesdbd::textnum(cell));
  const prodrec *prod = repprod != nullptr ? locprod(repprod) : nullptr;
  return prod != nullptr ? prod->prodper : DEFREPPER;
}

// Needs bill->stock allocated beforehand, as it writes through it without a check. The contract
// numbers are only copied here; loadcontracts turns them into records.
void fillbill(billrec *bill, const Rows &row) {
  bill->userid = row.copy(0, "userid");
  bill->invby = invbytext(row.text(0, "invby"));
  const char *repprod = row.text(0, "repprod");
  if (repprod != nullptr && repprod[0] != '\0') bill->repprod = setstr(nullptr, repprod);
  bill->revend = row.copy(0, "revend");
  bill->repact = row.copy(0, "repact");
  bill->repauth = row.copy(0, "repauth");
  bill->repaut = row.copy(0, "repaut");
  bill->repdend = row.date(0, "repdend");
  bill->maxsimul = static_cast<int32_t>(row.num(0, "maxsimul"));
  // Has to follow the setting of repprod, which is looked up when the repper cell holds no number.
  bill->repper = repperiod(row.text(0, "repper"), bill->repprod);
  bill->repgrace = static_cast<int32_t>(row.num(0, "repgrace"));
  bill->repadv = static_cast<int32_t>(row.num(0, "repadv"));
  bill->repdisc = static_cast<float>(row.real(0, "repdisc"));
  bill->datepromo = row.date(0, "datepromo");
  bill->linkto = row.copy(0, "linkto");
  bill->usertaxe = static_cast<int32_t>(row.num(0, "usertaxe"));
  bill->provtaxe = row.copy(0, "provtaxe");
  // The three rates are read only when usertaxe is exactly 1; otherwise utaxe is left as it was.
  if (bill->usertaxe == 1) {
    bill->utaxe[0] = static_cast<float>(row.real(0, "utaxe1"));
    bill->utaxe[1] = static_cast<float>(row.real(0, "utaxe2"));
    bill->utaxe[2] = static_cast<float>(row.real(0, "utaxe3"));
  }
  bill->stock->cptstock = row.unum(0, "cptstock");
  bill->stock->byteinstock = static_cast<float>(row.real(0, "byteinstock"));
  bill->stock->byteoutstock = static_cast<float>(row.real(0, "byteoutstock"));
  bill->curinvseq = row.unum(0, "curinvseq");
  bill->nexinvseq = row.unum(0, "nexinvseq");
  bill->repinvseq = row.unum(0, "repinvseq");
}

billrec *billfromrow(const Rows &row) {
  billrec *bill = newrec<billrec>();
  bill->stock = newrec<stockrec>();
  fillbill(bill, row);
  return bill;
}

// The user details of a userreg row (none without one) into the bill record
// and the session.
void userinfofrom(const Rows &row, billrec *bill, sessrec *sess) {
  const char *email = row ? row.text(0, "email") : nullptr;
  const char *langusr = row ? row.text(0, "langusr") : nullptr;
  // The fallback is the bill's userid, so a line without an e-mail gets the payer's name here, not
  // its own.
  if (email == nullptr || email[0] == '\0') email = bill->userid;
  if (langusr == nullptr || langusr[0] == '\0') langusr = wrklng;
  bill->email = setstr(bill->email, email);
  bill->langusr = setstr(bill->langusr, langusr);
  // Without a row the session keeps the maxuser and accdeny it already had.
  if (row) {
    sess->maxuser = static_cast<int32_t>(row.num(0, "maxuser"));
    sess->accdeny = static_cast<int32_t>(row.num(0, "accdeny"));
  }
}

cntrec *contractfrom(const Rows &row, int i) {
  cntrec *cnt = newrec<cntrec>();
  cnt->numcnt = row.unum(i, "numcnt");
  cnt->product = row.copy(i, "product");
  cnt->billedto = row.copy(i, "billedto");
  cnt->revend = row.copy(i, "revend");
  cnt->act = row.copy(i, "act");
  cnt->datestart = row.date(i, "datestart");
  cnt->datestop = row.date(i, "datestop");
  cnt->status = row.letter(i, "status");
  cnt->grace = static_cast<int32_t>(row.num(i, "grace"));
  cnt->paid = row.date(i, "paid");
  cnt->okpaid = row.yes(i, "okpaid");
  cnt->canceled = row.yes(i, "canceled");
  cnt->cdren = static_cast<int32_t>(row.num(i, "cdren"));
  return cnt;
}

// The three contracts of the bill record in one statement (none for a slot
// without a number).
void loadcontracts(KSconn *conn, billrec *bill) {
  // Zeroed, with one entry more than the slots, so a slot stays null until its contract is found.
  // Any earlier array in bill->cnts would be lost, so it must not have one yet.
  bill->cnts = static_cast<cntrec **>(calloc(CNT_SLOTS + 1, sizeof(cntrec *)));
  if (bill->cnts == nullptr) crashnow("gesdbd:getbillinfo, out of memory");
  const uint64_t numbers[CNT_SLOTS] = {bill->curinvseq, bill->nexinvseq, bill->repinvseq};
  std::string list;
  for (uint64_t number : numbers)
    if (number != 0) list += (list.empty() ? "" : ",") + std::to_string(static_cast<unsigned long>(number));
  // An empty list would make "IN ()", which is not valid SQL. Numbers 12, 0 and 15 give "12,15".
  if (list.empty()) return;
  Rows rows(conn, sqlf("SELECT * FROM %s WHERE numcnt IN (%s)", T_CONTRACT, list.c_str()));
  // SQL promises no row order, so rows are matched to slots by number. Two slots with the same
  // number each get their own record, which lets freecontracts release every slot separately.
  for (int slot = 0; slot < CNT_SLOTS; slot++)
    for (int i = 0; numbers[slot] != 0 && i < rows.count(); i++)
      if (rows.unum(i, "numcnt") == numbers[slot]) {
        bill->cnts[slot] = contractfrom(rows, i);
        break;
      }
}

// The payer found: its bill record (from the head when the line's user pays
// for itself), the line's user details and the three contracts.
billrec *loadpayer(KSconn *conn, const char *payer, sessrec *sess, const linehead &head) {
  // The joined row can serve as the bill only if the payer is the line's user and the join found a
  // userbill row; otherwise the payer's row is read on its own.
  const bool own = strcmp(payer, orempty(sess->uname)) == 0 && head.billed();
  billrec *bill = own ? billfromrow(head.row) : loaduserbill(conn, payer);
  if (bill == nullptr) return nullptr;
  userinfofrom(head.row, bill, sess);
  loadcontracts(conn, bill);
  return bill;
}

// 0 stands for an empty slot, the same value that loadcontracts skips.
uint64_t slotnumber(const billrec *bill, int slot) {
  const cntrec *cnt = bill->cnts != nullptr ? bill->cnts[slot] : nullptr;
  return cnt != nullptr ? cnt->numcnt : 0;
}

} // namespace

// The name is a copy that the caller frees. It is one step of the chain, not necessarily the final
// payer.
char *getbilledto(KSconn *conn, const char *userid) {
  Rows row(conn, sqlf("SELECT * FROM %s WHERE (userid='%s')", T_USERREG, KSesc(conn, userid).c_str()));
  if (!row) return nullptr;
  return row.copy(0, "billedto");
}

// Gives the bill without contracts, e-mail or language, which getbillinfo adds. Null means no row
// could be had, whether there is none or the read failed.
billrec *loaduserbill(KSconn *conn, const char *userid) {
  Rows row(conn, sqlf("SELECT * FROM %s WHERE userid='%s'", T_USERBILL, KSesc(conn, userid).c_str()));
  if (!row) return nullptr;
  return billfromrow(row);
}

// Looks up the session's user, not bill->userid; the two differ when someone else pays.
void getuserinfo(KSconn *conn, billrec *bill, sessrec *sess) {
  Rows row(conn, sqlf("SELECT * FROM %s WHERE userid='%s'", T_USERREG, KSesc(conn, sess->uname).c_str()));
  userinfofrom(row, bill, sess);
}

cntrec *loadcontract(KSconn *conn, uint64_t numcnt) {
  Rows row(conn, sqlf("SELECT * FROM %s WHERE numcnt=%ld", T_CONTRACT, static_cast<long>(numcnt)));
  if (!row) return nullptr;
  return contractfrom(row, 0);
}

// The userreg columns come first, so that userid is the user's own; billid
// tells whether a userbill row of that name is there.
linehead::linehead(KSconn *conn, const char *uname)
    : row(conn, sqlf("SELECT %s.*, %s.*, %s.userid AS billid FROM %s LEFT JOIN %s ON %s.userid=%s.userid WHERE "
                     "%s.userid='%s'",
                     T_USERREG, T_USERBILL, T_USERBILL, T_USERREG, T_USERBILL, T_USERBILL, T_USERREG, T_USERREG,
                     KSesc(conn, uname).c_str())) {}

// The LEFT JOIN leaves billid NULL when the user has no userbill row, while the userreg columns
// are still there.
bool linehead::billed() const { return row && row.text(0, "billid") != nullptr; }

const char *linehead::payer() const { return row ? row.text(0, "billedto") : nullptr; }

void headuser(const linehead &head, sessrec *sess) {
  if (!head.row) return;
  sess->maxuser = static_cast<int32_t>(head.row.num(0, "maxuser"));
  sess->accdeny = static_cast<int32_t>(head.row.num(0, "accdeny"));
}

billrec *getbillinfo(KSconn *conn, sessrec *sess) {
  const linehead head(conn, orempty(sess->uname));
  return getbillinfo(conn, sess, head);
}

billrec *getbillinfo(KSconn *conn, sessrec *sess, const linehead &head) {
  std::string name = orempty(sess->uname);
  // If A is billed to B and B to itself, lookup 1 gives B and lookup 2 gives B again, so B pays.
  // The first lookup uses the row already read. A loop such as A to B to A never meets its own
  // name and is stopped by the limit at the tenth lookup.
  for (int lookup = 1;; lookup++) {
    char *billedto =
        lookup == 1 ? (head.row ? head.row.copy(0, "billedto") : nullptr) : getbilledto(conn, name.c_str());
    if (billedto == nullptr) return nullptr;
    std::string next = billedto;
    free(billedto);
    if (next == name) return loadpayer(conn, name.c_str(), sess, head);
    if (lookup == MAXBILLEDTO) {
      logmsg(LEVEL_ALWAYS, "Too many billedto redirection from user %s to user %s", orempty(sess->uname), next.c_str());
      return nullptr;
    }
    name = next;
  }
}

int cntpaidok(const cntrec *cnt, time_t instant) {
  if (cnt == nullptr) return 0;
  if (cnt->okpaid == 1 || cnt->paid != 0) return 1;
  // An unpaid contract without a start has no grace period to run in.
  if (cnt->datestart == 0) return 0;
  // Grace counts weeks from the start, end day excluded: a start on the 1st with grace 2 is
  // accepted through the 14th and refused from the 15th.
  return localdate(instant) < adddays(cnt->datestart, 7L * cnt->grace) ? 1 : 0;
}

// The contract numbers come from the records in cnts, not from curinvseq and its fellows, so the
// contracts must be loaded before saving: an empty slot writes 0. A null bill has nothing to save
// and counts as success.
int saveuserbill(KSconn *conn, const billrec *bill) {
  if (bill == nullptr) return 1;
  const stockrec *stock = bill->stock;
  // It sets every value it writes.
  return KSrepeatable(conn, sqlf("UPDATE %s SET %s=%lu,%s=%lu,%s=%lu,%s=%lu,%s=%10.4f,%s=%10.4f WHERE (userid='%s')",
                                 T_USERBILL, "curinvseq", static_cast<unsigned long>(slotnumber(bill, CNT_CUR)),
                                 "nexinvseq", static_cast<unsigned long>(slotnumber(bill, CNT_NEXT)), "repinvseq",
                                 static_cast<unsigned long>(slotnumber(bill, CNT_REP)), "cptstock",
                                 static_cast<unsigned long>(stock != nullptr ? stock->cptstock : 0), "byteinstock",
                                 stock != nullptr ? static_cast<double>(stock->byteinstock) : 0.0, "byteoutstock",
                                 stock != nullptr ? static_cast<double>(stock->byteoutstock) : 0.0,
                                 KSesc(conn, bill->userid).c_str())
                                .c_str());
}

// The value goes straight into accdeny, where 1 denies access. Only users whose billedto names
// this payer directly are changed, not those reaching it through another user.
int allowbilled(KSconn *conn, const char *payer, int value) {
  return KSrepeatable(
      conn, sqlf("UPDATE %s SET accdeny=%d WHERE billedto='%s'", T_USERREG, value, KSesc(conn, payer).c_str()).c_str());
}

// Also releases the counters and web items, which contractfrom does not fill but which may be
// attached later.
cntrec *freecontract(cntrec *cnt) {
  if (cnt == nullptr) return nullptr;
  free(cnt->product);
  free(cnt->billedto);
  free(cnt->revend);
  free(cnt->act);
  freecpts(cnt->cpts);
  freewebitems(cnt->webs);
  free(cnt);
  return nullptr;
}

cntrec **freecontracts(cntrec **slots) {
  if (slots == nullptr) return nullptr;
  for (int slot = 0; slot < CNT_SLOTS; slot++) slots[slot] = freecontract(slots[slot]);
  free(slots);
  return nullptr;
}

// Accepts a partly filled record, such as one without stock or contracts.
billrec *freeuserbill(billrec *bill) {
  if (bill == nullptr) return nullptr;
  char **strings[] = {&bill->userid, &bill->email,   &bill->invby,  &bill->langusr, &bill->repprod, &bill->revend,
                      &bill->repact, &bill->repauth, &bill->repaut, &bill->linkto,  &bill->provtaxe};
  for (char **text : strings) *text = freeptr(*text);
  bill->stock = freeptr(bill->stock);
  bill->cnts = freecontracts(bill->cnts);
  free(bill);
  return nullptr;
}

billinfo *freebillinfo(billinfo *info) {
  if (info == nullptr) return nullptr;
  arrfreestrs(info->unames);
  freecontracts(info->cnts);
  free(info->userid);
  free(info->email);
  free(info->langusr);
  free(info);
  return nullptr;
}
