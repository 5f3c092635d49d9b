/*
 * Runs one thread that empties a task queue, then runs the pass if its deadline has come, else
 * sleeps until the deadline, a task or a stop. The mutex guards the queue and flags but is
 * released around callbacks, so these may call Post. Start hands over the callbacks, and Stop
 * clears them only after the join, because the loop uses them in place.
 */
#include "media/render/render_worker.h"

#include <future>

namespace orva {

// A period that is not positive falls back to the default; NextDeadline divides by it.
CRenderWorker::CRenderWorker(std::chrono::milliseconds period)
    : period_(period.count() > 0 ? period : kDefaultPeriod) {}

CRenderWorker::~CRenderWorker() { Stop(); }

CRenderWorker::Clock::time_point CRenderWorker::NextDeadline(Clock::time_point previous,
                                                             Clock::duration period,
                                                             Clock::time_point now) {
  // With period 33, previous 0 and now 100, three periods have gone by and the result is 132. At
  // now = 66 it is 99, strictly later.
  Clock::time_point next = previous + period;
  if (next > now) return next;
  const auto missed = (now - previous) / period;
  return previous + (missed + 1) * period;
}

bool CRenderWorker::Start(std::function<void()> pass, std::function<void()> atEnd) {
  std::lock_guard<std::mutex> g(m_);
  // A thread that ended by itself still has to be joined by Stop before a new start.
  if (running_ || thread_.joinable()) return false;
  pass_ = std::move(pass);
  atEnd_ = std::move(atEnd);
  stop_ = false;
  running_ = true;
  thread_ = std::thread([this] { Loop(); });
  threadId_ = thread_.get_id();
  return true;
}

void CRenderWorker::Stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> g(m_);
    stop_ = true;
    // A thread can't join itself, so the join is left to a later Stop from another thread.
    if (std::this_thread::get_id() == threadId_) {
      cv_.notify_all();
      return;
    }
    // Moved out under the lock and joined without it: the loop needs the mutex to finish, and of
    // two concurrent calls only one gets the thread to join.
    t = std::move(thread_);
  }
  cv_.notify_all();
  if (t.joinable()) t.join();
  std::lock_guard<std::mutex> g(m_);
  threadId_ = {};
  pass_ = nullptr;
  atEnd_ = nullptr;
}

bool CRenderWorker::IsRunning() const {
  std::lock_guard<std::mutex> g(m_);
  return running_ && !stop_;
}

uint64_t CRenderWorker::Passes() const {
  std::lock_guard<std::mutex> g(m_);
  return passes_;
}

bool CRenderWorker::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> g(m_);
    if (!running_ || stop_) return false;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
  return true;
}

void CRenderWorker::Call(const std::function<void()>& task) {
  // Queuing here would make the worker wait for itself.
  if (OnWorkerThread()) {
    task();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  if (!Post([&task, done] {
        task();
        done->set_value();
      })) {
    task();
    return;
  }
  f.wait();
}

void CRenderWorker::Loop() {
  // Also when the thread ends inside a pass (its display went away): tasks
  // then run on their callers, and waiting ones are let go.
  struct Ended {
    CRenderWorker* w;
    ~Ended() {
      std::lock_guard<std::mutex> g(w->m_);
      w->running_ = false;
      w->tasks_.clear();
    }
  } ended{this};
  // Declared after `ended`, so it is destroyed first and frees the mutex that ~Ended locks.
  std::unique_lock<std::mutex> l(m_);
  Clock::time_point deadline = Clock::now();
  for (;;) {
    // Tasks first, then the pass once its deadline has come.
    while (!tasks_.empty()) {
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      l.unlock();
      task();
      l.lock();
    }
    // Tested after the queue is empty, so tasks accepted before the stop still run.
    if (stop_) break;
    if (Clock::now() < deadline) {
      cv_.wait_until(l, deadline, [&] { return stop_ || !tasks_.empty(); });
      continue;
    }
    std::function<void()>& pass = pass_;
    l.unlock();
    if (pass) pass();
    l.lock();
    ++passes_;
    deadline = NextDeadline(deadline, period_, Clock::now());
  }
  std::function<void()>& atEnd = atEnd_;
  l.unlock();
  if (atEnd) atEnd();
}

}  // namespace orva
