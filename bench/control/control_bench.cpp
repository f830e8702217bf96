// The usage control engine's costs:
//  - update reports applied per second, against the bare cost of the
//    statement each one issues (the useronline update), as a ratio;
//  - a quiet 15-second tick pass over 10 000 and 100 000 resting sessions,
//    which issues no statement (target: under 1 s at 100 000);
//  - the midnight pass per 1 000 sessions, of distinct payers and of one
//    shared payer;
//  - freeing many ended monitors in one pass, for growing counts (the cost
//    per monitor must stay flat).
// The two sides of a ratio are interleaved over several rounds; each figure
// is the median with the spread of the rounds. The data-base parts run on
// the private test servers of scripts/testdb (PostgreSQL).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "base/bascnf.h"
#include "control/levcnt.h"
#include "tests/support/dbfixture.h"

namespace {

// Every part drives checkalluserat with made-up times instead of waiting for the clock: reference
// sets the moment of the last check, then one pass at a later moment is timed. The quiet tick and
// the freeing run in memory on a context without a connection, while the updates and the midnight
// pass use a fresh PostgreSQL data base. memrun and dbrun build the context and terminal for these
// parts and tear them down in their destructors, with the monitors going first. main fixes the
// time zone before any time is computed, as the days and midnights are local.
constexpr int kRounds = 7;

double seconds(const std::function<void()> &fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct spread {
  double median, low, high;
};

// Takes a copy, so the caller's list keeps its order. The list must not be empty. Seven rounds
// give the element at index 3 as the median, three nights the one at index 1.
spread of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

time_t at(int day, int hour, int minute, int second) { return kt::localat(2026, 3, day, hour, minute, second); }

// The check reference at t, without checking anything.
void reference(cntctx *ctx, time_t t) {
  resetcheckpass();
  monitor **saved = ctx->monlst;
  // With the list hidden the pass has no monitor to work on, yet still takes t as its time. Only
  // the pointer is hidden; nummon keeps its count, and the list must be put back before anything
  // else uses the context.
  ctx->monlst = nullptr;
  checkalluserat(ctx, t);
  ctx->monlst = saved;
}

// The index sets the port, the id and the name: 7 gives port 7, s7 and u7. maxuser lies far above
// the largest number of sessions used here.
sessrec *session(int i, int mesure = M_DIAL) {
  sessrec *s = newsess();
  s->mesure = mesure;
  s->termnum = 1;
  s->port = static_cast<uint32_t>(i);
  s->uniqid = dupstr(("s" + std::to_string(i)).c_str());
  s->uname = dupstr(("u" + std::to_string(i)).c_str());
  s->ipnum = dupstr("10.0.0.1");
  s->maxuser = 1000000;
  return s;
}

// The billing data is released while the monitor's session still exists, and only then is the
// monitor freed. The list and its count are reset together, and the index is rebuilt last so that
// it holds no freed session.
void endall(cntctx *ctx) {
  for (uint32_t i = 0; i < ctx->nummon; i++) {
    ctx->monlst[i]->binfo = releasecnt(ctx->monlst[i]->binfo, ctx->monlst[i]->sess);
    freemonitor(ctx->monlst[i]);
  }
  ctx->monlst = freeptr(ctx->monlst);
  ctx->nummon = 0;
  rebuildsessidx(ctx);
}

// ---------------------------------------------------------------- in memory

struct memrun {
  termrec *term = mktrm(MON_ON, 1, "nas1", 23, "", "Demo", "", "Modems", 1, 30, 1000000000);
  cptrec *cpt =
      mkcpt("Hours", "M", CPT_SAVED, 20260301, 1000000000000ULL, 1000000000000ULL, 1.0f, 0, 0, 0, 0, 0, 0, 1, "", 0, 0);
  cntctx *ctx = newcntctx(nullptr, 0);
  memrun() {
    // A single frame from second 0 to beyond 86399, the last second of a day, with coefficient 1,
    // so every time of day falls in it.
    addcoefcpt(cpt, 0, 86399 + 59, 1.0f);
    cpt->curframe = cpt->frames[0];
  }
  // The monitors point to the counter and the terminal, so they have to go before either is freed.
  ~memrun() {
    endall(ctx);
    freecntctx(ctx);
    freecpt(cpt);
    freetrm(term);
  }
  // n sessions resting on the counter, as after their login.
  void resting(int n, time_t now) {
    for (int i = 0; i < n; i++) {
      sessrec *s = session(i);
      monitor *mon = newmonitor(s, term);
      // The local session is given up here; from now on the code reaches the session through
      // mon->sess.
      freesess(s);
      mon->state = p_dialtime;
      mon->curcpt = cpt;
      mon->updated = 0;
      // All four times are equal, so no time has passed for the monitor at the start, and updated
      // is 0 so no report is waiting.
      mon->lastrep = mon->lastchk = mon->ctlstart = mon->cntupto = now;
      addmonitor(ctx, mon);
    }
  }
};

void quiettick() {
  for (int n : {10000, 100000}) {
    memrun run;
    time_t t = at(10, 10, 0, 1);
    run.resting(n, t);
    std::vector<double> times;
    for (int r = 0; r < kRounds; r++) {
      reference(run.ctx, t);
      // The division rounds down, so the step always goes forward: 10:00:01 becomes 10:00:15, and
      // 10:00:15 becomes 10:00:30.
      t = (t / 15 + 1) * 15; // the next multiple of 15 s
      times.push_back(seconds([&] { checkalluserat(run.ctx, t); }));
    }
    spread s = of(times);
    // A median of 0.5 s for 100 000 sessions is 5000 ns a session. The target is judged at that
    // size only.
    printf("quiet 15-s tick pass, %6d resting sessions: %.3f s (%.3f..%.3f over %d rounds), %.0f ns a session%s\n", n,
           s.median, s.low, s.high, kRounds, s.median * 1e9 / n,
           n == 100000 ? (s.median < 1.0 ? ", under the 1 s target" : ", ABOVE the 1 s target") : "");
  }
}

void freeing() {
  std::vector<int> sizes = {2500, 5000, 10000, 20000, 40000};
  std::vector<double> pernsec;
  for (int n : sizes) {
    std::vector<double> times;
    for (int r = 0; r < kRounds; r++) {
      // The timed pass frees the monitors, so each round has to build a new set.
      memrun run;
      time_t t = at(10, 10, 0, 1);
      run.resting(n, t);
      for (uint32_t i = 0; i < run.ctx->nummon; i++) {
        run.ctx->monlst[i]->state = p_isout;
        run.ctx->monlst[i]->updated = 1;
      }
      // Set by hand to match the n monitors about to end.
      run.term->online = static_cast<uint32_t>(n);
      reference(run.ctx, t);
      times.push_back(seconds([&] { checkalluserat(run.ctx, t + 1); }));
      // Monitors left over would make the cost per monitor look too low, since the time is divided
      // by n.
      if (run.ctx->nummon != 0) printf("freeing: %u monitors left (bug)\n", run.ctx->nummon);
    }
    spread s = of(times);
    pernsec.push_back(s.median * 1e9 / n);
    printf("freeing %5d ended monitors in one pass: %.2f ms (%.2f..%.2f), %.0f ns a monitor\n", n, s.median * 1e3,
           s.low * 1e3, s.high * 1e3, pernsec.back());
  }
  // From 2500 to 40 000 the count grows 16 times, so a cost quadratic in the count would print
  // about 16 here.
  printf("freeing: cost a monitor at %d over at %d: %.2f (1.00 is linear growth)\n", sizes.back(), sizes.front(),
         pernsec.back() / pernsec.front());
}

// ---------------------------------------------------------------- on the data base

struct dbrun {
  // Members are destroyed in reverse order after the destructor body, so the test data base
  // outlives the connection that the body closes.
  kt::TestDb db{"postgres"};
  kt::TempDir dir;
  KSconn *conn = nullptr;
  termrec *term = mktrm(MON_ON, 1, "nas1", 23, "", "Demo", "", "Modems", 1, 30, 1000000000);
  cntctx *ctx = nullptr;
  dbrun() {
    db.loadschema();
    db.run("INSERT INTO counters (cptname,cptper,allowed) VALUES ('Hours','M',100000000)");
    db.run("INSERT INTO timeframes (cptname,timestart,timeend,coef) VALUES ('Hours','00:00:00','23:59:59',1)");
    db.run("INSERT INTO products (prodname,prodtype,cpnts1) VALUES ('Net','D','Hours')");
    db.configure(dir.path());
    conn = db.connect();
    // The counters, frames and product must be inserted before this call, and the connection needs
    // the settings from configure.
    installcatalogue(conn);
    kt::makedirs(dir.path() + "/data");
    appname = "ctlbench";
    jrlopen(dir.path().c_str(), "%s", "bench");
    ctx = newcntctx(conn, 1);
  }
  ~dbrun() {
    endall(ctx);
    freecntctx(ctx);
    freetrm(term);
    jrlclose("end");
    freecatalogue();
    KSfinish(conn);
    freekesenv();
    clearbase();
    // The clock shift is global, so it is reset for whatever runs next.
    off_time = 0;
  }
  // numcnt ties the payer's current contract to its row in contract, so each payer needs its own
  // number. The contract covers all of 2026, and with it the March dates used here.
  void payer(const std::string &id, int numcnt) {
    db.run("INSERT INTO userreg (userid,billedto,email,maxuser) VALUES ('" + id + "','" + id + "','x',1000000)");
    db.run("INSERT INTO userbill (userid,curinvseq) VALUES ('" + id + "'," + std::to_string(numcnt) + ")");
    db.run("INSERT INTO contract (numcnt,datestart,datestop,product,okpaid,billedto,act,status) VALUES (" +
           std::to_string(numcnt) + ",'2026-01-01','2026-12-31','Net','Y','" + id + "','Date','C')");
  }
  // n sessions of the payers named by who(i), logged in at t.
  void login(int n, const std::function<std::string(int)> &who, time_t t) {
    // The shift that, added to the system time, gives t.
    off_time = t - time(nullptr);
    for (int i = 0; i < n; i++) {
      sessrec *s = session(i);
      s->uname = setstr(s->uname, who(i).c_str());
      monitor *mon = newmonitor(s, term);
      freesess(s);
      addmonitor(ctx, mon);
    }
    // The pass one second after the reference handles the new sessions here, outside the timed
    // parts.
    reference(ctx, t);
    checkalluserat(ctx, t + 1);
  }
};

void updates() {
  dbrun run;
  run.payer("pat", 1);
  const int n = 200;
  time_t t = at(10, 10, 0, 0);
  run.login(
      n, [](int) { return std::string("pat"); }, t);
  run.ctx->onterms = nullptr; // no line check in the way
  std::vector<double> ratios, rates;
  uint64_t bytes = 0;
  for (int r = 0; r < kRounds; r++) {
    // Reports applied in the same second: the activity flag runs the pass.
    double applied = seconds([&] {
      // Each round reports a higher octet count than the last, 1000, then 2000, so no report
      // repeats the one before.
      bytes += 1000;
      for (uint32_t i = 0; i < run.ctx->nummon; i++) {
        monitor *mon = run.ctx->monlst[i];
        mon->sess->carin = bytes;
        mon->lastrep = t + 1;
        mon->updated = 1;
      }
      run.ctx->activity = 1;
      checkalluserat(run.ctx, t + 1);
    });
    // The same sessions are written over the same connection right after the pass, so both halves
    // of a ratio meet similar conditions.
    double bare = seconds([&] {
      for (uint32_t i = 0; i < run.ctx->nummon; i++) updonline(run.conn, run.ctx->monlst[i]->sess, "Net");
    });
    // A ratio of 1.30 means that applying a report costs 30 % more than its statement alone.
    ratios.push_back(applied / bare);
    rates.push_back(n / applied);
  }
  spread q = of(ratios), p = of(rates);
  printf("update reports: %.0f applied/s (%.0f..%.0f); against their bare statement: ratio %.2f (%.2f..%.2f) over %d "
         "rounds of %d\n",
         p.median, p.low, p.high, q.median, q.low, q.high, kRounds, n);
}

void midnight(bool sharedpayer) {
  dbrun run;
  const int n = 1000;
  if (sharedpayer)
    run.payer("pat", 1);
  else
    for (int i = 0; i < n; i++) run.payer("p" + std::to_string(i), i + 1);
  auto who = [&](int i) { return sharedpayer ? std::string("pat") : "p" + std::to_string(i); };
  run.login(n, who, at(10, 23, 59, 0));
  run.ctx->onterms = nullptr;
  std::vector<double> times;
  for (int r = 0; r < 3; r++) {
    // The three nights are the starts of 11, 12 and 13 March, following the login late on the
    // 10th.
    time_t midnight = at(11 + r, 0, 0, 0);
    // Both the monitors and the reference are moved to 23:59:59, so the timed pass crosses
    // midnight with one second elapsed instead of a whole day.
    for (uint32_t i = 0; i < run.ctx->nummon; i++) run.ctx->monlst[i]->lastchk = midnight - 1;
    reference(run.ctx, midnight - 1);
    // Set just before the timing, so that the shifted clock also stands at midnight when the pass
    // begins.
    off_time = midnight - time(nullptr);
    times.push_back(seconds([&] { checkalluserat(run.ctx, midnight); }));
  }
  spread s = of(times);
  printf("midnight pass, %d sessions of %s: %.2f s (%.2f..%.2f over 3 nights), %.2f ms a session\n", n,
         sharedpayer ? "one payer" : "distinct payers", s.median, s.low, s.high, s.median * 1e3 / n);
}

} // namespace

int main() {
  debug = LEVEL_ALWAYS;
  setenv("TZ", "Europe/Paris", 1);
  // Makes the C library take up the new TZ before the first local time is computed.
  tzset();
  try {
    quiettick();
    freeing();
    updates();
    midnight(false);
    midnight(true);
  } catch (const std::exception &e) {
    fprintf(stderr, "control_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
