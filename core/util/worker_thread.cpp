/*
 * Runs a caller's procedure on a thread and stops it by request. Start stores the procedure and
 * context before creating the thread, since ThreadEntry reads them there; done_ is set once the
 * procedure returns. StopWait raises the flag, and its timeout only decides whether a trace line
 * is written before the join.
 */
#include "core/util/worker_thread.h"

#include <pthread.h>
#include <sched.h>

#include "platform/trace.h"

namespace orva {

uint32_t CWorkerThread::ThreadEntry(CWorkerThread* self) {
  uint32_t rc = self->procedure_(self->context_, &self->stopFlag_);
  self->exitCode_ = rc;
  self->done_->Set();
  return rc;
}

int CWorkerThread::Start(WorkerProc procedure, void* context, int priority) {
  if (!done_) done_ = std::make_unique<Event>(true, false);
  // A worker that has already returned is still joinable, and assigning a new std::thread over it
  // would end the process.
  if (thread_.joinable()) StopWait(1);
  procedure_ = procedure;
  context_ = context;
  done_->Reset();
  stopFlag_ = false;
  try {
    thread_ = std::thread(&CWorkerThread::ThreadEntry, this);
  } catch (const std::system_error&) {
    return 1;
  }
  threadId_ = thread_.get_id();
  if (priority != 0) {
    // Best effort: normal threads have no priorities under SCHED_OTHER.
    sched_param sp{};
    sp.sched_priority = 0;
    pthread_setschedparam(thread_.native_handle(), SCHED_OTHER, &sp);
  }
  return 0;
}

void CWorkerThread::StopWait(uint32_t milliseconds) {
  if (!thread_.joinable()) return;
  stopFlag_ = true;
  if (done_ && done_->Wait(milliseconds) != kWaitObject0) {
    ORVA_TRACE("CWorkerThread: worker still running after %u ms, waiting for it", milliseconds);
  }
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // a worker stopping itself
  } else {
    thread_.join();
  }
  context_ = nullptr;
}

void CWorkerThread::Stop() {
  StopWait(10);
  done_.reset();
}

}  // namespace orva
