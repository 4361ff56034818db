#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "boost/leaf_quantile.h"
#include "data/float_bits.h"

namespace {

// The selection the leaf values were first defined by: the rank from the
// float product, then std::nth_element.
float reference_quantile(std::vector<float> v, float t) {
  const int32_t l = static_cast<int32_t>(v.size());
  if (t <= 0.0f) return *std::min_element(v.begin(), v.end());
  if (t >= 1.0f) return *std::max_element(v.begin(), v.end());
  const float scaled = t * static_cast<float>(l);
  int32_t rank = static_cast<int32_t>(std::ceil(static_cast<double>(scaled))) - 1;
  rank = std::min(std::max(rank, 0), l - 1);
  std::nth_element(v.begin(), v.begin() + rank, v.end());
  return v[rank];
}

enum class Kind { wide, one_exponent, few_ties, all_equal, negatives, denormals, positive_zeros,
                  negative_zeros, mixed_zeros, with_nan };

std::vector<float> draw(Kind kind, int32_t n, int variant, std::mt19937& gen) {
  std::normal_distribution<float> normal(0.0f, 50.0f);
  std::uniform_real_distribution<float> unit(1.0f, 2.0f);
  std::uniform_int_distribution<int> small(-3, 3);
  std::uniform_int_distribution<uint32_t> mantissa(1u, 0x7FFFFFu);
  std::vector<float> v(n);
  const float constant = normal(gen);
  for (int32_t i = 0; i < n; ++i) {
    float x = 0.0f;
    switch (kind) {
      case Kind::wide: x = normal(gen) * std::exp2(static_cast<float>(small(gen) * 10)); break;
      case Kind::one_exponent: x = unit(gen); break;  // fills the lower digits
      case Kind::few_ties: x = static_cast<float>(small(gen)) * 0.25f; break;
      case Kind::all_equal: x = constant; break;
      case Kind::negatives: x = -std::fabs(normal(gen)); break;
      case Kind::denormals: {
        const uint32_t u = mantissa(gen) | (small(gen) < 0 ? 0x80000000u : 0u);
        x = small(gen) == 0 ? 0.0f : bits_float(u);
        break;
      }
      case Kind::positive_zeros: x = small(gen) >= 0 ? 0.0f : normal(gen); break;
      case Kind::negative_zeros: x = small(gen) >= 0 ? -0.0f : normal(gen); break;
      case Kind::mixed_zeros: x = small(gen) == 0 ? -0.0f : small(gen) > 0 ? 0.0f : normal(gen); break;
      case Kind::with_nan: {
        // A NaN of either sign, quiet or not: each lies at another end of
        // the order of the bits.
        const uint32_t nans[] = {0x7FC00000u, 0x7F800001u, 0xFFC00000u, 0xFF800001u};
        x = i % 97 == 5 ? bits_float(nans[variant % 4]) : normal(gen);
        break;
      }
    }
    v[i] = x;
  }
  if (kind == Kind::wide && n > 2) {
    v[0] = std::numeric_limits<float>::infinity();
    v[1] = -std::numeric_limits<float>::infinity();
  }
  return v;
}

// Every kind of run, sizes from 1 to 1e5 (both sides of the size where the
// radix passes take over), ranks at both ends and between: the same bits as
// std::nth_element. Buckets of every size arise from the kinds of run.
TEST(LeafQuantile, SameBitsAsNthElement) {
  std::mt19937 gen(20);
  std::vector<int32_t> sizes = {1, 2, 3, 10, 11999, 12000, 12001, 30000, 100000};
  std::uniform_real_distribution<double> log_size(0.0, std::log(1e5));
  for (int i = 0; i < 60; ++i) sizes.push_back(static_cast<int32_t>(std::exp(log_size(gen))));
  const std::vector<Kind> kinds = {Kind::wide, Kind::one_exponent, Kind::few_ties,
                                   Kind::all_equal, Kind::negatives, Kind::denormals,
                                   Kind::positive_zeros, Kind::negative_zeros, Kind::mixed_zeros,
                                   Kind::with_nan};
  std::uniform_real_distribution<float> level(0.0f, 1.0f);
  int checked = 0;
  for (std::size_t s = 0; s < sizes.size(); ++s) {
    const int32_t n = sizes[s];
    for (Kind kind : kinds) {
      const std::vector<float> v = draw(kind, n, static_cast<int>(s), gen);
      std::vector<float> ts = {1e-9f, 0.1f, 0.5f, 0.9f, 0.99999994f, level(gen), level(gen)};
      if (kind != Kind::with_nan) ts.insert(ts.end(), {0.0f, 1.0f});  // min/max: NaN-sensitive
      ts.push_back(0.5f / static_cast<float>(n));                      // rank 0 exactly
      ts.push_back(1.0f - 0.5f / static_cast<float>(n));               // rank n - 1
      for (float t : ts) {
        std::vector<float> work = v;
        const float got = leaf_quantile(work.data(), n, t);
        const float want = reference_quantile(v, t);
        ASSERT_EQ(float_bits(got), float_bits(want))
            << "n " << n << " kind " << static_cast<int>(kind) << " t " << t;
        // Runs without a NaN or both zeros may skip the check for them.
        if (kind != Kind::denormals && kind != Kind::mixed_zeros && kind != Kind::with_nan) {
          work = v;
          ASSERT_EQ(float_bits(leaf_quantile(work.data(), n, t, true)), float_bits(want))
              << "order free, n " << n << " kind " << static_cast<int>(kind) << " t " << t;
        }
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0);
}

// Values that differ only in the last bit: the last digit decides.
TEST(LeafQuantile, NeighbouringFloatsInOneBucket) {
  std::vector<float> v;
  for (int i = 0; i < 30000; ++i) {
    v.push_back(bits_float(float_bits(1.5f) + static_cast<uint32_t>(i % 7)));
  }
  std::shuffle(v.begin(), v.end(), std::mt19937(3));
  for (float t : {0.1f, 0.5f, 0.9f}) {
    std::vector<float> work = v;
    EXPECT_EQ(float_bits(leaf_quantile(work.data(), 30000, t)),
              float_bits(reference_quantile(v, t)));
  }
}

}  // namespace
