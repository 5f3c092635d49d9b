// AVI export of a recording: one RIFF AVI 1.0 file per channel with the
// channel's H.264 frames unchanged and its ADPCM audio as 16-bit PCM.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/filters/media_filter.h"
#include "core/protocol/packet.h"
#include "core/stream/hi35xx_file_streamer.h"
#include "player/view/cut_file.h"

namespace orva::player {

constexpr int32_t AVIERR_OK = 0;
constexpr int32_t AVIERR_BADHANDLE = static_cast<int32_t>(0x8004406Cu);
constexpr int32_t AVIERR_ERROR = static_cast<int32_t>(0x800440C7u);
constexpr int32_t AVIERR_BADPARAM = static_cast<int32_t>(0x8004406Au);
constexpr int32_t AVIERR_BADFORMAT = static_cast<int32_t>(0x80044066u);
constexpr int32_t AVIERR_FILEWRITE = static_cast<int32_t>(0x8004406Fu);
constexpr int32_t AVIERR_FILEOPEN = static_cast<int32_t>(0x80044074u);
constexpr uint64_t kAviMaxFileSize = 1ull << 30;

// Picture size of an H.264 access unit's first sequence parameter set.
bool H264PictureSize(const uint8_t* data, size_t size, int* width, int* height);

// One AVI file: a video stream at the recording's frame rate (scale 1000,
// rate 1000 x frames a second) and an audio stream (8000 Hz mono 16-bit),
// both made on their first write. The file is whole (headers, index) once
// released.
class AviFileWriter {
 public:
  // Null when the file cannot be created; *error then holds the errno.
  static std::unique_ptr<AviFileWriter> Open(const std::string& name, int* error = nullptr);
  ~AviFileWriter();
  AviFileWriter(const AviFileWriter&) = delete;
  AviFileWriter& operator=(const AviFileWriter&) = delete;

  // Frames a second of the video stream (30 unless set before its first
  // frame): a frame's position is its time from the origin in frames.
  void SetFrameRate(uint32_t fps);
  int32_t WriteVideo(const uint8_t* data, uint32_t length, int width, int height, bool keyFrame,
                     uint32_t handler, uint32_t time);
  int32_t WriteAudio(uint32_t time, const int16_t* samples);
  // Writes the headers and the index and closes the file; false when any
  // part of the file could not be written. Where the storage took the data
  // but not all of it and its index (full, the file-size limit), the file
  // keeps the frames that fit with their index: keptPart() then.
  bool Release();
  bool keptPart() const { return keptPart_; }

  bool failed() const { return failed_; }
  // The name no longer leads to the file written (its folder was removed,
  // or another file took the name).
  bool nameLost() const { return nameLost_; }
  // Why the file failed (empty while it has not).
  const std::string& reason() const { return reason_; }
  const std::string& name() const { return name_; }
  uint32_t videoPositions() const { return videoChunks_; }
  uint32_t audioSamples() const { return samplesWritten_; }
  // How long the streams would be, in frames (at frameRate()) and samples,
  // with a frame or an audio block stamped time written, gap and all.
  int64_t VideoLengthWith(uint32_t time) const;
  int64_t AudioLengthWith(uint32_t time) const;
  uint32_t frameRate() const { return fps_; }
  // The stamp that places an audio block right after the last one written.
  uint32_t AudioEndTime() const { return firstTime_ + samplesWritten_ / 8; }
  // The stamp the file's times count from (its first packet's).
  uint32_t firstTime() const { return firstTime_; }
  // The file's first packet had a damaged stamp `from`: its times count
  // from `to` instead.
  void Rebase(uint32_t from, uint32_t to) {
    if (timeOrigin_ == from) timeOrigin_ = to;
    if (firstTime_ == from) firstTime_ = to;
  }

 private:
  AviFileWriter() = default;
  struct IndexEntry {
    uint32_t id;
    uint32_t flags;
    uint32_t offset;
    uint32_t size;
  };
  // The index a later video frame stamped time takes (and the time origin
  // it leaves).
  uint32_t VideoIndexFor(uint32_t time, uint32_t* origin) const;
  bool Chunk(uint32_t id, const void* data, uint32_t size, uint32_t flags);
  // The index and the headers, flushed; *error the errno on failure.
  bool WriteTail(int* error);
  // Drops the chunks at the end that the storage did not take, or that
  // leave no room for the index, and writes the rest whole.
  bool ShrinkToFit();
  bool WriteAt(uint64_t pos, const void* data, size_t n);
  void Fail(int32_t* code, int32_t value);
  // Marks the file failed; the first reason given is kept.
  void FailWith(const std::string& why);

