/*
 * Shares a row budget among nodes in proportion to their row counts, by largest remainder.
 * Rounded-down shares are handed out first, then single rows go to the largest fractions while
 * budget remains. The overload taking row lists only reduces them to counts, so both give the same
 * answer.
 */
#include "boost/leaf_allocation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

std::vector<int32_t> leaf_allocation(const std::vector<std::vector<int32_t>>& node_rows,
                                     int32_t budget, int32_t m) {
  std::vector<int32_t> counts(node_rows.size());
  for (std::size_t j = 0; j < node_rows.size(); ++j) {
    counts[j] = static_cast<int32_t>(node_rows[j].size());
  }
  return leaf_allocation(counts, budget, m);
}

std::vector<int32_t> leaf_allocation(const std::vector<int32_t>& node_counts, int32_t budget,
                                     int32_t m) {
  using Remainder = std::pair<float, int32_t>;  // (fraction, node index)
  std::vector<int32_t> alloc(node_counts.size(), 0);
  std::vector<Remainder> remainders;
  remainders.reserve(node_counts.size());
  int64_t total = 0;
  for (std::size_t j = 0; j < node_counts.size(); ++j) {
    const int32_t c = node_counts[j];
    if (c == 0) continue;
    // Budget 10, m 20 and counts 3, 7, 10 give shares 1.5, 3.5 and 5, so 1, 3 and 5 rows; the one
    // left over goes to the first node, ending at 2, 3, 5.
    float o = (static_cast<float>(budget) * static_cast<float>(c)) / static_cast<float>(m);
    int32_t f = static_cast<int32_t>(std::floor(o));
    int32_t a = std::max(f, 1);
    alloc[j] = std::min(a, c);
    total += alloc[j];
    // Only nodes with a row to spare compete, so the later increment cannot exceed a node's count.
    if (a < c) remainders.emplace_back(o - static_cast<float>(f), static_cast<int32_t>(j));
  }
  // More leaves than budget leaves total above it; nothing is taken back.
  if (budget <= total) return alloc;
  std::sort(remainders.begin(), remainders.end(), [](const Remainder& x, const Remainder& y) {
    return x.first > y.first || (x.first == y.first && x.second < y.second);
  });
  // Each node gains at most one row, so part of the budget can stay unused.
  const int64_t extra = std::min<int64_t>(budget - total, static_cast<int64_t>(remainders.size()));
  for (int64_t i = 0; i < extra; ++i) ++alloc[remainders[i].second];
  return alloc;
}
