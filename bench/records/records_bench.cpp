// Counter choice over a contract with many counters, and the session list
// with up to 50 000 sessions: lookup, merge of updates, building and purge;
// beside it the indexed session list, built and refreshed up to 100 000
// sessions (compare the growth of BM_merge_build / BM_refresh_plain with
// BM_sesslist_build / BM_sesslist_refresh).
#include <benchmark/benchmark.h>

#include <string>

#include "records/unidia.h"
#include "records/unises.h"

namespace {

// N counters of which only the last may serve the session: the others are
// for another hunt group or have no credit left, so selcpt examines them all.
cptrec **mkcontract(int n) {
  cptrec **list = nullptr;
  for (int i = 0; i < n; i++) {
    const bool last = i == n - 1;
    const char *hunt = (!last && i % 2 == 0) ? "other,groups" : "";
    cptrec *cpt = mkcpt(("c" + std::to_string(i)).c_str(), "MB", CPT_SAVED, 20240101, 3600, last ? 3600 : 0, 1.0f, 0, 0,
                        0, 0, 0, 0, i + 1, hunt, 0, 0);
    addcoefcpt(cpt, 0, 28799, 0.5f);
    addcoefcpt(cpt, 28800, 86399, 1.0f);
    list = addcpt(list, cpt);
  }
  return list;
}

void BM_selcpt(benchmark::State &state) {
  cptrec **list = mkcontract(static_cast<int>(state.range(0)));
  time_t now = time(nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(selcpt(list, now, "north"));
  state.SetComplexityN(state.range(0));
  freecpts(list);
}
BENCHMARK(BM_selcpt)->RangeMultiplier(4)->Range(4, 4096)->Complexity(benchmark::oN);

sessrec *mksess(int termnum, int i, int etat) {
  sessrec *s = newsess();
  s->termnum = termnum;
  s->port = static_cast<uint32_t>(i);
  s->etat = etat;
  s->uniqid = setstr(nullptr, ("0000" + std::to_string(i)).c_str());
  s->uname = setstr(nullptr, ("user" + std::to_string(i)).c_str());
  return s;
}

// One terminal's list of n sessions (the agent's list), built by appends.
sessrec **mklist(int n) {
  sessrec **list = nullptr;
  uint32_t count = 0;
  for (int i = 0; i < n; i++) list = arraddcnt(list, &count, mksess(1, i, c_ajour));
  return list;
}

void BM_sessindex(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  sessrec **list = mklist(n);
  unsigned next = 1;
  for (auto _ : state) {
    next = next * 1103515245u + 12345u;
    std::string id = "0000" + std::to_string(next % static_cast<unsigned>(n));
    benchmark::DoNotOptimize(sessindex(list, 1, id.c_str()));
  }
  state.SetComplexityN(n);
  freesesslist(list);
}
BENCHMARK(BM_sessindex)->Arg(1000)->Arg(5000)->Arg(20000)->Arg(50000)->Complexity(benchmark::oN);

// An update report replacing a session already in the list.
void BM_merge_update(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  sessrec **list = mklist(n);
  unsigned next = 7;
  for (auto _ : state) {
    next = next * 1103515245u + 12345u;
    list = adddialsess(list, mksess(1, static_cast<int>(next % static_cast<unsigned>(n)), c_update));
  }
  state.SetComplexityN(n);
  freesesslist(list);
}
BENCHMARK(BM_merge_update)->Arg(1000)->Arg(5000)->Arg(20000)->Arg(50000)->Complexity(benchmark::oN);

// The sizes of the list benchmarks: the plain list's merge is quadratic (one
// run each), the sorted list's n log n.
void quadraticsweep(benchmark::internal::Benchmark *b) {
  b->Arg(5000)->Arg(20000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNSquared);
}
void sortedsweep(benchmark::internal::Benchmark *b) {
  b->Arg(5000)->Arg(20000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
}

// A whole list of n new sessions merged one by one into an empty list.
void BM_merge_build(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    sessrec **list = nullptr;
    for (int i = 0; i < n; i++) list = adddialsess(list, mksess(1, i, c_nouveau));
    state.PauseTiming();
    freesesslist(list);
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_merge_build)->Apply(quadraticsweep);

// A pass that refreshes every session of the list (the agent's pass over its
// accounting files): each one replaced by its update.
void BM_refresh_plain(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  sessrec **list = mklist(n);
  for (auto _ : state)
    for (int i = 0; i < n; i++) list = adddialsess(list, mksess(1, i, c_update));
  state.SetComplexityN(n);
  freesesslist(list);
}
BENCHMARK(BM_refresh_plain)->Apply(quadraticsweep);

void BM_sesslist_build(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    sesslist sessions = {};
    for (int i = 0; i < n; i++) sesslistadd(&sessions, mksess(1, i, c_nouveau));
    state.PauseTiming();
    sesslistfree(&sessions);
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_sesslist_build)->Apply(sortedsweep);

void BM_sesslist_refresh(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  sesslist sessions = {};
  for (int i = 0; i < n; i++) sesslistadd(&sessions, mksess(1, i, c_ajour));
  for (auto _ : state)
    for (int i = 0; i < n; i++) sesslistadd(&sessions, mksess(1, i, c_update));
  state.SetComplexityN(n);
  sesslistfree(&sessions);
}
BENCHMARK(BM_sesslist_refresh)->Apply(sortedsweep);

// Purge of a list where every other session has ended.
void BM_purge(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    sessrec **list = mklist(n);
    for (int i = 0; i < n; i += 2) list[i]->etat = c_termine;
    state.ResumeTiming();
    purgesess(&list);
    state.PauseTiming();
    freesesslist(list);
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_purge)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
