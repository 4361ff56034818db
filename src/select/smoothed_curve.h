// The smoothed views of a row's distribution (see quantile_distribution.h):
// F_s(y) = mean of F over [y - h, y + h], h = row.width > 0.
#pragma once

#include "select/row_curve.h"

// Each needs `prepare_integrals`.
double smoothed_cdf_at(const Row_Curve& row, double y);
double smoothed_log_density_at(const Row_Curve& row, double y);
double smoothed_quantile_at(const Row_Curve& row, double p);
