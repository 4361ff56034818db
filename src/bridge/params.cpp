#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/Boost_Params.h"
#include "bridge/call_failure.h"
#include "bridge/handles.h"
#include "bridge/limits.h"
#include "bridge/routines.h"

namespace {

int32_t integer_setting(SEXP value, const char* name) {
  int result = Rf_asInteger(value);
  if (result == NA_INTEGER) Rf_error("`%s` must be a single non-missing whole number", name);
  return result;
}

SEXP params_handle(const Boost_Params& p) {
  SEXP handle = make_params_handle();
  return guarded_call(1, [&] {
    attach_record(handle, std::make_unique<Boost_Params>(p));
    return handle;
  });
}

// A handle to a copy of `base` changed by `edit`. The record holds a vector,
// so the copy is made only inside the guard, where an R error cannot skip its
// destructor; `edit` reports a bad value by throwing.
template <typename Edit>
SEXP params_copy(const Boost_Params& base, Edit&& edit) {
  SEXP handle = make_params_handle();
  return guarded_call(1, [&] {
    auto p = std::make_unique<Boost_Params>(base);
    edit(*p);
    attach_record(handle, std::move(p));
    return handle;
  });
}

// The levels as the model keeps them (floats), checked as R checks them:
// an R error here would skip the destructors of a copied record, so the
// checks throw inside the guarded copy instead.
std::vector<float> checked_levels(const double* values, R_xlen_t n) {
  if (n < 1 || n > kMaxTargetsLimit) {
    throw std::invalid_argument("`levels` must hold between 1 and " +
                                std::to_string(kMaxTargetsLimit) + " levels");
  }
  std::vector<float> out(static_cast<std::size_t>(n));
  for (R_xlen_t k = 0; k < n; ++k) {
    const float tau = static_cast<float>(values[k]);
    // Written so that NaN fails too.
    if (!(tau > 0.0f && tau < 1.0f)) {
      throw std::invalid_argument("`levels` must lie strictly between 0 and 1 in single precision");
    }
    if (k > 0 && !(tau > out[k - 1])) {
      throw std::invalid_argument("`levels` must be strictly increasing in single precision");
    }
    out[k] = tau;
  }
  return out;
}

}  // namespace

extern "C" SEXP C_pgb_params(SEXP n_targets, SEXP n_rounds, SEXP patience, SEXP max_depth,
                             SEXP min_node_size, SEXP learning_rate, SEXP sample_fraction,
                             SEXP max_bins) {
  Boost_Params p;
  p.n_targets = integer_setting(n_targets, "n_targets");
  p.n_rounds = integer_setting(n_rounds, "n_rounds");
  p.patience = integer_setting(patience, "patience");
  p.max_depth = integer_setting(max_depth, "max_depth");
  p.min_node_size = integer_setting(min_node_size, "min_node_size");
  p.learning_rate = static_cast<float>(Rf_asReal(learning_rate));
  p.sample_fraction = static_cast<float>(Rf_asReal(sample_fraction));
  p.max_bins = integer_setting(max_bins, "max_bins");
  p.leaf_budget = p.max_bins;
  p.category_smoothing = 0.0f;
  p.tolerance = 0.0f;

  if (p.n_targets < 1) Rf_error("`n_targets` must be at least 1");
  if (p.n_rounds < 0) Rf_error("`n_rounds` must not be negative");
  if (p.max_depth < -1) Rf_error("`max_depth` must be at least -1");
  if (!std::isfinite(p.learning_rate)) Rf_error("`learning_rate` must be a finite number");
  if (std::isnan(p.sample_fraction) || p.sample_fraction > 1.0f) {
    Rf_error("`sample_fraction` must be a number no greater than 1");
  }
  if (p.max_bins > kMaxBinsLimit) Rf_error("`max_bins` must be at most %d", kMaxBinsLimit);

  return params_handle(p);
}

// A copy of a parameter record with another leaf row budget (0 or below: every
// sampled row). A copy, not an edit, so a record never changes under a model
// or a handle that R still holds elsewhere.
extern "C" SEXP C_pgb_params_leaf_budget(SEXP params_ptr, SEXP leaf_budget) {
  const Boost_Params* base = params_from_handle(params_ptr, "params_ptr");
  const int32_t budget = integer_setting(leaf_budget, "leaf_budget");

  return params_copy(*base, [&](Boost_Params& p) { p.leaf_budget = budget; });
}

