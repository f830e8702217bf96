// Administrative tables: data-base maintenance, the info row with its
// restart request, disconnect counts, comments, denial of access, squatter
// accounts, the per-minute stats and their purge.
#include <csignal>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "base/bascnf.h"
#include "billing/gesdbd.h"
#include "billing/gesdbd_lit.h"
#include "billing/gesdbd_sql.h"
#include "records/reclist.h"

namespace {

pid_t vacuumpid = 0; // the last maintenance child

// Callers put the result into statements without quotes around it, unlike the escaped texts.
std::string nowliteral(time_t instant) {
  char lit[KSLITSIZE];
  return KSfromunixtime(lit, instant);
}

// The radinfo-like texts of a query joined, each ending in a newline.
char *jointexts(KSconn *conn, const std::string &query, const char *column) {
  gesdbd::Rows rows(conn, query);
  std::string all;
  for (int i = 0; i < rows.count(); i++) {
    // A null cell still adds its newline: rows "a" and null give "a", a newline and another
    // newline.
    all += orempty(rows.text(i, column));
    all += '\n';
  }
  return dupstr(all.c_str());
}

struct tablekey {
  const char *name, *table, *columns;
};
// As sql/*/schema.sql make them.
const tablekey tablekeys[] = {{"cptinfo_key", "cptinfo", "numcnt,ordernum"},
                              {"termonline_key", "termonline", "termnum"}};

// 1 when the index exists, 0 when it does not, -1 when nobody knows.
int haskey(KSconn *conn, const tablekey &key) {
  std::string query =
      sqltype == SQL_MYSQL
          ? gesdbd::sqlf("SELECT 1 AS n FROM information_schema.statistics WHERE "
                         "table_schema=DATABASE() AND table_name='%s' AND index_name='%s'",
                         key.table, key.name)
          : gesdbd::sqlf("SELECT 1 AS n FROM pg_indexes WHERE tablename='%s' AND indexname='%s'", key.table, key.name);
  gesdbd::Rows rows(conn, query);
  if (!rows.read()) return -1;
  return rows ? 1 : 0;
}

} // namespace

int dbd_addkeys(KSconn *conn) {
  int missing = 0;
  for (const tablekey &key : tablekeys) {
    if (haskey(conn, key) == 1) continue;
    if (KSaction(conn, gesdbd::sqlf("CREATE UNIQUE INDEX %s ON %s (%s)", key.name, key.table, key.columns).c_str())) {
      logmsg(LEVEL_ALWAYS, "gesdbd:dbd_addkeys, key %s (%s) added to table %s", key.name, key.columns, key.table);
      continue;
    }
    logmsg(LEVEL_ALWAYS, "gesdbd:dbd_addkeys, table %s has no key on (%s): it may hold twin rows, to be merged by hand",
           key.table, key.columns);
    missing++;
  }
  return missing;
}

// ---------------------------------------------------------------- maintenance

void dovacuum(int reindex) {
  KSconn *own = KSconnect(1);
  if (own == nullptr) {
    jrlprintf("Unable to connect to data-base to make Vacuum");
    logerr(LEVEL_ALWAYS, "gesdbd:dbd_cleandb, Unable to connect to data-base");
    return;
  }
  jrlprintf("Data-base Vacuum process started");
  KSvacuum(own, reindex);
  jrlclose("Data-base Vacuum completed");
  KSfinish(own);
}

int dbd_cleandb(int reindex) {
  if (vacuumpid > 0 && kill(vacuumpid, 0) == 0) {
    jrlprintf("%s Data-base Vacuum already in progress (pid=%05d)", "gesdbd:dbd_cleandb,", vacuumpid);
    return 0;
  }
  logmsg(LEVEL_ALWAYS, "Starting Data-Base Vacuum");
  pid_t pid = forkproc();
  if (pid < 0) return 1;
  if (pid == 0) {
    setpgid(0, 0); // a terminal's Ctrl-C stops the engine, which waits for us
    // The child leaves the engine's connection alone: it works on its own.
    dovacuum(reindex);
    _exit(0);
  }
  vacuumpid = pid;
  if (waitchild(pid, "gesdbd:dbd_cleandb,")) logmsg(LEVEL_ALWAYS, "Data-Base Vacuum completed");
  return 1;
}

// ---------------------------------------------------------------- info row

