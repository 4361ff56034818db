// The features one tree may split on, when every tree is grown on a share of
// them (Boost_Params::feature_fraction).
#pragma once

#include <cstdint>
#include <vector>

#include "data/uniform_draws.h"

// How many of `n_features` features a tree may split on: the share
// `fraction` of them rounded to the nearest whole number (halves up, in
// double), at least 1 and at most all.
int32_t features_per_tree(float fraction, int32_t n_features);

// Draws `count` of the features 0 .. n_features-1 without replacement and
// marks them in `allowed` (n_features entries, 1 for a drawn feature). The
// draw is a partial Fisher-Yates shuffle of `order` (refilled with 0 .. F-1
// first): for t = 0 .. count-1 a uniform u gives d = t + floor((F - t) u),
// with F - t converted to float and the product and floor in double, clamped
// into [t, F-1], and entries t and d are swapped; the first `count` entries
// are the features drawn. It takes exactly `count` uniforms, or none when
// `count` is F or more (every feature is allowed).
void draw_features(Uniform_Draws& draws, int32_t n_features, int32_t count,
                   std::vector<int32_t>& order, std::vector<char>& allowed);
