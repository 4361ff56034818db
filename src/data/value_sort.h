// The order in which the binning walks a numeric column's values.
#pragma once

#include <vector>

// Sorts values that arrive in row order, ascending; equal values (-0 and +0
// included) keep their row order, so the sorted values (with their signs)
// are those of a sort by value, then by row. `buffer` is scratch, reused
// between calls.
void sort_values(std::vector<float>& values, std::vector<float>& buffer);
