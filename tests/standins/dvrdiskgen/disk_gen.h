// Writes the folder tree of a DVR hard disk (marker, day files, video and
// audio index and stream files) from the simulator's H.264 loops and ADPCM
// blocks, and tells what each frame of it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orva::diskgen {

constexpr uint16_t kAudioBlock = 248;
constexpr uint32_t kAudioEntries = 17;  // 60 ms blocks: at most 17 start in a second

struct Segment {
  uint32_t start = 0;
  uint32_t seconds = 0;
};

struct Options {
  std::string out;
  std::vector<Segment> segments;
  int channels = 4;
  int audioChannels = -1;  // -1: as many as video channels
  int fps = 25;
  int width = 352;
  int height = 288;
  int layout = 1;
  int extraStreams = 0;
  int headerExt = 0;
  int recordExt = 0;
  int fileMinutes = 15;
  bool openLast = false;
  bool lowerNames = false;
  // Channel names (UTF-8) written into the index headers as UTF-16; a
  // missing or empty one is "CHnn".
  std::vector<std::string> channelNames;
  std::string image;
};

struct FileInfo {
  std::string path;  // below out
  uint32_t first = 0;
  uint32_t last = 0;
  bool complete = true;
  std::vector<uint64_t> videoBytes;  // per channel
  std::vector<uint64_t> audioBytes;
};

struct Result {
  bool ok = false;
  std::string error;
  std::vector<FileInfo> files;  // one per video index file
  std::vector<uint64_t> videoBytes;
  std::vector<uint64_t> audioBytes;
};

// Parses "YYYY-MM-DDTHH:MM:SS" as a disk time (UTC); false when malformed.
bool ParseDiskTime(const std::string& text, uint32_t* t);
std::string FormatDiskTime(uint32_t t);

Result GenerateDisk(const Options& options);
std::string ResultJson(const Options& options, const Result& result);

int AudioChannels(const Options& o);
uint32_t VideoRecordBytes(const Options& o);
// The H.264 access unit of frame index (0..fps-1) of a second on a channel.
const std::vector<uint8_t>& FrameData(const Options& o, int channel, uint32_t second, int index);
// Its millisecond stamp and flags byte (bit 7 key, low bits resolution code).
uint32_t FrameStamp(const Options& o, uint32_t second, int index);
uint8_t FrameFlags(const Options& o, int index);
// The audio blocks (kAudioBlock bytes per channel of mask) that start in a
// second, with their millisecond stamps.
struct AudioEntry {
  uint32_t stamp;
  std::vector<uint8_t> blocks;
};
std::vector<AudioEntry> AudioEntries(uint16_t mask, uint32_t second);

}  // namespace orva::diskgen
