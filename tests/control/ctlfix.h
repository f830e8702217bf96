// Fixture of the usage control engine's tests: a fresh data base with a
// small catalogue, the journal in a temporary folder, one terminal of hunt
// group "Modems", a counting context whose action processor and agent are
// live stand-in processes (their pids are the destinations of the
// requests), and the application clock set at every step, in the time zone
// of Paris.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "control/levcnt.h"
#include "tests/billing/storefix.h"

namespace kt {

// A local instant of March 2026 in Paris.
inline time_t paris(int day, int hour, int minute, int second) { return localat(2026, 3, day, hour, minute, second); }

class Ctl : public Store {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Paris", 1);
    tzset();
    Store::SetUp();
    if (HasFatalFailure()) return;
    appname = "ctltest";
    snprintf(appid, sizeof appid, "%s", "t");
    jdir = dir.path();
    makedirs(jdir + "/data");
    jrlopen(jdir.c_str(), "%s", "Test start");
    kspid = standin();
    agentpid = standin();
    catalogue();
    install();
    term = mktrm(MON_ON, 1, "nas1", 23, "", "Demo", "", "Modems", 1, 30, 60);
    ctx = newcntctx(conn, kspid);
    ctx->onterms = arradd(ctx->onterms, term);
    ctx->hunts = arradd(ctx->hunts, mkhunt("Modems", 10, 2));
    resetcheckpass();
  }
  void TearDown() override {
    if (ctx != nullptr) {
      for (uint32_t i = 0; i < ctx->nummon; i++) {
        ctx->monlst[i]->binfo = releasecnt(ctx->monlst[i]->binfo, ctx->monlst[i]->sess);
        freemonitor(ctx->monlst[i]);
      }
      ctx->nummon = 0;
      freehunts(ctx->hunts);
      free(ctx->onterms);
      ctx = freecntctx(ctx);
    }
    freetrm(term);
    if (jrlisopen()) jrlclose("end");
    standins.clear(); // each stopped and reaped
    levcnt_msclock = msclock;
    Store::TearDown();
  }

  // A stand-in process running fn, by default one that only waits to be
  // stopped (at most a minute); its pid.
  pid_t standin(const std::function<int()> &fn = [] {
    for (int i = 0; i < 600; i++) usleep(100000);
    return 0;
  }) {
    standins.push_back(std::make_unique<Child>(fn));
    return standins.back()->pid();
  }
  void endstandin(pid_t pid) {
    for (auto &child : standins)
      if (child->pid() == pid) {
        child->signal(SIGKILL);
        child->finish();
      }
  }

  // The catalogue: Hours, one hour a month all day; Net a product of it.
  virtual void catalogue() {
    counter("Hours", "M", 3600);
    product("Net", "Hours");
  }

  // A counter definition with its own frames: "HH:MM:SS-HH:MM:SS coef" each.
  void framed(const std::string &name, const std::string &type, long allowed, const std::vector<std::string> &frames) {
    db->run("INSERT INTO counters (cptname,cptper,allowed) VALUES (" + q(name) + "," + q(type) + "," +
            std::to_string(allowed) + ")");
    for (const std::string &f : frames)
      db->run("INSERT INTO timeframes (cptname,timestart,timeend,coef) VALUES (" + q(name) + ",'" + f.substr(0, 8) +
              "','" + f.substr(9, 8) + "'," + f.substr(18) + ")");
  }

  // The application clock at t.
  void at(time_t t) { off_time = t - time(nullptr); }
  // A check pass at t.
  void pass(time_t t) {
    at(t);
    checkalluserat(ctx, t);
  }
  // The reference of the check cycle, before the first pass of a scenario.
  void begin(time_t t) {
    at(t);
    monitor **saved = ctx->monlst;
    ctx->monlst = nullptr;
    checkalluserat(ctx, t);
    ctx->monlst = saved;
  }

