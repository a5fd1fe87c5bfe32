// Work split into tasks, run on worker threads while the calling thread
// polls (for an interrupt, and to report progress). Workers touch no R
// objects: they read and write plain memory that the calling thread set up.
#ifndef TAZBO_PARALLEL_WORK_H
#define TAZBO_PARALLEL_WORK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "work_poll.h"

namespace tazbo {

// Thrown by a worker's poll once the work is to stop.
struct WorkStopped {};

// The poll a worker's task gets: adds the task's progress (in units of
// work done within the task) to the shared count, and ends the task when
// the work is to stop.
class WorkerPoll {
 public:
  WorkerPoll(std::atomic<std::size_t>& done, const std::atomic<bool>& stop)
      : done_(done), stop_(stop) {}
  void operator()(std::size_t done_in_task, std::size_t) {
    done_.fetch_add(done_in_task - reported_, std::memory_order_relaxed);
    reported_ = done_in_task;
    if (stop_.load(std::memory_order_relaxed)) throw WorkStopped();
  }
  // Adds what the task did beyond its last report, and starts afresh.
  void finish_task(std::size_t units) {
    done_.fetch_add(units - reported_, std::memory_order_relaxed);
    reported_ = 0;
  }

 private:
  std::atomic<std::size_t>& done_;
  const std::atomic<bool>& stop_;
  std::size_t reported_ = 0;
};

// run_tasks on the calling thread alone.
template <class Work, class Poll>
void run_tasks_on_caller(std::size_t task_count, std::size_t total, Work& work,
                         Poll& poll) {
  std::size_t done = 0;
  for (std::size_t task = 0; task < task_count; ++task) {
    auto task_poll = [&poll, &done, total](std::size_t in_task, std::size_t) {
      poll(done + in_task, total);
    };
    done += work(task, 0u, task_poll);
    poll(done, total);
  }
}

// Runs work(task, worker, poll) for every task in [0, task_count), in
// order of task, on `threads` threads. work returns the units of work the
// task did and calls poll(done, total) now and then with the units done
// within the task so far (total is not read); the calling thread's
// poll(done, total) hears of the units done in all. With one thread the
// calling thread does the work itself. Otherwise each worker (numbered 0
// to threads - 1) takes the next task from a shared counter, while the
// calling thread polls every few milliseconds. If poll or a task throws,
// the workers stop at their next poll, and the exception is rethrown on the
// calling thread once they have all stopped.
template <class Work, class Poll>
void run_tasks(std::size_t task_count, unsigned threads, std::size_t total,
               Work work, Poll& poll) {
  if (threads <= 1 || task_count <= 1) {
    run_tasks_on_caller(task_count, total, work, poll);
    return;
  }
  if (threads > task_count) threads = static_cast<unsigned>(task_count);
  std::atomic<std::size_t> next_task{0}, done{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable finished_one;
  unsigned finished = 0;
  std::exception_ptr failure;

  auto worker_loop = [&](unsigned worker) {
    WorkerPoll worker_poll(done, stop);
    while (!stop.load(std::memory_order_relaxed)) {
      const std::size_t task = next_task.fetch_add(1);
      if (task >= task_count) break;
      try {
        worker_poll.finish_task(work(task, worker, worker_poll));
      } catch (const WorkStopped&) {
        break;
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
        stop.store(true);
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    ++finished;
    finished_one.notify_one();
  };

  std::vector<std::thread> workers;
  workers.reserve(threads);
  auto join_all = [&]() {
    for (std::thread& t : workers) {
      if (t.joinable()) t.join();
    }
  };
  try {
    for (unsigned w = 0; w < threads; ++w) workers.emplace_back(worker_loop, w);
    std::unique_lock<std::mutex> lock(mutex);
    while (finished < workers.size()) {
      finished_one.wait_for(lock, std::chrono::milliseconds(5));
      lock.unlock();
      poll(done.load(), total);
      lock.lock();
    }
  } catch (...) {
    stop.store(true);
    join_all();
    throw;
  }
  join_all();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tazbo

#endif
