/*
 * Shares one queue between callers and a fixed set of threads, guarded by one mutex. submit
 * appends a job and wakes a thread; close sets the flag that lets each thread leave once the queue
 * is empty.
 */
#include "http/worker_pool.hpp"

namespace velkar::backend {

WorkerPool::WorkerPool(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() { close(); }

bool WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void WorkerPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // closed and drained
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // Jobs run without the lock, so other threads can submit or take work meanwhile.
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace velkar::backend
