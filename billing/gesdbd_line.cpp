// The engine's full billing load of a line: the payer's chain, the rotation
// of its contracts, the stock given back, the bill record saved.
#include <vector>

#include "billing/gesdbd.h"
#include "records/reclist.h"

namespace {

// The counter that took the payer's stock, and what it held before.
struct stockgift {
  cptrec *taker = nullptr;
  cptrec before{};
};

// The counter back to what it held before the stock (written back, in case
// its row went through before a later write failed): the stock stays with
// the payer's record, and the next load gives it again, once.
void takestockback(KSconn *conn, const cntrec *cur, const billrec *bill, const stockgift &gift) {
  logerr(LEVEL_ALWAYS, "gesdbd:loadlinebill, the stock of '%s' not given to counter '%s', kept for the next load",
         orempty(bill->userid), orempty(gift.taker->cptname));
  *gift.taker = gift.before;
  savecptinfo(conn, cur->numcnt, gift.taker);
}

// Gives the payer's stock to the contract's counters. The stock leaves the
// bill record in memory only when the counter that took it was saved
// (otherwise the counter is taken back at once); the caller takes it back
// too when the record cannot be written.
stockgift givestock(KSconn *conn, cntrec *cur, billrec *bill) {
  std::vector<cptrec> before;
  for (size_t i = 0; cur->cpts != nullptr && cur->cpts[i] != nullptr; i++) before.push_back(*cur->cpts[i]);
  stockgift gift;
  gift.taker = stocktocpt(cur->cpts, bill->stock);
  if (gift.taker == nullptr) return gift;
  for (size_t i = 0; cur->cpts[i] != nullptr; i++)
    if (cur->cpts[i] == gift.taker) gift.before = before[i];
  if (!savecpts(conn, cur->billedto, cur->numcnt, cur->cpts) && gift.taker->state == CPT_CHANGED) {
    takestockback(conn, cur, bill, gift);
    return stockgift{};
  }
  bill->stock->cptstock = 0;
  bill->stock->byteinstock = 0;
  bill->stock->byteoutstock = 0;
  bill->changed = 1;
  return gift;
}

} // namespace

billinfo *loadlinebill(KSconn *conn, sessrec *sess, const char *huntname) {
  const linehead head(conn, sess->uname);
  return loadlinebill(conn, sess, huntname, head);
}

billinfo *loadlinebill(KSconn *conn, sessrec *sess, const char *huntname, const linehead &head) {
  billinfo *info = newrec<billinfo>();
  info->userid = setstr(nullptr, sess->uname);
  billrec *bill = getbillinfo(conn, sess, head);
  if (bill == nullptr) return info;
  rollcontracts(conn, bill, huntname);
  cntrec *cur = bill->cnts[CNT_CUR];
  stockgift gift;
  if (cur != nullptr && bill->stock->cptstock != 0) gift = givestock(conn, cur, bill);
  const bool changed = bill->changed != 0;
  // A record that keeps its stock must not leave it in the counter too: the
  // next load would give it a second time.
  if (changed && !saveuserbill(conn, bill) && gift.taker != nullptr) takestockback(conn, cur, bill, gift);
  info->maxsimul = bill->maxsimul;
  info->userid = setstr(info->userid, bill->userid);
  info->email = setstr(nullptr, bill->email);
  info->langusr = setstr(nullptr, bill->langusr);
  info->cnts = bill->cnts;
  bill->cnts = nullptr;
  if (changed) info->newvoip = hasvoipcpt(info->cnts[CNT_CUR]);
  freeuserbill(bill);
  return info;
}
