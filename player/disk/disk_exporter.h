// CTavDiskExporter: the sink of a disk streamer that copies a span of the
// disk into .rvw recordings of at most 600 seconds each, answering every
// control packet at once so the disk is read as fast as the files are written.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/filters/media_filter.h"
#include "core/stream/dvr_file_recorder.h"

namespace orva::player {

class CTavDiskStreamer;

using ExportProgressCallback = void (*)(void* context, int percent);
// Called once when the backup ends, on the thread that delivered its last packet.
using ExportFinishCallback = void (*)(void* context);

class CTavDiskExporter : public IMediaFilter {
 public:
  CTavDiskExporter();
  ~CTavDiskExporter() override;

  bool Receive(SamplePtr& sample, int mediaType) override;
  // Asks a source to take the exporter as its sink.
  bool ConnectSource(IMediaFilter* source) override;

  void SetProgressCallback(ExportProgressCallback fn, void* context);
  void SetFinishCallback(ExportFinishCallback fn, void* context);
  // The destination folder; refused (false) when longer than a path may be.
  bool SetFolder(const std::string& folder);
  void SetSource(IMediaFilter* source) { source_ = source; }
  // Asks the source for the span's first second; the first file is made
  // with the span's first frame. False when end is not after start or the
  // folder cannot be written.
  bool Start(uint32_t start, uint32_t end);
  // The disk has no more data: the next packet closes the file.
  void SetDone() { done_ = true; }

  // The backup has ended (span passed, done, or failed).
  bool finished() const { return finished_; }
  // A create or a write failed; errno of the failure.
  bool failed() const { return failed_; }
  int error() const { return error_; }
  std::vector<std::string> files() const;
  // Frame and audio bytes handed to the files (packet headers not counted).
  uint64_t writtenBytes() const { return written_; }
  // First and last second written (0 before the first frame).
  uint32_t firstSecond() const { return firstSecond_; }
  uint32_t lastSecond() const { return lastSecond_; }

 private:
  static void OnFileSplit(void* context, uint32_t t);
  static void OnWriteError(void* context, int error);
  void Fail(int error);
  void Finish();
  bool Forward(SamplePtr& sample);
  bool ForwardMedia(SamplePtr& sample, uint32_t second);
  bool CreateFirstFile();
  // The disk's clock went back: the rest goes to a new file from second t.
  bool StartAgain(uint32_t t);
  void Continue();

  std::mutex lock_;  // the recorder's lifetime
  std::unique_ptr<CTavDVRFileRecorder> recorder_;
  std::string folder_;
  std::vector<uint8_t> qfh_, qci_;
  uint32_t start_ = 0, end_ = 0;
  uint32_t lastVideo_ = 0;
  std::atomic<uint32_t> firstSecond_{0};
  std::atomic<uint32_t> lastSecond_{0};
  std::atomic<uint64_t> written_{0};
  uint32_t closedSecond_ = 0;
  // Last second written since the first file or since the clock went back.
  uint32_t runSecond_ = 0;
  // A recording header came since the last frame: the disk moved to another
  // index file, whose seconds may lie before those written.
  bool freshHeader_ = false;
  bool created_ = false;
  std::atomic<IMediaFilter*> source_{nullptr};
  CTavDiskStreamer* disk_ = nullptr;  // the source when it is a disk streamer
  std::atomic<bool> done_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> failed_{false};
  std::atomic<int> error_{0};
  mutable std::mutex filesLock_;
  std::vector<std::string> files_;
  std::mutex callbackLock_;
  ExportProgressCallback progress_ = nullptr;
  void* progressContext_ = nullptr;
  ExportFinishCallback finish_ = nullptr;
  void* finishContext_ = nullptr;
};

}  // namespace orva::player
