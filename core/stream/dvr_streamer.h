// CTavDVRStreamer: 16 video queues and one audio queue between a packet source
// (device session or file streamer) and the screen, delivered at the pace of
// the packets' millisecond stamps by two delivery threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "core/filters/media_filter.h"
#include "core/util/callback_slot.h"
#include "core/stream/stream_clock.h"
#include "core/stream/work_item_pool.h"
#include "core/util/worker_thread.h"
#include "platform/sync.h"

namespace orva {

// Takes the sample (moving it out) and returns true, or returns false and
// leaves it to the streamer. Runs on a delivery thread or a pool thread.
using StreamerFrameSink = bool (*)(void* context, int ownerIndex, SamplePtr& sample,
                                   int mediaType, int channel);
// Called with the 16 bytes of a QFH record on the thread that feeds the streamer.
using StreamerHeaderCallback = void (*)(void* context, const uint8_t* record);

struct StreamerOptions {
  IStreamClock* clock = nullptr;   // null: the system tick
  unsigned processors = 0;         // 0: this machine's
  CWorkItemPool* pool = nullptr;   // null: the shared pool
};

class CTavDVRStreamer : public IMediaFilter {
 public:
  static constexpr int kVideoQueues = 16;
  static constexpr int kAudioQueue = 16;
  static constexpr int kQueueCount = 17;
  static constexpr uint32_t kNameBlockSize = 512;
  static constexpr size_t kLiveBacklog = 60;
  // Every queue, in every mode, keeps at most this much; the oldest media go first.
  static constexpr size_t kMaxQueuePackets = 2000;
  static constexpr size_t kMaxQueueBytes = 32u << 20;
  // Pictures of a pass that go to one pool thread together.
  static constexpr size_t kBatchPictures = 8;

  explicit CTavDVRStreamer(const StreamerOptions& options = {});
  ~CTavDVRStreamer() override;

  bool Receive(SamplePtr& sample, int mediaType) override;
  bool ConnectSource(IMediaFilter* source) override { return ConnectToSource(source); }
  // Always takes the command.
  bool Command(CommandPtr& cmd) override;

  void SetFrameSink(StreamerFrameSink fn, void* context);
  void SetHeaderCallback(StreamerHeaderCallback fn, void* context);

  // Starts the video and audio delivery threads.
  void Start();
  // Restarts the pacing clock.
  void ResetClock();
  // Copies up to 512 bytes of channel names (16 entries of 32 bytes).
  void SetChannelNames(const uint8_t* block, size_t length);
  // Empties the queues and asks the source to end its stream.
  void ResetStream();

  void SetOwnerIndex(int index) { ownerIndex_ = index; }
  int ownerIndex() const { return ownerIndex_; }
  // The filter that feeds this streamer and takes its commands (not owned).
  void SetSource(IMediaFilter* source) { source_ = source; }
  IMediaFilter* source() const { return source_; }

  // One pass of the video delivery thread at the clock's tick. Returns true in
  // hold mode, where the thread then waits for the next command.
  bool VideoPass();
  // One pass of the audio delivery thread.
  void AudioPass();
  // Clock tick at which the next video (or audio) head falls due, at most
  // `limit` ms after now; a head that waits for a packet, a delivery or a
  // command gives now + limit (those ring the streamer awake).
  uint32_t NextVideoDue(uint32_t now, uint32_t limit);
  uint32_t NextAudioDue(uint32_t now, uint32_t limit);
  // Delivery thread waits that ended early because something rang.
  uint64_t Rings() const;

  PlaybackCommand CurrentState() const;
  bool HoldMode() const { return hold_; }
  bool ResetPending() const;
  size_t QueueSize(int queue) const;
  int InFlight() const { return inFlightTotal_; }
  // Video packets this streamer dropped to keep its queues bounded, counting
  // those dropped after them up to the channel's next key frame; and the same
  // for every streamer of the process.
  uint64_t DroppedVideo() const { return droppedVideo_; }
  static uint64_t DroppedVideoTotal();
  // Thread-pool delivery is used when twice the processor count exceeds 2.
  bool UsesPool() const { return workLimit_ > 2; }

 private:
  enum class Mode { Live, Normal, Other };
  struct Queue {
    mutable std::mutex lock;
    std::deque<SamplePtr> items;
    std::atomic<uint32_t> nextDue{0};
  };
  // What a due test asks the caller to do once the queue lock is released.
  struct HeadResult {
    bool due = false;
    SamplePtr taken;      // the due head, removed
    SamplePtr toSink;     // a QGP to pass to the frame sink
    int stateSends = 0;   // times to send the current state to the source
    bool started = false; // pacing started: both delivery threads recompute
  };

  static uint32_t VideoThread(void* context, StopFlag* stop);
  static uint32_t AudioThread(void* context, StopFlag* stop);
  static void DeliverWorkItem(void* owner, int channel, SamplePtr sample);

