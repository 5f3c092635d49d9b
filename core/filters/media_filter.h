// The push-filter base through which every media and command packet travels.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

namespace orva {

enum MediaFilterType : int {
  MEDIA_FILTER_SINK = 0,
  MEDIA_FILTER_SOURCE = 1,
  MEDIA_FILTER_TRANSFORM = 2,
};

enum MediaType : int {
  MEDIA_COMMAND_PACKET = 1,
  MEDIA_STREAM_PACKET = 2,
  MEDIA_VIDEO_FRAME = 4,
  MEDIA_AUDIO_FRAME = 8,
};

constexpr size_t kChannelNameBlock = 32;

// One packet on its way through a chain. When ownsData is set the sample
// frees data and channelName with itself. A sample whose payload is set
// shares its bytes with other samples (data points into payload, which frees
// them with the last sharer) but owns its channelName. Shared bytes are
// read-only: a receiver that must change them takes its own copy first
// (MakeDataOwn).
struct MediaSample {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  int32_t ownsData = 1;
  uint32_t time = 0;
  uint8_t* channelName = nullptr;  // kChannelNameBlock bytes, or null
  void* extra = nullptr;
  std::shared_ptr<const uint8_t[]> payload;
  // A picture that is only decoded, so that a later one of its channel can
  // be: it is not shown (a step that starts decoding at a key frame).
  bool decodeOnly = false;
  // The first record after the stream's clock was set (a jump its guard
  // followed): a recording ends before it and the next starts with it.
  bool clockSet = false;
  // A live record the wall was shown before its stream's seconds were
  // confirmed (its guard's preview): once kept, it goes on to the recorder alone.
  bool previewed = false;

  // True when the bytes live as long as the sample (owned or shared), so a
  // receiver may keep the sample without copying them.
  bool KeepsData() const { return ownsData || payload; }

  MediaSample() = default;
  MediaSample(const MediaSample&) = delete;
  MediaSample& operator=(const MediaSample&) = delete;
  ~MediaSample() {
    if (ownsData) delete[] data;
    if (ownsData || payload) delete[] channelName;
  }
};

// A sample passed to Receive belongs to the receiver only when it returns
// true; it then moves it out of the pointer. On false the caller still owns it.
using SamplePtr = std::unique_ptr<MediaSample>;

// A new owning sample holding a copy of bytes.
SamplePtr MakeSample(const uint8_t* bytes, uint32_t length, uint32_t time = 0);
// An own copy of record, data and channel name.
SamplePtr CloneSample(const MediaSample& s);
// Turns the sample's bytes into a payload that several samples may share
// (owned bytes are adopted, others copied once); data then points into it.
void SharePayload(MediaSample& s);
// A new record on the same shared payload (SharePayload first), with a copy
// of the channel name: the bytes themselves are not copied.
SamplePtr ShareSample(const MediaSample& s);
// Gives a sample whose bytes are shared or borrowed a writable copy of its own.
void MakeDataOwn(MediaSample& s);

enum PlaybackCommandCode : int {
  PBCMD_STOP = 0,
  PBCMD_PLAY = 1,
  PBCMD_STEP = 2,
  PBCMD_PAUSE = 3,
  PBCMD_SPEED = 5,
  PBCMD_END_STREAM = 6,
  PBCMD_DRAINED = 7,  // a stream reset has completed
};

// A control message for a streamer or session. Times are DVR wall-clock
// seconds; 0 means the current position. Direction 1 forward, 0 backward.
struct PlaybackCommand {
  int32_t command = PBCMD_STOP;
  int32_t speed = 0;
  int32_t direction = 1;
  uint32_t time = 0;
};
using CommandPtr = std::unique_ptr<PlaybackCommand>;

inline CommandPtr MakeCommand(int command, int speed, int direction, uint32_t time) {
  auto c = std::make_unique<PlaybackCommand>();
  c->command = command;
  c->speed = speed;
  c->direction = direction;
  c->time = time;
  return c;
}

class IMediaFilter {
 public:
  IMediaFilter() = default;
  IMediaFilter(const IMediaFilter&) = delete;
  IMediaFilter& operator=(const IMediaFilter&) = delete;
  virtual ~IMediaFilter() = default;

  // Runs on the producer's thread. Returns true when the filter took the sample.
  virtual bool Receive(SamplePtr& sample, int mediaType) { return false; }
  virtual bool ConnectSource(IMediaFilter* source) { return false; }
  virtual bool SetSink(IMediaFilter* sink) { return false; }
  virtual int GetType() const { return type; }
  // Returns true when the filter took the command.
  virtual bool Command(CommandPtr& cmd) { return false; }
  virtual CommandPtr PopCommand() { return nullptr; }
  virtual bool RemoveSink(IMediaFilter* sink, bool enable) { return false; }
  virtual bool AddSink(IMediaFilter* sink, bool enable) { return false; }
  virtual bool Accepts(int mask) const { return (mask & acceptMask) != 0; }
  virtual int GetValue() const { return value; }
  virtual void SetValue(int v) { value = v; }

 protected:
  // The connect rule shared by streamer, recorder and data-receive filter.
  bool ConnectToSource(IMediaFilter* source) {
    if (!source || source->GetType() == MEDIA_FILTER_SINK) return false;
    return source->SetSink(this);
  }

  int type = MEDIA_FILTER_SINK;
  int acceptMask = 0;
  int value = 0;
};

}  // namespace orva
