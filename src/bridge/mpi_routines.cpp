// The routines of fits over several processes (MPI), and the collective
// steps the R side of such a fit takes (exchanging descriptions of the
// shards, sums and order statistics). Every routine that takes a channel is
// collective: every process of the job calls it, in the same order.
//
// A process that fails while the others wait for it at a collective step
// would leave them waiting; so checks that can fail on one process only are
// exchanged first and raised on every process alike, and any other failure
// during the fit ends the whole job (mpi/mpi_world.h).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "boost/Boosting_Model.h"
#include "bridge/arguments.h"
#include "bridge/call_failure.h"
#include "bridge/fit_result.h"
#include "bridge/handles.h"
#include "bridge/progress.h"
#include "bridge/rng_scope.h"
#include "bridge/routines.h"
#include "bridge/threads.h"
#include "data/float_bits.h"
#include "data/r_runtime.h"
#include "mpi/mpi_world.h"
#include "shard/shard_bins.h"
#include "shard/shard_select.h"


namespace {

const char* const kChannelTag = "veltrask_mpi_channel";

void finalize_channel(SEXP handle) {
  auto* channel = static_cast<Mpi_Channel*>(R_ExternalPtrAddr(handle));
  if (channel == nullptr) return;
  close_channel(channel);
  R_ClearExternalPtr(handle);
}

Mpi_Channel* channel_from_handle(SEXP handle) {
  if (TYPEOF(handle) != EXTPTRSXP || R_ExternalPtrTag(handle) != Rf_install(kChannelTag)) {
    Rf_error("`channel` must be a veltrask MPI channel handle");
  }
  auto* channel = static_cast<Mpi_Channel*>(R_ExternalPtrAddr(handle));
  if (channel == nullptr) Rf_error("`channel` is an MPI channel that was closed");
  return channel;
}

double timeout_seconds(SEXP timeout) {
  const double t = Rf_asReal(timeout);
  if (std::isnan(t) || t < 0.0) Rf_error("`timeout` must be a non-negative number of seconds");
  return std::isinf(t) ? 0.0 : t;
}

// Every process learns every process's problem (empty: none); the first
// rank's problem is raised on all of them alike.
void agree_on_problems(Mpi_Channel& channel, const std::string& mine) {
  const std::vector<std::vector<char>> all =
      allgather_bytes(channel, std::vector<char>(mine.begin(), mine.end()));
  for (std::size_t r = 0; r < all.size(); ++r) {
    if (all[r].empty()) continue;
    throw std::runtime_error("rank " + std::to_string(r) + ": " +
                             std::string(all[r].begin(), all[r].end()));
  }
}

// Runs a step with collective calls in it. A failure that every process
// meets alike is reported as an R error; any other one ends the job, since
// the other processes may be waiting for this one.
template <typename Step>
void collective_step(const Mpi_Channel& channel, Step&& step) {
  try {
    step();
  } catch (const Shard_Agreed_Failure&) {
    throw;
  } catch (const std::bad_alloc&) {
    abort_job(&channel, "out of memory");
  } catch (const std::exception& e) {
    abort_job(&channel, e.what());
  } catch (...) {
    abort_job(&channel, "unexpected native failure");
  }
}

// Between rounds every process checks for an interrupt, and all stop when
// any was interrupted.
void agree_to_go_on(const Shard_Collective& c) {
  std::exception_ptr own;
  bool interrupted = false;
  try {
    check_user_interrupt();
  } catch (const User_Interrupt&) {
    interrupted = true;
  } catch (...) {
    own = std::current_exception();
  }
  std::vector<int64_t> stopped(static_cast<std::size_t>(c.size), 0);
  stopped[c.rank] = own || interrupted ? 1 : 0;
  c.sum_counts(c.context, stopped.data(), c.size, kTrafficOther);
  // An error, not R's interrupt: every rank stops alike, and the R side ends
  // the job on an interrupt that the other ranks never heard of.
  if (interrupted) {
    throw std::runtime_error("interrupted by the user; the fit stopped on every rank");
  }
  if (own) std::rethrow_exception(own);
  for (int32_t r = 0; r < c.size; ++r) {
    if (stopped[r] != 0) {
      throw std::runtime_error("rank " + std::to_string(r) +
                               " was interrupted; the fit stopped on every rank");
    }
  }
}

// What this process cannot fit, checked before any collective step.
std::string local_problems(const RMatrix& train, const RMatrix& valid, const Boost_Params& params,
                           SEXP y_train, SEXP y_valid, double total_rows) {
  auto finite_responses = [](SEXP y, int32_t n) {
    if (TYPEOF(y) != REALSXP || XLENGTH(y) < n) return false;
    const double* v = REAL(y);
    for (int32_t i = 0; i < n; ++i) {
      if (!std::isfinite(static_cast<float>(v[i]))) return false;
    }
    return true;
  };
  if (!finite_responses(y_train, train.nrow)) {
    return "`y_train` must hold one finite response per training row";
  }
  if (!valid.empty && !finite_responses(y_valid, valid.nrow)) {
    return "`y_valid` must hold one finite response per validation row";
  }
  if (!valid.empty && valid.ncol < train.ncol) return "`valid_ptr` has fewer columns than `train_ptr`";
  if (!train.weights.empty() || !valid.weights.empty()) {
    return "case weights are not supported in a fit over several processes";
  }
  if (!params.monotone.empty()) {
    return "monotone constraints are not supported in a fit over several processes";
  }
  if (!(total_rows >= 0.0 && total_rows <= 2147483647.0)) {
    return "the shards hold more than 2^31 - 1 training rows in all";
  }
  return std::string();
}

// The cuts R hands in: a list with an entry per column, NULL for a column
// without values (and for categorical ones), else its increasing cut values.
std::vector<Feature_Cuts> given_cuts(SEXP bins, const RMatrix& train) {
  std::vector<Feature_Cuts> out;
  if (Rf_isNull(bins)) return out;
  if (TYPEOF(bins) != VECSXP || XLENGTH(bins) != train.ncol) {
    throw std::invalid_argument("`bins` must be a list with one entry per column");
  }
  out.resize(static_cast<std::size_t>(train.ncol));
  for (int32_t c = 0; c < train.ncol; ++c) {
    SEXP v = VECTOR_ELT(bins, c);
    if (Rf_isNull(v) || train.categorical[c] != 0) continue;
    if (TYPEOF(v) != REALSXP) throw std::invalid_argument("`bins` entries must be double vectors");
    Feature_Cuts& f = out[c];
    f.any = true;
    for (R_xlen_t i = 0; i < XLENGTH(v); ++i) {
      const float cut = static_cast<float>(REAL(v)[i]);
      if (!std::isfinite(cut) || (!f.cuts.empty() && !(cut > f.cuts.back()))) {
        throw std::invalid_argument("the cut values of a column in `bins` must be finite and "
                                    "strictly increasing in single precision");
      }
      f.cuts.push_back(cut);
    }
  }
  return out;
}

struct Fit_Extras {
  SEXP result;
  int bins_at;
  const std::vector<Feature_Cuts>* cuts;
  const RMatrix* train;
  std::vector<int64_t> traffic;
  // Seconds of the rounds, of drawing the samples and in the steps of each
  // kind, then the number of steps.
  std::vector<double> seconds;
};

// The cut values the fit used (NULL for categorical columns and columns
// without values) and the bytes this process sent, by kind.
void store_extras(void* data) {
  const auto* x = static_cast<const Fit_Extras*>(data);
  const int32_t ncol = x->train->ncol;
  SEXP bins = Rf_allocVector(VECSXP, ncol);
  SET_VECTOR_ELT(x->result, x->bins_at, bins);
  for (int32_t c = 0; c < ncol; ++c) {
    const Feature_Cuts& f = (*x->cuts)[c];
    if (x->train->categorical[c] != 0 || !f.any) continue;
    SEXP v = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(f.cuts.size()));
    SET_VECTOR_ELT(bins, c, v);
    for (std::size_t i = 0; i < f.cuts.size(); ++i) REAL(v)[i] = f.cuts[i];
  }
  SEXP traffic = Rf_allocVector(REALSXP, kTrafficKinds);
  SET_VECTOR_ELT(x->result, x->bins_at + 1, traffic);
  for (int32_t k = 0; k < kTrafficKinds; ++k) REAL(traffic)[k] = static_cast<double>(x->traffic[k]);
  SEXP seconds = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(x->seconds.size()));
  SET_VECTOR_ELT(x->result, x->bins_at + 2, seconds);
  for (std::size_t k = 0; k < x->seconds.size(); ++k) REAL(seconds)[k] = x->seconds[k];
}

