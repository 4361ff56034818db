// A small training setup for the boosting tests: one numeric column, the
// responses and settings, and a model built from them.
#pragma once

#include <memory>
#include <vector>

#include "boost/Boosting_Model.h"
#include "test_helpers.h"

struct Boost_Setup {
  std::vector<double> x;
  std::vector<float> y;
  std::vector<double> x_valid;
  std::vector<float> y_valid;
  bool with_valid = false;
  Boost_Params params{3, 10, 2, 0, 1, 1.0f, 1.0f, 64, 64};
  RMatrix train, valid;
  std::unique_ptr<Boosting_Model> model;

  // Builds the model; validation data are used when `with_valid` is set
  // (possibly with zero rows).
  Boosting_Model& build() {
    train = make_matrix(x, static_cast<int>(x.size()), 1);
    if (with_valid) {
      valid = make_matrix(x_valid, static_cast<int>(x_valid.size()), 1);
    } else {
      valid = RMatrix{};
    }
    model = std::make_unique<Boosting_Model>(&train, &valid, y, y_valid, &params);
    return *model;
  }
};