int setinfo(KSconn *conn) {
  return KSrepeatable(conn, gesdbd::sqlf("UPDATE %s SET invformat='%s',nbrchange=0,nbrrestart=0,restart='N'", T_INFO,
                                         KSesc(conn, invformat()).c_str())
                                .c_str());
}

int chkrestart(KSconn *conn) {
  bool asked;
  {
    gesdbd::Rows rows(conn, gesdbd::sqlf("SELECT * FROM %s", T_INFO));
    if (!rows) return 0;
    asked = strcasecmp(orempty(rows.text(0, "restart")), "y") == 0;
  }
  if (!asked) return 0;
  // A request that stays asked would restart every check: it waits until
  // it can be cleared.
  if (!KSrepeatable(conn, gesdbd::sqlf("UPDATE %s SET nbrrestart=nbrchange,restart='N'", T_INFO).c_str())) return 0;
  jrlprintf("Kestrol Restarted");
  return 1;
}

// ---------------------------------------------------------------- users

int disccount(KSconn *conn, const char *userid, time_t instant, int reason, int increment) {
  const std::string column = disccolumn(reason);
  const std::string table = T_DISCONNECT;
  const std::string day = std::to_string(static_cast<unsigned long>(localdate(instant)));
  const std::string user = KSesc(conn, userid);
  const std::string row = "(day='" + day + "' AND userid='" + user + "')"; // the user's row of the day
  int count = 0;
  {
    gesdbd::Rows rows(conn, "SELECT " + column + " FROM " + table + " WHERE " + row);
    if (rows)
      count = static_cast<int>(rows.num(0, column.c_str()));
    else if (rows.read()) // the table says the user has no row for the day yet
      KSaction(conn, ("INSERT INTO " + table + " (day,userid) VALUES ('" + day + "','" + user + "')").c_str());
  }
  // Added to what the row holds: a count that could not be read is not reset.
  // An increment lost on its way is not sent again (it may have been carried
  // out): the count decides with what it read, the stored one may lag by it.
  KSaction(conn,
           ("UPDATE " + table + " SET " + column + "=" + column + "+" + std::to_string(increment) + " WHERE " + row)
               .c_str());
  return count + increment;
}

int countdisc(KSconn *conn, const char *userid, int reason) { return disccount(conn, userid, apptime(), reason, 1); }

int addcomment(KSconn *conn, const char *userid, const char *text, int kind) {
  const std::string uid = KSesc(conn, userid), when = nowliteral(apptime()), remark = KSesc(conn, text);
  const std::string insert =
      gesdbd::sqlf("INSERT INTO %s (userid,cdate,author,remark,kind) VALUES ('%s',%s,'%s','%s','%s')", T_COMMENTS,
                   uid.c_str(), when.c_str(), "Kestrol RT-Engine", remark.c_str(), escletter(conn, kind).c_str());
  // Lost on its way: written again only when the note is not there.
  return KSinsertonce(conn, insert.c_str(),
                      gesdbd::sqlf("SELECT userid FROM %s WHERE userid='%s' AND cdate=%s AND remark='%s'", T_COMMENTS,
                                   uid.c_str(), when.c_str(), remark.c_str())
                          .c_str());
}

int denyuser(KSconn *conn, const char *userid, const char *text) {
  int denied = KSrepeatable(
      conn,
      gesdbd::sqlf("UPDATE %s SET accdeny=1 WHERE (userid='%s')", T_USERREG, KSesc(conn, userid).c_str()).c_str());
  return addcomment(conn, userid, text, 'R') && denied;
}

namespace {

// The INSERT of the user's row in table; one lost on its way is sent again
// only when the table says the row is not there. 1 when the row went in.
int insertuser(KSconn *conn, const std::string &insert, const char *table, const std::string &uid) {
  return KSinsertonce(conn, insert.c_str(),
                      gesdbd::sqlf("SELECT userid FROM %s WHERE userid='%s'", table, uid.c_str()).c_str());
}

} // namespace