struct Raw_List {
  SEXP out;
  const std::vector<std::vector<char>>* parts;
};

void fill_raw_list(void* data) {
  const auto* x = static_cast<const Raw_List*>(data);
  for (std::size_t r = 0; r < x->parts->size(); ++r) {
    const std::vector<char>& part = (*x->parts)[r];
    SEXP raw = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(part.size()));
    SET_VECTOR_ELT(x->out, static_cast<R_xlen_t>(r), raw);
    if (!part.empty()) std::memcpy(RAW(raw), part.data(), part.size());
  }
}

}  // namespace

// c(built with MPI, initialised, finalised, rank, size); rank and size are NA
// unless MPI runs.
extern "C" SEXP C_mpi_info() {
  const Mpi_Status s = mpi_status();
  SEXP out = PROTECT(Rf_allocVector(INTSXP, 5));
  int* v = INTEGER(out);
  v[0] = mpi_built() ? 1 : 0;
  v[1] = s.initialized ? 1 : 0;
  v[2] = s.finalized ? 1 : 0;
  v[3] = s.initialized && !s.finalized ? s.rank : NA_INTEGER;
  v[4] = s.initialized && !s.finalized ? s.size : NA_INTEGER;
  UNPROTECT(1);
  return out;
}

// Starts MPI unless it runs; TRUE when this call started it.
extern "C" SEXP C_mpi_start() {
  const bool started = guarded_call(0, [] { return mpi_start(); });
  return Rf_ScalarLogical(started ? TRUE : FALSE);
}

