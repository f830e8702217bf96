// The engine's channel and VOIP import on the private test servers of
// scripts/testdb:
// - one pop of roviri's messages while acttable holds 10 000 rows for other
//   processes, against the same pop on an empty table (median ratio over
//   rounds, with its spread);
// - a 10 000-line call file imported (voi_feeddb), against the bare inserts
//   of the same calls;
// - supervision passes (messages, keep-alive, user counts, agent start rule)
//   per second and their CPU time with 200 idle terminals on line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "base/bascnf.h"
#include "control/levcnt.h"
#include "engine/levvoi.h"
#include "engine/modtrm.h"
#include "tests/support/dbfixture.h"

namespace {

constexpr int kRounds = 5;

// The steady clock never goes back, so a change of the system time during a run cannot distort an
// interval.
double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Takes a copy, so the caller's vector keeps its round order. The vector must not be empty. With
// the five values of kRounds the sort leaves the median at index 2.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Entry i of both vectors must come from the same round, as each ratio pairs the two. The printed
// ratio is the median of these pairs, not the quotient of the two medians: ours 2, 3, 10 against
// bare 1, 2, 4 gives ratios 2, 1.5, 2.5 and prints 2.00, while the medians 3 and 2 would give 1.5.
void ratioline(const char *what, const std::vector<double> &ours, const std::vector<double> &bare) {
  std::vector<double> ratios;
  for (size_t i = 0; i < ours.size(); i++) ratios.push_back(ours[i] / bare[i]);
  std::sort(ratios.begin(), ratios.end());
  printf("  %s: %.3f ms against %.3f ms bare, ratio %.2f (spread %.2f-%.2f)\n", what, median(ours) * 1000,
         median(bare) * 1000, median(ratios), ratios.front(), ratios.back());
}

// Median time of one receiver call that finds nothing for roviri.
double pops(cntctx *ctx, int calls) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; i++) receiver(ctx, apptime());
  return seconds(start) / calls;
}

// Both sides are timed within each round, so a slow drift of the machine weighs on both and
// largely cancels in the ratio.
void popbench(kt::TestDb &db, cntctx *ctx) {
  std::vector<double> full, empty;
  for (int round = 0; round < kRounds; round++) {
    db.run("DELETE FROM acttable");
    empty.push_back(pops(ctx, 200));
    // The destinations run from 2 to 501, 20 rows each: row 499 goes to 501, row 500 to 2. None is
    // 1. MariaDB has no generate_series, so its sequence tables supply the numbers.
    db.run(db.postgres() ? "INSERT INTO acttable (origin,destin,action,msg) SELECT 1, 2 + g % 500, 4, 'mail ' || g "
                           "FROM generate_series(1,10000) g"
                         : "INSERT INTO acttable (origin,destin,action,msg) SELECT 1, 2 + seq % 500, 4, "
                           "CONCAT('mail ', seq) FROM seq_1_to_10000");
    full.push_back(pops(ctx, 200));
  }
  ratioline("one pop, 10 000 foreign rows", full, empty);
}

std::string callfile(int lines) {
  std::string text;
  for (int i = 0; i < lines; i++)
    text += "2024-03-05 10:00:00;user" + std::to_string(i % 300) + ";call" + std::to_string(i) +
            ";101;202;Name;60;1.50;0.02;1\n";
  return text;
}

void importbench(kt::TestDb &db, KSconn *conn) {
  const std::string text = callfile(10000);
  const std::string path = std::string(getcurbase()) + "/voip/transin.voip";
  std::vector<double> ours, bare;
  for (int round = 0; round < kRounds; round++) {
    db.run("DELETE FROM voip");
    // Written anew before the clock starts, so each round imports the full file whatever the
    // previous import did with it.
    kt::writefile(path, text);
    lastvoipimport = 0;
    auto start = std::chrono::steady_clock::now();
    voi_feeddb(conn);
    ours.push_back(seconds(start));
    db.run("DELETE FROM voip");
    // The loop below overwrites newlines with terminators, so it works on a copy and leaves the
    // text whole for the next round. The copy is made outside the timed part.
    std::string copy = text;
    start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < copy.size();) {
      size_t end = copy.find('\n', at);
      copy[end] = '\0';
      voipcall *call = mkvoipcall(&copy[at]);
      addvoip(conn, call);
      freevoipcall(call);
      at = end + 1;
    }
    bare.push_back(seconds(start));
  }
  ratioline("import of 10 000 calls", ours, bare);
}

double cpuseconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // Whole seconds and microseconds are summed apart, and the microseconds may exceed a million:
  // 1.7 s user and 0.6 s system give 1 + 1.3 = 2.3.
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void passbench(kt::TestDb &db, cntctx *ctx) {
  // popbench leaves its last 10 000 rows behind; without this the passes would run against them.
  db.run("DELETE FROM acttable");
  db.run(db.postgres() ? "INSERT INTO terminal (termname,monitoring,missing) SELECT 'nas' || lpad(g::text,3,'0'), 1, "
                         "300 FROM generate_series(1,200) g"
                       : "INSERT INTO terminal (termname,monitoring,missing) SELECT CONCAT('nas', LPAD(seq,3,'0')), 1, "
                         "300 FROM seq_1_to_200");
  loadterms(ctx);
  for (size_t i = 0; ctx->terms[i] != nullptr; i++) termup(ctx, ctx->terms[i]->termname, 0);
  std::vector<double> rates, cpus;
  for (int round = 0; round < kRounds; round++) {
    const int passes = 200;
    double cpu0 = cpuseconds();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < passes; i++) {
      time_t now = apptime();
      watchterms(ctx, now);
      receiver(ctx, now);
      // One terminal is marked per pass, so the 200 passes of a round mark each of the first 200
      // entries once. The list must hold at least that many.
      ctx->onterms[i % 200]->changed = 1;
      updtrmonline(ctx);
    }
    rates.push_back(passes / seconds(start));
    cpus.push_back((cpuseconds() - cpu0) / passes * 1000);
  }
  // Sorted for the spread only; the CPU times can stay unsorted because median sorts its own copy.
  std::sort(rates.begin(), rates.end());
  printf("  supervision, 200 idle terminals on line: %.0f passes/s (spread %.0f-%.0f), %.3f ms CPU a pass\n",
         median(rates), rates.front(), rates.back(), median(cpus));
}

void bench(const std::string &server) {
  kt::TestDb db(server);
  db.loadschema();
  kt::TempDir dir;
  db.configure(dir.path());
  const std::string base = getcurbase();
  kt::makedirs(base + "/voip");
  kt::makedirs(base + "/data");
  jrlopen(base.c_str(), "Kestrol Starting");
  KSconn *conn = db.connect();
  debug = LEVEL_ALWAYS;
  cntctx *ctx = newcntctx(conn, 0);
  ctx->overrun = 1; // no agent is started by the passes
  loadterms(ctx);
  printf("%s\n", server.c_str());
  popbench(db, ctx);
  importbench(db, conn);
  // passbench adds its terminals to the table and loads the list again, so the first list is
  // released here.
  freeterms(ctx);
  passbench(db, ctx);
  freeterms(ctx);
  freecntctx(ctx);
  KSfinish(conn);
  jrlclose("Kestrol normal shutdown");
  freekesenv();
  clearbase();
}

} // namespace

int main() {
  try {
    // An exception on the first server ends the run before the second is tried.
    for (const char *server : {"postgres", "mysql"}) bench(server);
  } catch (const std::exception &e) {
    fprintf(stderr, "channel_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
