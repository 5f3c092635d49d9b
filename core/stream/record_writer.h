// RecordWriter: a recording's own thread and the bounded queue in front of
// it. The stream's thread only queues (never waits on the disk); the writer
// thread hands each packet to the recorder, which opens, writes, rolls and
// closes files there. A disk that blocks holds up this thread alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/filters/media_filter.h"

namespace orva {

class CTavDVRFileRecorder;

class RecordWriter {
 public:
  // What one recording may hold queued: about 16 s of a DVR sending 4 Mbit/s,
  // more than the 10 s after which a disk that takes nothing is told.
  static constexpr size_t kQueueBytes = 8u << 20;
  // What all recordings together may hold queued.
  static constexpr size_t kAllQueuesBytes = 64u << 20;

  // keep is held as long as the thread runs (what the recorder's callbacks use).
  RecordWriter(std::unique_ptr<CTavDVRFileRecorder> recorder, std::shared_ptr<void> keep,
               size_t bound = kQueueBytes);
  // Finishes; the thread is joined when it has ended, else left to end alone.
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  CTavDVRFileRecorder& recorder();
  // Queues a packet; never waits for the disk. False when it does not fit
  // (the queue holds its bound) or the writer finishes: the packet is dropped
  // from the recording and counted.
  bool Push(SamplePtr sample);
  // No more packets: the thread writes what is queued, closes the file and ends.
  void Finish();
  // Waits for the end until deadline; true when the thread ended.
  bool WaitEnded(std::chrono::steady_clock::time_point deadline);
  // Packets dropped as the queue was full.
  uint64_t Dropped() const;
  // How long the recorder's call running now has lasted (ms); 0 when the
  // writer waits for packets.
  int64_t BusyMs() const;
  size_t QueuedBytes() const;
  // Nothing queued and no packet being written.
  bool Idle() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace orva
