// The VOIP calls being charged (table voip) and the billed calls (table
// logvoip).
#include <string>
#include <vector>

#include "billing/gesdbd.h"
#include "billing/gesdbd_lit.h"
#include "billing/gesdbd_sql.h"
#include "records/reclist.h"
#include "records/univoi.h"

namespace {

std::string statusstep(KSconn *conn, const voipcall *call) {
  const std::string id = KSesc(conn, call->callid);
  switch (call->status) {
  case 0:
  case 1:
  case 2: return gesdbd::sqlf("UPDATE %s SET status=%d WHERE callid='%s'", T_VOIP, call->status + 1, id.c_str());
  case 3: return gesdbd::sqlf("DELETE FROM %s WHERE callid='%s'", T_VOIP, id.c_str());
  default: logerr(LEVEL_ALWAYS, "gesdbd:dbd_updatevoip, unknown status '%d' (bug?)", call->status); return "";
  }
}

// A call from the cells of one row.
template <class Cell> voipcall *callfrom(Cell cell) {
  voipcall *call = newrec<voipcall>();
  call->status = static_cast<int32_t>(gesdbd::textnum(cell("status")));
  call->start = KStimestamp(cell("start"));
  call->stop = KStimestamp(cell("stop"));
  call->userid = setstr(nullptr, cell("userid"));
  call->callid = setstr(nullptr, cell("callid"));
  call->src_phone = setstr(nullptr, cell("src_phone"));
  call->dst_phone = setstr(nullptr, cell("dst_phone"));
  call->dst_name = setstr(nullptr, cell("dst_name"));
  const char *duration = cell("call_duration");
  // A null duration counts as 0 seconds; it is tested here so that KStime is not given a null.
  call->call_duration = duration == nullptr ? 0 : static_cast<int32_t>(KStime(duration));
  call->call_cost = static_cast<float>(gesdbd::textreal(cell("call_cost")));
  call->call_mcost = static_cast<float>(gesdbd::textreal(cell("call_mcost")));
  call->call_type = static_cast<int32_t>(gesdbd::textnum(cell("call_type")));
  return call;
}

// The logvoip row of a charged call; one lost on its way is sent again
// when the table says it is not there (a call is charged once an item).
int addlogvoip(KSconn *conn, const billrec *bill, uint64_t numcnt, const char *itemname, const voipcall *call,
               long duration, float amount, const float *rates) {
  char t0[KSLITSIZE], t1[KSLITSIZE];
  const std::string id = KSesc(conn, call->callid), item = KSesc(conn, itemname);
  const std::string insert =
      gesdbd::sqlf("INSERT INTO %s (numcnt,userid,printed,itemname,callid,src_phone,dst_phone,dst_name,logged,start,"
                   "stop,duration,mcost,amount,taxe1,taxe2,taxe3,state) values(%ld,'%s',0,'%s','%s','%s','%s',"
                   "'%s',NOW(),%s,%s,%d,%.2f,%.2f,%f,%f,%f,0)",
                   T_LOGVOIP, static_cast<long>(numcnt), KSesc(conn, bill->userid).c_str(), item.c_str(), id.c_str(),
                   KSesc(conn, call->src_phone).c_str(), KSesc(conn, call->dst_phone).c_str(),
                   KSesc(conn, call->dst_name).c_str(), KSfromunixtime(t0, call->start), KSfromunixtime(t1, call->stop),
                   static_cast<int>(duration), static_cast<double>(call->call_mcost), static_cast<double>(amount),
                   static_cast<double>(rates[0]), static_cast<double>(rates[1]), static_cast<double>(rates[2]));
  return KSinsertonce(conn, insert.c_str(),
                      gesdbd::sqlf("SELECT callid FROM %s WHERE callid='%s' AND itemname='%s' AND duration=%d",
                                   T_LOGVOIP, id.c_str(), item.c_str(), static_cast<int>(duration))
                          .c_str());
}

} // namespace

