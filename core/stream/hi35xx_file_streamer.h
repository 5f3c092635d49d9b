// CTavHi35xxFileStreamer: plays a .rvw recording into a streamer as if it were
// a DVR's playback stream, one second (seek point to seek point) per command.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/filters/command_queue.h"
#include "core/filters/media_filter.h"
#include "core/stream/second_judge.h"
#include "core/util/worker_thread.h"

namespace orva {

using FileStreamerEndCallback = void (*)(int value, void* context);
using FileStreamerProgressCallback = void (*)(int value, void* context, int percent);
// A damaged part was skipped: the last second read before it and the second
// reading goes on with.
using FileStreamerDamageCallback = void (*)(void* context, uint32_t before, uint32_t after);

// Sub-code of a continue marker for a command's speed and direction.
int PlaybackModeCode(int command, int speed, int direction);

// The picture a channel shows: its packet's seconds and millisecond stamp.
struct ShownPicture {
  bool valid = false;
  uint32_t seconds = 0;
  uint32_t stamp = 0;
};
constexpr int kStepChannels = 16;

class CTavHi35xxFileStreamer : public IMediaFilter {
 public:
  CTavHi35xxFileStreamer();
  ~CTavHi35xxFileStreamer() override;

  bool SetSink(IMediaFilter* sink) override;
  // Queues the command (an end-of-stream first drops every queued one).
  bool Command(CommandPtr& cmd) override;
  CommandPtr PopCommand() override;

  void SetEndCallback(FileStreamerEndCallback fn, void* context);
  void SetProgressCallback(FileStreamerProgressCallback fn, void* context);
  // With skipping on, a read that meets a damaged record (an unknown kind, a
  // length that does not fit, no record where its length ends) goes on from
  // the next whole seek point after it, each channel from its next key frame,
  // and fn hears of every part skipped while playing (not while scanning).
  // Off by default: reading then ends at the damage.
  void SetSkipDamage(bool on, FileStreamerDamageCallback fn = nullptr, void* context = nullptr);

  // Opens a recording for reading (replacing an open one).
  bool Open(const std::string& path);
  void CloseFile();
  bool IsOpen() const { return fd_ >= 0; }
  // The file to go on with after the next executed command.
  void SetNextFile(const std::string& path);
  // The open file's path, and whether the read that found its end went
  // forward (on the command thread, and in its callbacks).
  const std::string& CurrentPath() const { return path_; }
  bool ReadingForward() const { return readingForward_; }
  // True while a recorder holds the open file (it is still being written).
  bool BeingWritten() const;

  // A step of one picture per channel from the pictures shown, forward
  // (direction 1) or backward, done with the next stream reset (after its
  // answer): the packets from each channel's key frame before the wanted
  // picture up to it go out decode-only, the wanted picture and the rest of
  // its second as usual. With no picture shown the first second goes out.
  void RequestStep(const ShownPicture (&shown)[kStepChannels], int direction);

  // Starts and stops the command thread.
  void Start();
  void Stop();

  // Pushes the header records to the sink and finds the first and last second.
  void ScanFile();
  // Reads one second. True when it reached the next seek point.
  bool ReadSegment(bool keyFramesOnly, bool skip, bool backward, bool report);
  // Runs one command (the command thread does this for every queued one).
  void ExecuteCommand(CommandPtr cmd);

  uint32_t currentSecond() const { return currentSecond_; }
  uint32_t firstSecondMarker() const { return firstMarker_; }
  uint32_t lastSecond() const { return lastSecond_; }
  // The latest second read so far, the scan's included: a recording still
  // being written goes on past lastSecond().
  uint32_t latestSecond() const { return std::max<uint32_t>(lastSecond_, latestRead_); }
  bool lostPosition() const { return lostPosition_; }
  uint64_t position() const { return pos_; }
  // Video and audio records and seek points left out while playing because
  // their second disagrees with their neighbours', and the seconds of the
  // line around the first and last of them.
  struct LeftOut {
    uint64_t records = 0;
    uint32_t first = 0, last = 0;
  };
  LeftOut leftOut() const;

