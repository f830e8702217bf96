// Ratios of two sides measured in interleaved rounds: their median and
// spread, printed as the benchmarks report them.
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

namespace benchratio {

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "label  median x other (min-max over n rounds)".
inline void print(const char *label, const char *other, const std::vector<double> &ratios) {
  if (ratios.empty()) return;
  auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  printf("  %-10s %7.2f x %s (%.2f-%.2f over %zu rounds)\n", label, median(ratios), other, *low, *high, ratios.size());
}

} // namespace benchratio