// A copy of a parameter record that fits the given levels (a double vector,
// strictly increasing in (0, 1) once narrowed to float) in place of
// k / (K + 1); K becomes their number.
extern "C" SEXP C_pgb_params_levels(SEXP params_ptr, SEXP levels) {
  const Boost_Params* base = params_from_handle(params_ptr, "params_ptr");
  if (TYPEOF(levels) != REALSXP) Rf_error("`levels` must be a double vector");
  const double* values = REAL(levels);
  const R_xlen_t n = XLENGTH(levels);

  return params_copy(*base, [&](Boost_Params& p) {
    p.levels = checked_levels(values, n);
    p.n_targets = static_cast<int32_t>(n);
  });
}

// A copy of a parameter record with another smoothing of categorical splits
// (0: levels ordered and scored by their raw means).
extern "C" SEXP C_pgb_params_category_smoothing(SEXP params_ptr, SEXP smoothing) {
  const Boost_Params* base = params_from_handle(params_ptr, "params_ptr");
  // Checked before the copy exists: an R error must not skip its destructor.
  const double value = Rf_asReal(smoothing);
  if (!std::isfinite(value) || value < 0.0 || value > 1e6) {
    Rf_error("`category_smoothing` must be a number from 0 to 1e6");
  }

  return params_copy(*base, [&](Boost_Params& p) {
    p.category_smoothing = static_cast<float>(value);
  });
}

// A copy of a parameter record with another relative tolerance of early
// stopping (0: patience alone decides).
extern "C" SEXP C_pgb_params_tolerance(SEXP params_ptr, SEXP tolerance) {
  const Boost_Params* base = params_from_handle(params_ptr, "params_ptr");
  // Checked before the copy exists: an R error must not skip its destructor.
  const double value = Rf_asReal(tolerance);
  if (!std::isfinite(value) || value < 0.0 || value > 1.0) {
    Rf_error("`tolerance` must be a number from 0 to 1");
  }

  return params_copy(*base, [&](Boost_Params& p) { p.tolerance = static_cast<float>(value); });
}

// A copy of a parameter record with monotone constraints: one integer per
// feature, 1 (predictions never fall as the feature grows), -1 (never rise)
// or 0 (free). All zeros leave the record without constraints.
extern "C" SEXP C_pgb_params_monotone(SEXP params_ptr, SEXP directions) {
  const Boost_Params* base = params_from_handle(params_ptr, "params_ptr");
  if (TYPEOF(directions) != INTSXP) Rf_error("`directions` must be an integer vector");
  const int* values = INTEGER(directions);
  const R_xlen_t n = XLENGTH(directions);
  bool any = false;
  for (R_xlen_t j = 0; j < n; ++j) {
    if (values[j] != -1 && values[j] != 0 && values[j] != 1) {
      Rf_error("`directions` must hold -1, 0 or 1 only");
    }
    any = any || values[j] != 0;
  }

  return params_copy(*base, [&](Boost_Params& p) {
    p.monotone.clear();
    if (any) p.monotone.assign(values, values + n);
  });
}

// A copy of a parameter record in which every tree may split on a share of
// the features only, drawn anew for every tree (1: all of them).
extern "C" SEXP C_pgb_params_feature_fraction(SEXP params_ptr, SEXP fraction) {
  const Boost_Params* base = params_from_handle(params_ptr, "params_ptr");
  // Checked before the copy exists: an R error must not skip its destructor.
  const double value = Rf_asReal(fraction);
  if (!(value > 0.0 && value <= 1.0)) Rf_error("`feature_fraction` must be a number in (0, 1]");

  return params_copy(*base, [&](Boost_Params& p) {
    p.feature_fraction = static_cast<float>(value);
  });
}

// A copy of a parameter record whose fits keep the trees of every round they
// ran, also past the best round on their validation rows.
extern "C" SEXP C_pgb_params_keep_rounds(SEXP params_ptr) {
  const Boost_Params* base = params_from_handle(params_ptr, "params_ptr");
  return params_copy(*base, [&](Boost_Params& p) { p.keep_rounds = true; });
}

// A copy of a parameter record whose node histograms hold exact sums, the
// same however the rows are split up (a fit without case weights).
extern "C" SEXP C_pgb_params_exact_sums(SEXP params_ptr) {
  const Boost_Params* base = params_from_handle(params_ptr, "params_ptr");
  return params_copy(*base, [&](Boost_Params& p) { p.exact_sums = true; });
}