 private:
  static uint32_t CommandThread(void* context, StopFlag* stop);
  // The record at the read position, or null at the end, on a damaged record
  // or on a short read.
  SamplePtr ReadRecord();
  void Push(SamplePtr s);
  void PushMarker(int kind, uint16_t code, uint8_t mode);
  bool RefreshSize();
  // A forward read that, on a file still being written, takes only whole
  // seconds: with wait it waits for the writer to finish the second (until a
  // stream reset or the stop comes), else it answers false.
  bool ReadForward(bool keyFramesOnly, bool skip, bool wait);
  // True when a seek point follows the second that starts at offset.
  bool SegmentComplete(uint64_t offset);
  void NoteSeekPoint(uint64_t offset, uint32_t second, uint32_t distance);
  // Index of the last seek point at or before second (0: the file's start).
  size_t SeekPointOf(uint32_t second) const;
  // End offset of the second that begins at seek point k.
  uint64_t SeekPointEnd(size_t k);
  void ExecuteStep(const ShownPicture (&shown)[kStepChannels], bool forward);
  // A video frame of a step's span, and what a step does with a channel:
  // drop its packets, pass them all, or decode from `key` and show from
  // `want` on (file offsets).
  struct StepFrame {
    uint64_t offset;
    int channel;
    uint32_t seconds, stamp;
    bool key;
  };
  struct StepPlan {
    enum Kind { kPass, kDrop, kPlanned } kind = kPass;
    uint64_t key = 0, want = 0;
  };
  std::vector<StepFrame> CollectFrames(size_t first, size_t last);
  void PushPlan(const StepPlan (&plan)[kStepChannels], size_t first);
  // The first second from the file's start, as a step shows it.
  void ReadFirstSecond();
  // A step that came to the file's edge, in the file opened next: its first
  // pictures forward, each shown channel's last picture backward.
  void StepIntoFile(const ShownPicture (&shown)[kStepChannels], bool forward);
  // Files read lately and their seconds: a step goes back to the one that
  // holds the pictures shown when reading ran ahead of them.
  struct FileSpan {
    std::string path;
    uint32_t first, last;
  };
  void NoteFileSpan();
  bool OpenFileHolding(uint32_t second);
  void CallEnd();
  // Opens the next file when one is pending (with a reset marker before it
  // when asked), at its last second for backward reading. False when none
  // is open.
  bool SwitchToPendingFile(bool atEnd, bool marker);
  // The record at offset at is whole: a known kind, a length that fits, and
  // a known kind or the end of the file where it ends.
  bool WholeRecordAt(uint64_t at, const uint8_t (&head)[8]);
  // Moves the read position to the next whole seek point after a damaged
  // record; false when none follows.
  bool SkipDamage();
  // Where backward reading goes from the seek point at offset at whose
  // distance back is byDistance: the seek point before it, passing over
  // (and telling) those whose own distance leads to no earlier one.
  uint64_t PreviousSeekPoint(uint64_t at, uint64_t byDistance);
  // Calls the damage callback (not while scanning).
  void TellDamage(uint32_t before, uint32_t after);
  // The one rule for seconds, over the record just read (which ends at
  // next): true when its second keeps to the line of the records before it,
  // or when the records after it agree with it (a gap; the line moves
  // there). False: it disagrees with its neighbours and is left out.
  bool SecondHolds(uint64_t next, uint32_t second);
  void NoteLeftOut();
  SecondJudge judge_;
  // Where the last record read starts and ends: a read elsewhere is a new
  // position, where the line of seconds is found anew.
  uint64_t readFrom_ = UINT64_MAX, readTo_ = UINT64_MAX;
  mutable std::mutex leftOutLock_;
  LeftOut leftOut_;
  // Where the last completeness walk started and how far it got.
  uint64_t walkFrom_ = UINT64_MAX;
  uint64_t walkAt_ = 0;

  std::atomic<IMediaFilter*> sink_{nullptr};
  int fd_ = -1;
  std::string path_;
  std::atomic<bool> readingForward_{true};
  std::vector<FileSpan> history_;
  uint64_t pos_ = 0;
  uint64_t fileSize_ = 0;

  CommandQueue commands_;
  CWorkerThread thread_;

  uint32_t currentSecond_ = 0;
  uint32_t lastDistance_ = 0;
  uint64_t lastSeekOffset_ = 0;
  uint32_t firstMarker_ = 0;
  uint32_t lastSecond_ = 0;
  std::atomic<uint32_t> latestRead_{0};
  // Seconds of the file's first and last video frame (the scan's).
  uint32_t firstFrameSecond_ = 0, lastFrameSecond_ = 0;
  bool lostPosition_ = false;
  // Video and audio records the last ReadSegment read (pushed or dropped).
  uint32_t segmentMedia_ = 0;
  // Offsets, seconds and distances back of the seek points read so far;
  // entry 0 is the file's start.
  struct SeekPoint {
    uint64_t offset;
    uint32_t second;
    uint32_t distance;
  };
  // Seek point k (k >= 1) leads back to the one before it, as a whole one does.
  bool LeadsBack(size_t k) const;
  std::vector<SeekPoint> seekPoints_;

  std::atomic<bool> skipDamage_{false};
  bool scanning_ = false;
  // Channels that wait for a key frame after a skipped part (bit per channel).
  uint32_t keyWait_ = 0;
  FileStreamerDamageCallback damage_ = nullptr;
  void* damageContext_ = nullptr;

  std::mutex stepLock_;
  bool stepPending_ = false;
  bool stepForward_ = true;
  ShownPicture stepFrom_[kStepChannels];

  std::mutex nextLock_;
  std::string nextFile_;
  bool nextPending_ = false;

  std::mutex callbackLock_;
  FileStreamerEndCallback end_ = nullptr;
  void* endContext_ = nullptr;
  FileStreamerProgressCallback progress_ = nullptr;
  void* progressContext_ = nullptr;
};

}  // namespace orva
