// What is on line now: the detected report table between the agents and the
// engine, and the useronline and termonline tables for outside readers.
#include <string>
#include <vector>

#include "billing/gesdbd.h"
#include "billing/gesdbd_sql.h"
#include "records/reclist.h"

using gesdbd::Rows;
using gesdbd::sqlf;

namespace {

// Moves session reports through a table and maintains the rows that show who is on line.
// adddetected writes reports and takedetected reads and removes them, each inside a KSsynchro
// bracket with the table locked, so that the two do not interleave. The on-line rows follow a
// session through addonline, updonline and delonline, which must be given the same terminal number
// and uniqid throughout.
std::string literalornull(KSconn *conn, const char *text) {
  return text != nullptr ? KSquote(conn, text) : std::string("NULL");
}

// The INSERT of one session report, the columns in the table's order.
std::string detectedrow(KSconn *conn, const sessrec *sess) {
  // The values go by position, with carout before carin, the reverse of addonline. The texts bring
  // their own quotes, so that an absent one can be NULL.
  return sqlf("INSERT INTO %s VALUES(NOW(),%d,%u,%d,%d,%s,%s,%s,%s,%s,%s,%llu,%llu)", T_DETECTED, sess->termnum,
              sess->port, sess->etat, sess->mesure, literalornull(conn, sess->uniqid).c_str(),
              literalornull(conn, sess->uname).c_str(), literalornull(conn, sess->ptype).c_str(),
              literalornull(conn, sess->nptid).c_str(), literalornull(conn, sess->ipnum).c_str(),
              literalornull(conn, sess->CLI).c_str(), static_cast<unsigned long long>(sess->carout),
              static_cast<unsigned long long>(sess->carin));
}

// Fields are read by column name, so this side does not depend on the order used by detectedrow.
sessrec *rowsession(const Rows &rows, int row) {
  sessrec *sess = newsess();
  sess->lastupd = KStimestamp(rows.text(row, "lastupd"));
  sess->termnum = static_cast<int32_t>(rows.num(row, "termnum"));
  sess->port = static_cast<uint32_t>(rows.unum(row, "port"));
  sess->etat = static_cast<int32_t>(rows.num(row, "etat"));
  sess->mesure = static_cast<int32_t>(rows.num(row, "mesure"));
  sess->uniqid = rows.dup(row, "uniqid");
  sess->uname = rows.dup(row, "uname");
  sess->ptype = rows.dup(row, "ptype");
  sess->nptid = rows.dup(row, "nptid");
  sess->ipnum = rows.dup(row, "ipnum");
  sess->CLI = rows.dup(row, "CLI");
  sess->carout = rows.unum(row, "carout");
  sess->carin = rows.unum(row, "carin");
  return sess;
}

// Absent texts of an on-line row are written as ''.
std::string esc(KSconn *conn, const char *text) { return KSesc(conn, text); }

} // namespace

char *quoteornull(KSconn *conn, const char *text) { return setstr(nullptr, literalornull(conn, text).c_str()); }

sessrec **loadlines(KSconn *conn, int termnum, const char *table) {
  Rows rows(conn, sqlf("SELECT * FROM %s WHERE termnum=%d", table, termnum));
  sessrec **list = nullptr;
  // The list must be reassigned at each step, as adding an entry can move the array.
  for (int row = 0; row < rows.count(); row++) list = addsessptr(list, rowsession(rows, row));
  return list;
}

int adddetected(KSconn *conn, sessrec *const *list) {
  std::vector<std::string> statements;
  // The statements are built before the bracket opens, which keeps the time under the lock short
  // and avoids the lock entirely when there is nothing to write.
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) statements.push_back(detectedrow(conn, list[i]));
  if (statements.empty()) return 0;
  KSsynchro(conn, 0);
  KSlock(conn, 1, T_DETECTED);
  for (const std::string &statement : statements) KSaction(conn, statement.c_str());
  KSlock(conn, 0, T_DETECTED);
  // Closing the bracket gives the outcome of the whole batch: a negative value for a failed
  // commit, otherwise the number of statements that failed. The lock must be given back before
  // this.
  int failed = KSsynchro(conn, 1);
  if (failed < 0) {
    logmsg(0, "gesdbd:adddetected, commit failed, %zu session reports not written", statements.size());
    return -1;
  }
  if (failed > 0)
    logmsg(0, "gesdbd:adddetected, %d of %zu session reports not written", failed, statements.size());
  return failed;
}