extern "C" SEXP C_mpi_stop() {
  guarded_call(0, [] { mpi_stop(); });
  return R_NilValue;
}

// A channel of its own over the world (collective).
extern "C" SEXP C_mpi_channel(SEXP timeout) {
  const double seconds = timeout_seconds(timeout);
  SEXP handle = PROTECT(R_MakeExternalPtr(nullptr, Rf_install(kChannelTag), R_NilValue));
  R_RegisterCFinalizerEx(handle, finalize_channel, TRUE);
  return guarded_call(1, [&] {
    R_SetExternalPtrAddr(handle, open_channel(seconds));
    return handle;
  });
}

// Sets how long this process waits for the others at a step.
extern "C" SEXP C_mpi_timeout(SEXP channel_ptr, SEXP timeout) {
  Mpi_Channel* channel = channel_from_handle(channel_ptr);
  set_channel_timeout(*channel, timeout_seconds(timeout));
  return R_NilValue;
}

// Every process's raw vector, in rank order.
extern "C" SEXP C_mpi_allgather(SEXP channel_ptr, SEXP bytes) {
  Mpi_Channel* channel = channel_from_handle(channel_ptr);
  if (TYPEOF(bytes) != RAWSXP) Rf_error("`bytes` must be a raw vector");
  const R_xlen_t n = XLENGTH(bytes);
  const char* data = reinterpret_cast<const char*>(RAW(bytes));
  SEXP out = PROTECT(Rf_allocVector(VECSXP, channel_size(*channel)));
  return guarded_call(1, [&] {
    const std::vector<std::vector<char>> parts =
        allgather_bytes(*channel, std::vector<char>(data, data + n));
    Raw_List list{out, &parts};
    run_r_step(fill_raw_list, &list, "storing the gathered bytes");
    return out;
  });
}

