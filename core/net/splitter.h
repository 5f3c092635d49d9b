// The two links of a DVR: strips each link's HTTP answer, cuts the streams
// into packets and fans them out to the registered sinks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/filters/media_filter.h"
#include "core/net/packet_collector.h"
#include "core/net/select_client.h"

namespace orva {

using ChunkSentCallback = void (*)(void* context, uint32_t param, const uint8_t* packet, int32_t length);
using LinkStateCallback = void (*)(void* context, int32_t linkId);

class CTavDVRSplitter : public IMediaFilter {
 public:
  static constexpr int kDataLink = 0;
  static constexpr int kCommandLink = 1;
  static constexpr int kLinkStateOk = 11;
  static constexpr int kLinkStateRefused = 12;
  // The link was ended by its own watch while the login was still running.
  static constexpr int kLinkStateTimedOut = 13;
  static constexpr size_t kMaxAnswerBytes = 8192;  // an answer longer than this ends there
  static constexpr size_t kAnswerLineBytes = 126;  // what of each answer line is examined
  // A DVR sends pictures several times a second and whole packets at once.
  static constexpr uint32_t kDefaultStallMs = 10000;
  // A login whose command link stays quiet this long, or that has not ended
  // in the settings read after the limit, is lost.
  static constexpr uint32_t kDefaultLoginQuietMs = 15000;
  static constexpr uint32_t kDefaultLoginLimitMs = 60000;
  // While a live stream is expected, the data link is read at most this
  // often while its reads are short: a DVR of few cameras wakes the link's
  // thread once for several pictures (well inside the streamer's half second
  // of pacing). The stream's first seconds (after each request) are read at
  // once, so its first pictures come no later for it.
  static constexpr uint32_t kDataReadGatherMs = 200;
  static constexpr uint32_t kDataReadGatherAfterMs = 2000;

  CTavDVRSplitter();
  ~CTavDVRSplitter() override;

  // After RemoveSink returns, the sink gets no further call (unless it is
  // removed from inside its own Receive on the delivering thread).
  bool RemoveSink(IMediaFilter* sink, bool enable) override;
  bool AddSink(IMediaFilter* sink, bool enable) override;
  void SetChunkSentCallback(ChunkSentCallback fn, void* context);
  void SetStateCallback(LinkStateCallback fn, void* context);

  // Re-arms the link's answer, empties its collector and connects it.
  bool ConnectLink(const char* address, uint16_t port, int link);
  // 0: the link took the buffer; otherwise the caller keeps it.
  int SendOnLink(int link, NetBuffer& data, int32_t length, bool urgent);
  int SendCopyOnLink(int link, const void* data, size_t length, bool urgent);
  void CloseLinks();
  // Ends both links' threads; nothing is delivered or called back afterwards.
  // An owner that the links deliver into calls it before it lets go of this.
  void StopLinks();

  // A link is lost, and reported as a closed command link, when a packet (or
  // the answer) begun on it gets no further byte for the stall time, when its
  // bytes cannot be cut into packets for that time, or when the data link
  // brings no byte for that time while a stream is expected. Slow bytes keep
  // a link; time a link's own thread spends handing packets on does not count,
  // nor does time this program did not run (stopped, paused, swapped out):
  // the limits count the time the watch itself ran (RanMs). A data link that
  // its DVR closes or resets is lost at once, as its command link would be.
  void SetStallLimit(uint32_t milliseconds) {
    stallMs_ = milliseconds;
    UpdateWatchInterval();
  }
  // Whether the DVR was asked for a stream on the data link; the stall time
  // of an expected stream counts from when it began to be expected.
  void ExpectStream(bool expected);
  // From ExpectLogin until LoginDone, the command link is lost when no byte
  // comes for the quiet time or the login outlasts its limit; a link lost
  // meanwhile (by any watch) reports kLinkStateTimedOut.
  void SetLoginLimits(uint32_t quietMs, uint32_t limitMs);
  void ExpectLogin();
  void LoginDone();

  // Damaged stretches the data link's bytes held so far (headers that did not
  // hold together; the stream was found again after each). Any thread.
  uint64_t FramingDamage() const { return links_[kDataLink].damaged; }
  // Of them, those that began with a well-framed picture larger than its size allows.
  uint64_t FramingOversize() const { return links_[kDataLink].oversize; }

  // The link's next chunk is the last read for ms (at most kMaxReadHoldMs):
  // its peer waits meanwhile. Called from the link's own deliveries, it takes
  // the chunk being handed on. For a stream that sends far more than any
  // camera, so that leaving it out does not take a processor core.
  void HoldReading(int link, uint32_t ms);

  int GetLinkState() const { return linkState_; }
  void SetLinkState(int state) { linkState_ = state; }
  INetClient* GetLink(int link);

