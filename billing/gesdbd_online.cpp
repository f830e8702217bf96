// What is on line now: the detected report table between the agents and the
// engine, and the useronline and termonline tables for outside readers.
#include <string>
#include <vector>

#include "billing/gesdbd.h"
#include "billing/gesdbd_sql.h"
#include "records/reclist.h"

using gesdbd::Rows;
using gesdbd::sqlf;

size_t detectedbatch = 500;

namespace {

// Moves session reports through a table and maintains the rows that show who is on line.
// adddetected writes reports and takedetected reads and removes them, each inside a KSsynchro
// bracket with the table locked, so that the two do not interleave. The on-line rows follow a
// session through addonline, updonline and delonline, which must be given the same terminal number
// and uniqid throughout.
std::string literalornull(KSconn *conn, const char *text) {
  return text != nullptr ? KSquote(conn, text) : std::string("NULL");
}

// The head of an INSERT of session reports, and the values of one in the
// order of its columns.
std::string detectedinsert() {
  return sqlf("INSERT INTO %s (lastupd,termnum,port,etat,mesure,uniqid,uname,ptype,nptid,ipnum,CLI,carout,carin,evtime,"
              "sessstart) VALUES",
              T_DETECTED);
}
std::string detectedvalues(KSconn *conn, const sessrec *sess) {
  return sqlf("(NOW(),%d,%u,%d,%d,%s,%s,%s,%s,%s,%s,%llu,%llu,%lld,%lld)", sess->termnum, sess->port, sess->etat,
              sess->mesure, literalornull(conn, sess->uniqid).c_str(), literalornull(conn, sess->uname).c_str(),
              literalornull(conn, sess->ptype).c_str(), literalornull(conn, sess->nptid).c_str(),
              literalornull(conn, sess->ipnum).c_str(), literalornull(conn, sess->CLI).c_str(),
              static_cast<unsigned long long>(sess->carout), static_cast<unsigned long long>(sess->carin),
              static_cast<long long>(sess->evtime), static_cast<long long>(sess->sessstart));
}

// The INSERT of one session report.
std::string detectedrow(KSconn *conn, const sessrec *sess) { return detectedinsert() + detectedvalues(conn, sess); }

// The columns detected and useronline share.
sessrec *rowcommon(const Rows &rows, int row) {
  sessrec *sess = newsess();
  sess->termnum = static_cast<int32_t>(rows.num(row, "termnum"));
  sess->port = static_cast<uint32_t>(rows.unum(row, "port"));
  sess->uniqid = rows.dup(row, "uniqid");
  sess->uname = rows.dup(row, "uname");
  sess->ptype = rows.dup(row, "ptype");
  sess->ipnum = rows.dup(row, "ipnum");
  sess->CLI = rows.dup(row, "CLI");
  sess->carout = rows.unum(row, "carout");
  sess->carin = rows.unum(row, "carin");
  return sess;
}

sessrec *rowsession(const Rows &rows, int row) {
  sessrec *sess = rowcommon(rows, row);
  sess->lastupd = KStimestamp(rows.text(row, "lastupd"));
  sess->etat = static_cast<int32_t>(rows.num(row, "etat"));
  sess->mesure = static_cast<int32_t>(rows.num(row, "mesure"));
  sess->nptid = rows.dup(row, "nptid");
  sess->evtime = static_cast<time_t>(rows.num(row, "evtime"));
  sess->sessstart = static_cast<time_t>(rows.num(row, "sessstart"));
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
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) statements.push_back(detectedrow(conn, list[i]));
  if (statements.empty()) return 0;
  KSsynchro(conn, 0);
  KSlock(conn, 1, T_DETECTED);
  // Each statement that fails is counted by the commit, which says it all.
  for (const std::string &statement : statements) KSaction(conn, statement.c_str());
  KSlock(conn, 0, T_DETECTED);
  int failed = KSsynchro(conn, 1);
  if (failed < 0) {
    logerr(LEVEL_ALWAYS, "gesdbd:adddetected, commit failed, %zu session reports not written", statements.size());
    return -1;
  }
  if (failed > 0)
    logmsg(LEVEL_ALWAYS, "gesdbd:adddetected, %d of %zu session reports not written", failed, statements.size());
  return failed;
}

namespace {

// 1 when detected holds the report, 0 when not, -1 when that is unknown.
int detectedthere(KSconn *conn, const sessrec *sess) {
  const long n = gesdbd::countrows(
      conn, T_DETECTED,
      sqlf("termnum=%d AND port=%u AND etat=%d AND mesure=%d AND uniqid=%s AND carout=%llu AND carin=%llu AND "
           "evtime=%lld AND sessstart=%lld",
           sess->termnum, sess->port, sess->etat, sess->mesure, literalornull(conn, sess->uniqid).c_str(),
           static_cast<unsigned long long>(sess->carout), static_cast<unsigned long long>(sess->carin),
           static_cast<long long>(sess->evtime), static_cast<long long>(sess->sessstart)));
  return n < 0 ? -1 : n > 0 ? 1 : 0;
}

} // namespace

