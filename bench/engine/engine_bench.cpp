// The engine's main cycle on the private test servers of scripts/testdb:
// - passes per second, and the engine's own CPU time per pass, with 200 idle
//   on-line terminals, every terminal's detected rows looked for in every pass
//   (as in an idle engine's one pass a second);
// - detected rows taken and applied per second (intake and queue passes
//   until every start has its monitor) against the bare statements of the
//   same intake (the locked select and delete of each terminal), as a ratio;
//   the two sides interleaved over several rounds, the median ratio and its
//   spread printed, for several queue sizes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "base/bascnf.h"
#include "billing/gesdbd.h"
#include "control/levcnt.h"
#include "engine/modcnt.h"
#include "engine/roviri.h"
#include "records/unitrm.h"
#include "tests/support/dbfixture.h"

namespace {

constexpr int kTerminals = 200;
constexpr int kPasses = 50;
constexpr int kRounds = 5;
constexpr int kRowTerminals = 10; // the terminals the rows of the intake bench come from

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double cpuseconds() {
  struct rusage use;
  getrusage(RUSAGE_SELF, &use);
  return use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

cntctx *context(KSconn *conn, int terminals) {
  cntctx *ctx = newcntctx(conn, 0);
  for (int i = 1; i <= terminals; i++) {
    termrec *term = mktrm(MON_ON, i, ("nas" + std::to_string(i)).c_str(), 23, "", "manual", "", "north", 1, 40, 0);
    term->agentpid = 100000 + i;
    ctx->terms = arradd(ctx->terms, term);
    ctx->onterms = addtrm(ctx->onterms, term);
  }
  return ctx;
}

void freecontext(cntctx *ctx) {
  for (uint32_t i = 0; i < ctx->nummon; i++) freemonitor(ctx->monlst[i]);
  free(ctx->monlst);
  ctx->monlst = nullptr;
  ctx->nummon = 0;
  free(ctx->onterms);
  freetrms(ctx->terms);
  freecntctx(ctx);
}

void unread(cntctx *ctx) {
  for (termrec **t = ctx->onterms; *t != nullptr; t++) (*t)->lastread = 0;
}

void idlepasses(const std::string &server, KSconn *conn) {
  cntctx *ctx = context(conn, kTerminals);
  roviripass(ctx); // the first minute's statistics row
  double cpu0 = cpuseconds();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kPasses; i++) {
    unread(ctx);
    roviripass(ctx);
  }
  double wall = seconds(start), cpu = cpuseconds() - cpu0;
  printf("%-9s pass, %d idle terminals: %.1f passes/s, %.2f ms CPU of the engine a pass\n", server.c_str(), kTerminals,
         kPasses / wall, cpu * 1000 / kPasses);
  freecontext(ctx);
}

void fillrows(kt::TestDb &db, int rows) {
  std::string sql = "INSERT INTO detected (termnum,port,etat,mesure,uniqid,uname) VALUES ";
  for (int i = 0; i < rows; i++)
    sql += std::string(i ? "," : "") + "(" + std::to_string(1 + i % kRowTerminals) + "," + std::to_string(i) +
           ",1,0,'s" + std::to_string(i) + "','u" + std::to_string(i) + "')";
  db.run(sql);
}

// The engine's intake and queue passes until every row has its monitor.
double engineside(kt::TestDb &db, KSconn *conn, int rows) {
  fillrows(db, rows);
  cntctx *ctx = context(conn, kRowTerminals);
  auto start = std::chrono::steady_clock::now();
  collectdetected(ctx);
  while (ctx->queue.count > 0) checkusr(ctx);
  double took = seconds(start);
  if (ctx->nummon != static_cast<uint32_t>(rows)) fprintf(stderr, "only %u of %d monitors\n", ctx->nummon, rows);
  freecontext(ctx);
  return took;
}

// The same statements without the engine: each terminal's rows selected and
// deleted under the table lock.
double bareside(kt::TestDb &db, KSconn *conn, int rows) {
  fillrows(db, rows);
  auto start = std::chrono::steady_clock::now();
  for (int t = 1; t <= kRowTerminals; t++) {
    KSsynchro(conn, 0);
    KSlock(conn, 1, T_DETECTED);
    std::string select = "SELECT * FROM detected WHERE termnum=" + std::to_string(t);
    KSresult *result = KSgettuple(conn, select.c_str());
    if (result != nullptr) KSresultclean(conn, result);
    KSaction(conn, ("DELETE FROM detected WHERE termnum=" + std::to_string(t)).c_str());
    KSlock(conn, 0, T_DETECTED);
    KSsynchro(conn, 1);
  }
  return seconds(start);
}

void intake(const std::string &server, kt::TestDb &db, KSconn *conn) {
  for (int rows : {500, 2000, 5000}) {
    std::vector<double> ratios;
    double enginebest = 1e9;
    for (int round = 0; round < kRounds; round++) {
      double bare = bareside(db, conn, rows);
      double engine = engineside(db, conn, rows);
      enginebest = std::min(enginebest, engine);
      ratios.push_back(engine / bare);
    }
    std::sort(ratios.begin(), ratios.end());
    printf("%-9s detected intake, %5d starts: %.0f rows/s applied, engine/bare statements %.2f (%.2f to %.2f)\n",
           server.c_str(), rows, rows / enginebest, ratios[kRounds / 2], ratios.front(), ratios.back());
  }
}

void bench(const std::string &server) {
  kt::TestDb db(server);
  db.loadschema();
  kt::TempDir dir;
  db.configure(dir.path());
  kt::makedirs(std::string(getcurbase()) + "/data");
  jrlopen(getcurbase(), "engine bench");
  debug = LEVEL_ALWAYS;
  KSconn *conn = db.connect();
  idlepasses(server, conn);
  intake(server, db, conn);
  KSfinish(conn);
  jrlclose("engine bench done");
  freekesenv();
  clearbase();
}

} // namespace

int main() {
  try {
    for (const char *server : {"postgres", "mysql"}) bench(server);
  } catch (const std::exception &e) {
    fprintf(stderr, "engine bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
