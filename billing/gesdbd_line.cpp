// The engine's full billing load of a line: the payer's chain, the rotation
// of its contracts, the stock given back, the bill record saved.
#include "billing/gesdbd.h"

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
  if (cur != nullptr && bill->stock->cptstock != 0 && stocktocpt(cur->cpts, bill->stock) != nullptr) {
    savecpts(conn, cur->billedto, cur->numcnt, cur->cpts);
    bill->stock->cptstock = 0;
    bill->stock->byteinstock = 0;
    bill->stock->byteoutstock = 0;
    bill->changed = 1;
  }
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
