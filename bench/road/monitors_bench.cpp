// The engine's check pass with many monitors, in process on the private
// PostgreSQL server of scripts/testdb: the sessions are queued and
// dispatched as the engine's intake does (insertqueue, checkusr), each
// monitor's first check loads its payer's billing information and writes its
// useronline row; then the check pass of a 15-second tick, which runs every
// monitor's state machine, is timed over several passes. Printed: the median
// pass time, per monitor too, and the growth of the resident memory from
// before the sessions to the monitors at rest, per monitor.
//
//   monitors_bench [--monitors N[,N...]]
//
// Default: 10 000 monitors; KESTROL_BENCH_LARGE=1 adds 100 000 (its
// billing loads take minutes).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/bascnf.h"
#include "bench/radius/ratio.h"
#include "bench/road/site.h"
#include "control/levcnt.h"
#include "engine/modcnt.h"
#include "records/uniter.h"
#include "records/unitrm.h"

namespace {

constexpr int kPasses = 9;

using clk = std::chrono::steady_clock;

double since(clk::time_point start) { return std::chrono::duration<double>(clk::now() - start).count(); }

long residentbytes() {
  long pages = 0, resident = 0;
  FILE *f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(f);
  return resident * sysconf(_SC_PAGESIZE);
}

sessrec *startreport(int i) {
  sessrec *sess = newsess();
  sess->etat = c_nouveau;
  sess->mesure = M_DIAL;
  sess->termnum = 1;
  sess->port = static_cast<uint32_t>(i + 1);
  sess->uname = setstr(sess->uname, ("u" + std::to_string(i)).c_str());
  sess->uniqid = setstr(sess->uniqid, ("m" + std::to_string(i)).c_str());
  sess->ipnum =
      setstr(sess->ipnum, ("10.61." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 1)).c_str());
  sess->ptype = setstr(sess->ptype, "Async");
  sess->framedprot = setstr(sess->framedprot, "PPP");
  return sess;
}

// The monitors at rest in the dial session's time check, checked at instant.
int resting(const cntctx *ctx, time_t checked) {
  int n = 0;
  for (uint32_t i = 0; i < ctx->nummon; i++) {
    const monitor *mon = ctx->monlst[i];
    n += mon->state == p_dialtime && mon->lastchk == checked ? 1 : 0;
  }
  return n;
}

void onesize(int n) {
  kt::TestDb db("postgres");
  db.loadschema();
  benchsite::installation(db, n);
  kt::TempDir dir;
  db.configure(dir.path());
  kt::makedirs(std::string(getcurbase()) + "/data");
  jrlopen(getcurbase(), "monitors bench");
  debug = LEVEL_ALWAYS;
  KSconn *conn = db.connect();
  installcatalogue(conn);
  cntctx *ctx = newcntctx(conn, 0);
  ctx->cptdefs = getcptdefs();
  ctx->prods = getprdias();
  termrec *term =
      mktrm(MON_ON, 1, benchsite::termname, 0, "bench-key", "Nortel_Shasta", "", benchsite::hunt, 1, 1000000, 100000);
  term->agentpid = getpid();
  ctx->terms = arradd(ctx->terms, term);
  ctx->onterms = addtrm(ctx->onterms, term);

  long before = residentbytes();
  auto built = clk::now();
  for (int i = 0; i < n; i++) {
    sessrec *sess = startreport(i);
    insertqueue(ctx, sess);
    freesess(sess);
  }
  while (ctx->queue.count > 0) checkusr(ctx);
  resetcheckpass();
  time_t now = apptime();
  ctx->activity = 1; // the first check of every new monitor, as after the intake
  checkalluserat(ctx, now);
  double buildtime = since(built);
  long grown = residentbytes() - before;
  if (resting(ctx, now) != n)
    fprintf(stderr, "monitors bench: %d of %d monitors at rest after their start\n", resting(ctx, now), n);

  std::vector<double> passes;
  for (int p = 1; p <= kPasses; p++) {
    auto start = clk::now();
    checkalluserat(ctx, now + 15 * p);
    passes.push_back(since(start));
  }
  if (resting(ctx, now + 15 * kPasses) != n)
    fprintf(stderr, "monitors bench: %d of %d monitors checked by the last pass\n", resting(ctx, now + 15 * kPasses),
            n);
  double pass = benchratio::median(passes);
  printf("%7d monitors: check pass of a 15-second tick %.2f ms (%.3f us a monitor), resident memory +%.0f bytes a "
         "monitor; intake and first checks %.1f s (%.0f starts/s)\n",
         n, pass * 1000, pass * 1e6 / n, double(grown) / n, buildtime, n / buildtime);

  // Freed without ending the sessions: the data base goes with the bench.
  for (uint32_t i = 0; i < ctx->nummon; i++) {
    monitor *mon = ctx->monlst[i];
    mon->binfo = releasecnt(mon->binfo, mon->sess);
    freemonitor(mon);
  }
  free(ctx->monlst);
  ctx->monlst = nullptr;
  ctx->nummon = 0;
  free(ctx->onterms);
  freetrms(ctx->terms);
  ctx->prods = nullptr;
  ctx->cptdefs = nullptr;
  freecntctx(ctx);
  freecatalogue();
  KSfinish(conn);
  jrlclose("monitors bench done");
  freekesenv();
  clearbase();
}

} // namespace

int main(int argc, char **argv) {
  std::vector<int> sizes = {10000};
  const char *large = getenv("KESTROL_BENCH_LARGE");
  if (large != nullptr && strcmp(large, "1") == 0) sizes.push_back(100000);
  for (int i = 1; i + 1 < argc; i += 2)
    if (strcmp(argv[i], "--monitors") == 0) {
      sizes.clear();
      for (char *w = strtok(argv[i + 1], ","); w != nullptr; w = strtok(nullptr, ",")) sizes.push_back(atoi(w));
    }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  printf("the engine's check pass with many monitors (%u cores)\n", std::thread::hardware_concurrency());
  try {
    for (int n : sizes) onesize(n);
  } catch (const std::exception &e) {
    fprintf(stderr, "monitors bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
