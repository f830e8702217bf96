// The loaders of the tables huntgroup and terminal and the status reply of
// the channel: the engine uses them, and so does the agent, which must number
// the terminals exactly as the engine does.
#include <string>

#include "billing/gesdbd_sql.h"
#include "control/levcnt.h"
#include "engine/modtrm.h"
#include "records/unitem.h"

using gesdbd::Rows;
using gesdbd::sqlf;

// The order of the rows is kept, because a terminal's huntidx is the position in this list,
// counted from 1.
huntrec **gethunt(KSconn *conn) {
  Rows rows(conn, sqlf("SELECT * FROM %s", "huntgroup"));
  if (!rows) crashnow("Configuration problem, You need at least ONE hunt group defined");
  huntrec **hunts = nullptr;
  for (int i = 0; i < rows.count(); i++)
    hunts = arradd(hunts, mkhunt(rows.text(i, "huntgrp"), static_cast<int>(rows.num(i, "huntlines")),
                                 static_cast<int>(rows.num(i, "slack"))));
  return hunts;
}

// Numbers follow the name order of the query. Three rows get 1, 2 and 3, and the VoIP terminal
// gets 4, so two processes reading the same table agree on the numbers.
termrec **getterm(KSconn *conn, huntrec *const *hunts) {
  termrec **terms = nullptr;
  int count = 0;
  {
    // The inner block ends the life of the result set before the last record is added; count is
    // declared outside because that record needs it.
    Rows rows(conn, sqlf("SELECT * FROM %s ORDER BY termname", "terminal"));
    count = rows.count();
    for (int i = 0; i < count; i++) {
      const char *name = rows.text(i, "termname");
      const char *hunt = rows.text(i, "hunt");
      int huntidx = findcascade(hunts, hunt);
      if (huntidx <= 0) {
        logmsg(LEVEL_DETAIL, "modtrm, getterm, hunt group missing, for terminal '%s', assigning a default one",
               name != nullptr ? name : "");
        // An unknown group falls back to the first one, while the record still receives the name
        // found in the table.
        huntidx = 1;
      }
      int mxlines = static_cast<int>(rows.num(i, "mxlines"));
      terms = arradd(terms, mktrm(static_cast<int>(rows.num(i, "monitoring")), i + 1, name,
                                  static_cast<int>(rows.num(i, "port")), rows.text(i, "snmpcode"),
                                  rows.text(i, "termtype"), rows.text(i, "probecode"), hunt, huntidx,
                                  mxlines == 0 ? 1 : mxlines, static_cast<int>(rows.num(i, "missing"))));
    }
  }
  // Added even when the table is empty, so termup finds VOIPTERM in each run. Its mode MON_VOIP is
  // not one startnext launches an agent for.
  return arradd(terms, mktrm(MON_VOIP, count + 1, VOIPTERM, 0, "", "", "", "", 1, 100, 0));
}

// The groups come first because getterm looks each terminal's group up in them.
void loadterms(cntctx *ctx) {
  ctx->hunts = gethunt(ctx->conn);
  ctx->terms = getterm(ctx->conn, ctx->hunts);
}

// freeptr releases only the array of onterms; the records are freed once, through terms.
void freeterms(cntctx *ctx) {
  ctx->onterms = freeptr(ctx->onterms); // the same records as terms
  ctx->terms = freetrms(ctx->terms);
  ctx->hunts = freehunts(ctx->hunts);
}

// Status 1 with text "ok" is sent as "1 ok", and with a null text as "1" alone. An empty text
// still leaves the blank after the number.
void sendstatus(KSconn *conn, int origin, int destin, int status, const char *text) {
  std::string msg = text != nullptr ? sqlf("%d %s", status, text) : sqlf("%d", status);
  logmsg(LEVEL_START, "sendstatus msg=<%s> to pid '%d'", msg.c_str(), destin);
  postact(conn, origin, destin, ACT_STATUS, msg.c_str());
}
