// The engine's full billing load of a line: the payer's chain, the rotation
// of its contracts, the stock given back, the bill record saved.
#include <vector>

#include "billing/gesdbd.h"
#include "records/reclist.h"

namespace {

// Gives the payer's stock to the contract's counters. The stock leaves the
// bill record only when the counter that took it was saved; otherwise the
// counter goes back to what its row holds (written back, in case its row
// went through before the save failed) and the next load gives it again.
void givestock(KSconn *conn, cntrec *cur, billrec *bill) {
  std::vector<cptrec> before;
  for (size_t i = 0; cur->cpts != nullptr && cur->cpts[i] != nullptr; i++) before.push_back(*cur->cpts[i]);
  cptrec *taker = stocktocpt(cur->cpts, bill->stock);
  if (taker == nullptr) return;
  if (!savecpts(conn, cur->billedto, cur->numcnt, cur->cpts) && taker->state == CPT_CHANGED) {
    logerr(LEVEL_ALWAYS, "gesdbd:loadlinebill, the stock of '%s' not given to counter '%s', kept for the next load",
           orempty(bill->userid), orempty(taker->cptname));
    for (size_t i = 0; cur->cpts[i] != nullptr; i++)
      if (cur->cpts[i] == taker) *taker = before[i];
    savecptinfo(conn, cur->numcnt, taker);
    return;
  }
  bill->stock->cptstock = 0;
  bill->stock->byteinstock = 0;
  bill->stock->byteoutstock = 0;
  bill->changed = 1;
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
  if (cur != nullptr && bill->stock->cptstock != 0) givestock(conn, cur, bill);
  const bool changed = bill->changed != 0;
  if (changed) saveuserbill(conn, bill);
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
