// The loaders of the tables huntgroup and terminal and the status reply of
// the agents' channel.
#include "billing/gesdbd_term.h"

#include <string>
#include <unistd.h>

#include "billing/gesdbd.h"
#include "billing/gesdbd_sql.h"
#include "records/reclist.h"

using gesdbd::Rows;
using gesdbd::sqlf;

namespace {

// Seconds between two tries of a table that could not be read.
constexpr unsigned kReadPause = 5;

// Calls read until it could read its table, with a line each time it could not.
template <typename Read> void untilread(const char *table, Read read) {
  // The callable must start from a clean state at each call, since it runs again until it gives
  // nonzero; there is no limit on the number of tries, so the caller waits as long as the table
  // stays unreadable.
  while (!read()) {
    logerr(LEVEL_ALWAYS, "gesdbd: the table %s could not be read, trying again in %u s", table, kReadPause);
    sleep(kReadPause);
  }
}

} // namespace

int readhunt(KSconn *conn, huntrec ***hunts) {
  *hunts = nullptr;
  Rows rows(conn, sqlf("SELECT * FROM %s", "huntgroup"));
  if (!rows.read()) return 0;
  for (int i = 0; i < rows.count(); i++)
    *hunts = arradd(*hunts, mkhunt(rows.text(i, "huntgrp"), static_cast<int>(rows.num(i, "huntlines")),
                                   static_cast<int>(rows.num(i, "slack"))));
  return 1;
}

const char *const NOHUNTGROUP = "Configuration problem, You need at least ONE hunt group defined";

huntrec **gethunt(KSconn *conn) {
  huntrec **hunts = nullptr;
  // Each try resets the list to null before reading, so a failed one leaves nothing behind for the
  // next to add to.
  untilread("huntgroup", [&] { return readhunt(conn, &hunts); });
  return hunts;
}

termrec **getterm(KSconn *conn, huntrec *const *hunts) {
  termrec **terms = nullptr;
  // The hunt groups must be loaded before this call: each terminal row is matched against them to
  // get its group index.
  untilread("terminal", [&] { return readterm(conn, hunts, &terms); });
  return terms;
}

int readterm(KSconn *conn, huntrec *const *hunts, termrec ***list) {
  *list = nullptr;
  termrec **terms = nullptr;
  // Kept outside the block because the VOIP terminal's number needs it after the rows are gone: 12
  // table rows are numbered 1 to 12 and the VOIP one is 13.
  int count = 0;
  {
    Rows rows(conn, sqlf("SELECT * FROM %s ORDER BY termname", "terminal"));
    if (!rows.read()) return 0;
    count = rows.count();
    for (int i = 0; i < count; i++) {
      const char *name = rows.text(i, "termname");
      const char *hunt = rows.text(i, "hunt");
      int huntidx = findcascade(hunts, hunt);
      // Group indexes count from 1, so zero or less means no match and the terminal falls back to
      // the first group. Only the index is replaced: the row's own hunt text still goes into the
      // record.
      if (huntidx <= 0) {
        logerr(LEVEL_DETAIL, "modtrm, getterm, hunt group missing, for terminal '%s', assigning a default one",
               name != nullptr ? name : "");
        huntidx = 1;
      }
      int mxlines = static_cast<int>(rows.num(i, "mxlines"));
      terms = arradd(terms, mktrm(static_cast<int>(rows.num(i, "monitoring")), i + 1, name,
                                  static_cast<int>(rows.num(i, "port")), rows.text(i, "snmpcode"),
                                  rows.text(i, "termtype"), rows.text(i, "probecode"), hunt, huntidx,
                                  mxlines == 0 ? 1 : mxlines, static_cast<int>(rows.num(i, "missing"))));
    }
  }
  *list = arradd(terms, mktrm(MON_VOIP, count + 1, VOIPTERM, 0, "", "", "", "", 1, 100, 0));
  return 1;
}

int sendstatus(KSconn *conn, int origin, int destin, int status, const char *text) {
  // Status 2 with the text "busy" is sent as "2 busy", and with a null text as "2"; an empty text
  // still leaves the blank after the number.
  std::string msg = text != nullptr ? sqlf("%d %s", status, text) : sqlf("%d", status);
  logmsg(LEVEL_START, "sendstatus msg=<%s> to pid '%d'", msg.c_str(), destin);
  return postact(conn, origin, destin, ACT_STATUS, msg.c_str());
}