  // Vol: an hour a month with an input quota of 1 MB; Quota a product of it.
  void quotacatalogue() {
    db->run("INSERT INTO counters (cptname,cptper,allowed,bytesin) VALUES ('Vol','M',3600,1)");
    db->run("INSERT INTO timeframes (cptname,timestart,timeend,coef) VALUES ('Vol','00:00:00','23:59:59',1)");
    product("Quota", "Vol");
    price("Vol", "Month", 0, ",unit,costbytein", ",'M',1");
    install();
  }

  // A payer with a paid contract of that product from start to stop (act
  // "Date" unless given), current.
  void subscriber(const std::string &id, uint64_t numcnt, kdate start, kdate stop, const std::string &product = "Net",
                  const std::string &act = "Date", const std::string &okpaid = "Y") {
    payer(id);
    contract(id, numcnt, start, stop, product, act, 'C', okpaid);
    db->run("UPDATE userbill SET curinvseq=" + std::to_string(numcnt) + " WHERE userid=" + q(id));
  }
  void contract(const std::string &id, uint64_t numcnt, kdate start, kdate stop, const std::string &product,
                const std::string &act, char status, const std::string &okpaid = "Y") {
    db->run("INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,grace,canceled,revend,"
            "status) VALUES (" +
            std::to_string(numcnt) + ",'" + std::to_string(start) + "','" + std::to_string(stop) + "'," + q(product) +
            "," + q(okpaid) + "," + q(id) + "," + q(act) + ",0,'N',''," + q(std::string(1, status)) + ")");
  }

  // A session started at t and seen by a first check a second later (the
  // first session of a scenario also sets the reference of the cycle).
  monitor *login(time_t t, const std::string &uname, const std::string &id) {
    at(t);
    monitor *mon = start(uname, id);
    if (ctx->nummon == 1) begin(t);
    pass(t + 1);
    return mon;
  }

  // A session report and its new monitor, as the update queue makes them.
  monitor *start(const std::string &uname, const std::string &uniqid, int mesure = M_DIAL, termrec *on = nullptr) {
    termrec *t = on != nullptr ? on : term;
    sessrec *sess = newsess();
    sess->etat = c_nouveau;
    sess->mesure = mesure;
    sess->termnum = t->termnum;
    sess->port = 7;
    sess->agentpid = agentpid;
    sess->start = apptime();
    sess->uname = dupstr(uname.c_str());
    sess->uniqid = dupstr(uniqid.c_str());
    sess->ipnum = dupstr("10.0.0.7");
    sess->CLI = dupstr("5551234");
    sess->maxuser = 1;
    monitor *mon = newmonitor(sess, t);
    freesess(sess);
    mon->lastrep = apptime();
    addmonitor(ctx, mon);
    t->online++;
    return mon;
  }
  // An update report: new byte counts, the report time.
  void report(monitor *mon, uint64_t carin, uint64_t carout) {
    mon->sess->carin = carin;
    mon->sess->carout = carout;
    mon->lastrep = apptime();
    mon->updated = 1;
  }
  // The stop report, as the update queue applies it.
  void stop(monitor *mon) {
    mon->state = mon->binfo != nullptr ? p_exiting : p_tooquick;
    mon->lastrep = apptime();
    mon->updated = 1;
  }

