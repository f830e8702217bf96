// The queues of the action processor and its side of acttable: a row read
// into a queue stays in the table, set aside under the negative of the
// reader's pid, until it has been handed over.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "actions/ksaction.h"
#include "billing/gesdbd_sql.h"
#include "records/reclist.h"

using gesdbd::Rows;
using gesdbd::sqlf;

actmsg **actqueue = nullptr;
actmsg **mailqueue = nullptr;
pid_t mailslots[MAILSLOTS] = {};
time_t actpasstime = 0;
time_t mailpasstime = 0;
pid_t actparent = 0;
const char *actloadfile = nullptr;

namespace {

// The rows handed over that could neither leave the table nor be retired:
// tried again at each action pass and at the stop.
std::vector<unsigned long> undone;

// A handed-over row off the table; one that cannot be deleted is retired
// instead: its action turned negative, it is no request for a processor any
// more (no processor takes it back, the engine's next start and the purge
// drop it). 1 when either went through.
int retireact(KSconn *conn, unsigned long msgnum) {
  if (KSrepeatable(conn, sqlf("DELETE FROM %s WHERE msgnum=%lu", T_ACTTABLE, msgnum).c_str())) return 1;
  return KSrepeatable(conn,
                      sqlf("UPDATE %s SET action=-action WHERE msgnum=%lu AND action>0", T_ACTTABLE, msgnum).c_str());
}

} // namespace

actmsg *takeact(KSconn *conn, int destin) {
  actmsg *msg = readact(conn, destin);
  if (msg == nullptr) return nullptr;
  // Without the mark the next read would give the same row again.
  if (KSrepeatable(conn, sqlf("UPDATE %s SET destin=%d WHERE msgnum=%lu", T_ACTTABLE, -destin,
                              static_cast<unsigned long>(msg->msgnum))
                             .c_str()) != 1)
    return freeact(msg);
  return msg;
}

int doneact(KSconn *conn, const actmsg *msg) {
  const unsigned long msgnum = static_cast<unsigned long>(msg->msgnum);
  if (retireact(conn, msgnum)) return 1;
  logerr(LEVEL_ALWAYS, "ksaction: request %lu handed over but still in %s, tried again later", msgnum, T_ACTTABLE);
  undone.push_back(msgnum);
  return 0;
}

size_t retryundone(KSconn *conn) {
  std::vector<unsigned long> still;
  for (unsigned long msgnum : undone)
    if (!retireact(conn, msgnum)) still.push_back(msgnum);
  undone.swap(still);
  return undone.size();
}

void adddirective(actmsg ***queue, actmsg *msg) {
  logmsg(LEVEL_TRACE, "adddirective queuing message <%s>", orempty(msg->msg));
  *queue = arradd(*queue, msg);
}

void popmsg(actmsg ***queue) {
  if (*queue == nullptr || (*queue)[0] == nullptr) return;
  freeact((*queue)[0]);
  *queue = arrremove(*queue, 0);
}

void resetactions() {
  while (actqueue != nullptr) popmsg(&actqueue);
  while (mailqueue != nullptr) popmsg(&mailqueue);
  for (pid_t &slot : mailslots) slot = 0;
  undone.clear();
  actpasstime = 0;
  mailpasstime = 0;
}

float actload() {
  if (actloadfile == nullptr || actloadfile[0] == '\0') return readloadavg();
  float load = -1.0f;
  FILE *f = fopen(actloadfile, "re");
  if (f != nullptr) {
    if (fscanf(f, "%f", &load) != 1) load = -1.0f;
    fclose(f);
  }
  if (load < 0) {
    logerr(LEVEL_ALWAYS, "Unable to get the system load!");
    load = 1.0f;
  }
  return load;
}

int parentalive() { return getppid() == actparent ? 1 : 0; }