  Mode CurrentMode() const;
  SamplePtr QueueCopy(SamplePtr& sample, bool withName, int channel);
  void Append(int q, SamplePtr s);
  void AppendMarkers(bool setKeyWait);
  void FlushAll();
  void FlushChannel(int q, bool marker);               // queue lock held
  // After a video packet of channel q was dropped: its queued video up to the
  // next key frame goes too, and without one the channel waits for the next
  // key frame to arrive, so its decoder never meets a missing reference.
  void DropToKeyFrame(int q);                          // queue lock held
  void CountDropped(size_t packets);
  bool StartPacing(int q, HeadResult& r);              // queue lock held
  void TestHead(int q, uint32_t now, Mode mode, HeadResult& r);
  void Finish(HeadResult& r);
  void RunPass(uint32_t now);
  void StepPass();
  bool PrepareStep();
  void CheckClockJump(uint32_t now);
  void Deliver(SamplePtr s);
  void DeliverControl(SamplePtr s);
  void SendToSource(CommandPtr cmd);
  void SendState();
  // Hands the pictures a pass found due to the pool as one work item.
  void HandOver(WorkBatch& batch);
  // Live on the system clock with the pool: a channel's next picture goes to
  // the pool up to kAheadMs before it falls due, held there until then, and a
  // finished delivery hands over the channel's next one itself, so a
  // streamer's video thread wakes for a batch of packets, not for a picture.
  static constexpr uint32_t kAheadMs = 50;
  bool HandsAhead(Mode mode) const;
  // The head of video queue ch when it is a picture due within kAheadMs,
  // removed, with its tick in *due; null otherwise.
  SamplePtr TakeAhead(int ch, uint32_t now, uint32_t* due);
  // Puts it in flight and hands it to the pool for its tick; returns it when
  // the pool refused it (shutting down).
  SamplePtr HandAhead(int ch, SamplePtr sample, uint32_t due, uint32_t now);
  // From a finished delivery (bellLock_ held): hands over the channel's next
  // picture when it is due within kAheadMs. True when it did.
  bool ChainNext(int ch);
  // Wakes the delivery threads: a command, a marker, pacing started. A video
  // packet or a finished delivery wakes only the video thread, an audio packet
  // only the audio thread.
  enum Bell { kVideoBell, kAudioBell };
  void Ring();
  void Ring(Bell bell);
  // A video packet or a finished delivery of channel ch: the video thread is
  // woken only when the channel's head falls due before the thread's planned
  // wake (while it runs a pass the ring is counted, so it looks again), and
  // not while it gathers pictures for its next pass. locked: bellLock_ held.
  void RingForChannel(int ch, bool locked);
  // When video queue ch's head falls due (now when at once); false when it
  // waits for something that rings of its own (a finished delivery; before
  // pacing starts, more packets, unless beforePacingDue counts a picture then
  // as due now). The queue's lock is taken inside.
  bool ChannelDue(int ch, uint32_t now, Mode mode, bool beforePacingDue, uint32_t* due);
  // The same for the queue's head whatever the channel's deliveries.
  bool HeadDue(int ch, uint32_t now, Mode mode, uint32_t* due, bool beforePacingDue = false);
  // Waits until the tick, a ring of the bell after `seen`, or the end. While
  // gathering only a ring that cannot wait (a command, a marker, a drain, the
  // pool's limit) after `urgentSeen` ends it early.
  void WaitForWork(Bell bell, uint64_t seen, uint32_t tick, uint32_t limit);
  void Gather(uint64_t urgentSeen, uint32_t tick, uint32_t limit);
  uint64_t RingCount(Bell bell) const;
  uint64_t UrgentCount() const;

  IStreamClock* clock_;
  CWorkItemPool* pool_;
  int workLimit_;

  std::atomic<int> ownerIndex_{0};
  std::atomic<IMediaFilter*> source_{nullptr};

  mutable std::mutex stateLock_;
  bool resetPending_ = false;
  std::atomic<bool> drainedPending_{false};  // set under stateLock_; read bare by deliveries
  PlaybackCommand state_{PBCMD_STOP, 1, 1, 0};
  std::mutex commandLock_;

  std::atomic<bool> hold_{false};
  // Hold mode: the steps asked for and the last one taken (a step is taken when
  // the source's data for it has come, closed by its continue marker). A pass
  // takes every step asked before it began, so a wake while it runs (the
  // source's answer to a continue marker it met) owes no second picture.
  std::atomic<uint32_t> stepsAsked_{0};
  std::atomic<uint32_t> stepsTaken_{0};
  bool StepOwed() const { return stepsAsked_ != stepsTaken_; }
  // A reset was asked for and the source's continue marker has not come since.
  std::atomic<bool> awaitData_{false};
  std::atomic<uint32_t> startTick_{0};
  std::atomic<uint32_t> firstPacketTime_{0};
  std::atomic<uint32_t> stepLimit_{0};

  Queue queues_[kQueueCount];
  std::atomic<bool> keyWait_[kVideoQueues];
  // The key-frame wait of the channel follows a drop: what it turns away counts.
  std::atomic<bool> afterDrop_[kVideoQueues];
  std::atomic<uint64_t> droppedVideo_{0};

  mutable std::mutex nameLock_;
  uint8_t names_[kNameBlockSize] = {};

  std::atomic<int> inFlight_[kVideoQueues];
  std::atomic<int> inFlightTotal_{0};

  std::mutex sinkLock_;
  CallbackSlot<StreamerFrameSink> frameSink_;  // setting it waits for a running delivery
  StreamerHeaderCallback header_ = nullptr;
  void* headerContext_ = nullptr;

  CWorkerThread videoThread_;
  CWorkerThread audioThread_;
  Event wake_{true, false};
  std::atomic<bool> closing_{false};
  mutable std::mutex bellLock_;
  std::condition_variable bells_[2];  // by Bell
  uint64_t rings_[2] = {0, 0};
  uint64_t urgent_ = 0;     // video rings that end a gathering wait
  bool gathering_ = false;  // the video thread waits out its gathering span
  bool videoWaiting_ = false;  // the video thread waits for videoWakeAt_ or a ring
  uint32_t videoWakeAt_ = 0;
  // state_'s mode, read without stateLock_ by the deliveries' rings.
  std::atomic<Mode> mode_{Mode::Live};
  const bool systemClock_;
  // Pictures the last pass handed over (written by the thread that runs passes).
  size_t passPictures_ = 0;
};

}  // namespace orva
