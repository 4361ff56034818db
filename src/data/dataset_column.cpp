/*
 * Packs one column into compact codes. A numeric column takes two steps: plan_numeric reads it
 * into floats and picks a kind, then store_numeric writes, from that plan alone, either ranks into
 * the sorted distinct values or the floats themselves. A categorical column is read and written in
 * one pass by store_levels, its width set by the level count. In ranks and level codes 0 means
 * missing. The output buffer is the caller's and must hold n entries of the chosen width.
 */
#include "data/dataset_column.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "data/category_code.h"
#include "data/float_bits.h"
#include "data/r_runtime.h"
#include "data/value_sort.h"

namespace {

// Rows read at a time.
constexpr int64_t kReadRows = 4096;

template <typename Read>
void for_blocks(int64_t n, const Read& read) {
  double block[kReadRows];
  // With n = 10000 the blocks hold 4096, 4096 and 1808 rows; with n = 0 nothing is read.
  for (int64_t begin = 0; begin < n; begin += kReadRows) {
    const int64_t count = std::min(kReadRows, n - begin);
    read(begin, count, block);
  }
}

template <typename Code>
void store_ranks(const Numeric_Plan& plan, int64_t n, Code* out) {
  const float* distinct = plan.distinct.data();
  const std::size_t d = plan.distinct.size();
  for (int64_t r = 0; r < n; ++r) {
    const float v = plan.values[static_cast<std::size_t>(r)];
    if (std::isnan(v)) {
      out[r] = 0;
      continue;
    }
    // Every non-NaN value is in `distinct`, so the search finds its exact position: with distinct
    // values 1.5, 2 and 7, the value 2 is at 1 and gets code 2.
    const std::size_t at = static_cast<std::size_t>(std::lower_bound(distinct, distinct + d, v) - distinct);
    out[r] = static_cast<Code>(at + 1);
  }
}

template <typename Code>
void store_codes(const Column_Source& source, int64_t n, int32_t n_levels, double na,
                 int32_t int_na, Code* out) {
  for_blocks(n, [&](int64_t begin, int64_t count, double* block) {
    encode_column(source, begin, count, nullptr, na, int_na, block);
    for (int64_t i = 0; i < count; ++i) {
      int32_t code;
      const double x = block[i];
      // The order matters: `code` is set only once category_code succeeds. 2.7 is stored as level
      // 2, while 0.5 truncates to 0 and counts as missing.
      const bool valid = !is_na_value(x) && category_code(x, &code) && code >= 1 && code <= n_levels;
      out[begin + i] = valid ? static_cast<Code>(code) : Code{0};
    }
  });
}

}  // namespace

int32_t stored_width(Stored_Kind kind) {
  switch (kind) {
    case Stored_Kind::rank8:
    case Stored_Kind::level8:
      return 1;
    case Stored_Kind::rank16:
    case Stored_Kind::level16:
      return 2;
    default:
      return 4;
  }
}

Stored_Kind level_kind(int32_t n_levels) {
  // Code 0 is taken by missing, which leaves 1 to 255 for levels in one byte.
  if (n_levels <= 255) return Stored_Kind::level8;
  if (n_levels <= 65535) return Stored_Kind::level16;
  return Stored_Kind::level32;
}

Numeric_Plan plan_numeric(const Column_Source& source, int64_t n, double na, int32_t int_na) {
  Numeric_Plan plan;
  plan.values.resize(static_cast<std::size_t>(n));
  std::vector<float> sorted;
  sorted.reserve(static_cast<std::size_t>(n));
  bool positive_zero = false;
  bool negative_zero = false;
  for_blocks(n, [&](int64_t begin, int64_t count, double* block) {
    encode_column(source, begin, count, nullptr, na, int_na, block);
    for (int64_t i = 0; i < count; ++i) {
      const double x = block[i];
      if (std::isnan(x)) {
        plan.values[static_cast<std::size_t>(begin + i)] = std::numeric_limits<float>::quiet_NaN();
        continue;
      }
      const float v = static_cast<float>(x);
      plan.values[static_cast<std::size_t>(begin + i)] = v;
      if (v == 0.0f) (std::signbit(v) ? negative_zero : positive_zero) = true;
      sorted.push_back(v);
    }
  });
  // The two zeros compare equal and would share one rank, losing the sign, so such a column keeps
  // its floats and the plan's initial kind.
  if (positive_zero && negative_zero) return plan;
  std::vector<float> buffer;
  sort_values(sorted, buffer);
  // Frees the sort's scratch memory, which clear() would keep.
  std::vector<float>().swap(buffer);
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (sorted.size() <= 255) {
    plan.kind = Stored_Kind::rank8;
  } else if (sorted.size() <= 65535) {
    plan.kind = Stored_Kind::rank16;
  } else {
    // Too many distinct values for 16-bit ranks: `distinct` stays empty and store_numeric copies
    // the floats.
    return plan;
  }
  sorted.shrink_to_fit();
  plan.distinct = std::move(sorted);
  return plan;
}

void store_numeric(const Numeric_Plan& plan, int64_t n, void* out) {
  switch (plan.kind) {
    case Stored_Kind::rank8:
      store_ranks(plan, n, static_cast<uint8_t*>(out));
      return;
    case Stored_Kind::rank16:
      store_ranks(plan, n, static_cast<uint16_t*>(out));
      return;
    default:
      std::memcpy(out, plan.values.data(), static_cast<std::size_t>(n) * sizeof(float));
      return;
  }
}

void store_levels(const Column_Source& source, int64_t n, int32_t n_levels, double na,
                  int32_t int_na, void* out) {
  switch (level_kind(n_levels)) {
    case Stored_Kind::level8:
      store_codes(source, n, n_levels, na, int_na, static_cast<uint8_t*>(out));
      return;
    case Stored_Kind::level16:
      store_codes(source, n, n_levels, na, int_na, static_cast<uint16_t*>(out));
      return;
    default:
      store_codes(source, n, n_levels, na, int_na, static_cast<uint32_t*>(out));
      return;
  }
}