int addsquatter(KSconn *conn, const char *userid, const char *product, const char *revend, int months, int grace,
                const char *act) {
  billrec *old = loaduserbill(conn, userid);
  if (old != nullptr) {
    freeuserbill(old);
    return 1;
  }
  // The site's configured language, whatever the process works in.
  const char *lang = getkesenv("WRKLNG");
  if (lang == nullptr || *lang == '\0') lang = wrklng;
  billrec *bill = newrec<billrec>();
  bill->userid = setstr(nullptr, userid);
  bill->email = setstr(nullptr, userid);
  bill->langusr = setstr(nullptr, lang);
  bill->revend = setstr(nullptr, revend);
  bill->stock = newrec<stockrec>();
  bill->cnts = static_cast<cntrec **>(calloc(CNT_SLOTS + 1, sizeof(cntrec *)));
  if (bill->cnts == nullptr) crashnow("gesdbd:addsquatter, out of memory");
  // The account rows come first: the first invoice line is taxed from the
  // bill record, and a promotion records its start date in it.
  const std::string now = nowliteral(apptime());
  const std::string uid = KSesc(conn, userid);
  const std::string reg =
      gesdbd::sqlf("INSERT INTO %s (userid,maxuser,billedto,subscribe,username,langusr,email,datestart,dateupdate)"
                   " values ('%s',1,'%s',%s,'Squatter','%s','%s',%s,%s)",
                   T_USERREG, uid.c_str(), uid.c_str(), now.c_str(), KSesc(conn, lang).c_str(), uid.c_str(),
                   now.c_str(), now.c_str());
  const std::string billrow =
      gesdbd::sqlf("INSERT INTO %s (userid,nexinvseq,maxsimul,revend,repprod,repper,repadv,repgrace,repact)"
                   " values ('%s',%lu,0,'%s','%s',%d,2,%d,'%s')",
                   T_USERBILL, uid.c_str(), 0UL, KSesc(conn, revend).c_str(), KSesc(conn, product).c_str(), months,
                   grace, KSesc(conn, act).c_str());
  int made = 0;
  // A userreg row that is there already serves (a subscriber without a
  // payer keeps its own); without one, or without the bill record, nothing
  // more is made and the account is no more than such a subscriber's.
  if ((insertuser(conn, reg, T_USERREG, uid) || gesdbd::countrows(conn, T_USERREG, "userid='" + uid + "'") > 0) &&
      insertuser(conn, billrow, T_USERBILL, uid)) {
    makenextcontrat(conn, bill, product, revend, months, grace);
    if (bill->nexinvseq == 0)
      // A bill record without its contract would stand for a made account
      // for ever: it goes, and the next request starts again.
      KSrepeatable(conn, gesdbd::sqlf("DELETE FROM %s WHERE userid='%s'", T_USERBILL, uid.c_str()).c_str());
    else
      made = KSrepeatable(conn, gesdbd::sqlf("UPDATE %s SET nexinvseq=%lu WHERE userid='%s'", T_USERBILL,
                                             static_cast<unsigned long>(bill->nexinvseq), uid.c_str())
                                    .c_str());
  }
  freeuserbill(bill);
  if (!made) logerr(LEVEL_ALWAYS, "gesdbd:addsquatter, the account of '%s' could not be made whole", userid);
  return made;
}

// ---------------------------------------------------------------- stats

void addstats(KSconn *conn, time_t minute, int online, int stopsmin, int startsmin, int updatesmin, int stopswait,
              int updateswait, int startswait, int queuelen) {
  // A sample that is not written is a gap in the statistics, nothing more:
  // the next minute writes its own.
  KSaction(conn,
           gesdbd::sqlf("INSERT INTO %s (sample,online,stopsmin,updatesmin,startsmin,stopswait,updateswait,startswait,"
                        "queuelen) VALUES (%s,%d,%d,%d,%d,%d,%d,%d,%d)",
                        T_STATS, nowliteral(minute).c_str(), online, stopsmin, updatesmin, startsmin, stopswait,
                        updateswait, startswait, queuelen)
               .c_str());
}

time_t laststats(KSconn *conn) {
  gesdbd::Rows rows(conn, gesdbd::sqlf("SELECT max(sample) AS sample FROM %s", T_STATS));
  const char *sample = rows.count() > 0 ? rows.text(0, "sample") : nullptr;
  return sample != nullptr && sample[0] != '\0' ? KStimestamp(sample) : 0;
}

void purgestats(KSconn *conn) {
  // Housekeeping: what a failed purge leaves, the next one takes.
  const time_t now = apptime();
  KSaction(conn, gesdbd::sqlf("DELETE FROM %s WHERE (%s<%s) or (%s>%s)", T_STATS, "sample",
                              nowliteral(now - 3600).c_str(), "sample", nowliteral(now + 60).c_str())
                     .c_str());
  KSaction(conn, gesdbd::sqlf("DELETE FROM %s WHERE (%s<%s) or (%s>%s)", T_AUTHENTICATION, "date",
                              nowliteral(now - 10800).c_str(), "date", nowliteral(now + 60).c_str())
                     .c_str());
}

