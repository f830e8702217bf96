// The engine's charges against the independent model of
// tests/control/model (rules in RULES.md there): generated scenarios of one
// payer's sessions around a frame change or midnight (starts and stops on
// the boundary and a second either side, passes at uneven steps, stalls of
// the engine), driven through the clock seam; every row and the counter
// are compared with the model. A failing scenario prints its seed; kept
// seeds run first. KESTROL_MODEL_SCENARIOS sets how many are generated
// (default 1000 a server), KESTROL_MODEL_SEED the first seed, and
// KESTROL_MODEL_SHOW prints the engine's rows of each scenario.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "tests/control/ctlfix.h"
#include "tests/control/model/chargemodel.h"

namespace {

namespace cm = chargemodel;
using kt::Ctl;
using kt::paris;

// Seeds of scenarios that failed while the engine and the model were
// brought to agree (the order of the checks at the day change, a renewal by
// a start, the empty logout row of a session another's day change charged,
// its minimum fee, the free night's counter handing over at its end), run
// at every run.
const uint32_t keptseeds[] = {20260614, 20261089, 20260888, 20263211, 20262833, 20260716, 20262866, 20261347};

// A frame as the table holds it (minutes), its end minute's seconds included.
cm::frame minutes(long from, long to, float coef) { return {from, to + 59, coef}; }
constexpr long H = 3600, M = 60;

// The catalogue as the model sees it (the same as the tables hold).
const std::vector<cm::product> &products() {
  static const std::vector<cm::product> all = {
      {"Timed",
       0,
       {{"Peak",
         false,
         36000,
         {minutes(0, 7 * H + 59 * M, 0.5f), minutes(8 * H, 17 * H + 59 * M, 1.0f),
          minutes(18 * H, 23 * H + 59 * M, 0.8f)}}}},
      {"Daily", 0, {{"Day", true, 7200, {minutes(0, 23 * H + 59 * M, 1.0f)}}}},
      {"Fee", 60, {{"Hours", false, 36000, {minutes(0, 23 * H + 59 * M, 1.0f)}}}},
      // Free nights on one counter, the day and the evening on another.
      {"Owl",
       0,
       {{"Night", false, 36000, {minutes(0, 7 * H + 59 * M, 0)}},
        {"Daytime", false, 36000, {minutes(8 * H, 17 * H + 59 * M, 1.0f), minutes(18 * H, 23 * H + 59 * M, 0.8f)}}}},
  };
  return all;
}

std::string hms(long s) {
  char text[16];
  snprintf(text, sizeof text, "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return text;
}

struct scenario {
  uint32_t seed;
  size_t product;
  time_t boundary;
  std::vector<cm::session> sessions;
  std::vector<time_t> passes;
  std::string text() const {
    std::ostringstream out;
    out << "seed " << seed << ", " << products()[product].name << ", boundary " << boundary << ", passes";
    for (time_t p : passes) out << ' ' << p - boundary;
    for (const auto &s : sessions) out << ", port " << s.port << " " << s.login - boundary << ".." << s.stop - boundary;
    return out.str();
  }
};

// An instant near the boundary: on it or a second either side, or anywhere
// in the window.
time_t nearby(std::mt19937 &rng, time_t boundary, long before, long after) {
  std::uniform_int_distribution<int> pick(0, 5);
  int how = pick(rng);
  if (how < 3) return boundary - 1 + how;
  return boundary + std::uniform_int_distribution<long>(-before, after)(rng);
}

scenario generate(uint32_t seed) {
  std::mt19937 rng(seed);
  scenario sc;
  sc.seed = seed;
  sc.product = std::uniform_int_distribution<size_t>(0, products().size() - 1)(rng);
  const int day = std::uniform_int_distribution<int>(2, 24)(rng);
  const int hours[] = {0, 8, 18};
  const int hour = hours[std::uniform_int_distribution<int>(0, 2)(rng)];
  sc.boundary = paris(day, hour, 0, 0);
  const int n = std::uniform_int_distribution<int>(1, 3)(rng);
  time_t last = sc.boundary;
  for (int i = 0; i < n; i++) {
    time_t login = nearby(rng, sc.boundary, 90, 40);
    time_t stop = nearby(rng, sc.boundary, 60, 120);
    if (stop <= login) {
      const long lengths[] = {1, 14, 15, 16, 29, 30, 31, 59, 60, 61, 90};
      stop = login + lengths[std::uniform_int_distribution<int>(0, 10)(rng)];
    }
    sc.sessions.push_back({10 + i, login, stop});
    last = std::max(last, stop);
  }
  // Passes at uneven steps, on the boundary and a second either side now
  // and then, and perhaps one stall of the engine.
  time_t first = sc.boundary - 100;
  for (const auto &s : sc.sessions) first = std::min(first, s.login - 1);
  const bool stall = std::uniform_int_distribution<int>(0, 4)(rng) == 0;
  const time_t stallfrom = sc.boundary - std::uniform_int_distribution<long>(1, 80)(rng);
  const long stalllen = std::uniform_int_distribution<long>(300, 1300)(rng);
  for (time_t t = first; t <= last + 20;) {
    if (!(stall && t > stallfrom && t < stallfrom + stalllen)) sc.passes.push_back(t);
    t += std::uniform_int_distribution<long>(1, 20)(rng);
  }
  for (time_t t : {sc.boundary - 1, sc.boundary, sc.boundary + 1})
    if (std::uniform_int_distribution<int>(0, 1)(rng) == 1) sc.passes.push_back(t);
  if (stall) {
    for (time_t t = stallfrom + stalllen; t <= last + stalllen + 20; t += 7) sc.passes.push_back(t);
    for (auto &s : sc.sessions) // what would have stopped in the stall is seen after it
      if (s.stop > stallfrom) s.stop += stalllen;
  }
  std::sort(sc.passes.begin(), sc.passes.end());
  sc.passes.erase(std::unique(sc.passes.begin(), sc.passes.end()), sc.passes.end());
  sc.passes.erase(std::remove_if(sc.passes.begin(), sc.passes.end(),
                                 [&](time_t p) { return stall && p > stallfrom && p < stallfrom + stalllen; }),
                  sc.passes.end());
  time_t lastpass = sc.passes.back();
  for (auto &s : sc.sessions) s.stop = std::min(s.stop, lastpass);
  return sc;
}

class Model : public Ctl {
 protected:
  // The application clock stands still between the passes: a load that
  // read the clock a second later than its pass (the system's second
  // ticking during it) would see another day at midnight.
  static time_t frozen() { return 1000000000; }
  void SetUp() override {
    Ctl::SetUp();
    systemclock = frozen; // put back by the test environment
  }
  void clockat(time_t t) { off_time = t - systemclock(); }

  void catalogue() override {
    for (const cm::product &p : products()) {
      std::string columns, names;
      for (size_t i = 0; i < p.cpts.size(); i++) {
        const cm::counter &c = p.cpts[i];
        db->run("INSERT INTO counters (cptname,cptper,allowed) VALUES (" + q(c.name) + "," + q(c.daily ? "D" : "M") +
                "," + std::to_string(c.credit) + ")");
        for (const cm::frame &f : c.frames)
          db->run("INSERT INTO timeframes (cptname,timestart,timeend,coef) VALUES (" + q(c.name) + ",'" + hms(f.from) +
                  "','" + hms(f.to - 59) + "'," + std::to_string(f.coef) + ")");
        columns += ",cpnts" + std::to_string(i + 1);
        names += "," + q(c.name);
      }
      db->run("INSERT INTO products (prodname,prodtype,minfee" + columns + ") VALUES (" + q(p.name) + ",'D'," +
              std::to_string(p.minfee) + names + ")");
    }
  }

  struct engrow {
    int port, kind;
    std::string item;
    time_t start, stop;
    float coef;
    long duration;
  };
  std::vector<engrow> rows(uint64_t numcnt) {
    std::vector<engrow> out;
    KSresult *r = KSgettuple(conn, ("SELECT * FROM transaclog WHERE trtype NOT IN (0,27,28) AND numcnt=" +
                                    std::to_string(numcnt) + " ORDER BY port,start,stop")
                                       .c_str());
    for (int i = 0; r != nullptr && i < KSntuples(r); i++)
      out.push_back({atoi(KSgetvalue(r, i, "port")), atoi(KSgetvalue(r, i, "trtype")), KSgetvalue(r, i, "itemname"),
                     KStimestamp(KSgetvalue(r, i, "start")), KStimestamp(KSgetvalue(r, i, "stop")),
                     static_cast<float>(atof(KSgetvalue(r, i, "coef"))), KStime(KSgetvalue(r, i, "duration"))});
    if (r != nullptr) KSresultclean(conn, r);
    return out;
  }

  // Drives the scenario: at each pass the reports it would have seen
  // (starts, stops, every session alive), then the pass.
  void drive(const scenario &sc, const std::string &id) {
    resetcheckpass();
    begin(sc.passes.front() - 1); // the cycle's reference (the pass's own instant)
    std::vector<monitor *> mons(sc.sessions.size(), nullptr);
    std::vector<bool> stopped(sc.sessions.size(), false);
    for (time_t p : sc.passes) {
      clockat(p);
      for (size_t i = 0; i < sc.sessions.size(); i++) {
        const cm::session &s = sc.sessions[i];
        if (mons[i] == nullptr && s.login <= p) {
          mons[i] = start(id, id + "-" + std::to_string(s.port));
          mons[i]->sess->port = static_cast<uint32_t>(s.port);
        }
        if (mons[i] != nullptr && !stopped[i] && s.stop <= p) {
          stop(mons[i]);
          stopped[i] = true;
        }
      }
      for (uint32_t i = 0; i < ctx->nummon; i++) ctx->monlst[i]->lastrep = p;
      checkalluserat(ctx, p);
    }
  }

  // Compares; returns the differences, empty when none.
  std::string compare(const scenario &sc, uint64_t numcnt) {
    const cm::product &prod = products()[sc.product];
    std::ostringstream bad;
    const auto got = rows(numcnt);
    const time_t midnight = cm::daystart(sc.boundary) == sc.boundary ? sc.boundary : -1;
    const bool daily = prod.cpts.front().daily; // a daily counter is its product's only one here
    const cm::renewal renewed =
        daily && midnight > 0 ? cm::dayrenewal(sc.passes, sc.sessions, midnight) : cm::renewal{};
    // Whether the row was charged to the counter's final copy.
    auto counts = [&](const engrow &r, size_t i) {
      const cm::period asrow{r.port, r.start, r.stop, r.coef, r.kind, 0};
      return !daily || renewed.at < 0 || cm::onrenewed(renewed, sc.passes, sc.sessions, i, asrow, midnight);
    };
    std::vector<long> total(prod.cpts.size(), 0); // what each counter's final copy was charged
    for (size_t i = 0; i < sc.sessions.size(); i++) {
      const cm::session &s = sc.sessions[i];
      const auto want = cm::periods(prod, sc.passes, s);
      std::vector<engrow> mine;
      for (const auto &r : got)
        if (r.port == s.port) mine.push_back(r);
      // Every engine row lies in one model period with its coefficient,
      // and the rows cover the periods exactly, in order.
      size_t at = 0;
      time_t cursor = want.empty() ? 0 : want.front().start;
      for (size_t k = 0; k < mine.size(); k++) {
        const engrow &r = mine[k];
        const bool last = k + 1 == mine.size();
        if (r.start == r.stop) { // all charged before (a day change of another session): the logout's own row
          const size_t c = cm::serving(prod, r.start);
          const cm::frame *f = c < prod.cpts.size() ? cm::framefor(prod.cpts[c], r.start) : nullptr;
          if (!last || want.empty() || r.start != want.back().stop || r.kind != 3 || f == nullptr ||
              r.coef != f->coef || r.item != prod.cpts[c].name)
            bad << "port " << s.port << ": empty row at " << r.start - sc.boundary << "; ";
          else if (counts(r, i))
            total[c] += cm::charge(r.start, r.stop, f->coef, cm::topup(prod, sc.passes, s));
          continue;
        }
        while (at < want.size() && want[at].stop <= r.start) at++;
        if (at == want.size() || r.start < want[at].start || r.stop > want[at].stop) {
          bad << "port " << s.port << ": row " << r.start - sc.boundary << ".." << r.stop - sc.boundary
              << " in no period; ";
          continue;
        }
        if (r.start != cursor) bad << "port " << s.port << ": gap or overlap at " << r.start - sc.boundary << "; ";
        cursor = r.stop;
        if (r.coef != want[at].coef)
          bad << "port " << s.port << ": coef " << r.coef << " for " << want[at].coef << "; ";
        const size_t c = want[at].cpt;
        if (c >= prod.cpts.size() || r.item != prod.cpts[c].name) {
          bad << "port " << s.port << ": item " << r.item << " at " << r.start - sc.boundary << "; ";
          continue;
        }
        if (r.duration != r.stop - r.start) bad << "port " << s.port << ": duration " << r.duration << "; ";
        if (r.kind != (last ? 3 : 2)) bad << "port " << s.port << ": kind " << r.kind << "; ";
        const long fee = last ? cm::topup(prod, sc.passes, s) : 0;
        if (counts(r, i)) total[c] += cm::charge(r.start, r.stop, want[at].coef, fee);
      }
      if (!want.empty() && cursor != want.back().stop)
        bad << "port " << s.port << ": charged up to " << cursor - sc.boundary << " for "
            << want.back().stop - sc.boundary << "; ";
      if (want.empty() && !mine.empty()) bad << "port " << s.port << ": rows of a session never checked; ";
    }
    if (getenv("KESTROL_MODEL_SHOW") != nullptr)
      for (const auto &r : got)
        printf("row port %d kind %d %s %ld..%ld coef %g\n", r.port, r.kind, r.item.c_str(),
               static_cast<long>(r.start - sc.boundary), static_cast<long>(r.stop - sc.boundary),
               static_cast<double>(r.coef));
    for (size_t c = 0; c < prod.cpts.size(); c++) {
      long left = available(numcnt, static_cast<int>(c + 1));
      const long credit = prod.cpts[c].credit;
      if (left < 0 && got.empty()) left = credit; // no session was ever checked: no counter made
      if (left != credit - total[c])
        bad << "counter " << prod.cpts[c].name << " " << left << " for " << credit - total[c] << " (" << credit << " - "
            << total[c] << "); ";
    }
    return bad.str();
  }

  // Runs one scenario; its differences, empty when it passed.
  std::string run(const scenario &sc, uint64_t numcnt) {
    const std::string id = "m" + std::to_string(numcnt);
    // From the 2nd: the monthly periods begin on the 1st, none within the scenarios.
    subscriber(id, numcnt, 20260102, 20261231, products()[sc.product].name);
    db->run("UPDATE userreg SET maxuser=3 WHERE userid=" + q(id));
    drive(sc, id);
    std::string bad = ctx->nummon != 0 ? "sessions left on line; " : "";
    return bad + compare(sc, numcnt);
  }
};

TEST_P(Model, ChargesMatchTheModel) {
  const char *many = getenv("KESTROL_MODEL_SCENARIOS");
  const char *first = getenv("KESTROL_MODEL_SEED");
  const long count = many != nullptr ? atol(many) : 1000;
  const uint32_t seed0 = first != nullptr ? static_cast<uint32_t>(strtoul(first, nullptr, 10)) : 20260310;
  std::vector<uint32_t> seeds(std::begin(keptseeds), std::end(keptseeds));
  for (long i = 0; i < count; i++) seeds.push_back(seed0 + static_cast<uint32_t>(i));
  uint64_t numcnt = 1000;
  int failed = 0;
  for (uint32_t seed : seeds) {
    const scenario sc = generate(seed);
    const std::string bad = run(sc, numcnt++);
    if (bad.empty()) continue;
    ADD_FAILURE() << "scenario seed " << seed << " (" << sc.text() << "): " << bad;
    if (++failed >= 5) break; // enough to read
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, Model, KT_SERVERS, kt::servername);

} // namespace
