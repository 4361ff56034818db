#include "bridge/call_failure.h"

#include <cstdio>
#include <exception>
#include <new>

#define R_NO_REMAP
#include <R_ext/Utils.h>
#include <Rinternals.h>

extern "C" void Rf_onintr(void);

void Call_Failure::capture() noexcept {
  failed_ = true;
  try {
    throw;
  } catch (const User_Interrupt&) {
    interrupted_ = true;
    std::snprintf(message_, sizeof message_, "veltrask: interrupted by the user");
  } catch (const std::bad_alloc&) {
    std::snprintf(message_, sizeof message_, "veltrask: out of memory");
  } catch (const std::exception& e) {
    std::snprintf(message_, sizeof message_, "%s", e.what());
  } catch (...) {
    std::snprintf(message_, sizeof message_, "veltrask: unexpected native failure");
  }
}

void Call_Failure::raise() const {
  if (!failed_) return;
  if (interrupted_) Rf_onintr();
  Rf_error("%s", message_);
}

namespace {
void run_interrupt_check(void*) { R_CheckUserInterrupt(); }
}  // namespace

void check_user_interrupt() {
  if (!R_ToplevelExec(run_interrupt_check, nullptr)) throw User_Interrupt{};
}
