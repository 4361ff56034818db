/*
 * Throttles and prints a progress line for a run of rounds on R's console. Settings read from an R
 * vector fix the delay, the scaling of the score and whether lines are redrawn or appended. After
 * each round, update() stores the state first and then decides whether a line is due; show()
 * builds and prints it from that stored state. finish() relies on the same state to print a last
 * round that was held back, so it belongs after the final update().
 */
#include "bridge/progress.h"

#include <R.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

constexpr double kRefreshSeconds = 0.25;
// Rounds after the first that set the pace of an estimate of the time left.
// The first round is left out of the pace: it carries one-time costs.
constexpr int32_t kPaceRounds = 5;

// "1h02m", "3m05s", "12s".
void format_duration(double seconds, char* out, std::size_t size) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // Rounding comes before the split into units, so 59.6 becomes 60 and prints as "1m00s", never
  // "60s".
  const long s = static_cast<long>(seconds + 0.5);
  if (s >= 3600) {
    std::snprintf(out, size, "%ldh%02ldm", s / 3600, (s % 3600) / 60);
  } else if (s >= 60) {
    std::snprintf(out, size, "%ldm%02lds", s / 60, s % 60);
  } else {
    std::snprintf(out, size, "%lds", s);
  }
}

}  // namespace

Progress_Line::Progress_Line(const char* label, const char* what, int32_t total_rounds,
                             bool may_stop_early, const Progress_Settings& settings,
                             int32_t patience)
    : label_(label), what_(what), total_(total_rounds), may_stop_early_(may_stop_early),
      patience_(patience), settings_(settings), start_(Clock::now()), first_round_end_(start_),
      last_shown_(start_) {}

void Progress_Line::update(int32_t done, double score, int32_t best) {
  done_ = done;
  score_ = score;
  best_ = best;
  if (!std::isfinite(settings_.delay)) return;
  const Clock::time_point now = Clock::now();
  if (done == 1) first_round_end_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  if (elapsed < settings_.delay) return;
  const double refresh = settings_.every > 0.0 ? settings_.every : kRefreshSeconds;
  // The first line after the delay and the line of the last planned round are never held back by
  // the refresh interval.
  if (shown_ && std::chrono::duration<double>(now - last_shown_).count() < refresh &&
      done < total_) {
    return;
  }
  last_shown_ = now;
  show(elapsed);
}

void Progress_Line::finish() {
  if (!shown_) return;
  if (shown_done_ != done_) show(std::chrono::duration<double>(Clock::now() - start_).count());
  if (!(settings_.every > 0.0)) REprintf("\n");
}

void Progress_Line::show(double elapsed) {
  char spent[32];
  char left[96] = "";
  format_duration(elapsed, spent, sizeof spent);
  // Rounds still to run: to the end, or for a run that may stop early, to the
  // stop its best round brings if no later round beats it.
  const bool tracks_best = may_stop_early_ && best_ > 0 && patience_ > 0;
  // Summed in 64 bits so that a very large patience cannot overflow. With best 40, patience 20 and
  // 100 rounds in total, the end is round 60.
  const int64_t end = tracks_best ? std::min<int64_t>(static_cast<int64_t>(best_) + patience_, total_)
                                  : total_;
  if ((!may_stop_early_ || tracks_best) && done_ > kPaceRounds && done_ < end) {
    const double paced = elapsed - std::chrono::duration<double>(first_round_end_ - start_).count();
    // The first round is out of both the time and the count: 9.8 s over rounds 2 to 50 is 0.2 s
    // each, so 10 more rounds give "about 2s".
    const double seconds = paced / (done_ - 1) * static_cast<double>(end - done_);
    char time[40] = "under 1s";
    if (seconds >= 0.5) {
      char d[32];
      format_duration(seconds, d, sizeof d);
      std::snprintf(time, sizeof time, "about %s", d);
    }
    const bool conditional = tracks_best && end < total_;
    if (conditional) {
      std::snprintf(left, sizeof left, ", %s more unless a round beats %d", time, best_);
    } else {
      std::snprintf(left, sizeof left, ", %s left", time);
    }
  }
  char rounds[64];
  if (tracks_best) {
    std::snprintf(rounds, sizeof rounds, "round %d (best %d)", done_, best_);
  } else {
    std::snprintf(rounds, sizeof rounds, "round %d of %s%d", done_, may_stop_early_ ? "at most " : "",
                  total_);
  }
  char line[256];
  const int n = std::snprintf(line, sizeof line, "%s: %s, %s %.6g, %s elapsed%s", label_, rounds,
                              what_, settings_.scale * score_ + settings_.shift, spent, left);
  // snprintf returns the untruncated length, so it is capped at the 255 characters that fit; the
  // next redraw pads by this length.
  const int cap = static_cast<int>(sizeof line) - 1;
  const int length = n < 0 ? 0 : (n < cap ? n : cap);
  if (settings_.every > 0.0) {
    // Output that cannot be redrawn (a file, a pipe) gets whole lines.
    REprintf("%s\n", line);
  } else {
    // Blanks over whatever a longer earlier line left on the console.
    REprintf("\r%s%*s", line, shown_length_ > length ? shown_length_ - length : 0, "");
  }
  shown_length_ = length;
  R_FlushConsole();
  shown_ = true;
  shown_done_ = done_;
}

Progress_Settings progress_settings(SEXP values) {
  if (TYPEOF(values) != REALSXP || (XLENGTH(values) != 3 && XLENGTH(values) != 4)) {
    Rf_error("`progress` must be a double vector c(delay, scale, shift) or c(delay, scale, shift, every)");
  }
  const double* v = REAL(values);
  Progress_Settings out;
  // NA and NaN become infinity, which update() tests to stay silent; a NaN would make its
  // comparisons with the delay false.
  out.delay = std::isnan(v[0]) ? INFINITY : v[0];
  out.scale = v[1];
  out.shift = v[2];
  if (XLENGTH(values) == 4 && std::isfinite(v[3]) && v[3] > 0.0) out.every = v[3];
  return out;
}
