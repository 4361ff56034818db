#include "data/value_sort.h"

#include <algorithm>
#include <cstddef>

#include "data/float_bits.h"

namespace {

// Sort key of a float: unsigned integers in the order of the values, with
// -0 and +0 equal (as they compare).
inline uint32_t order_key(float value) {
  if (value == 0.0f) value = 0.0f;
  const uint32_t bits = float_bits(value);
  return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

}  // namespace

// The pairs arrive in row order, so a stable sort on the value alone gives
// the order wanted: a two-pass radix sort on 16-bit digits of the key, or a
// comparison sort for short columns.
void sort_by_value_then_row(std::vector<ValueRow>& pairs, std::vector<ValueRow>& buffer) {
  const std::size_t n = pairs.size();
  if (n < 4096) {
    std::sort(pairs.begin(), pairs.end(), [](const ValueRow& a, const ValueRow& b) {
      return a.first < b.first || (a.first == b.first && a.second < b.second);
    });
    return;
  }
  buffer.resize(n);
  std::vector<uint32_t> start(65537);
  for (int shift : {0, 16}) {
    std::fill(start.begin(), start.end(), 0u);
    for (const ValueRow& p : pairs) ++start[((order_key(p.first) >> shift) & 0xFFFFu) + 1];
    for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    for (const ValueRow& p : pairs) buffer[start[(order_key(p.first) >> shift) & 0xFFFFu]++] = p;
    pairs.swap(buffer);
  }
}
