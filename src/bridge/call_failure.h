// Failures of the C++ side of a .Call routine. An R error longjmps over C++
// frames, so a routine runs its C++ work through `guarded_call`, which
// catches every exception, lets the work's objects go out of scope, and only
// then raises the captured message (or the interrupt) in R.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#define R_NO_REMAP
#include <Rinternals.h>

#include "bridge/threads.h"
#include "data/thread_team.h"

// Thrown (through the core) when the user interrupted a long computation.
struct User_Interrupt {};

class Call_Failure {
 public:
  // Call inside a catch (...) block: records the exception in flight.
  void capture() noexcept;
  // Raises the recorded R error or interrupt; returns when nothing failed.
  void raise() const;
  bool failed() const { return failed_; }

 private:
  char message_[1024] = "";
  bool failed_ = false;
  bool interrupted_ = false;
};

// Runs `work()` and returns its result. An exception it throws ends the call
// as an R error with the exception's message, or as R's interrupt for
// User_Interrupt; either way the `n_protected` objects the routine protected
// beforehand are unprotected first. `work` must make every C++ object it
// needs itself and capture only by reference, so that nothing with a
// destructor is alive when R's error unwinds the routine; its result is
// trivially destructible for the same reason.
//
// The work shares its loops out through a team of threads of its own
// (data/thread_team.h), started when a loop first needs them and joined
// before the call returns or raises.
template <typename Work>
auto guarded_call(int n_protected, Work&& work) -> decltype(work()) {
  using Result = decltype(work());
  Call_Failure failure;
  const int32_t spin = call_spin();
  if constexpr (std::is_void_v<Result>) {
    try {
      Thread_Team team(spin);
      Team_Scope scope(&team);
      work();
    } catch (...) {
      failure.capture();
    }
    if (n_protected > 0) UNPROTECT(n_protected);
    failure.raise();
  } else {
    static_assert(std::is_trivially_destructible_v<Result>,
                  "a guarded call's result must survive R's error unwinding");
    Result result{};
    try {
      Thread_Team team(spin);
      Team_Scope scope(&team);
      result = work();
    } catch (...) {
      failure.capture();
    }
    if (n_protected > 0) UNPROTECT(n_protected);
    failure.raise();
    return result;
  }
}

// Runs `step(data)`, R code that may raise an R error or be interrupted,
// while C++ frames are alive: nothing jumps over them. An interrupt becomes
// User_Interrupt, an R error a std::runtime_error with R's message. `doing`
// names the step for the rare failure that leaves no message ("loading the
// random number state").
void run_r_step(void (*step)(void*), void* data, const char* doing);

// Runs R's interrupt check under run_r_step; throws User_Interrupt when the
// user asked to stop.
void check_user_interrupt();
