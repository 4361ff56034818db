// The loss history and the early-stopping state that close every round.
#pragma once

#include "boost/Boosting_Model.h"

// Stores `round_loss` as round `rounds_done` of the loss history, with the
// total summed over the levels in level order.
void record_round(Boosting_Model& model);

// Updates the best round from the total of round `rounds_done` (only a
// strictly lower total improves) and raises `stopped` once `patience` rounds
// have passed since the best one.
void track_best_round(Boosting_Model& model);
