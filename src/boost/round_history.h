// The loss history and the early-stopping state that close every round.
#pragma once

#include "boost/Boosting_Model.h"

// Stores `round_loss` as round `rounds_done` of the loss history, with the
// total summed over the levels in level order.
void record_round(Boosting_Model& model);

// Updates the best round from the total of round `rounds_done` (only a
// strictly lower total improves) and raises `stopped` once `patience` rounds
// have passed since the best one, or, with a positive `tolerance`, once the
// last `patience` rounds lowered the best total by less than that share
// (then `stalled` is raised too).
void track_best_round(Boosting_Model& model);

// Whether the lowest of the losses totals[0 .. j] is less than a share
// `tolerance` below the lowest of totals[0 .. j - patience]; false before
// round `patience`, for a tolerance of 0 or less, and when either lowest is
// not a number. Both lowests take the first of equal values, as the best
// round does; the gain is compared in double so that a tiny tolerance is not
// lost to float rounding.
bool gain_stalled(const float* totals, int32_t j, int32_t patience, float tolerance);