// ---------------------------------------------------------------- offered

char *getradinfo(KSconn *conn, const char *userid, const char *termname) {
  return jointexts(conn,
                   gesdbd::sqlf("SELECT * FROM %s WHERE userid='%s' AND (termname='%s' OR termname %s)", T_RADIUS,
                                KSesc(conn, userid).c_str(), KSesc(conn, termname).c_str(), "IS NULL"),
                   "radinfo");
}

char *getprodradius(KSconn *conn, const char *prodname) {
  return jointexts(conn,
                   gesdbd::sqlf("SELECT * FROM %s WHERE prodname='%s'", T_PRODRADIUS, KSesc(conn, prodname).c_str()),
                   "radiusp");
}

radauth *getradauth(KSconn *conn, const char *userid, const char *termname) {
  radauth *auth = nullptr;
  KSsynchro(conn, 0);
  KSlock(conn, 1, T_USERREG);
  {
    gesdbd::Rows rows(conn,
                      gesdbd::sqlf("SELECT * FROM %s WHERE (userid='%s')", T_USERREG, KSesc(conn, userid).c_str()));
    if (rows) {
      auth = newrec<radauth>();
      auth->accdeny = static_cast<int32_t>(rows.num(0, "accdeny"));
      auth->clearpass = setstr(nullptr, rows.text(0, "clearpass"));
      auth->pass = setstr(nullptr, rows.text(0, "pass"));
      auth->fixip = setstr(nullptr, rows.text(0, "fixip"));
      auth->maskip = setstr(nullptr, rows.text(0, "maskip"));
      auth->calledstationid = setstr(nullptr, rows.text(0, "calledstationid"));
      auth->callingstationid = setstr(nullptr, rows.text(0, "callingstationid"));
    }
  }
  KSlock(conn, 0, T_USERREG);
  KSsynchro(conn, 1);
  // After the unlock: MySQL lets a locking session read only what it locked.
  if (auth != nullptr) {
    auth->radinfo = getradinfo(conn, userid, termname);
    gesdbd::Rows term(conn,
                      gesdbd::sqlf("SELECT * FROM %s WHERE termname='%s'", "terminal", KSesc(conn, termname).c_str()));
    auth->hunt = setstr(nullptr, term ? term.text(0, "hunt") : "");
  }
  return auth;
}

radauth *freeradauth(radauth *auth) {
  if (auth == nullptr) return nullptr;
  // The record owns each of these strings, so a new text field in radauth must be added here as
  // well.
  for (char *text : {auth->clearpass, auth->pass, auth->fixip, auth->maskip, auth->calledstationid,
                     auth->callingstationid, auth->radinfo, auth->hunt})
    freeptr(text);
  return freeptr(auth);
}

void logauth(KSconn *conn, const char *userid, int code, const char *text) {
  // A trace for the operator: a line not written is only a line less.
  const std::string uid = KSesc(conn, userid), now = nowliteral(apptime());
  bool known;
  {
    gesdbd::Rows rows(
        conn, gesdbd::sqlf("SELECT * FROM %s WHERE userid='%s' AND code=%d", T_AUTHENTICATION, uid.c_str(), code));
    known = static_cast<bool>(rows);
  }
  if (known)
    KSaction(conn, gesdbd::sqlf("UPDATE %s SET date=%s,number=number+1 WHERE userid='%s' AND code=%d", T_AUTHENTICATION,
                                now.c_str(), uid.c_str(), code)
                       .c_str());
  else
    KSaction(conn, gesdbd::sqlf("INSERT INTO %s (date,userid,code,authtext,number) VALUES (%s,'%s',%d,'%s',1)",
                                T_AUTHENTICATION, now.c_str(), uid.c_str(), code, KSesc(conn, text).c_str())
                       .c_str());
}

int countonline(KSconn *conn, int termnum) {
  // Fetches the rows and counts them here, so the cost grows with the number of sessions on the
  // terminal.
  gesdbd::Rows rows(conn, gesdbd::sqlf("SELECT * FROM %s WHERE TERMNUM=%d", T_USERONLINE, termnum));
  return rows.count();
}