// The elementwise sum (op 0, added in rank order), smallest (1) or largest (2)
// of a double vector of the same length on every process.
extern "C" SEXP C_mpi_reduce(SEXP channel_ptr, SEXP x, SEXP op) {
  Mpi_Channel* channel = channel_from_handle(channel_ptr);
  if (TYPEOF(x) != REALSXP) Rf_error("`x` must be a double vector");
  const int how = Rf_asInteger(op);
  if (how < 0 || how > 2) Rf_error("`op` must be 0, 1 or 2");
  SEXP out = PROTECT(Rf_duplicate(x));
  return guarded_call(1, [&] {
    reduce_doubles(*channel, REAL(out), XLENGTH(out), how);
    return out;
  });
}

// The values of the given 0-based ranks among the doubles `x` of every
// process together (none of them NA or NaN).
extern "C" SEXP C_mpi_order_stats(SEXP channel_ptr, SEXP x, SEXP ranks) {
  Mpi_Channel* channel = channel_from_handle(channel_ptr);
  if (TYPEOF(x) != REALSXP || TYPEOF(ranks) != REALSXP) {
    Rf_error("`x` and `ranks` must be double vectors");
  }
  const R_xlen_t n = XLENGTH(x);
  const R_xlen_t n_ranks = XLENGTH(ranks);
  const double* values = REAL(x);
  const double* wanted = REAL(ranks);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n_ranks));
  double* result = REAL(out);
  return guarded_call(1, [&] {
    std::vector<uint64_t> keys(static_cast<std::size_t>(n));
    for (R_xlen_t i = 0; i < n; ++i) keys[i] = double_order_key(values[i]);
    std::sort(keys.begin(), keys.end());
    std::vector<Sorted_Selection64> tasks;
    for (R_xlen_t i = 0; i < n_ranks; ++i) {
      tasks.push_back({keys.data(), static_cast<int64_t>(n), static_cast<int64_t>(wanted[i])});
    }
    const std::vector<uint64_t> found =
        select_sorted_keys(channel_collective(*channel), tasks, kTrafficOther);
    for (R_xlen_t i = 0; i < n_ranks; ++i) result[i] = order_key_double(found[i]);
    return out;
  });
}

// Ends every process of the job after reporting `message` here.
extern "C" SEXP C_mpi_abort(SEXP channel_ptr, SEXP message) {
  const Mpi_Channel* channel =
      Rf_isNull(channel_ptr) ? nullptr : channel_from_handle(channel_ptr);
  char text[1024];
  std::snprintf(text, sizeof text, "%s",
                TYPEOF(message) == STRSXP && XLENGTH(message) > 0 ? CHAR(STRING_ELT(message, 0))
                                                                  : "stopped");
  guarded_call(0, [&] { abort_job(channel, text); });
  return R_NilValue;
}

