// Failures of the C++ side of a .Call routine. An R error longjmps over C++
// frames, so a routine catches every exception, lets its C++ objects go out
// of scope, and only then raises the captured message (or the interrupt).
#pragma once

#include <cstddef>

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

// Runs R's interrupt check without letting it longjmp over C++ frames;
// throws User_Interrupt when the user asked to stop.
void check_user_interrupt();
