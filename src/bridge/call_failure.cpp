/*
 * Carries failures across the border between C++ exceptions and R's long jumps, in both
 * directions. Going out, a caught exception is reduced to two flags and a fixed buffer, which can
 * be raised in R once the C++ objects are gone. Coming in, an R step runs inside R's own handlers,
 * its condition is noted in a struct on the caller's stack, and a C++ exception is thrown from it
 * only after R has returned.
 */
#include "bridge/call_failure.h"

#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#define R_NO_REMAP
#include <R_ext/Utils.h>
#include <Rinternals.h>

extern "C" void Rf_onintr(void);

void Call_Failure::capture() noexcept {
  failed_ = true;
  try {
    // Rethrows the exception in flight so that the handlers can sort it by type; with none in
    // flight this would terminate the process.
    throw;
  } catch (const User_Interrupt&) {
    interrupted_ = true;
    std::snprintf(message_, sizeof message_, "veltrask: interrupted by the user");
  } catch (const std::bad_alloc&) {
    std::snprintf(message_, sizeof message_,
                  "veltrask: out of memory: a native allocation failed; use fewer rows, features, "
                  "levels (`n_quantiles`) or rounds, or free memory for R");
  } catch (const std::exception& e) {
    // Copied because the exception object ends with its catch block; text beyond 1023 characters
    // is cut.
    std::snprintf(message_, sizeof message_, "%s", e.what());
  } catch (...) {
    std::snprintf(message_, sizeof message_, "veltrask: unexpected native failure");
  }
}

void Call_Failure::raise() const {
  if (!failed_) return;
  // Should Rf_onintr return, the Rf_error below still ends the call with the interrupt message.
  if (interrupted_) Rf_onintr();
  Rf_error("%s", message_);
}

namespace {

// What a guarded R step signalled: the user's interrupt, or an error such as
// "reached elapsed time limit" from setTimeLimit(), which must reach the
// caller as that error and not as an interrupt.
struct Step_Outcome {
  void (*step)(void*);
  void* data;
  bool interrupted = false;
  bool failed = false;
  char message[1024] = "";
};

SEXP run_step(void* data) {
  auto* out = static_cast<Step_Outcome*>(data);
  out->step(out->data);
  return R_NilValue;
}

SEXP note_condition(SEXP condition, void* data) {
  auto* out = static_cast<Step_Outcome*>(data);
  if (Rf_inherits(condition, "interrupt")) {
    out->interrupted = true;
    return R_NilValue;
  }
  out->failed = true;
  // Stands unless the condition is a named list with a non-empty character `message`.
  std::snprintf(out->message, sizeof out->message, "veltrask: stopped by an R error");
  SEXP names = Rf_getAttrib(condition, R_NamesSymbol);
  if (TYPEOF(condition) != VECSXP || TYPEOF(names) != STRSXP) return R_NilValue;
  for (R_xlen_t i = 0; i < XLENGTH(condition) && i < XLENGTH(names); ++i) {
    SEXP element = VECTOR_ELT(condition, i);
    if (std::string_view(CHAR(STRING_ELT(names, i))) == "message" && TYPEOF(element) == STRSXP &&
        XLENGTH(element) > 0) {
      std::snprintf(out->message, sizeof out->message, "%s", CHAR(STRING_ELT(element, 0)));
    }
  }
  return R_NilValue;
}

// Catches the step's conditions in R itself; the top-level context around it
// keeps any other jump from crossing the caller's C++ frames.
void guarded_step(void* data) {
  SEXP classes = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(classes, 0, Rf_mkChar("interrupt"));
  SET_STRING_ELT(classes, 1, Rf_mkChar("error"));
  // The handler returns normally, so a caught condition ends here and not as a jump out of the
  // top-level context.
  R_tryCatch(run_step, data, classes, note_condition, data, nullptr, nullptr);
  UNPROTECT(1);
}

void interrupt_check(void*) { R_CheckUserInterrupt(); }

}  // namespace

void run_r_step(void (*step)(void*), void* data, const char* doing) {
  Step_Outcome out;
  out.step = step;
  out.data = data;
  const bool completed = R_ToplevelExec(guarded_step, &out);
  // The flags are read before `completed`, which is also true when a condition was caught; false
  // means that some other jump ended the step.
  if (out.interrupted) throw User_Interrupt{};
  if (out.failed) throw std::runtime_error(out.message);
  if (!completed) throw std::runtime_error(std::string("veltrask: R failed while ") + doing);
}

void check_user_interrupt() {
  run_r_step(interrupt_check, nullptr, "checking for an interrupt");
}
