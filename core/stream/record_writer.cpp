/*
 * Decouples a recording from its disk with a byte-bounded queue and one thread per writer. Push
 * admits packets under the state's mutex, and Run takes them off in order and calls the recorder
 * with the mutex released, so a slow write doesn't hold up callers. Finish lets Run drain the
 * queue and close the recorder before it marks the end that WaitEnded and the destructor look at.
 * The state is shared between the object and its thread, so either may go first.
 */
#include "core/stream/record_writer.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/stream/dvr_file_recorder.h"
#include "platform/trace.h"

namespace orva {

namespace {

// Bytes queued by all writers of the process. Push adds and Run subtracts, each while holding only
// its own writer's mutex, hence the atomic.
std::atomic<size_t> g_allQueued{0};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct RecordWriter::State {
  std::mutex m;
  std::condition_variable cv, endedCv;
  std::deque<SamplePtr> queue;
  size_t bytes = 0;
  size_t bound = kQueueBytes;
  bool finish = false;
  bool ended = false;
  bool dropping = false;  // traced once per run of drops
  std::atomic<uint64_t> dropped{0};
  std::atomic<int64_t> busySince{0};  // ms, 0 idle
  std::unique_ptr<CTavDVRFileRecorder> recorder;
  std::shared_ptr<void> keep;
  std::thread thread;

  void Run() {
    std::unique_lock<std::mutex> l(m);
    for (;;) {
      // Finish does not cut the queue short: with three packets left, all three are written before
      // the empty queue ends the loop.
      cv.wait(l, [&] { return finish || !queue.empty(); });
      if (queue.empty()) break;
      SamplePtr s = std::move(queue.front());
      queue.pop_front();
      const size_t n = s->length;
      bytes -= n;
      g_allQueued.fetch_sub(n, std::memory_order_relaxed);
      // Set before the mutex is released, so Idle can't see an empty queue while the packet just
      // taken is still unwritten.
      busySince.store(NowMs());
      l.unlock();
      recorder->Receive(s, MEDIA_STREAM_PACKET);
      s.reset();
      l.lock();
      busySince.store(0);
    }
    l.unlock();
    // Closing counts as busy too, so BusyMs also shows a disk that hangs in Close.
    busySince.store(NowMs());
    recorder->Close();
    busySince.store(0);
    l.lock();
    ended = true;
    endedCv.notify_all();
    // What the callbacks used goes with the thread (outside the lock: it may
    // be the last owner of what the callbacks reach).
    std::shared_ptr<void> last = std::move(keep);
    l.unlock();
  }
};

RecordWriter::RecordWriter(std::unique_ptr<CTavDVRFileRecorder> recorder, std::shared_ptr<void> keep, size_t bound)
    : state_(std::make_shared<State>()) {
  state_->recorder = std::move(recorder);
  state_->keep = std::move(keep);
  state_->bound = bound;
  std::shared_ptr<State> st = state_;
  // The thread owns the state: it outlives this object while the disk holds it.
  state_->thread = std::thread([st] { st->Run(); });
}

RecordWriter::~RecordWriter() {
  Finish();
  std::unique_lock<std::mutex> l(state_->m);
  // Destroying a thread that is still joinable would terminate the process, so it is taken out of
  // the state and then joined or detached.
  std::thread t = std::move(state_->thread);
  const bool ended = state_->ended;
  l.unlock();
  if (!t.joinable()) return;
  if (ended) {
    t.join();
  } else {
    ORVA_TRACE("record: the writer of a recording waits for its disk; it ends once the disk answers");
    t.detach();
  }
}

CTavDVRFileRecorder& RecordWriter::recorder() { return *state_->recorder; }

bool RecordWriter::Push(SamplePtr sample) {
  if (!sample) return false;
  const size_t n = sample->length;
  {
    std::lock_guard<std::mutex> g(state_->m);
    if (state_->finish) return false;
    // Both limits must hold: eight full queues of 8 MiB use up the shared 64 MiB, and a ninth
    // writer is refused even with an empty queue.
    const bool fits = state_->bytes + n <= state_->bound &&
                      g_allQueued.load(std::memory_order_relaxed) + n <= kAllQueuesBytes;
    if (!fits) {
      state_->dropped.fetch_add(1, std::memory_order_relaxed);
      if (!state_->dropping) {
        state_->dropping = true;
        ORVA_TRACE("record: the recorder's queue is full (%zu bytes): packets are left out of the recording",
                   state_->bytes);
      }
      return false;
    }
    // Re-arms the trace only once the queue is down to half its bound (4 MiB of 8), so a queue
    // hovering near full doesn't trace at each drop.
    if (state_->dropping && state_->bytes <= state_->bound / 2) state_->dropping = false;
    // Kept beyond the stream thread's delivery: bytes that are only lent are copied.
    if (!sample->KeepsData()) sample = CloneSample(*sample);
    state_->bytes += n;
    g_allQueued.fetch_add(n, std::memory_order_relaxed);
    state_->queue.push_back(std::move(sample));
  }
  state_->cv.notify_one();
  return true;
}

void RecordWriter::Finish() {
  {
    std::lock_guard<std::mutex> g(state_->m);
    state_->finish = true;
  }
  state_->cv.notify_all();
}

bool RecordWriter::WaitEnded(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> l(state_->m);
  return state_->endedCv.wait_until(l, deadline, [&] { return state_->ended; });
}

uint64_t RecordWriter::Dropped() const { return state_->dropped.load(std::memory_order_relaxed); }

int64_t RecordWriter::BusyMs() const {
  const int64_t since = state_->busySince.load();
  return since ? NowMs() - since : 0;
}

bool RecordWriter::Idle() const {
  std::lock_guard<std::mutex> g(state_->m);
  return state_->queue.empty() && state_->busySince.load() == 0;
}

size_t RecordWriter::QueuedBytes() const {
  std::lock_guard<std::mutex> g(state_->m);
  return state_->bytes;
}

}  // namespace orva
