// Bounds on sizes that set how much memory and time binning and growth take.
#pragma once

#include <cstdint>

// Most bins of a numeric feature: binning runs max_bins - 1 cut steps per column.
constexpr int32_t kMaxBinsLimit = 1 << 20;
// Most levels of a categorical column: every node histogram holds one bin per level.
constexpr int32_t kMaxLevelsLimit = 1 << 20;
// Most fitted levels given one by one: every row keeps one prediction per level.
constexpr int32_t kMaxTargetsLimit = 1000;
