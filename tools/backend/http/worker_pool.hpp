#pragma once
// A fixed set of threads that run submitted jobs in order of arrival. The HTTP
// server's event loop hands each whole request here, so a slow request (a
// password hash, a store write) never stalls the loop and its other connections.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velkar::backend {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // close(), then waits for the threads.
  ~WorkerPool();

  // False once the pool is closed: the job will not run.
  bool submit(std::function<void()> job);
  // Takes no more jobs; the queued ones still run. Returns once all have run.
  void close();

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velkar::backend
