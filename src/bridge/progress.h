// A one-line progress report on R's console for long fits and searches:
// rounds done, the current score, time spent and an estimate of the time
// left (for a run that may stop early, the best round so far and the time to
// the stop it would bring). It is written from the main thread between
// rounds, through R's own console functions, so it shows in any front end.
// On a console that redraws a line it is refreshed in place at most four
// times a second; where output goes to a file or a pipe, a new line is
// written every few seconds instead. Plain data only: skipping its
// destructor leaks nothing.
#pragma once

#include <chrono>
#include <cstdint>

#define R_NO_REMAP
#include <Rinternals.h>

struct Progress_Settings {
  double delay = 0.0;   // seconds before the first line; infinite: never show
  double scale = 1.0;   // the score shown is scale * score + shift
  double shift = 0.0;
  double every = 0.0;   // seconds between new lines; 0: one line redrawn in place
};

class Progress_Line {
 public:
  // `label` names the run, `what` its score ("loss", "score"). A run that
  // may stop early has no known end; given its `patience`, it shows how long
  // the stop that the best round so far would bring is likely to take.
  Progress_Line(const char* label, const char* what, int32_t total_rounds, bool may_stop_early,
                const Progress_Settings& settings, int32_t patience = 0);
  // After round `done` (counted from 1) with its score, and the best round
  // so far (counted from 1; 0: not tracked).
  void update(int32_t done, double score, int32_t best = 0);
  // Ends the line, if one was shown, with the final count.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  const char* label_;
  const char* what_;
  int32_t total_;
  bool may_stop_early_;
  int32_t patience_;
  int32_t best_ = 0;
  Progress_Settings settings_;
  Clock::time_point start_;
  Clock::time_point first_round_end_;
  Clock::time_point last_shown_;
  bool shown_ = false;
  int32_t done_ = 0;
  int32_t shown_done_ = -1;
  int shown_length_ = 0;
  double score_ = 0.0;
  void show(double elapsed);
};

// Reads the settings from an R vector c(delay, scale, shift) or
// c(delay, scale, shift, every); a missing delay means never, a missing or
// absent `every` a line redrawn in place. Raises an R error: call it before
// any C++ object lives.
Progress_Settings progress_settings(SEXP values);
