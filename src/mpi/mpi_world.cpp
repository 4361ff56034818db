#include "mpi/mpi_world.h"

#include <stdexcept>

#if defined(VELTRASK_MPI)

#include <mpi.h>
#include <pthread.h>
#include <signal.h>

#include <R_ext/Print.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "grow/NodeHist.h"

struct Mpi_Channel {
  MPI_Comm comm = MPI_COMM_NULL;
  int32_t rank = 0;
  int32_t size = 1;
  double timeout = 0.0;
  int64_t sent[kTrafficKinds] = {};
  double seconds[kTrafficKinds] = {};  // spent in the steps, waiting included
  int64_t steps = 0;                    // collective steps taken
};

namespace {

// Up to this many bytes over all processes, a fold gathers every process's
// items to every process (one message); above, each process folds a slice
// and hands it on (two messages, each process sending about twice its items).
constexpr int64_t kGatherBytes = 1 << 16;

// Tests of a request before the wait starts sleeping between tests.
constexpr int32_t kBusyPolls = 2000;
constexpr auto kPollPause = std::chrono::microseconds(50);

int as_count(int64_t bytes) {
  if (bytes > 2147483647) throw std::length_error("veltrask: a message of more than 2^31 bytes");
  return static_cast<int>(bytes);
}

// Keeps the user's interrupt (SIGINT) from this thread while a collective
// step runs: a signal that breaks into MPI's own system calls (shared-memory
// copies between processes) can leave a message half delivered and the
// processes waiting for each other. The interrupt is not lost: R notes it
// (on whichever thread takes it) and the fit checks for it between rounds.
class Quiet_Interrupts {
 public:
  Quiet_Interrupts() {
    sigset_t quiet;
    sigemptyset(&quiet);
    sigaddset(&quiet, SIGINT);
    pthread_sigmask(SIG_BLOCK, &quiet, &before_);
  }
  ~Quiet_Interrupts() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  Quiet_Interrupts(const Quiet_Interrupts&) = delete;
  Quiet_Interrupts& operator=(const Quiet_Interrupts&) = delete;

 private:
  sigset_t before_;
};

// Adds the time from its making to its end to the channel's count of the
// kind, and counts one step.
class Step_Clock {
 public:
  Step_Clock(Mpi_Channel& c, Shard_Traffic kind)
      : c_(c), kind_(kind), start_(std::chrono::steady_clock::now()) {}
  ~Step_Clock() {
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start_;
    c_.seconds[kind_] += d.count();
    ++c_.steps;
  }
  Step_Clock(const Step_Clock&) = delete;
  Step_Clock& operator=(const Step_Clock&) = delete;

