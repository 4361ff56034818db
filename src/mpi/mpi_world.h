// The message layer of fits over shards: MPI, when the package was built
// with it (configure defines VELTRASK_MPI). Without MPI every function here
// but mpi_built() and mpi_status() throws, saying how to get it.
//
// MPI is started by the package only when nothing else (pbdMPI, Rmpi) has
// started it, and only the code that started it finishes it. Every fit
// talks over a communicator of its own, a duplicate of the world's, so its
// messages never meet those of other MPI code in the same processes.
#pragma once

#include <cstdint>
#include <vector>

#include "shard/Shard.h"

bool mpi_built();

struct Mpi_Status {
  bool initialized = false;
  bool finalized = false;
  int32_t rank = -1;  // in the world, when initialized and not finalized
  int32_t size = 0;
};
Mpi_Status mpi_status();

// Initialises MPI unless it already runs; true when this call did. Throws
// when MPI was finalised in this process (it cannot start again).
bool mpi_start();
// Finalises MPI, unless it was already finalised.
void mpi_stop();

// A duplicate of the world's communicator, the longest a process waits for
// the others at a collective step before it ends the job, and the bytes
// this process sent by kind.
struct Mpi_Channel;

// Collective over the world: every process must call it. A timeout of 0 or
// less waits as long as it takes.
Mpi_Channel* open_channel(double timeout_seconds);
// Frees the communicator (when MPI still runs) and the record.
void close_channel(Mpi_Channel* channel);
int32_t channel_rank(const Mpi_Channel& channel);
int32_t channel_size(const Mpi_Channel& channel);
void set_channel_timeout(Mpi_Channel& channel, double timeout_seconds);

// The collective steps of shard/Shard.h over the channel. Sums of floats and
// of histogram cells are added in rank order by whichever process owns the
// slice, then handed to all, so every process holds the same bits whatever
// algorithms MPI picks. Bytes sent are counted by kind, as the ring
// algorithms these steps amount to would send them.
Shard_Collective channel_collective(Mpi_Channel& channel);
// Bytes this process sent over the channel so far, by Shard_Traffic kind;
// the seconds it spent in the steps of each kind (waiting for the others
// included), and the number of steps.
std::vector<int64_t> channel_traffic(const Mpi_Channel& channel);
std::vector<double> channel_seconds(const Mpi_Channel& channel);
int64_t channel_steps(const Mpi_Channel& channel);

// Every process's bytes, in rank order.
std::vector<std::vector<char>> allgather_bytes(Mpi_Channel& channel, const std::vector<char>& mine);
// Elementwise over the processes, in place: op 0 the sum (in rank order),
// 1 the smallest, 2 the largest.
void reduce_doubles(Mpi_Channel& channel, double* values, int64_t n, int op);

// Reports `message` on this process's standard error, then ends every
// process of the job (MPI_Abort): for failures that leave the other
// processes waiting at a collective step.
[[noreturn]] void abort_job(const Mpi_Channel* channel, const char* message);