  std::FILE* file_ = nullptr;
  std::string name_;
  uint64_t pos_ = 0;
  std::vector<IndexEntry> index_;
  bool video_ = false, audio_ = false;
  int width_ = 0, height_ = 0;
  uint32_t handler_ = 0;
  uint32_t fps_ = 30;
  uint32_t maxVideoChunk_ = 0, maxAudioChunk_ = 0;
  uint32_t timeOrigin_ = 0;
  uint32_t samplesWritten_ = 0;
  uint32_t lastIndex_ = 0;
  uint32_t videoChunks_ = 0;
  bool videoStarted_ = false, audioStarted_ = false;
  uint32_t firstTime_ = 0;
  bool failed_ = false;
  bool released_ = false;
  bool nameLost_ = false;
  bool keptPart_ = false;
  std::string reason_;
};


// "CH03, CH04" for the bits of mask (bit 0 is CH01).
std::string ChannelNames(uint16_t mask);

// The last packet of one kind of a channel whose millisecond stamp agreed
// with its second, against which the next one is judged.
struct StampTrack {
  bool have = false;
  uint32_t second = 0, stamp = 0;
  // Packets that disagree with it but agree among themselves (the stamps'
  // clock jumped): once they reach into a later second they are taken.
  bool pending = false;
  uint32_t pendingFirst = 0, pendingSecond = 0, pendingStamp = 0;
  // Packets that agreed with the reference (itself included), and those
  // counted damaged since the pending run began.
  uint32_t agreed = 0, pendingCount = 0;
  // The channel's clock set-backs this kind has gone through.
  size_t setBacks = 0;
  uint32_t pendingFirstStamp = 0;
  // The pending run was taken and the one packet before it, the kind's
  // first, was the damage: its stamp, and the stamp it stands for.
  bool rebased = false;
  uint32_t badStamp = 0, goodStamp = 0;
};

struct AviChannel {
  std::unique_ptr<AviFileWriter> writer;
  uint32_t lastFrameTime = 0;
  uint32_t lastAudioTime = 0;
  // Milliseconds between the channel's last two frames (audio blocks): the
  // step a frame (block) with a damaged stamp takes after the one before.
  uint32_t frameStep = 0, audioStep = 0;
  StampTrack videoStamps, audioStamps;
  uint32_t firstSecond = 0;  // of the first packet written
  // The DVR's clock set back under the recording: each time, the stamps
  // after it are moved on to follow what was written (milliseconds added,
  // one entry a set-back), and the channel holds that many seconds more
  // than the recording's span.
  std::vector<uint32_t> shifts;
  int64_t repeatedSeconds = 0;
  // Pictures of the second countSecond so far, and those of them past one
  // second's worth, held until the second ends: a second holding more than
  // it can keeps one second of the AVI, one holding less keeps them all.
  uint32_t countSecond = 0, inSecond = 0, direct = 0;
  uint8_t secondFps = 0;
  std::vector<SamplePtr> held;
  uint64_t heldBytes = 0;
  bool written = false;
  uint32_t handler = 0;
  bool waitingForKey = true;
  bool openFailed = false;
  std::string name;
};

class CTavDVRAviConverter : public IMediaFilter {
 public:
  CTavDVRAviConverter();
  ~CTavDVRAviConverter() override;

  bool Receive(SamplePtr& sample, int mediaType) override;
  bool ConnectSource(IMediaFilter* source) override;
  bool Command(CommandPtr& cmd) override;

  // A file streamer as the source also tells how far a recording still
  // being written has grown (see SetRecordingSeconds).
  void SetSource(IMediaFilter* source);
  // The recording's path; the files are named after it without ".rvw".
  // False (nothing changed) for a path too long to name the files whole.
  bool SetBaseName(const std::string& path);
  // Finishes every file. False when a file could not be created or written;
  // then the file that failed is removed and the others, which hold only
  // part of the recording, take names that say so (see Cut).
  bool Close();
  // Finishes every file of a conversion that was stopped before its end:
  // each takes a name that says it is cut ("<base>CH01.cut.avi", never
  // replacing a file). fileNames() then gives the new names.
  void Cut();
  // Close or Cut has run.
  bool finished() const { return finished_; }
  // Files left under their finished names although they are not whole (the
  // storage took neither their rename nor their removal), with the reason.
  std::vector<std::string> unfinished() const;
  // How each file of a cut conversion was named cut (copied or removed where
  // the storage refused the rename).
  std::vector<CutNaming> cutNamings() const;

