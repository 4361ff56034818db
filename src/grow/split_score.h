// Score of a candidate split: the summed squared error of the two children,
// with the rows whose bin code is missing sent to the better admissible side.
#pragma once

#include <cstdint>
#include <limits>

// Squared error of n values with sum S and squared sum Q, in single precision.
inline float sse(int32_t n, float S, float Q) { return Q - S * S / static_cast<float>(n); }

// The same with case weights: W is the children's weight sum. A side whose
// rows all weigh 0 adds nothing (its sums are 0 too).
inline float sse_mass(float W, float S, float Q) { return W > 0.0f ? Q - S * S / W : Q; }

struct SplitScore {
  float score;
  bool na_left;
};

// The rule both scores share: admissibility under `min_node_size` by row
// counts, and the side the m missing-code rows go to. `children(side)` gives
// the children's summed squared error with the missing rows nowhere (0, when
// there are none), on the left (1) or on the right (2). Returns false when the
// candidate is not admissible on either side, or when one side holds no
// non-missing rows.
template <typename Children>
inline bool score_with_missing(int32_t nL, int32_t nR, int32_t m, int32_t min_node_size,
                               Children children, SplitScore* out) {
  if (nL <= 0 || nR <= 0) return false;
  if (m <= 0) {
    if ((nL < nR ? nL : nR) < min_node_size) return false;
    out->score = children(0);
    out->na_left = true;
    return true;
  }
  const int32_t left_with_na = nL + m;
  const int32_t right_with_na = nR + m;
  const bool left_ok = (left_with_na < nR ? left_with_na : nR) >= min_node_size;
  const bool right_ok = (nL < right_with_na ? nL : right_with_na) >= min_node_size;
  if (!left_ok && !right_ok) return false;
  const float inf = std::numeric_limits<float>::infinity();
  const float score_left = left_ok ? children(1) : inf;
  const float score_right = right_ok ? children(2) : inf;
  // Missing rows go right only on a strictly lower score; ties send them left.
  const bool na_left = !(score_right < score_left);
  out->score = na_left ? score_left : score_right;
  out->na_left = na_left;
  return true;
}

// Scores the candidate that sends (nL, SL, QL) left and (nR, SR, QR) right,
// with m missing-code rows of sum Sm and squared sum Qm.
inline bool score_split(int32_t nL, float SL, float QL, int32_t nR, float SR, float QR,
                        int32_t m, float Sm, float Qm, int32_t min_node_size,
                        SplitScore* out) {
  return score_with_missing(nL, nR, m, min_node_size, [&](int side) {
    if (side == 1) return sse(nL + m, SL + Sm, QL + Qm) + sse(nR, SR, QR);
    if (side == 2) return sse(nL, SL, QL) + sse(nR + m, SR + Sm, QR + Qm);
    return sse(nL, SL, QL) + sse(nR, SR, QR);
  }, out);
}

// score_split with case weights: admissibility by row counts as above, the
// squared errors by weight sums (WL, WR, Wm), so rows count by their weight.
inline bool score_split_weighted(int32_t nL, float WL, float SL, float QL, int32_t nR, float WR,
                                 float SR, float QR, int32_t m, float Wm, float Sm, float Qm,
                                 int32_t min_node_size, SplitScore* out) {
  return score_with_missing(nL, nR, m, min_node_size, [&](int side) {
    if (side == 1) return sse_mass(WL + Wm, SL + Sm, QL + Qm) + sse_mass(WR, SR, QR);
    if (side == 2) return sse_mass(WL, SL, QL) + sse_mass(WR + Wm, SR + Sm, QR + Qm);
    return sse_mass(WL, SL, QL) + sse_mass(WR, SR, QR);
  }, out);
}