int deldetected(KSconn *conn, int termnum) {
  // A number of 0 or less would empty the whole table.
  if (termnum <= 0) {
    logmsg(1, "gesdbd:deldetected, terminal number %d ignored", termnum);
    return 1;
  }
  KSaction(conn, sqlf("DELETE FROM %s WHERE termnum=%d", T_DETECTED, termnum).c_str());
  return 1;
}

sessrec **takedetected(KSconn *conn, int termnum) {
  if (termnum <= 0) return nullptr;
  KSsynchro(conn, 0);
  KSlock(conn, 1, T_DETECTED);
  sessrec **list = loadlines(conn, termnum, T_DETECTED);
  // The delete names just the terminal, so it must run under the same lock as the read. A report
  // inserted between the two would otherwise be deleted unread.
  if (list != nullptr) deldetected(conn, termnum);
  KSlock(conn, 0, T_DETECTED);
  int failed = KSsynchro(conn, 1);
  // The rows stay unless the bracket read and deleted them under its lock:
  // the next take reads them again, so that none is handled twice or lost.
  // (A commit that may have happened, -1, keeps the reports: handled twice
  // rather than lost.)
  if (list != nullptr && failed > 0) {
    logmsg(LEVEL_ALWAYS, "gesdbd:takedetected, reports of terminal %d left for the next take", termnum);
    // The records are freed here because the next take will build them again from the rows left in
    // the table.
    list = freesesslist(list);
  }
  return list;
}

void clearonline(KSconn *conn, int termnum) {
  // Clearing one terminal leaves its termonline row in place; the full clearing empties both
  // tables.
  if (termnum != 0) {
    KSaction(conn, sqlf("DELETE FROM %s WHERE (termnum=%u)", T_USERONLINE, static_cast<unsigned>(termnum)).c_str());
    return;
  }
  KSpurge(conn, T_USERONLINE);
  KSpurge(conn, T_TERMONLINE);
}

void settermonline(KSconn *conn, const termrec *term) {
  if (term == nullptr) return;
  // This updates an existing row and adds none, so a terminal without a row stays absent from the
  // table.
  KSaction(conn, sqlf("UPDATE %s SET online=%d WHERE (termnum='%d')", T_TERMONLINE, static_cast<int>(term->online),
                      term->termnum)
                     .c_str());
}

void addonline(KSconn *conn, const sessrec *sess, const char *termname, const char *payer,
               const char *usertype) {
  char start[KSLITSIZE];
  // The start time goes in without quotes because KSfromunixtime supplies an SQL expression,
  // written into the local buffer. The other values follow the table's column order, here with
  // carin before carout.
  KSaction(conn, sqlf("INSERT INTO %s VALUES (%u,%u,'%s','%s','%s','%s','%s','%s','%s',%llu,%llu,%s,'%s','%s',0)",
                      T_USERONLINE, static_cast<unsigned>(sess->termnum), sess->port, esc(conn, usertype).c_str(),
                      esc(conn, payer).c_str(), esc(conn, sess->uname).c_str(), esc(conn, sess->framedprot).c_str(),
                      esc(conn, termname).c_str(), esc(conn, sess->ptype).c_str(), esc(conn, sess->ipnum).c_str(),
                      static_cast<unsigned long long>(sess->carin), static_cast<unsigned long long>(sess->carout),
                      KSfromunixtime(start, sess->start), esc(conn, sess->CLI).c_str(),
                      esc(conn, sess->uniqid).c_str())
                     .c_str());
}

void updonline(KSconn *conn, const sessrec *sess, const char *prodname) {
  // Both the terminal and uniqid must match, so a late update for an ended session cannot change
  // the row of the next session on the same terminal.
  KSaction(conn, sqlf("UPDATE %s SET ipnum='%s',carin=%llu,carout=%llu,prodname='%s' WHERE (termnum=%u AND "
                      "uniqid='%s')",
                      T_USERONLINE, esc(conn, sess->ipnum).c_str(), static_cast<unsigned long long>(sess->carin),
                      static_cast<unsigned long long>(sess->carout), esc(conn, prodname).c_str(),
                      static_cast<unsigned>(sess->termnum), esc(conn, sess->uniqid).c_str())
                     .c_str());
}

void delonline(KSconn *conn, const sessrec *sess) {
  // Matching uniqid as well leaves the row of a newer session on this terminal in place, where
  // clearonline would remove it.
  KSaction(conn, sqlf("DELETE FROM %s WHERE (termnum=%u AND uniqid='%s')", T_USERONLINE,
                      static_cast<unsigned>(sess->termnum), esc(conn, sess->uniqid).c_str())
                     .c_str());
}
