// CTavHi35xxFileStreamer: plays a .rvw recording into a streamer as if it were
// a DVR's playback stream, one second (seek point to seek point) per command.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/filters/command_queue.h"
#include "core/filters/media_filter.h"
#include "core/util/worker_thread.h"

namespace orva {

using FileStreamerEndCallback = void (*)(int value, void* context);
using FileStreamerProgressCallback = void (*)(int value, void* context, int percent);

// Sub-code of a continue marker for a command's speed and direction.
int PlaybackModeCode(int command, int speed, int direction);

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

  // Opens a recording for reading (replacing an open one).
  bool Open(const std::string& path);
  void CloseFile();
  bool IsOpen() const { return fd_ >= 0; }
  // The file to go on with after the next executed command.
  void SetNextFile(const std::string& path);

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
  bool lostPosition() const { return lostPosition_; }
  uint64_t position() const { return pos_; }

 private:
  static uint32_t CommandThread(void* context, StopFlag* stop);
  // The record at the read position, or null at the end, on a damaged record
  // or on a short read.
  SamplePtr ReadRecord();
  void Push(SamplePtr s);
  void PushMarker(int kind, uint16_t code, uint8_t mode);
  bool RefreshSize();

  std::atomic<IMediaFilter*> sink_{nullptr};
  int fd_ = -1;
  uint64_t pos_ = 0;
  uint64_t fileSize_ = 0;

  CommandQueue commands_;
  CWorkerThread thread_;

  uint32_t currentSecond_ = 0;
  uint32_t lastDistance_ = 0;
  uint64_t lastSeekOffset_ = 0;
  uint32_t firstMarker_ = 0;
  uint32_t lastSecond_ = 0;
  bool lostPosition_ = false;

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
