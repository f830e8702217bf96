// The message queues: acttable, through which the processes talk, and
// messages, where the store's notices wait for the engine.
#include <string>

#include "billing/gesdbd.h"
#include "billing/gesdbd_sql.h"

using gesdbd::Rows;
using gesdbd::sqlf;

namespace {

constexpr time_t PURGEEVERY = 3600; // seconds of application time between purges
constexpr long MSGMAXAGE = 7200;    // seconds a message waits for its reader

} // namespace

time_t lastpurge = 0;

int postact(KSconn *conn, int origin, int destin, int action, const char *text) {
  KSaction(conn, sqlf("INSERT INTO %s (origin,destin,action,msg) VALUES (%d,%d,%d,'%s')", T_ACTTABLE, origin,
                      destin, action, KSesc(conn, text).c_str())
                     .c_str());
  return 1;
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

actmsg *freeact(actmsg *msg) {
  if (msg == nullptr) return nullptr;
  free(msg->msg);
  free(msg);
  return nullptr;
}

int purgeacts(KSconn *conn) {
  time_t now = apptime();
  if (lastpurge + PURGEEVERY < now) {
    char ago[KSLITSIZE];
    KSaction(conn, sqlf("DELETE FROM %s WHERE lastupd<%s", T_ACTTABLE, KSago(ago, MSGMAXAGE)).c_str());
    lastpurge = now;
  }
  return 1;
}

void postnotice(KSconn *conn, const char *text) {
  int nummsg = KSinccpt(conn, T_MESSAGES, "nummsg");
  if (nummsg == 0) return;
  KSaction(conn, sqlf("INSERT INTO %s VALUES(%lu,'%s')", T_MESSAGES, static_cast<unsigned long>(nummsg),
                      KSesc(conn, text).c_str())
                     .c_str());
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