ksoutcome insertdetected(KSconn *conn, sessrec *const *list, size_t *written) {
  *written = 0;
  for (size_t at = 0; list != nullptr && list[at] != nullptr;) {
    std::string statement = detectedinsert();
    size_t rows = 0;
    for (; list[at + rows] != nullptr && rows < detectedbatch; rows++)
      statement += (rows > 0 ? "," : "") + detectedvalues(conn, list[at + rows]);
    // Sent alone, the statement is its own transaction: all its rows or none,
    // and the engine's take, whose table lock excludes it, sees all or none.
    bool in = KSaction(conn, statement.c_str());
    for (int again = 0; !in && KSoutcome(conn) == KS_LOST && again < 2; again++) {
      // Lost on its way, it may have been carried out: the table says whether
      // its rows are there, so that they are neither dropped nor sent twice.
      int there = detectedthere(conn, list[at]);
      if (there < 0) return KS_LOST;
      in = there > 0 || KSaction(conn, statement.c_str());
    }
    if (!in) return KSoutcome(conn);
    at += rows;
    *written = at;
  }
  return KS_DONE;
}

int deldetected(KSconn *conn, int termnum) {
  // A number of 0 or less would empty the whole table.
  if (termnum <= 0) {
    logmsg(LEVEL_START, "gesdbd:deldetected, terminal number %d ignored", termnum);
    return 1;
  }
  return KSrepeatable(conn, sqlf("DELETE FROM %s WHERE termnum=%d", T_DETECTED, termnum).c_str());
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

int clearonline(KSconn *conn, int termnum) {
  if (termnum != 0)
    return KSrepeatable(
        conn, sqlf("DELETE FROM %s WHERE (termnum=%u)", T_USERONLINE, static_cast<unsigned>(termnum)).c_str());
  const int users = KSpurge(conn, T_USERONLINE);
  return KSpurge(conn, T_TERMONLINE) && users;
}

int settermonline(KSconn *conn, const termrec *term) {
  if (term == nullptr) return 1;
  return KSrepeatable(conn, sqlf("UPDATE %s SET online=%d WHERE (termnum='%d')", T_TERMONLINE,
                                 static_cast<int>(term->online), term->termnum)
                                .c_str());
}

namespace {

// The session's row of useronline, as a condition.
std::string onlinekey(KSconn *conn, const sessrec *sess) {
  return sqlf("(termnum=%u AND uniqid='%s')", static_cast<unsigned>(sess->termnum), esc(conn, sess->uniqid).c_str());
}

} // namespace

int addonline(KSconn *conn, const sessrec *sess, const char *termname, const char *payer, const char *usertype,
              const chargedupto &charged) {
  char start[KSLITSIZE];
  const std::string insert =
      sqlf("INSERT INTO %s (termnum,port,prodname,billedto,uname,framedprot,termname,ptype,ipnum,carin,carout,"
           "start,CLI,uniqid,state,cntupto,basein,baseout) VALUES (%u,%u,'%s','%s','%s','%s','%s','%s',"
           "'%s',%llu,%llu,%s,'%s','%s',0,%lld,%llu,%llu)",
           T_USERONLINE, static_cast<unsigned>(sess->termnum), sess->port, esc(conn, usertype).c_str(),
           esc(conn, payer).c_str(), esc(conn, sess->uname).c_str(), esc(conn, sess->framedprot).c_str(),
           esc(conn, termname).c_str(), esc(conn, sess->ptype).c_str(), esc(conn, sess->ipnum).c_str(),
           static_cast<unsigned long long>(sess->carin), static_cast<unsigned long long>(sess->carout),
           KSfromunixtime(start, sess->start), esc(conn, sess->CLI).c_str(), esc(conn, sess->uniqid).c_str(),
           static_cast<long long>(charged.upto), static_cast<unsigned long long>(charged.in),
           static_cast<unsigned long long>(charged.out));
  // Lost on its way, it may have been carried out: the table says whether
  // the row is there, so that it is neither dropped nor written twice.
  return KSinsertonce(conn, insert.c_str(),
                      sqlf("SELECT termnum FROM %s WHERE %s", T_USERONLINE, onlinekey(conn, sess).c_str()).c_str());
}

int updonline(KSconn *conn, const sessrec *sess, const char *prodname, const chargedupto *charged) {
  std::string upto;
  if (charged != nullptr)
    upto = sqlf(",cntupto=%lld,basein=%llu,baseout=%llu", static_cast<long long>(charged->upto),
                static_cast<unsigned long long>(charged->in), static_cast<unsigned long long>(charged->out));
  std::string product = prodname != nullptr ? sqlf(",prodname='%s'", esc(conn, prodname).c_str()) : "";
  return KSrepeatable(conn, sqlf("UPDATE %s SET ipnum='%s',carin=%llu,carout=%llu%s%s WHERE %s", T_USERONLINE,
                                 esc(conn, sess->ipnum).c_str(), static_cast<unsigned long long>(sess->carin),
                                 static_cast<unsigned long long>(sess->carout), product.c_str(), upto.c_str(),
                                 onlinekey(conn, sess).c_str())
                                .c_str());
}

int delonline(KSconn *conn, const sessrec *sess) {
  return KSrepeatable(conn, sqlf("DELETE FROM %s WHERE %s", T_USERONLINE, onlinekey(conn, sess).c_str()).c_str());
}

namespace {

// An empty answer is told from a failed query by a count that always has
// its row.
bool answered(KSconn *conn, const std::string &where) {
  return static_cast<bool>(Rows(conn, sqlf("SELECT count(*) AS n FROM %s%s", T_USERONLINE, where.c_str())));
}

onlinerow *rowonline(const Rows &rows, int row) {
  onlinerow *on = newrec<onlinerow>();
  sessrec *sess = rowcommon(rows, row);
  sess->etat = c_nouveau;
  sess->framedprot = rows.dup(row, "framedprot");
  sess->start = KStimestamp(rows.text(row, "start"));
  on->sess = sess;
  on->termname = rows.dup(row, "termname");
  on->charged.upto = static_cast<time_t>(rows.num(row, "cntupto"));
  on->charged.in = rows.unum(row, "basein");
  on->charged.out = rows.unum(row, "baseout");
  return on;
}

} // namespace

onlinerow *freeonlinerow(onlinerow *row) {
  if (row == nullptr) return nullptr;
  freesess(row->sess);
  free(row->termname);
  free(row);
  return nullptr;
}

onlinerow **loadonline(KSconn *conn) {
  Rows rows(conn, sqlf("SELECT * FROM %s", T_USERONLINE));
  onlinerow **list = nullptr;
  for (int row = 0; row < rows.count(); row++) list = arradd(list, rowonline(rows, row));
  return list;
}

onlinerow **freeonlinerows(onlinerow **list) {
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) freeonlinerow(list[i]);
  free(list);
  return nullptr;
}

