#include <cstdint>
#include <limits>

#include "grow/feature_scan.h"
#include "grow/split_scan.h"
#include "grow/split_score.h"

namespace {

// One child of a candidate cut: its rows, their weight, sum and squared sum.
struct Side {
  int32_t count;
  float mass;
  float sum;
  float sq_sum;
};

// The side with the missing rows added, in the order score_split adds them.
Side with_missing(const Side& s, const HistBin& na) {
  return Side{s.count + na.count, s.mass + na.mass, s.sum + na.sum, s.sq_sum + na.sq_sum};
}

float side_error(const Side& s, bool by_mass) {
  return by_mass ? sse_mass(s.mass, s.sum, s.sq_sum) : sse(s.count, s.sum, s.sq_sum);
}

// Whether the two sides' mean working values follow `direction` (ties do);
// means by weight when the rows carry case weights. A side without weight
// asks for nothing.
bool in_direction(const Side& left, const Side& right, int8_t direction, bool by_mass) {
  const double left_size = by_mass ? left.mass : left.count;
  const double right_size = by_mass ? right.mass : right.count;
  if (!(left_size > 0.0) || !(right_size > 0.0)) return true;
  const double left_mean = left.sum / left_size;
  const double right_mean = right.sum / right_size;
  return direction > 0 ? left_mean >= right_mean : left_mean <= right_mean;
}

}  // namespace

// The cuts of best_cut (numeric_scan.cpp), scored the same way, with each
// placement of the missing rows admissible only in the constraint's
// direction; of two admissible placements the lower score wins and a tie
// sends the missing rows left, as score_with_missing decides.
void scan_numeric_monotone(int32_t f, const HistFeature& hf, const NodeHistFeature& nf,
                           int32_t min_node_size, int8_t direction, SplitScratch& scratch,
                           BestSplit* best) {
  if (hf.n_bins < 2 || nf.n_bins != hf.n_bins) return;
  const HistBin* bins = &nf.bin(0);
  std::vector<int32_t>& list = scratch.numeric_bins;
  const BinTotals total = collect_occupied(nf, list);
  const int32_t* occupied = list.data();
  const int32_t k = static_cast<int32_t>(list.size());
  if (k < 2 || total.count <= 1) return;

  const bool by_mass = weighted(nf);
  const HistBin& na = nf.missing();
  const int32_t m = na.count;
  const float inf = std::numeric_limits<float>::infinity();
  FeatureBest candidate;
  BinTotals left;
  for (int32_t i = 1; i < k; ++i) {
    const HistBin& c = bins[occupied[i - 1]];
    left.count += c.count;
    left.sum += c.sum;
    left.sq_sum += c.sq_sum;
    left.mass += c.mass;
    if (total.count - left.count + m < min_node_size) break;
    const Side l{left.count, left.mass, left.sum, left.sq_sum};
    const Side r{total.count - left.count, total.mass - left.mass, total.sum - left.sum,
                 total.sq_sum - left.sq_sum};
    if (l.count <= 0 || r.count <= 0) continue;
    float score;
    bool na_left = true;
    if (m <= 0) {
      if ((l.count < r.count ? l.count : r.count) < min_node_size) continue;
      if (!in_direction(l, r, direction, by_mass)) continue;
      score = side_error(l, by_mass) + side_error(r, by_mass);
    } else {
      const Side l_na = with_missing(l, na);
      const Side r_na = with_missing(r, na);
      const bool left_ok = (l_na.count < r.count ? l_na.count : r.count) >= min_node_size &&
                           in_direction(l_na, r, direction, by_mass);
      const bool right_ok = (l.count < r_na.count ? l.count : r_na.count) >= min_node_size &&
                            in_direction(l, r_na, direction, by_mass);
      if (!left_ok && !right_ok) continue;
      const float score_left = left_ok ? side_error(l_na, by_mass) + side_error(r, by_mass) : inf;
      const float score_right =
          right_ok ? side_error(l, by_mass) + side_error(r_na, by_mass) : inf;
      na_left = !(score_right < score_left);
      score = na_left ? score_left : score_right;
    }
    if (score < candidate.score) {
      candidate.score = score;
      candidate.na_left = na_left;
      candidate.cut = occupied[i];
    }
  }
  take_numeric_cut(f, hf, nf, candidate, best);
}