  // Link callbacks; they run on the link's I/O thread.
  static int OnLinkReceive(void* splitter, int32_t linkId, const uint8_t* data, int32_t count);
  static int OnPacket(void* splitter, int32_t collectorId, PacketBytes packet, uint32_t length);
  static void OnCommandSent(void* splitter, int32_t linkId, const uint8_t* packet, int32_t length);
  static void OnCommandLinkClosed(void* splitter, int32_t linkId);
  static bool OnCommandLinkWatch(void* splitter, int32_t linkId);
  static void OnDataLinkClosed(void* splitter, int32_t linkId);

  // A steady millisecond clock of the time this program ran: the command
  // link's watch, asked every kWatchMs, counts at most kRanStepMs of the time
  // since it last ran. One far later than asked means the program did not
  // run meanwhile (stopped, paused, swapped out), and that time is no peer's
  // silence. Any thread; it runs at most a step ahead of the last watch.
  static constexpr uint64_t kRanStepMs = 1000;
  // A silence begun before such a stop ended, or within its length after,
  // gets its length (at most kStopGraceMaxMs) on top of the limit: a peer
  // that could not send while this program did not read has backed off, and
  // TCP takes up to about as long again to go on.
  static constexpr uint64_t kStopGraceMaxMs = 30000;
  uint64_t RanMs() const;

  // Hands the sample to every sink: one copy of its bytes, shared by all.
  void Deliver(const MediaSample& sample, int mediaType);

 private:
  struct Link {
    std::unique_ptr<CTavDvrNetClientV2> client;
    CTavDVRPacketCollector collector;
    std::mutex lock;  // the answer state and the collector
    bool answerPending = true;
    size_t answerBytes = 0;
    size_t lineBytes = 0;
    bool lastCR = false;
    std::string line;
    std::vector<std::pair<PacketBytes, uint32_t>> ready;  // packets waiting for delivery
    // Read by the command link's watch (RanMs times, 0 none).
    std::atomic<bool> busy{false};              // its thread is handling a chunk
    std::atomic<uint64_t> lastByteMs{0};        // the last chunk was handled
    std::atomic<bool> unfinished{false};        // a packet or the answer begun and not ended
    std::atomic<uint64_t> unframedSinceMs{0};   // bytes that could not be framed, since
    std::atomic<uint64_t> damaged{0};           // the collector's damaged stretches
    std::atomic<uint64_t> oversize{0};          // ... that began with an oversized picture
    std::atomic<uint64_t> readHeldUntilMs{0};   // HoldReading's end (0 none)
  };
  struct Delivery {
    std::thread::id thread;
    IMediaFilter* current;
  };

  Link* LinkById(int32_t id);
  void ReceiveChunk(Link& link, bool commandLink, const uint8_t* data, size_t count);
  // Reads answer bytes; returns how many belong to the answer.
  size_t ReadAnswer(Link& link, bool commandLink, const uint8_t* data, size_t count);
  void DeliverPacket(PacketBytes packet, uint32_t length, bool commandLink);
  // Hands an owned packet over: a lone sink gets it; several get records of
  // their own on its shared, read-only bytes.
  void DeliverOwned(SamplePtr sample, int mediaType);
  // own: the sample behind `shared` when the splitter may give it away.
  void DeliverTo(const MediaSample* shared, SamplePtr* own, int mediaType);
  // The command link's watch: true (the data link closed) when a link stalled.
  bool LinksStalled();
  // The watch runs a twentieth of the shortest limit apart (100 to 500 ms):
  // a link's thread wakes for it no more often than that asks.
  void UpdateWatchInterval();

  std::atomic<int> linkState_{kLinkStateOk};
  std::atomic<uint32_t> stallMs_{kDefaultStallMs};
  std::atomic<bool> streamExpected_{false};
  std::atomic<uint64_t> expectedSinceMs_{0};
  std::atomic<uint32_t> loginQuietMs_{kDefaultLoginQuietMs};
  std::atomic<uint32_t> loginLimitMs_{kDefaultLoginLimitMs};
  std::atomic<uint64_t> loginSinceMs_{0};  // 0: no login running
  std::atomic<uint64_t> unranMs_{0};       // the tick time not run
  std::atomic<uint64_t> watchedRanMs_{0};  // RanMs at the last watch (0 none yet)
  uint64_t lastWatchMs_ = 0;               // its tick; the watch's thread only
  uint64_t stopGraceMs_ = 0;               // the last stop's grace, and when it ended
  uint64_t stopEndedMs_ = 0;               // (RanMs); the watch's thread only
  std::atomic<bool> dataUp_{false};        // the data link was connected
  std::atomic<bool> dataLost_{false};      // ... and then closed by its peer
  Link links_[2];  // indexed by link id

  std::mutex sinkLock_;
  std::condition_variable sinkIdle_;
  std::vector<IMediaFilter*> sinks_;
  std::vector<Delivery> deliveries_;

  std::mutex callbackLock_;
  ChunkSentCallback chunkSentFn_ = nullptr;
  void* chunkSentCtx_ = nullptr;
  LinkStateCallback stateFn_ = nullptr;
  void* stateCtx_ = nullptr;
};

}  // namespace orva
