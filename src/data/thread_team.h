// The worker threads of one call. A team starts its threads the first time a
// loop is shared out and keeps them until the call ends, so a call pays for
// starting them once; between loops they wait for the next one, spinning
// for at most `spin` microseconds and then asleep, so that on a machine
// busy with other work a waiting thread takes no core from it. A thread the
// system refuses to start is an exception, which the call reports as an
// error: nothing aborts the process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class Thread_Team {
 public:
  // A member's share of a loop: member `member` of `size`.
  using Task = void (*)(void* context, int32_t member, int32_t size);

  explicit Thread_Team(int32_t spin_microseconds = 0);
  ~Thread_Team();
  Thread_Team(const Thread_Team&) = delete;
  Thread_Team& operator=(const Thread_Team&) = delete;

  // Runs task(context, t, size) for t = 0 .. size - 1, member 0 on the
  // calling thread, and returns once all have. Throws std::runtime_error
  // when the threads cannot be started. A loop shared out from inside a
  // member's task runs on that member's thread alone.
  void run(int32_t size, Task task, void* context);

  // Whether the calling thread is running a member's task of a team.
  static bool inside_task();

 private:
  void start(int32_t workers);
  void work(int32_t member);
  bool wait_spinning(const std::atomic<uint64_t>& value, uint64_t unlike) const;

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::atomic<uint64_t> generation_{0};
  std::atomic<int32_t> pending_{0};
  int32_t size_ = 0;
  Task task_ = nullptr;
  void* context_ = nullptr;
  bool stopping_ = false;
  int32_t spin_;
};

// Installs `team` as the calling thread's team for the life of the scope;
// the loops of parallel.h share their work out through it.
class Team_Scope {
 public:
  explicit Team_Scope(Thread_Team* team);
  ~Team_Scope();
  Team_Scope(const Team_Scope&) = delete;
  Team_Scope& operator=(const Team_Scope&) = delete;

 private:
  Thread_Team* previous_;
};

// The calling thread's team, or null.
Thread_Team* current_team();