char **onlineids(KSconn *conn, int termnum, int *failed) {
  std::string where = sqlf(" WHERE termnum=%d", termnum);
  Rows rows(conn, sqlf("SELECT uniqid FROM %s%s", T_USERONLINE, where.c_str()));
  *failed = 0;
  if (!rows) {
    *failed = answered(conn, where) ? 0 : 1;
    return nullptr;
  }
  char **ids = nullptr;
  for (int row = 0; row < rows.count(); row++) ids = arraddstr(ids, rows.text(row, "uniqid"));
  return ids;
}

int upgradeonline(KSconn *conn) {
  const bool mysql = sqltype == SQL_MYSQL;
  const char *bytes = mysql ? "BIGINT UNSIGNED" : "numeric(20,0)";
  int done = 1;
  // Asked first, so that an up-to-date table gets no statement that changes it.
  Rows reports(conn, sqlf("SELECT count(*) AS n FROM %s WHERE 1=0 AND evtime=0 AND sessstart=0", T_DETECTED));
  if (!reports) {
    logmsg(LEVEL_ALWAYS, "gesdbd:upgradeonline, adding the record instants of %s", T_DETECTED);
    for (const char *column : {"evtime", "sessstart"})
      done &= KSrepeatable(
          conn,
          sqlf("ALTER TABLE %s ADD COLUMN IF NOT EXISTS %s BIGINT NOT NULL DEFAULT 0", T_DETECTED, column).c_str());
  }
  if (answered(conn, " WHERE 1=0 AND cntupto=0 AND basein=0 AND baseout=0")) return done;
  logmsg(LEVEL_ALWAYS, "gesdbd:upgradeonline, adding the charge columns of %s", T_USERONLINE);
  done &= KSrepeatable(
      conn, sqlf("ALTER TABLE %s ADD COLUMN IF NOT EXISTS cntupto BIGINT NOT NULL DEFAULT 0", T_USERONLINE).c_str());
  for (const char *column : {"basein", "baseout"})
    done &= KSrepeatable(
        conn,
        sqlf("ALTER TABLE %s ADD COLUMN IF NOT EXISTS %s %s NOT NULL DEFAULT 0", T_USERONLINE, column, bytes).c_str());
  return done;
}
