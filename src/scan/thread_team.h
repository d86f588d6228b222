#pragma once

#include <pthread.h>
#include <sched.h>

#include <vector>

namespace kestro {

/// Helper threads for work that the calling thread shares in. Each helper begins on a CPU
/// of its own among those the process may run on (the caller's CPU last), then is free to
/// move among all of them. Left to the scheduler, a new thread often begins queued behind
/// the busy thread that made it, or beside another helper, and waits there milliseconds.
class ThreadTeam {
 public:
  /// Room for `helpers` threads; nothing is started yet.
  explicit ThreadTeam(unsigned helpers);
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;
  /// Waits for every helper started.
  ~ThreadTeam();

  /// Starts a helper that calls `work(context)` once; false when no thread can be had
  /// (the work is then the others' to do).
  bool start(void (*work)(void*), void* context);

 private:
  struct Task {
    void (*work)(void*);
    void* context;
    const cpu_set_t* allowed;
  };
  static void* run(void* task);

  cpu_set_t allowed_;
  /// The CPUs helpers begin on, in turn; none when the process's CPUs are not known.
  std::vector<int> starts_;
  std::vector<Task> tasks_;
  std::vector<pthread_t> threads_;
};

}  // namespace kestro
