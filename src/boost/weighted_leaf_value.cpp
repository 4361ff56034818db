#include "boost/Boosting_Model.h"
#include "boost/weighted_quantile.h"

// The unweighted leaf rule with each chosen row counted by its case weight:
// rows of weight 0 and non-finite scaled residuals are left out, a level with
// no row left gets 0, and a negative leaf weight mirrors the level.
float Boosting_Model::weighted_leaf_value(int32_t s, const float* pred_k, float w, float target) {
  weighted_residuals.clear();
  for (int32_t i = 0; i < s; ++i) {
    add_weighted_residual(inbag_y[i], pred_k[i], w, chosen_weights[i], &weighted_residuals);
  }
  return weighted_leaf_quantile(weighted_residuals, w, target);
}
