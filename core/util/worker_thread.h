// A background worker that runs one procedure until asked to stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/sync.h"

namespace orva {

using StopFlag = std::atomic<bool>;
// procedure(owner, stop flag) -> exit code; it polls *stop on every pass.
using WorkerProc = uint32_t (*)(void* context, StopFlag* stop);

class CWorkerThread {
 public:
  CWorkerThread() = default;
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;
  ~CWorkerThread() { Stop(); }

  // 0 started, 1 the thread could not be created. A running worker is stopped first.
  int Start(WorkerProc procedure, void* context, int priority = 0);
  // Raises the stop flag and joins the thread. The wait time is advisory:
  // threads are never killed, so the owner must wake its procedure first.
  void StopWait(uint32_t milliseconds);
  void Stop();

  bool Running() const { return thread_.joinable(); }
  bool Done() const { return done_ && done_->IsSet(); }
  StopFlag* stopFlag() { return &stopFlag_; }
  std::thread::id threadId() const { return threadId_; }
  void* context() const { return context_; }

 private:
  static uint32_t ThreadEntry(CWorkerThread* self);

  StopFlag stopFlag_{false};
  std::unique_ptr<Event> done_;
  std::thread::id threadId_{};
  std::thread thread_;
  void* context_ = nullptr;
  WorkerProc procedure_ = nullptr;
  std::atomic<uint32_t> exitCode_{0};
};

// One-line helpers over owner-held events.
inline bool CreateEventOnce(std::unique_ptr<Event>& e, bool manualReset, bool initialState) {
  if (!e) e = std::make_unique<Event>(manualReset, initialState);
  return true;
}
inline bool SetEventIfSet(const std::unique_ptr<Event>& e) {
  if (!e) return false;
  e->Set();
  return true;
}
inline bool ResetEventIfSet(const std::unique_ptr<Event>& e) {
  if (!e) return false;
  e->Reset();
  return true;
}
inline uint32_t WaitEventIfSet(const std::unique_ptr<Event>& e, uint32_t ms) {
  return e ? e->Wait(ms) : kWaitFailed;
}

}  // namespace orva
