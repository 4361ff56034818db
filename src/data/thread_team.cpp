#include "data/thread_team.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

thread_local Thread_Team* installed = nullptr;
thread_local bool in_task = false;

inline void relax() {
#if defined(__SSE2__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// Marks the calling thread as running a member's task while it lives.
struct Task_Mark {
  Task_Mark() { in_task = true; }
  ~Task_Mark() { in_task = false; }
};

}  // namespace

Thread_Team::Thread_Team(int32_t spin_microseconds)
    : spin_(spin_microseconds < 0 ? 0 : spin_microseconds) {}

Thread_Team::~Thread_Team() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool Thread_Team::inside_task() { return in_task; }

bool Thread_Team::wait_spinning(const std::atomic<uint64_t>& value, uint64_t unlike) const {
  if (spin_ == 0) return value.load(std::memory_order_acquire) != unlike;
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spin_);
  for (int i = 0;; ++i) {
    if (value.load(std::memory_order_acquire) != unlike) return true;
    relax();
    // The clock is read now and then: a read costs more than a pause.
    if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) return false;
  }
}

void Thread_Team::start(int32_t workers) {
  while (static_cast<int32_t>(workers_.size()) < workers) {
    const int32_t member = static_cast<int32_t>(workers_.size()) + 1;
    try {
      workers_.emplace_back([this, member] { work(member); });
    } catch (const std::system_error& e) {
      throw std::runtime_error("veltrask: the system refused to start thread " +
                               std::to_string(member + 1) + " (" + e.what() +
                               "); use fewer threads (`threads =`, or veltrask_set_threads())");
    }
  }
}

void Thread_Team::work(int32_t member) {
  uint64_t seen = 0;
  for (;;) {
    Task task;
    void* context;
    int32_t size;
    {
      // A loop's task, context and size are read with its generation under
      // the lock that published them, so a thread that wakes late cannot
      // pair one loop's generation with the next one's task.
      const bool arrived = wait_spinning(generation_, seen);
      std::unique_lock<std::mutex> hold(mutex_);
      if (!arrived) {
        wake_.wait(hold, [&] {
          return stopping_ || generation_.load(std::memory_order_relaxed) != seen;
        });
      }
      const uint64_t now = generation_.load(std::memory_order_relaxed);
      if (now == seen) return;  // stopping
      seen = now;
      task = task_;
      context = context_;
      size = size_;
    }
    if (member >= size) continue;
    {
      Task_Mark mark;
      task(context, member, size);
    }
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> hold(mutex_);
      finished_.notify_one();
    }
  }
}

void Thread_Team::run(int32_t size, Task task, void* context) {
  if (size <= 1 || in_task) {
    // One member, or a loop inside a member's task: this thread alone.
    for (int32_t t = 0; t < size; ++t) task(context, t, size);
    return;
  }
  start(size - 1);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    task_ = task;
    context_ = context;
    size_ = size;
    pending_.store(size - 1, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
  {
    Task_Mark mark;
    task(context, 0, size);
  }
  // The members' tasks catch their own exceptions (parallel.h), so they all
  // end; the region is over once every one has.
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spin_);
  for (int i = 0; pending_.load(std::memory_order_acquire) != 0; ++i) {
    relax();
    if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) {
      std::unique_lock<std::mutex> hold(mutex_);
      finished_.wait(hold, [&] { return pending_.load(std::memory_order_acquire) == 0; });
      break;
    }
  }
}

Team_Scope::Team_Scope(Thread_Team* team) : previous_(installed) { installed = team; }

Team_Scope::~Team_Scope() { installed = previous_; }

Thread_Team* current_team() { return installed; }
