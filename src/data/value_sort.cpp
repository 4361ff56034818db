#include "data/value_sort.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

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

// A stable sort on the value alone gives the order wanted: a two-pass radix
// sort on 16-bit digits of the key, or a comparison sort for short columns.
void sort_values(std::vector<float>& values, std::vector<float>& buffer) {
  const std::size_t n = values.size();
  if (n < 4096) {
    std::stable_sort(values.begin(), values.end());
    return;
  }
  buffer.resize(n);
  std::vector<uint32_t> start(65537);
  for (int shift : {0, 16}) {
    std::fill(start.begin(), start.end(), 0u);
    for (float v : values) ++start[((order_key(v) >> shift) & 0xFFFFu) + 1];
    for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    for (float v : values) buffer[start[(order_key(v) >> shift) & 0xFFFFu]++] = v;
    values.swap(buffer);
  }
}
