#include "boost/row_shuffle.h"

#include <cstddef>

#include "data/parallel.h"

namespace {

// Draws a thread makes before the shuffle's draws are shared out: skipping
// to a thread's first draw costs a regeneration of the generator's words per
// 624 draws skipped, little beside drawing them.
constexpr int64_t kDrawsPerThread = 1 << 15;

}  // namespace

// The same shuffle with its draws made on up to `n_threads` threads, when
// they come from a copy of the Mersenne-Twister: a thread's run of draws
// starts from the copy advanced past the draws before it, so every position
// gets the number one thread would have drawn for it; the swaps then follow
// in order, on the calling thread.
void shuffle_rows_shared(Uniform_Draws& source, int32_t* perm, int32_t n, int32_t n_threads,
                         std::vector<int32_t>& scratch) {
  const int64_t count = static_cast<int64_t>(n) - 1;
  const int32_t teams = threads_for(count, kDrawsPerThread, n_threads);
  if (source.copy == nullptr || teams <= 1) {
    shuffle_rows(source, perm, n);
    return;
  }
  // Draw i is for position n - 1 - i, out of n - i rows.
  scratch.resize(static_cast<std::size_t>(count));
  int32_t* target = scratch.data();
  const Mersenne_State start = *source.copy;
  parallel_for(teams, teams, [&](int64_t t) {
    const int64_t begin = t * count / teams;
    const int64_t end = (t + 1) * count / teams;
    Mersenne_State state = start;
    mersenne_skip(state, begin);
    for (int64_t i = begin; i < end; ++i) {
      target[i] = scale_draw(mersenne_unif(state), static_cast<int32_t>(n - i));
    }
  });
  mersenne_skip(*source.copy, count);
  source.made += count;
  for (int64_t i = 0; i < count; ++i) {
#if defined(__GNUC__)
    if (i + kDrawsAhead < count) __builtin_prefetch(perm + target[i + kDrawsAhead], 1);
#endif
    std::swap(perm[n - 1 - i], perm[target[i]]);
  }
}

