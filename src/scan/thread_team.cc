#include "scan/thread_team.h"

namespace kestro {

ThreadTeam::ThreadTeam(unsigned helpers) {
  // Reserved at once, so that a task's place never moves while its thread reads it.
  tasks_.reserve(helpers);
  threads_.reserve(helpers);
  CPU_ZERO(&allowed_);
  if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) return;
  const int own = sched_getcpu();
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed_) && cpu != own) starts_.push_back(cpu);
  }
  if (own >= 0 && CPU_ISSET(own, &allowed_)) starts_.push_back(own);
}

ThreadTeam::~ThreadTeam() {
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
}

void* ThreadTeam::run(void* task) {
  const Task& own = *static_cast<const Task*>(task);
  // Begun where it was put; from here on the scheduler may move it as it likes.
  if (own.allowed != nullptr)
    pthread_setaffinity_np(pthread_self(), sizeof *own.allowed, own.allowed);
  own.work(own.context);
  return nullptr;
}

bool ThreadTeam::start(void (*work)(void*), void* context) {
  if (threads_.size() == threads_.capacity()) return false;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool placed = false;
  if (!starts_.empty()) {
    cpu_set_t first;
    CPU_ZERO(&first);
    CPU_SET(starts_[threads_.size() % starts_.size()], &first);
    placed = pthread_attr_setaffinity_np(&attributes, sizeof first, &first) == 0;
  }
  tasks_.push_back({work, context, placed ? &allowed_ : nullptr});
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, &ThreadTeam::run, &tasks_.back()) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) {
    tasks_.pop_back();
    return false;
  }
  threads_.push_back(thread);
  return true;
}

}  // namespace kestro
