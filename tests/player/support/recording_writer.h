// Writes recordings as the live recorder does, from the simulator's pictures:
// all at once, or in real time so that a player meets a file that grows and
// rolls over into the next one.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/stream/dvr_file_recorder.h"

namespace orva::player::test {

// Picture k of channel 0 of a CIF recording at 10 pictures a second from DVR
// second first (a key frame each second), as the recorder receives it.
SamplePtr TenPerSecondPicture(uint32_t first, int k);

class RecordingWriter {
 public:
  // Recordings of `channels` CIF channels at fps pictures a second, a key
  // frame each second, rolled over every rollSeconds, in folder.
  RecordingWriter(std::string folder, int channels, uint32_t rollSeconds, int fps = 25);
  ~RecordingWriter();

  // Writes the pictures of seconds [start, start + seconds) at once and
  // closes the file.
  void WriteAll(uint32_t start, int seconds);
  // Writes count recordings of `seconds` seconds each from start on, one
  // after the other, each closed before the next is made, as event
  // recordings are: no file ends with the seek point of the next one's first
  // second.
  void WriteEvents(uint32_t start, int count, int seconds);
  // Writes from now on as the pictures fall due, until Stop.
  void Start();
  void Stop();
  // Pictures written so far.
  int64_t Written() const { return written_; }
  // The files made, in order.
  std::vector<std::string> Files() const;

 private:
  void WriteFrame(int64_t frame);
  static void OnRollOver(void* self, uint32_t second);
  bool Open(uint32_t second);

  const std::string folder_;
  const int channels_;
  const int fps_;
  CTavDVRFileRecorder recorder_;
  bool open_ = false;
  mutable std::mutex filesLock_;
  std::vector<std::string> files_;
  std::atomic<int64_t> written_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace orva::player::test
