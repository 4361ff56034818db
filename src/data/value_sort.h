// The order in which the binning walks a numeric column's values.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

using ValueRow = std::pair<float, int32_t>;

// Sorts (value, row) pairs that arrive in row order by value, equal values
// (-0 and +0 included) by row. `buffer` is scratch, reused between calls.
void sort_by_value_then_row(std::vector<ValueRow>& pairs, std::vector<ValueRow>& buffer);