 private:
  Mpi_Channel& c_;
  Shard_Traffic kind_;
  std::chrono::steady_clock::time_point start_;
};

// Waits for `request`, and ends the job once the channel's timeout passes:
// a process that never comes to the step (stuck, or gone without MPI
// noticing) must not leave the others waiting for ever.
void wait_for(Mpi_Channel& c, MPI_Request* request) {
  const auto start = std::chrono::steady_clock::now();
  int done = 0;
  for (int64_t polls = 0;; ++polls) {
    MPI_Test(request, &done, MPI_STATUS_IGNORE);
    if (done) return;
    if (polls >= kBusyPolls) std::this_thread::sleep_for(kPollPause);
    if (c.timeout > 0.0) {
      const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
      if (waited.count() > c.timeout) {
        char message[256];
        std::snprintf(message, sizeof message,
                      "waited more than %g seconds for the other processes at a collective step "
                      "(option veltrask.mpi_timeout)",
                      c.timeout);
        abort_job(&c, message);
      }
    }
  }
}

// Folds the n items of every process elementwise in rank order, in place.
template <typename T, typename Fold>
void ordered_fold(Mpi_Channel& c, T* items, int64_t n, Shard_Traffic kind, Fold fold) {
  const int32_t P = c.size;
  if (P == 1 || n == 0) return;
  Quiet_Interrupts quiet;
  Step_Clock clock(c, kind);
  const int64_t bytes = n * static_cast<int64_t>(sizeof(T));
  MPI_Request request;
  if (bytes * P <= kGatherBytes) {
    std::vector<T> all(static_cast<std::size_t>(n * P));
    MPI_Iallgather(items, as_count(bytes), MPI_BYTE, all.data(), as_count(bytes), MPI_BYTE, c.comm,
                   &request);
    wait_for(c, &request);
    c.sent[kind] += bytes * (P - 1);
    for (int64_t i = 0; i < n; ++i) {
      T acc = all[i];
      for (int32_t q = 1; q < P; ++q) acc = fold(acc, all[q * n + i]);
      items[i] = acc;
    }
    return;
  }
  // Process q folds items [q n / P, (q + 1) n / P).
  std::vector<int> counts(P), displs(P), piece_counts(P), piece_displs(P);
  for (int32_t q = 0; q < P; ++q) {
    const int64_t lo = q * n / P;
    const int64_t hi = (q + 1) * n / P;
    counts[q] = as_count((hi - lo) * static_cast<int64_t>(sizeof(T)));
    displs[q] = as_count(lo * static_cast<int64_t>(sizeof(T)));
  }
  const int64_t lo = c.rank * n / P;
  const int64_t len = (c.rank + 1) * n / P - lo;
  for (int32_t q = 0; q < P; ++q) {
    piece_counts[q] = as_count(len * static_cast<int64_t>(sizeof(T)));
    piece_displs[q] = as_count(q * len * static_cast<int64_t>(sizeof(T)));
  }
  std::vector<T> pieces(static_cast<std::size_t>(len * P));
  MPI_Ialltoallv(items, counts.data(), displs.data(), MPI_BYTE, pieces.data(), piece_counts.data(),
                 piece_displs.data(), MPI_BYTE, c.comm, &request);
  wait_for(c, &request);
  std::vector<T> folded(static_cast<std::size_t>(len));
  for (int64_t i = 0; i < len; ++i) {
    T acc = pieces[i];
    for (int32_t q = 1; q < P; ++q) acc = fold(acc, pieces[q * len + i]);
    folded[i] = acc;
  }
  MPI_Iallgatherv(folded.data(), as_count(len * static_cast<int64_t>(sizeof(T))), MPI_BYTE, items,
                  counts.data(), displs.data(), MPI_BYTE, c.comm, &request);
  wait_for(c, &request);
  c.sent[kind] += (bytes - len * static_cast<int64_t>(sizeof(T))) +
                  len * static_cast<int64_t>(sizeof(T)) * (P - 1);
}

Mpi_Channel& channel_of(void* context) { return *static_cast<Mpi_Channel*>(context); }

void sum_counts(void* context, int64_t* values, int64_t n, Shard_Traffic kind) {
  Mpi_Channel& c = channel_of(context);
  if (c.size == 1 || n == 0) return;
  Quiet_Interrupts quiet;
  Step_Clock clock(c, kind);
  MPI_Request request;
  MPI_Iallreduce(MPI_IN_PLACE, values, as_count(n), MPI_INT64_T, MPI_SUM, c.comm, &request);
  wait_for(c, &request);
  c.sent[kind] += 2 * n * static_cast<int64_t>(sizeof(int64_t)) * (c.size - 1) / c.size;
}

void sum_floats(void* context, float* values, int64_t n, Shard_Traffic kind) {
  ordered_fold(channel_of(context), values, n, kind, [](float a, float b) { return a + b; });
}

void sum_cells(void* context, HistBin* cells, int64_t n, Shard_Traffic kind) {
  ordered_fold(channel_of(context), cells, n, kind, [](HistBin a, const HistBin& b) {
    a.sum += b.sum;
    a.sq_sum += b.sq_sum;
    a.count += b.count;
    a.mass += b.mass;
    return a;
  });
}

void min_floats(void* context, float* values, int64_t n, Shard_Traffic kind) {
  ordered_fold(channel_of(context), values, n, kind, [](float a, float b) { return b < a ? b : a; });
}

void max_floats(void* context, float* values, int64_t n, Shard_Traffic kind) {
  ordered_fold(channel_of(context), values, n, kind, [](float a, float b) { return b > a ? b : a; });
}

}  // namespace

bool mpi_built() { return true; }

Mpi_Status mpi_status() {
  Mpi_Status s;
  int flag = 0;
  MPI_Initialized(&flag);
  s.initialized = flag != 0;
  MPI_Finalized(&flag);
  s.finalized = flag != 0;
  if (s.initialized && !s.finalized) {
    int rank = 0, size = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    s.rank = rank;
    s.size = size;
  }
  return s;
}

bool mpi_start() {
  const Mpi_Status s = mpi_status();
  if (s.finalized) {
    throw std::runtime_error(
        "MPI was finalised in this R process and cannot start again; start a new R process");
  }
  if (s.initialized) return false;
  // Only the thread that calls R calls MPI; worker threads never do. The
  // threads MPI starts take the mask they start with, so they never take
  // the user's interrupt either, which then reaches the thread that runs R.
  Quiet_Interrupts quiet;
  int provided = 0;
  if (MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
    throw std::runtime_error("MPI could not be initialised");
  }
  return true;
}

void mpi_stop() {
  const Mpi_Status s = mpi_status();
  Quiet_Interrupts quiet;
  if (s.initialized && !s.finalized) MPI_Finalize();
}

Mpi_Channel* open_channel(double timeout_seconds) {
  const Mpi_Status s = mpi_status();
  if (!s.initialized || s.finalized) throw std::runtime_error("MPI is not running");
  auto* c = new Mpi_Channel();
  Quiet_Interrupts quiet;
  MPI_Comm_dup(MPI_COMM_WORLD, &c->comm);
  MPI_Comm_rank(c->comm, &c->rank);
  MPI_Comm_size(c->comm, &c->size);
  c->timeout = timeout_seconds;
  return c;
}

void close_channel(Mpi_Channel* channel) {
  if (channel == nullptr) return;
  const Mpi_Status s = mpi_status();
  if (s.initialized && !s.finalized && channel->comm != MPI_COMM_NULL) {
    MPI_Comm_free(&channel->comm);
  }
  delete channel;
}