// C_pgb_fit for this process's shard of the training (and validation) rows.
// `layout` is c(number of this shard's first training row among all,
// training rows of all shards, validation rows of all shards); `bins` NULL
// (agree on the cuts) or the cuts to use. The result also holds "bins", the
// cut values used, and "traffic", the bytes this process sent by kind
// (histograms, leaf selection, other), and "seconds": those of the rounds,
// of drawing their samples and in the collective steps of each kind, and the
// number of steps, on this process.
extern "C" SEXP C_mpi_fit(SEXP channel_ptr, SEXP train_ptr, SEXP valid_ptr, SEXP y_train,
                          SEXP y_valid, SEXP params_ptr, SEXP layout, SEXP bins,
                          SEXP progress) {
  Mpi_Channel* channel = channel_from_handle(channel_ptr);
  RMatrix* train = data_matrix_from_handle(train_ptr, "train_ptr");
  RMatrix* valid = data_matrix_from_handle(valid_ptr, "valid_ptr");
  Boost_Params* params = params_from_handle(params_ptr, "params_ptr");
  if (TYPEOF(layout) != REALSXP || XLENGTH(layout) != 3) {
    Rf_error("`layout` must be a double vector of 3 numbers");
  }
  const double first_row = REAL(layout)[0];
  const double total_rows = REAL(layout)[1];
  const double total_valid = REAL(layout)[2];
  const int32_t n_threads = call_threads();
  const bool show_progress = !Rf_isNull(progress) && channel_rank(*channel) == 0;
  const Progress_Settings settings = show_progress ? progress_settings(progress)
                                                   : Progress_Settings();
  const int32_t n_train = train->nrow;
  const int32_t n_valid = valid->empty ? 0 : valid->nrow;

  SEXP result = PROTECT(new_result_list(true, {"bins", "traffic", "seconds"}));
  SEXP handle = make_model_handle();
  SET_VECTOR_ELT(result, 1, handle);
  UNPROTECT(1);

  return guarded_call(1, [&] {
    agree_on_problems(*channel,
                      local_problems(*train, *valid, *params, y_train, y_valid, total_rows));
    const std::vector<int64_t> traffic_before = channel_traffic(*channel);
    const std::vector<double> seconds_before = channel_seconds(*channel);
    const int64_t steps_before = channel_steps(*channel);
    double sample_seconds = 0.0;
    Shard shard;
    shard.collective = channel_collective(*channel);
    shard.first_row = static_cast<int64_t>(first_row);
    shard.total_rows = static_cast<int64_t>(total_rows);
    shard.total_valid = static_cast<int64_t>(total_valid);
    shard.given_cuts = given_cuts(bins, *train);
    shard.sample_seconds = &sample_seconds;
    std::vector<float> y_t = narrowed(y_train, n_train);
    std::vector<float> y_v = narrowed(y_valid, n_valid);
    Rng_Scope rng;
    std::unique_ptr<Boosting_Model> model;
    collective_step(*channel, [&] {
      if (shard.given_cuts.empty()) {
        shard.given_cuts = shard_cuts(shard.collective, *train, params->max_bins, n_threads);
      }
      model = std::make_unique<Boosting_Model>(train, valid, std::move(y_t), std::move(y_v),
                                               params, n_threads, &shard);
    });
    // Every process knows the sample's size over all shards alike.
    const int64_t holdout = model->n_holdout;
    const int64_t sample = holdout > 0 && holdout < shard.total_rows ? shard.total_rows - holdout
                                                                      : shard.total_rows;
    if (params->leaf_budget > 0 && params->leaf_budget < sample) {
      throw std::invalid_argument(
          "a fit over several processes takes every sampled row into its leaf quantiles: "
          "`leaf_budget` must be Inf");
    }
    std::unique_ptr<Progress_Line> line;
    if (show_progress) {
      line = std::make_unique<Progress_Line>("veltrask", "loss", params->n_rounds,
                                             shard.total_valid > 0, settings);
    }
    const auto rounds_start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < params->n_rounds; ++i) {
      agree_to_go_on(shard.collective);
      collective_step(*channel, [&] { model->add_one(); });
      if (line) line->update(model->rounds_done, model->loss_total[model->rounds_done - 1]);
      if (model->stopped) break;
    }
    if (line) line->finish();
    const std::chrono::duration<double> rounds_time = std::chrono::steady_clock::now() - rounds_start;

    std::unique_ptr<Trained_Model> trained(model->get_trained());
    // The loss history ends at the trees a stopped fit chose, whatever it keeps.
    const int32_t n_trees = params->keep_rounds ? model->best_round + 1 : trained->n_trees;
    attach_record(handle, std::move(trained));
    Fit_Output out{result, model.get(), n_trees};
    run_r_step(store_results, &out, "storing the fit result");
    Fit_Extras extras{result, 4, &shard.given_cuts, train, channel_traffic(*channel), {}};
    const std::vector<double> seconds_after = channel_seconds(*channel);
    extras.seconds = {rounds_time.count(), sample_seconds};
    for (int32_t k = 0; k < kTrafficKinds; ++k) {
      extras.traffic[k] -= traffic_before[k];
      extras.seconds.push_back(seconds_after[k] - seconds_before[k]);
    }
    extras.seconds.push_back(static_cast<double>(channel_steps(*channel) - steps_before));
    run_r_step(store_extras, &extras, "storing the bins of the fit");
    rng.keep();
    return result;
  });
}
