// The thread that presents a surface: one pass at absolute deadlines a period
// apart, with tasks posted from other threads run on it before the next pass
// (snapshots, resizes, switching the drawing path).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orva {

class CRenderWorker {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultPeriod{33};

  explicit CRenderWorker(std::chrono::milliseconds period = kDefaultPeriod);
  ~CRenderWorker();  // stops and joins
  CRenderWorker(const CRenderWorker&) = delete;
  CRenderWorker& operator=(const CRenderWorker&) = delete;

  // Starts the thread; the first pass runs at once. False when already running.
  // `atEnd` runs on the thread after its last pass and task, when it is stopped.
  bool Start(std::function<void()> pass, std::function<void()> atEnd = nullptr);
  // Runs the queued tasks, then ends and joins the thread; no pass runs after it
  // returns. From the worker's own thread it only asks the loop to end.
  void Stop();
  bool IsRunning() const;

  // Queues a task for the worker; false (task dropped) when it is not running.
  bool Post(std::function<void()> task);
  // Runs the task on the worker and waits for it; runs it on the calling thread
  // when that is the worker or when the worker is not running.
  void Call(const std::function<void()>& task);

  bool OnWorkerThread() const { return std::this_thread::get_id() == threadId_; }
  uint64_t Passes() const;
  std::chrono::milliseconds Period() const { return period_; }

  // The deadline after `previous`: the next one a whole number of periods
  // later that lies after `now`, so a late pass skips what it missed instead
  // of running passes back to back.
  static Clock::time_point NextDeadline(Clock::time_point previous, Clock::duration period,
                                        Clock::time_point now);

 private:
  void Loop();

  const std::chrono::milliseconds period_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::function<void()> pass_;
  std::function<void()> atEnd_;
  bool stop_ = false;
  bool running_ = false;
  uint64_t passes_ = 0;
  std::thread thread_;
  std::thread::id threadId_;
};

}  // namespace orva
