// The message queues: acttable, through which the processes talk, and
// messages, where the store's notices wait for the engine.
#include <string>

#include "billing/gesdbd.h"
#include "billing/gesdbd_sql.h"
#include "base/proctool.h"

using gesdbd::Rows;
using gesdbd::sqlf;

namespace {

// Runs two queues kept in database tables. Actions are addressed to a receiver: postact adds one,
// readact looks at the oldest, popact also deletes it, and purgeacts drops those left too long.
// Notices have no receiver and leave in the order of their numbers. The time of the last purge is
// kept in memory for the process.
constexpr time_t PURGEEVERY = 3600; // seconds of application time between purges
constexpr long MSGMAXAGE = 7200;    // seconds a message waits for its reader

} // namespace

time_t lastpurge = 0;

int postact(KSconn *conn, int origin, int destin, int action, const char *text) {
  const std::string msg = KSesc(conn, text);
  // Lost on its way, the row may be there (taken already, its destination
  // turned negative): nobody but the sender writes rows of its origin, and
  // one still waiting with the same words stands for this one.
  return KSinsertonce(conn,
                      sqlf("INSERT INTO %s (origin,destin,action,msg) VALUES (%d,%d,%d,'%s')", T_ACTTABLE, origin,
                           destin, action, msg.c_str())
                          .c_str(),
                      sqlf("SELECT msgnum FROM %s WHERE origin=%d AND (destin=%d OR destin=%d) AND action=%d AND "
                           "msg='%s'",
                           T_ACTTABLE, origin, destin, -destin, action, msg.c_str())
                          .c_str());
}

actmsg *readact(KSconn *conn, int destin) {
  // msgnum orders the rows written within one instant of the server's clock.
  Rows row(conn, sqlf("SELECT * FROM %s WHERE destin=%d ORDER BY lastupd,msgnum LIMIT 1", T_ACTTABLE, destin));
  if (!row) return nullptr;
  actmsg *msg = newrec<actmsg>();
  msg->lastupd = KStimestamp(row.text(0, "lastupd"));
  msg->origin = static_cast<int32_t>(row.num(0, "origin"));
  msg->destin = static_cast<int32_t>(row.num(0, "destin"));
  msg->action = static_cast<int32_t>(row.num(0, "action"));
  msg->msg = row.dup(0, "msg");
  msg->msgnum = row.unum(0, "msgnum");
  return msg;
}

actmsg *popact(KSconn *conn, int destin) {
  actmsg *msg = readact(conn, destin);
  if (msg == nullptr) return nullptr;
  // Handed out only once gone from the queue: a row left there would be
  // handled twice.
  if (KSrepeatable(conn, sqlf("DELETE FROM %s WHERE msgnum=%ld", T_ACTTABLE, static_cast<long>(msg->msgnum)).c_str()))
    return msg;
  return freeact(msg);
}

// The null result lets a caller clear its pointer in the same statement.
actmsg *freeact(actmsg *msg) {
  if (msg == nullptr) return nullptr;
  free(msg->msg);
  free(msg);
  return nullptr;
}

const char *const PROCREQUEST = "destin<>1 AND (action=4 OR (action=3 AND msg NOT LIKE '1 %' AND msg NOT LIKE '2 %'))";

namespace {

// COUNT(*) of the rows of acttable that meet condition; -1 when unread.
long countwhere(KSconn *conn, const std::string &condition) { return gesdbd::countrows(conn, T_ACTTABLE, condition); }

} // namespace

int purgeacts(KSconn *conn) {
  time_t now = apptime();
  if (lastpurge + PURGEEVERY < now) {
    char ago[KSLITSIZE];
    std::string old = sqlf("lastupd<%s AND NOT (%s)", KSago(ago, MSGMAXAGE), PROCREQUEST);
    long stale = countwhere(conn, old);
    // An unread count (-1) still purges; only a known one is logged.
    if (stale != 0 && KSaction(conn, sqlf("DELETE FROM %s WHERE %s", T_ACTTABLE, old.c_str()).c_str()) == 1 &&
        stale > 0)
      logmsg(LEVEL_START, "purgeacts: %ld messages of %s older than two hours dropped (no reader left)", stale,
             T_ACTTABLE);
    lastpurge = now;
  }
  return 1;
}

long clearacts(KSconn *conn) {
  if (!KSrepeatable(conn, sqlf("DELETE FROM %s WHERE NOT (%s)", T_ACTTABLE, PROCREQUEST).c_str())) return -1;
  long kept = countwhere(conn, PROCREQUEST);
  if (kept > 0) logmsg(LEVEL_START, "clearacts: %ld requests of %s kept for the action processor", kept, T_ACTTABLE);
  return kept;
}

long adoptacts(KSconn *conn, int destin) {
  Rows owners(conn, sqlf("SELECT DISTINCT destin FROM %s WHERE %s AND destin<>%d AND destin<>%d", T_ACTTABLE,
                         PROCREQUEST, destin, -destin));
  long taken = 0;
  for (int i = 0; i < owners.count(); i++) {
    long owner = owners.num(i, "destin");
    if (pidalive(owner < 0 ? -owner : owner)) continue; // 0: posted while no processor was known
    std::string mine = sqlf("destin=%ld AND %s", owner, PROCREQUEST);
    long n = countwhere(conn, mine);
    if (n <= 0) continue;
    // Moved rows no longer meet the condition: sent twice, it moves nothing twice.
    if (KSrepeatable(conn, sqlf("UPDATE %s SET destin=%d WHERE %s", T_ACTTABLE, destin, mine.c_str()).c_str()) != 1)
      continue;
    logmsg(LEVEL_START, "adoptacts: %ld requests of the ended action processor '%ld' taken by '%d'", n,
           owner < 0 ? -owner : owner, destin);
    taken += n;
  }
  return taken;
}

long countacts(KSconn *conn, int destin) { return countwhere(conn, sqlf("destin=%d OR destin=%d", destin, -destin)); }

int postnotice(KSconn *conn, const char *text) {
  int nummsg = KSinccpt(conn, T_MESSAGES, "nummsg");
  if (nummsg == 0) return 0;
  // Lost on its way, the notice may be there: its number names it.
  return KSinsertonce(
      conn,
      sqlf("INSERT INTO %s (nummsg,info) VALUES(%lu,'%s')", T_MESSAGES, static_cast<unsigned long>(nummsg),
           KSesc(conn, text).c_str())
          .c_str(),
      sqlf("SELECT nummsg FROM %s WHERE nummsg=%lu", T_MESSAGES, static_cast<unsigned long>(nummsg)).c_str());
}

char *popnotice(KSconn *conn) {
  Rows row(conn, sqlf("SELECT * FROM  %s ORDER BY nummsg LIMIT 1", T_MESSAGES));
  if (!row) return nullptr;
  unsigned long nummsg = static_cast<unsigned long>(row.unum(0, "nummsg"));
  char *info = row.copy(0, "info");
  row.release();
  if (KSrepeatable(conn, sqlf("DELETE FROM  %s WHERE nummsg=%lu", T_MESSAGES, nummsg).c_str())) return info;
  free(info); // as for popact: not handed out while it stays in the table
  return nullptr;
}
