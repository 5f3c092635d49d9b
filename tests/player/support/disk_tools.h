// Shared pieces of the disk, backup and AVI tests: running the programs of
// build/bin, generated disks, and a sink that keeps every packet.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/filters/media_filter.h"
#include "tests/standins/dvrdiskgen/disk_gen.h"

namespace orva::testing {

struct ToolResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
  uint64_t peakKb = 0;  // the program's peak resident memory
};

// Runs build/bin/<program> with the arguments and extra environment entries
// ("NAME=value") to its end.
ToolResult RunTool(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {}, int timeoutMs = 60000);
// Runs an installed program (ffprobe, ffmpeg, sh) by name.
ToolResult RunSystem(const std::vector<std::string>& argv, int timeoutMs = 60000);
std::string BinPath(const std::string& program);

uint32_t DiskTime(const char* text);  // "YYYY-MM-DDTHH:MM:SS" as a disk time
// Today's local date at 10:00:00 as a disk time text (the calendar's day).
std::string TodayAtTen();

// A disk in out with one segment.
diskgen::Options DiskOptions(const std::string& out, const char* start, uint32_t seconds,
                             int channels = 4, int fps = 2);

// The frame and audio bytes a disk made with o holds for the channels of mask
// from start to end, every recording of a second counted (what a backup of
// the span writes besides packet headers).
uint64_t SpanBytes(const diskgen::Options& o, uint32_t mask, uint32_t start, uint32_t end);

// Keeps a copy of every packet; answers each play-control packet with a
// command to the source while answers remain.
class PacketSink : public IMediaFilter {
 public:
  bool Receive(SamplePtr& s, int mediaType) override;
  void AnswerControl(IMediaFilter* source, PlaybackCommand next, int answers);
  std::vector<std::vector<uint8_t>> Take();
  size_t Count();

 private:
  std::mutex m_;
  std::vector<std::vector<uint8_t>> packets_;
  IMediaFilter* source_ = nullptr;
  PlaybackCommand next_;
  int answers_ = 0;
};

std::vector<std::vector<uint8_t>> OfKind(const std::vector<std::vector<uint8_t>>& packets, int kind);
std::vector<uint8_t> ReadFileBytes(const std::string& path);

}  // namespace orva::testing
