// Costs of the runtime on the hot paths: a message below the debug level,
// list appends, and the accounting-directory scan.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "base/subrou.h"

// The message has level 5 while debug is at LEVEL_ALWAYS, so the loop measures the cost of a call
// that logs nothing. Incrementing n changes the argument from one call to the next.
static void BM_LogBelowLevel(benchmark::State &state) {
  debug = LEVEL_ALWAYS;
  long n = 0;
  for (auto _ : state) {
    logmsg(5, "session %ld of <%s> updated", n, "user");
    benchmark::DoNotOptimize(++n);
  }
}
BENCHMARK(BM_LogBelowLevel);

// Each iteration grows a list from null to the full range, so the time includes every
// reallocation. The entries all point to one static item, which is why freeing the array alone is
// enough.
static void BM_ArrAdd(benchmark::State &state) {
  static int item;
  for (auto _ : state) {
    int **list = nullptr;
    for (long i = 0; i < state.range(0); i++) list = arradd(list, &item);
    benchmark::DoNotOptimize(list);
    free(list);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ArrAdd)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

static void BM_ArrAddCnt(benchmark::State &state) {
  static int item;
  for (auto _ : state) {
    int **list = nullptr;
    // The caller keeps the count here, so it must restart at 0 whenever the list restarts at null.
    uint32_t count = 0;
    for (long i = 0; i < state.range(0); i++) list = arraddcnt(list, &count, &item);
    benchmark::DoNotOptimize(list);
    free(list);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ArrAddCnt)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

static void BM_ScanDir(benchmark::State &state) {
  char templ[] = "/tmp/kestrol-bench-XXXXXX";
  std::string dir = mkdtemp(templ);
  for (long i = 0; i < state.range(0); i++) {
    FILE *f = fopen((dir + "/acct" + std::to_string(i)).c_str(), "w");
    fclose(f);
  }
  time_t now = time(nullptr);
  for (auto _ : state) {
    struct dirent **list = nullptr;
    // The window reaches an hour either side of now, so the files just created fall inside it.
    int n = kesscandir(dir.c_str(), &list, now - 3600, now + 3600, seltfile);
    freescandir(list, n);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ScanDir)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
