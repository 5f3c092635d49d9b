// The .rvw recording format: header records, seek points and file names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orva {

constexpr uint32_t kQfhSize = 16;
constexpr uint32_t kQciHeadSize = 12;
constexpr uint32_t kQspSize = 20;
constexpr uint32_t kMaxChannelBlock = 512;  // 16 names of 32 bytes
constexpr uint32_t kLiveRollLength = 300;
constexpr uint32_t kBackupRollLength = 600;
// A live recording is flushed to its disk every this many recorded seconds.
constexpr uint32_t kLiveFlushSeconds = 2;

// QFH file header: model code at byte 9, channel count at 14, maximum channels at 15.
std::array<uint8_t, kQfhSize> BuildQfh(uint8_t modelCode = 0, uint8_t channelCount = 16,
                                       uint8_t maxChannels = 16);
// Head of a QCI record whose channel block holds blockLength bytes (clamped to 512).
std::array<uint8_t, kQciHeadSize> BuildQciHead(uint32_t blockLength);
// QSP seek point for second t, distance back to the previous one.
std::array<uint8_t, kQspSize> BuildQsp(uint32_t second, uint32_t distanceBack);

// "YYYYMMDD-HHMMSS.rvw" for the DVR time t.
std::string RecordingFileName(uint32_t t);
// folder + "/" + name (no separator doubled).
std::string JoinRecordingPath(const std::string& folder, const std::string& name);

// Both files of one recording, named from its start second: the .rvw
// "YYYYMMDD-HHMMSS.rvw" (the name CreateRecordingFile gave it in this
// process, when it moved it past an earlier one) and its side file
// "<start as signed decimal>.ini".
struct RecordingFiles {
  std::string rvw;
  std::string side;
};
RecordingFiles RecordingFilesOf(const std::string& folder, uint32_t startSecond);
// The second a recording's file name stands for in the current zone; false
// for any other name.
bool RecordingSecondOfName(const std::string& name, uint32_t* second);
// The second the digits of a recording's name spell as universal time; false
// for any other name. A name stands for its start plus the writer's daylight
// saving, so it lies at most a few hours from its start in either direction.
bool RecordingDigitsOfName(const std::string& name, int64_t* digits);
// The second of the first video or audio record of a .rvw; false when there
// is none (or the file cannot be read).
bool ReadRecordingFirstSecond(const std::string& path, uint32_t* first);

// A recording's .rvw and the side file that names its start, paired whatever
// the zone and season of the writer and of the reader.
struct RecordingPairing {
  // For each name given, the side-file second it pairs with, or -1.
  std::vector<int64_t> sideOf;
};
// Pairs the .rvw names of a folder (rvwNames) with its side-file seconds
// (sides). A name pairs with a side second its digits lie a daylight-saving
// shift from; where more than one could, the recording's first record
// decides (read from folder), else the current zone's name of the second.
// Each side second pairs at most once.
RecordingPairing PairRecordings(const std::string& folder, const std::vector<std::string>& rvwNames,
                                const std::vector<int64_t>& sides);
// The start second of a recording named name with no side file: the shift of
// its digits that lies nearest its first record, else the current zone's.
bool StartOfLoneRecording(const std::string& folder, const std::string& name, uint32_t* second);

// What a recording's own records tell: the seconds of its first and last
// video or audio record (a trailing seek point counts for nothing) and the
// DVR's channel count (QFH byte 14; 16 without a QFH).
struct RecordingSpan {
  uint32_t first = 0;
  uint32_t last = 0;
  uint8_t channels = 16;
  uint64_t end = 0;  // where its last whole record ends
};
// Walks the records of a .rvw as a reader does (the known kinds, each by its
// length, up to the first record that is not whole). False when the file
// cannot be opened or holds no video or audio record; why says which.
bool ReadRecordingSpan(const std::string& path, RecordingSpan* out, std::string* why = nullptr);
// A recording closed by a failed disk, once its disk is back: a record torn
// at its end (its header whole and its length past the end, or bytes the
// disk never wrote: zeros, a piece of a header) is cut off, with seek points
// that no record followed, so the file ends with its last whole record.
// What the file then holds goes to out. kWhole / kCut; kEmpty when it holds
// no video or audio record and nothing else (no byte, or only its header
// records: nothing was recorded into it);
// kDamaged when what stops the walk is not such a tail (damage inside, or a
// file that is not a recording): left as it is; kFailed when it cannot be
// read or cut (errno).
enum class CutBack { kWhole, kCut, kEmpty, kDamaged, kFailed };
CutBack CutRecordingToWhole(const std::string& path, RecordingSpan* out);
// Creates a new, empty recording for second t in folder without ever touching
// an existing file, named so that names sort in the order recorded: after
// t's own name when that is free, else the next second's, and so on. Where
// t's name is not later than previousName (the name the same writer gave its
// previous file in folder) or than the name of a recording in folder that
// started before t (the repeated autumn hour), the file takes the first free
// name after the latest of those; *usedSecond is then t (the next second no
// other recording stands for: by its side file, or by its name where it is
// another writer's or this writer's previous one), and RecordingFilesOf gives
// that name for it in this process. A name that would lie a day or more past t (a clock set back by
// days) is t's own. Returns the open descriptor (and the path) or -1 with errno.
int CreateRecordingFile(const std::string& folder, uint32_t t, std::string* path,
                        uint32_t* usedSecond = nullptr, const std::string& previousName = {});

}  // namespace orva