  // The journal's lines without their time stamps, every day's file in order.
  std::vector<std::string> journal() {
    std::vector<std::string> names;
    DIR *d = opendir((jdir + "/data").c_str());
    for (dirent *e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d))
      if (std::string(e->d_name).find(".jrl") != std::string::npos) names.push_back(e->d_name);
    if (d != nullptr) closedir(d);
    std::sort(names.begin(), names.end());
    std::vector<std::string> lines;
    for (const std::string &name : names) {
      std::string text = readfile(jdir + "/data/" + name);
      for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        bool stamped = line.size() >= 10 && line[2] == ':' && line[5] == ':' && line.compare(8, 2, "  ") == 0;
        if (stamped) line = line.substr(10);
        if (line != "Test start" && line != "Journal closed for today") lines.push_back(line);
        at = end + 1;
      }
    }
    return lines;
  }
  // The journal lines that begin with the text.
  std::vector<std::string> journal(const std::string &prefix) {
    std::vector<std::string> found;
    for (const std::string &line : journal())
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
  }

  // The acttable rows in order, as "who action text" with who "agent",
  // "ksaction" or the number.
  std::vector<std::string> acts() {
    std::vector<std::string> rows;
    KSresult *r = KSgettuple(conn, "SELECT * FROM acttable ORDER BY msgnum");
    for (int i = 0; r != nullptr && i < KSntuples(r); i++) {
      int destin = atoi(KSgetvalue(r, i, "destin"));
      std::string who = destin == kspid ? "ksaction" : destin == agentpid ? "agent" : std::to_string(destin);
      EXPECT_EQ(atoi(KSgetvalue(r, i, "origin")), getpid());
      rows.push_back(who + " " + KSgetvalue(r, i, "action") + " " + KSgetvalue(r, i, "msg"));
    }
    if (r != nullptr) KSresultclean(conn, r);
    return rows;
  }
  // The acttable rows that begin with the text.
  std::vector<std::string> acts(const std::string &prefix) {
    std::vector<std::string> found;
    for (const std::string &row : acts())
      if (row.rfind(prefix, 0) == 0) found.push_back(row);
    return found;
  }
  // The engine's transaclog rows (not the store's period rows: 0, 27, 28)
  // in order of start, as "kind item duration credit".
  std::vector<std::string> transacs(const std::string &where = "") {
    std::vector<std::string> rows;
    KSresult *r = KSgettuple(conn, ("SELECT * FROM transaclog WHERE trtype NOT IN (0,27,28)" +
                                    (where.empty() ? "" : " AND " + where) + " ORDER BY start,stop,trtype")
                                       .c_str());
    for (int i = 0; r != nullptr && i < KSntuples(r); i++)
      rows.push_back(std::string(KSgetvalue(r, i, "trtype")) + " " + KSgetvalue(r, i, "itemname") + " " +
                     std::to_string(KStime(KSgetvalue(r, i, "duration"))) + " " +
                     std::to_string(KStime(KSgetvalue(r, i, "creditleft"))));
    if (r != nullptr) KSresultclean(conn, r);
    return rows;
  }
  // One engine transaclog row, for the tests that check periods.
  struct period {
    int kind;
    std::string item, user;
    time_t start, stop;
    double coef;
    long duration, left;
  };
  // The engine's rows (as transacs) with their instants and coefficients.
  std::vector<period> periods() {
    std::vector<period> rows;
    KSresult *r = KSgettuple(conn, "SELECT * FROM transaclog WHERE trtype NOT IN (0,27,28) ORDER BY start,stop,trtype");
    for (int i = 0; r != nullptr && i < KSntuples(r); i++)
      rows.push_back({atoi(KSgetvalue(r, i, "trtype")), KSgetvalue(r, i, "itemname"), KSgetvalue(r, i, "username"),
                      KStimestamp(KSgetvalue(r, i, "start")), KStimestamp(KSgetvalue(r, i, "stop")),
                      atof(KSgetvalue(r, i, "coef")), KStime(KSgetvalue(r, i, "duration")),
                      KStime(KSgetvalue(r, i, "creditleft"))});
    if (r != nullptr) KSresultclean(conn, r);
    return rows;
  }
  std::string online(const char *column) { return cell("SELECT * FROM useronline", column); }
  long available(uint64_t numcnt, int ordernum = 1) {
    return static_cast<long>(num("SELECT * FROM cptinfo WHERE numcnt=" + std::to_string(numcnt) +
                                     " AND ordernum=" + std::to_string(ordernum),
                                 "available"));
  }
  int disconnects(const std::string &user, const char *column) {
    return static_cast<int>(num("SELECT * FROM disconnect WHERE userid=" + q(user), column));
  }

  std::string jdir;
  pid_t kspid = -1, agentpid = -1;
  std::vector<std::unique_ptr<Child>> standins;
  termrec *term = nullptr;
  cntctx *ctx = nullptr;
};

} // namespace kt
