// Keeps the recording drive from filling up: measures the free space of the
// record folder and deletes the oldest recordings (side file and .rvw) while it
// is below the recycle size.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <map>
#include <string>
#include <vector>

#include "app/local/record_listing.h"

namespace orva {

class CTAVQELSetting;

// Free space in gigabytes from statvfs figures: the blocks the caller may
// write, in whole megabytes, over 1024.
float FreeSpaceFromBlocks(uint64_t availableBlocks, uint64_t blockSize);

// The free space of folder's volume; false when it cannot be measured (no such
// folder, failed query). ORVA_FREE_SPACE (gigabytes, or "fail") replaces the
// measure of an existing folder.
bool GetFreeSpaceGB(const std::string& folder, float* gigabytes);

// Tests replace the measure; an empty function restores it.
using FreeSpaceSource = std::function<bool(const std::string& folder, float* gigabytes)>;
void SetFreeSpaceSource(FreeSpaceSource source);

// What a deletion did with one pair.
struct CleanupEvent {
  bool deleted = false;  // false: the pair was kept whole
  std::string side;      // the side file
  std::string rvw;       // its recording
  std::string reason;    // why a pair was kept
};
using CleanupObserver = std::function<void(const CleanupEvent&)>;

// State of one guard pass: side files passed over for the rest of it, and the
// listings taken at its first deletion (newer recordings can wait for the next).
struct CleanupPass {
  std::set<std::string> passedOver;
  std::set<std::string> keep;  // recordings (.rvw) this pass never deletes
  bool listed = false;
  std::map<std::string, std::vector<SideFileName>> sideFiles;  // by folder path
  std::map<std::string, std::string> recordingOf;  // side file -> its .rvw ("" none)
  std::map<std::string, int64_t> writtenAt;         // side file -> when its pair was last written
};

// When a recording was last written (its .rvw, or the side file of a pair
// without one) by the computer's clock, in nanoseconds; 0 when unknown. The
// order recorded, whatever the DVR's clock said.
int64_t RecordingWrittenAt(const std::string& side, const std::string& rvw);

// Deletes the recording recorded first under recordPath: of each DVR folder
// the pair written first (by the file system's record of when each was
// written, never by the DVR's clock, which may have been set back; pairs
// written at once by their name's number; unreadable side files and
// StartTime 0 are passed over), the first of them all. The .rvw goes
// first; a .rvw that is held by the recorder or cannot be removed keeps its
// pair whole and the next oldest is taken. False when nothing was deleted.
// store: the settings store that reads side files (null: the published one).
bool DeleteOldestRecording(const std::string& recordPath, CleanupPass* pass = nullptr,
                           const CleanupObserver& observer = {}, CTAVQELSetting* store = nullptr);

// Deletes one pair: the .rvw first unless the recorder holds it or it cannot
// be removed (reason set, pair kept whole), then the side file. An empty rvw
// deletes a side file that has no recording.
bool DeleteRecordingPair(const std::string& side, const std::string& rvw, std::string* reason);
// The reason DeleteRecordingPair gives for a recording the recorder writes.
inline constexpr const char* kHeldByRecorder = "in use by the recorder";

// Gives every recording under recordPath (one folder per DVR) that has no
// side file and is not held by the recorder a side file rebuilt from its own
// records: StartTime the second its name stands for (in the zone it was
// written in, told by its first record), EndTime its last second,
// Channels from its header, IP the folder's name. A recording that cannot be
// read is left alone and named in the trace. With ends, a side file last
// written before its recording (not held; the program ended hard) is brought
// up to the recording's last second. Returns the side files made.
int RecoverSideFiles(const std::string& recordPath, bool ends = false);

// A recording closed because its disk was full: the guard never deletes it
// while this program runs (what the user was told is kept stays).
void KeepRecordingClosedForFullDisk(const std::string& rvw);

struct GuardResult {
  // kUnreachable: deleting every recording that may go would not free
  // gigabytes; only room for the next files was made.
  enum Status { kDone, kNothingToDelete, kQueryFailed, kUnreachable };
  Status status = kDone;
  int deleted = 0;
  float freeGB = 0;  // measured at the start of the pass
  // Deleted as the disk had space but too few free files (inodes) left.
  int deletedForFiles = 0;
  // The disk had fewer than kRecordMinFreeFiles free files as the pass began.
  bool filesShort = false;
  // Free files (inodes) as the pass began; UINT64_MAX when not counted.
  uint64_t freeFiles = UINT64_MAX;
  // Deleting every recording that may go would not free kRecordMinFreeFiles
  // files: the newest of each folder was kept, only the next files' room made.
  bool filesUnreachable = false;
  // Even so the older recordings could not give them: the newest went too.
  bool newestDeleted = false;
};

// Fewer free files (inodes) than this on the record disk is out of room,
// whatever space is free: a new recording and its side file cannot be made.
constexpr uint64_t kRecordMinFreeFiles = 64;
// The files a DVR folder's next recording needs: the recording, its side
// file and the side file's replacement, and one to spare.
constexpr uint64_t kRecordFilesPerFolder = 4;
// The files one new recording takes: the recording and its side file.
constexpr uint64_t kRecordFilesPerRecording = 2;

// One pass of the guard: recordings without a side file get theirs back
// (RecoverSideFiles); then, while the free space is below gigabytes, deletes
// the oldest recording, at most maxDeletions times. A failed measure deletes
// nothing. When the recordings that are not held (nor kept for a full disk)
// cannot free enough to reach gigabytes, the newest recordings are kept: the
// newest of each DVR folder always (one being written without its side file
// yet counts), older ones only while the free space is
// below the room the next files need (the largest recording of each folder).
// A disk with fewer than kRecordMinFreeFiles free files is out of room too:
// recordings are deleted in the same order until it has them; when deleting
// all that may go cannot give that many, the newest of each folder is kept
// and only kRecordFilesPerFolder free files a folder are made (the newest go
// too, oldest first, when the older ones cannot give those).
GuardResult RunRecordSpaceGuard(const std::string& recordPath, double gigabytes,
                                const CleanupObserver& observer = {}, int maxDeletions = 5,
                                CTAVQELSetting* store = nullptr);

}  // namespace orva