// The caller keeps its result handle and must give a valid row, as no row count is checked here.
voipcall *extvoip(KSresult *result, int row) {
  return callfrom([&](const char *column) { return KSgetvalue(result, row, column); });
}

int addvoip(KSconn *conn, const voipcall *call) {
  if (call == nullptr) return 1;
  if (call->call_duration < 0) {
    // Its stop would come before its start and its charge would give time back.
    logerr(LEVEL_ALWAYS, "gesdbd:addvoip, call '%s' of '%s' has a negative duration (%d s), refused (bad call file?)",
           orempty(call->callid), orempty(call->userid), call->call_duration);
    return 0;
  }
  char t0[KSLITSIZE], t1[KSLITSIZE], d[KSLITSIZE];
  const std::string id = KSesc(conn, call->callid);
  const std::string insert = gesdbd::sqlf(
      "INSERT INTO %s (status,start,stop,userid,callid,src_phone,dst_phone,dst_name,call_duration,"
      "call_cost,call_mcost,call_type) VALUES (%d,%s,%s,'%s','%s','%s','%s','%s',%s,%4.8f,%4.8f,%d)",
      T_VOIP, call->status, KSfromunixtime(t0, call->start), KSfromunixtime(t1, call->stop),
      KSesc(conn, call->userid).c_str(), id.c_str(), KSesc(conn, call->src_phone).c_str(),
      KSesc(conn, call->dst_phone).c_str(), KSesc(conn, call->dst_name).c_str(), KSinterval(d, call->call_duration),
      static_cast<double>(call->call_cost), static_cast<double>(call->call_mcost), call->call_type);
  // Lost on its way, the row may be there: the call id names it.
  return KSinsertonce(conn, insert.c_str(),
                      gesdbd::sqlf("SELECT callid FROM %s WHERE callid='%s'", T_VOIP, id.c_str()).c_str());
}

voipcall **loadvoips(KSconn *conn, voipcall **calls, int status) {
  gesdbd::Rows rows(conn, gesdbd::sqlf("SELECT * FROM %s WHERE status=%d", T_VOIP, status));
  for (int i = 0; i < rows.count(); i++)
    calls = arradd(calls, callfrom([&](const char *column) { return rows.text(i, column); }));
  return calls;
}

int dbd_updatevoip(KSconn *conn, voipcall *const *calls) {
  if (calls == nullptr) return 1;
  std::vector<std::string> steps;
  for (size_t i = 0; calls[i] != nullptr; i++) {
    std::string step = statusstep(conn, calls[i]);
    if (!step.empty()) steps.push_back(std::move(step));
  }
  if (steps.empty()) return 1;
  // Plain BEGIN and COMMIT make the layer's bracket: a step that fails loses
  // only itself, never the steps of the other calls (which would then be
  // charged again). A bracket that did not go through whole is sent once
  // more: each step sets a status or deletes a row, so sending it twice
  // changes nothing.
  for (int pass = 0; pass < 2; pass++) {
    if (!KSaction(conn, "BEGIN")) continue;
    for (const std::string &step : steps) KSaction(conn, step.c_str());
    if (KSaction(conn, "COMMIT") && KSlastcommit(conn) == 0) return 1;
  }
  return 0;
}

int dbd_logtrans(KSconn *conn, billrec *bill, uint64_t numcnt, const char *itemname, const char *callid, long duration,
                 float amount) {
  voipcall *call = nullptr;
  {
    gesdbd::Rows rows(conn, gesdbd::sqlf("SELECT * FROM %s WHERE callid='%s'", T_VOIP, KSesc(conn, callid).c_str()));
    if (!rows) {
      logerr(LEVEL_ALWAYS, "gesdbd:dbd_logtrans, no voip row holds the call id '%s' (bug?)", orempty(callid));
      return 0;
    }
    call = callfrom([&](const char *column) { return rows.text(0, column); });
  }
  float *rates = gettaxe(conn, bill, nullptr);
  const int written = addlogvoip(conn, bill, numcnt, itemname, call, duration, amount, rates);
  freeptr(rates);
  freevoipcall(call);
  return written;
}
