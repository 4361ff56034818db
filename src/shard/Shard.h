// One process's part of a fit whose training rows are spread over several
// processes (shards). Every process holds some of the rows with all of their
// features and runs the same fit; at the few steps where the rows of all
// shards must be seen together the processes call the collective steps below
// in the same order with buffers of the same length, and each gets the same
// result. The steps are function pointers over an opaque context, so that
// the fit stays plain C++: the message layer (MPI, src/mpi/) fills them in,
// and a single process can stand in for a world of one.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "data/TrainHist.h"

struct HistBin;

// What a collective step carries, for the count of bytes sent.
enum Shard_Traffic : int32_t {
  kTrafficHistograms = 0,  // node histograms
  kTrafficLeaves = 1,      // the selection of leaf quantiles
  kTrafficOther = 2,       // bins, starting values, losses, row counts
  kTrafficKinds = 3
};

struct Shard_Collective {
  void* context = nullptr;
  int32_t rank = 0;   // this process, 0 .. size - 1
  int32_t size = 1;   // processes taking part
  // Elementwise sums over the processes of n counts, in place (exact).
  void (*sum_counts)(void* context, int64_t* values, int64_t n, Shard_Traffic kind) = nullptr;
  // Elementwise sums of n floats, in place, added in rank order: process
  // 0's value plus process 1's, plus process 2's, and so on, in single
  // precision, so that every process gets the same bits.
  void (*sum_floats)(void* context, float* values, int64_t n, Shard_Traffic kind) = nullptr;
  // The same for histogram cells, field by field (the count exactly).
  void (*sum_cells)(void* context, HistBin* cells, int64_t n, Shard_Traffic kind) = nullptr;
  // Elementwise smallest and largest of n floats, in place.
  void (*min_floats)(void* context, float* values, int64_t n, Shard_Traffic kind) = nullptr;
  void (*max_floats)(void* context, float* values, int64_t n, Shard_Traffic kind) = nullptr;
};

// Where this process's training rows sit among all of them. The rows of all
// shards, taken shard by shard in rank order, are the rows of the whole
// training set: the random sample of every round is drawn over those, the
// same on every process, and each process keeps its own.
struct Shard {
  Shard_Collective collective;
  int64_t first_row = 0;    // number of this shard's first row in the whole set
  int64_t total_rows = 0;   // training rows of all shards
  int64_t total_valid = 0;  // validation rows of all shards
  // Cut values of every feature, handed in (the bins then need no agreement);
  // empty: found from the values of all shards (shard/shard_bins.h).
  std::vector<Feature_Cuts> given_cuts;
  // When set, the seconds spent drawing the rounds' samples are added here.
  double* sample_seconds = nullptr;
};

// A failure every shard meets at the same step of the same round, because it
// follows from what all shards agree on (an empty sample, say): every process
// can report it as an ordinary error. Any other failure during the
// collective steps leaves the other processes waiting, and ends the job.
struct Shard_Agreed_Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
