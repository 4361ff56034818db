// A one-line progress report on R's console for long fits and searches:
// rounds done, the current score, time spent and, for a run of a fixed number
// of rounds, an estimate of the time left. It is written from the main thread between rounds, through R's own
// console functions, so it shows in any front end; it is refreshed at most
// four times a second. Plain data only: skipping its destructor leaks nothing.
#pragma once

#include <chrono>
#include <cstdint>

#define R_NO_REMAP
#include <Rinternals.h>

struct Progress_Settings {
  double delay = 0.0;   // seconds before the first line; infinite: never show
  double scale = 1.0;   // the score shown is scale * score + shift
  double shift = 0.0;
};

class Progress_Line {
 public:
  // `label` names the run, `what` its score ("loss", "score"). A run that
  // may stop early shows no time left: its end is not known in advance.
  Progress_Line(const char* label, const char* what, int32_t total_rounds, bool may_stop_early,
                const Progress_Settings& settings);
  // After round `done` (counted from 1) with its score.
  void update(int32_t done, double score);
  // Ends the line, if one was shown, with the final count.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  const char* label_;
  const char* what_;
  int32_t total_;
  bool may_stop_early_;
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

// Reads the settings from an R vector c(delay, scale, shift); a missing
// delay means never. Raises an R error: call it before any C++ object lives.
Progress_Settings progress_settings(SEXP values);