int32_t channel_rank(const Mpi_Channel& channel) { return channel.rank; }
int32_t channel_size(const Mpi_Channel& channel) { return channel.size; }
void set_channel_timeout(Mpi_Channel& channel, double timeout_seconds) {
  channel.timeout = timeout_seconds;
}

Shard_Collective channel_collective(Mpi_Channel& channel) {
  Shard_Collective c;
  c.context = &channel;
  c.rank = channel.rank;
  c.size = channel.size;
  c.sum_counts = sum_counts;
  c.sum_floats = sum_floats;
  c.sum_cells = sum_cells;
  c.min_floats = min_floats;
  c.max_floats = max_floats;
  return c;
}

std::vector<int64_t> channel_traffic(const Mpi_Channel& channel) {
  return std::vector<int64_t>(channel.sent, channel.sent + kTrafficKinds);
}

std::vector<double> channel_seconds(const Mpi_Channel& channel) {
  return std::vector<double>(channel.seconds, channel.seconds + kTrafficKinds);
}

int64_t channel_steps(const Mpi_Channel& channel) { return channel.steps; }

std::vector<std::vector<char>> allgather_bytes(Mpi_Channel& c, const std::vector<char>& mine) {
  const int32_t P = c.size;
  std::vector<int64_t> sizes(P, 0);
  sizes[c.rank] = static_cast<int64_t>(mine.size());
  sum_counts(&c, sizes.data(), P, kTrafficOther);
  std::vector<int> counts(P), displs(P);
  int64_t total = 0;
  for (int32_t q = 0; q < P; ++q) {
    counts[q] = as_count(sizes[q]);
    displs[q] = as_count(total);
    total += sizes[q];
  }
  std::vector<char> all(static_cast<std::size_t>(total));
  if (P > 1) {
    Quiet_Interrupts quiet;
    MPI_Request request;
    MPI_Iallgatherv(mine.data(), counts[c.rank], MPI_BYTE, all.data(), counts.data(),
                    displs.data(), MPI_BYTE, c.comm, &request);
    wait_for(c, &request);
    c.sent[kTrafficOther] += static_cast<int64_t>(mine.size()) * (P - 1);
  } else {
    all = mine;
  }
  std::vector<std::vector<char>> out(P);
  for (int32_t q = 0; q < P; ++q) {
    out[q].assign(all.begin() + displs[q], all.begin() + displs[q] + counts[q]);
  }
  return out;
}

void reduce_doubles(Mpi_Channel& c, double* values, int64_t n, int op) {
  switch (op) {
    case 0:
      ordered_fold(c, values, n, kTrafficOther, [](double a, double b) { return a + b; });
      break;
    case 1:
      ordered_fold(c, values, n, kTrafficOther, [](double a, double b) { return b < a ? b : a; });
      break;
    default:
      ordered_fold(c, values, n, kTrafficOther, [](double a, double b) { return b > a ? b : a; });
      break;
  }
}

void abort_job(const Mpi_Channel* channel, const char* message) {
  const int rank = channel != nullptr ? channel->rank : mpi_status().rank;
  // R's own error stream (unbuffered): the process's standard error under Rscript.
  REprintf("veltrask: rank %d: %s; ending the job on every rank\n", rank, message);
  MPI_Abort(MPI_COMM_WORLD, 1);
  // MPI_Abort does not come back; should it, the fit fails here as an error.
  throw std::runtime_error(message);
}

#else  // built without MPI

namespace {

[[noreturn]] void no_mpi() {
  throw std::runtime_error(
      "veltrask was built without MPI, so it cannot fit over several processes. Install an MPI "
      "library with its compiler wrapper mpicc (Debian and Ubuntu: apt-get install openmpi-bin "
      "libopenmpi-dev; or MPICH), then reinstall veltrask from source: its configure finds MPI "
      "through mpicc or pkg-config");
}

}  // namespace

struct Mpi_Channel {};

bool mpi_built() { return false; }
Mpi_Status mpi_status() { return Mpi_Status(); }
bool mpi_start() { no_mpi(); }
void mpi_stop() {}
Mpi_Channel* open_channel(double) { no_mpi(); }
void close_channel(Mpi_Channel* channel) { delete channel; }
int32_t channel_rank(const Mpi_Channel&) { return 0; }
int32_t channel_size(const Mpi_Channel&) { return 1; }
void set_channel_timeout(Mpi_Channel&, double) {}
Shard_Collective channel_collective(Mpi_Channel&) { no_mpi(); }
std::vector<int64_t> channel_traffic(const Mpi_Channel&) {
  return std::vector<int64_t>(kTrafficKinds, 0);
}
std::vector<double> channel_seconds(const Mpi_Channel&) {
  return std::vector<double>(kTrafficKinds, 0.0);
}
int64_t channel_steps(const Mpi_Channel&) { return 0; }
std::vector<std::vector<char>> allgather_bytes(Mpi_Channel&, const std::vector<char>&) { no_mpi(); }
void reduce_doubles(Mpi_Channel&, double*, int64_t, int) { no_mpi(); }
void abort_job(const Mpi_Channel*, const char* message) {
  throw std::runtime_error(message);
}

#endif