  // A file could not be created or written.
  bool failed() const { return failed_; }
  // The first file that failed and why ("<path>: <reason>"), empty while none did.
  std::string failure() const;
  // The files made so far (a channel gets one with its first frame).
  std::vector<std::string> fileNames() const;
  // Size of the recording being converted: reading that ends short of it
  // stopped at damage.
  void SetSourceBytes(uint64_t n) { sourceBytes_ = n; }
  uint64_t sourceBytes() const { return sourceBytes_; }
  // A recording header arrived: the source is a recording.
  bool headerSeen() const { return headerSeen_; }
  // The video channels the header declares (its byte 15, at most 16).
  int videoChannels() {
    std::lock_guard<std::mutex> g(lock_);
    return videoChannels_;
  }
  // The latest second of a frame or audio block written (0: none).
  uint32_t lastSecond() const { return lastSecond_; }
  // The recording's first and last second (its seek points): no gap in a
  // channel is padded beyond that span.
  // The span grows with what a file streamer source reads past its last
  // second (a recording still being written).
  void SetRecordingSeconds(uint32_t first, uint32_t last);
  // Frames and audio blocks whose stamp disagrees with their second (runs
  // ahead of it or back): each was written right after the one before.
  struct DamagedStamps {
    uint32_t count = 0;            // packets
    uint32_t first = 0, last = 0;  // their seconds
    uint16_t channels = 0;         // bit per channel
  };
  DamagedStamps damagedStamps();
  // Pictures beyond what one second can hold (a DVR that wrote one picture
  // over and over): passed over, not written.
  DamagedStamps overfullSeconds();

 private:
  // Makes the channel's file on its first frame; false when it cannot be made.
  bool OpenWriter(AviChannel& c);
  // Keeps the first failure of a writer (lock_ held).
  void NoteFailure(const std::string& name, const std::string& why);
  // Whether a packet's stamp disagrees with its second: its distance from
  // the last agreeing packet of its kind is not that of their seconds
  // (within two seconds either way). Stamps that move with their seconds,
  // across a recording gap too, are no damage. Notes the channel and second
  // (lock_ held).
  bool StampDamaged(StampTrack& t, int channel, uint32_t second, uint32_t stamp);
  // Whether the packet begins a second recording of seconds already passed
  // (its second and stamp went back together by more than two seconds: the
  // DVR's clock was set back). Then the channel's stamps from it on are
  // moved on to `next` (right after what was written); returns the
  // milliseconds to add.
  uint32_t ClockShift(AviChannel& c, StampTrack& t, uint32_t second, uint32_t stamp, uint32_t next);
  bool StampAgrees(uint32_t fromSecond, uint32_t fromStamp, uint32_t second, uint32_t stamp) const;
  // Whether a stream `length` long (at `perSecond` a second) runs past the
  // recording's span (the seconds the channel has covered where the span is
  // not known), or past an hour, by more than two seconds: the gap before
  // the packet is damage however its stamp agrees.
  bool RunsPastRecording(const AviChannel& c, uint32_t second, int64_t length, uint32_t perSecond) const;
  // Notes a damaged stamp's channel and second.
  void NoteDamagedStamp(int channel, uint32_t second);
  // Writes one video packet of channel c (lock_ held).
  void WriteVideoPacket(AviChannel& c, const uint8_t* p, const VideoHeader& h);
  // The channel's second ended: its held pictures are written, or, when the
  // second held more than a second can, passed over (lock_ held).
  void EndSecond(AviChannel& c, int channel);
  // Close and Cut: cut true names every file cut, as a failure does.
  bool Finish(bool cut);

  std::mutex lock_;
  std::atomic<IMediaFilter*> source_{nullptr};
  std::atomic<bool> headerSeen_{false};
  std::atomic<uint32_t> lastSecond_{0};
  std::atomic<uint64_t> sourceBytes_{0};
  std::atomic<bool> finished_{false};
  std::atomic<bool> failed_{false};
  std::string baseName_;
  bool haveBase_ = false;
  bool sixtyHz_ = true;
  bool wide_ = false;
  bool audioEnabled_ = true;
  int audioChannels_ = 0;
  int videoChannels_ = 0;
  std::unique_ptr<AviChannel> channels_[16];
  std::vector<std::string> names_;
  std::string failure_;
  std::vector<std::string> unfinished_;
  std::vector<CutNaming> cutNamings_;
  bool namedCut_ = false;
  uint32_t spanSeconds_ = 0;  // 0: not known
  uint32_t spanFirst_ = 0;
  std::atomic<const CTavHi35xxFileStreamer*> fileSource_{nullptr};
  // Widens the span to the file streamer's latest second (lock_ held).
  void FollowGrowingRecording();
  DamagedStamps damaged_;
  DamagedStamps overfull_;
};

// Pictures one second of a channel holds at most (twice the fastest frame
// rate): more are damage, however their stamps agree.
inline uint32_t MaxPicturesInSecond(uint32_t fps) { return 2 * (fps > 30 ? fps : 30); }

}  // namespace orva::player
