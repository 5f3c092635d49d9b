// Readers of a DVR disk's index files. A reader loads one index file whole,
// walks its fixed-size records (one per recorded second) and turns frame
// entries into QVR / QAR stream packets read from the matching stream file.
// Every offset and size read from the disk is checked against the image and
// the stream file before it is used.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/filters/media_filter.h"

namespace orva::player {

constexpr char kDiskMarkerName[] = "H264_DISK_ID";
constexpr char kDiskMarkerText[] = "TAV H.264 DVR";
constexpr size_t kDiskMarkerLength = 13;
constexpr size_t kTrailer1Size = 84;
constexpr size_t kTrailer2Size = 156;
constexpr size_t kExtraBlockSize = 140;
constexpr int kSlotsPerRecord = 30;
constexpr uint64_t kMaxIndexFileSize = 256ull << 20;
constexpr uint64_t kMaxDayFileSize = 1ull << 20;

// Record size of a video index: layout 1, or layout 2 with E extra streams and
// R bytes of record extension.
uint32_t VideoRecordSize(bool layout2, uint32_t v, uint32_t e, uint32_t r);
// Offset of the frame entry of channel ch, slot n inside a video record.
uint32_t VideoEntryOffset(bool layout2, uint32_t v, uint32_t e, uint32_t r, uint32_t ch,
                          uint32_t n);
// Offset of the frame-rate byte of channel ch inside a video record.
uint32_t VideoRateOffset(bool layout2, uint32_t r, uint32_t ch);

class ITADiskFile {
 public:
  explicit ITADiskFile(const char* name);
  virtual ~ITADiskFile();
  ITADiskFile(const ITADiskFile&) = delete;
  ITADiskFile& operator=(const ITADiskFile&) = delete;

  virtual void Close();
  // 0 or the errno of the failed open.
  virtual int OpenIndex(const std::string& path);
  virtual int OpenStream(const std::string& path);
  virtual bool IsFirstRecord() const;
  virtual bool IsLastRecord() const;
  virtual bool IsEnd() const;
  virtual bool IsCompleteFile();
  virtual bool CheckFileHeader() const { return false; }
  virtual bool CheckRecord() const { return false; }
  // from: 0 first record forward, 1 last record backward, 3 backward from the
  // cursor, else forward from the cursor. match: 1 stop at the first later
  // record, 2 at the first earlier one, 0 restore the cursor on failure.
  virtual bool SeekTime(uint32_t time, int from, int match);
  virtual uint32_t GetRecordTime() const { return 0; }
  virtual void ImportIndex() {}
  // The first 12 bytes of the index header.
  virtual bool GetHeaderInfo(uint8_t out[12]) const;
  virtual bool NextRecord();
  virtual bool PrevRecord();
  virtual void FirstRecord();
  virtual void LastRecord();
  // A whole packet (sample time = the entry's millisecond stamp) or null.
  virtual SamplePtr ReadFrame(uint32_t a, uint32_t slot) { return nullptr; }
  virtual bool CopyChannelTable(uint8_t* dest, size_t size) const { return false; }
  virtual bool SetMode(int kind, int value) { return false; }
  virtual uint8_t GetChannelCount() const { return 0; }
  virtual uint32_t GetChannelBytes(uint32_t channel) const { return 0; }
  // Whether a valid record from the cursor on has a time in from..to.
  bool HoldsFromCursor(uint32_t from, uint32_t to);
  // Frame bytes the record at the cursor gives for the channels of mask, as
  // ReadFrame would deliver them (0 without a valid record).
  virtual uint64_t RecordBytes(uint32_t mask) const { return 0; }

  bool IsOpen() const { return indexFd_ >= 0 && streamFd_ >= 0; }
  bool HasRecords() const { return first_ < end_; }
  uint32_t recordSize() const { return recordSize_; }
  const std::vector<uint8_t>& image() const { return image_; }
  const char* name() const { return name_; }
  // Records passed over as damaged and frames that could not be read, since
  // the reader was made.
  uint64_t damaged() const { return damaged_; }
  // The first and last second of the damage passed over (0 and 0 without).
  uint32_t damagedFirst() const { return damagedFirst_; }
  uint32_t damagedLast() const { return damagedLast_; }
  // The last file refused because it is no regular file (a FIFO, a device);
  // read it once the reader's thread has stopped.
  const std::string& refused() const { return refused_; }
  // Opens and reads that the storage failed (an I/O error, a device or file
  // system that went away), as against damage in what was read.
  uint64_t ioErrors() const { return ioErrors_; }
  // The file ends with its trailer (the DVR finished it).
  bool complete() const { return complete_; }
  // The time of the last record in line (0 without one); the cursor stays.
  uint32_t LastRecordTime();
  // A second another index declares that this one, cut short, lacks: damage
  // at t.
  void NoteMissingAt(uint32_t t) {
    ++damaged_;
    NoteDamageAt(t);
  }

 protected:
  // Loads the file into the image; false (nothing loaded) when empty, too
  // large or unreadable.
  bool LoadImage();
  // Places first / cursor / end once the subclass knows first and S. A file
  // without trailer ends after its leading run of valid records.
  void PlaceRecords(size_t first, uint32_t recordSize);
  size_t trailerSize() const { return layout2_ ? kTrailer2Size : kTrailer1Size; }
  const uint8_t* Cur() const { return image_.data() + cursor_; }
  // Reads exactly n bytes of the stream file at pos.
  bool ReadStream(uint64_t pos, uint8_t* out, size_t n) const;
  // Counts err when it says the storage failed; answers err.
  int NoteError(int err) const;
  // A file without trailer whose stream holds much more than its records
  // reach was cut, not left open by a DVR still writing it: that is damage.
  void CheckCutIndex();
  // Once the records are placed: a record whose time disagrees with its
  // neighbours' (the one rule for seconds) is damaged from then on.
  void JudgeRecordTimes();
  // Two neighbouring records in swapped order (a disk writing a second late)
  // are put back in order before the times are judged.
  void RestoreSwappedPairs();
  // Widens the damaged span to take in second t (0: unknown, not noted).
  void NoteDamageAt(uint32_t t);
  // False for the record at the cursor when JudgeRecordTimes left it out.
  bool InLine() const;
  // The end of the furthest stream data the record at the cursor names, and
  // the bytes it names.
  virtual void RecordData(uint64_t* end, uint64_t* bytes) const {
    *end = 0;
    *bytes = 0;
  }

  const char* name_;
  int indexFd_ = -1;
  int streamFd_ = -1;
  uint64_t streamSize_ = 0;
  std::vector<uint8_t> image_;
  bool loaded_ = false;
  size_t first_ = 0;
  size_t cursor_ = 0;
  size_t end_ = 0;
  bool complete_ = false;
  uint32_t recordSize_ = 0;
  bool endFlag_ = false;
  bool layout2_ = false;
  bool skipDamage_ = true;
  // Records left out by their time, from the record at grid_ on.
  std::vector<bool> outOfLine_;
  size_t grid_ = 0;
  std::atomic<uint64_t> damaged_{0};  // read by other threads
  std::atomic<uint32_t> damagedFirst_{0};
  std::atomic<uint32_t> damagedLast_{0};
  mutable std::atomic<uint64_t> ioErrors_{0};
  std::string refused_;
};

// Where an index file's records begin and end in time, read without loading it.
struct IndexSpan {
  uint32_t first = 0;  // time of the first record
  uint32_t last = 0;   // time of the last whole record
  uint64_t records = 0;
};

class CTavDiskVideoFile : public ITADiskFile {
 public:
  CTavDiskVideoFile() : ITADiskFile("Video") {}
  // Takes the layout-1 path (".IDX"); opens the ".ID2" file beside it instead
  // when there is one.
  int OpenIndex(const std::string& path) override;
  bool CheckFileHeader() const override;
  bool CheckRecord() const override;
  uint32_t GetRecordTime() const override;
  void ImportIndex() override;
  SamplePtr ReadFrame(uint32_t channel, uint32_t slot) override;
  bool CopyChannelTable(uint8_t* dest, size_t size) const override;
  bool SetMode(int kind, int value) override;
  uint8_t GetChannelCount() const override;
  uint32_t GetChannelBytes(uint32_t channel) const override;
  uint64_t RecordBytes(uint32_t mask) const override;
  // The span of the index opened by OpenIndex (no ImportIndex needed); false
  // when its header or records cannot be read.
  bool ProbeSpan(IndexSpan* out) const;

  bool layout2() const { return layout2_; }
  bool intraOnly() const { return intraOnly_; }

 protected:
  void RecordData(uint64_t* end, uint64_t* bytes) const override;

 private:
  uint32_t V() const { return image_.size() > 7 ? image_[7] : 0; }
  uint32_t E() const { return layout2_ && image_.size() > 9 ? image_[9] : 0; }
  uint32_t X() const { return layout2_ && image_.size() > 10 ? image_[10] : 0; }
  uint32_t R() const { return layout2_ && image_.size() > 11 ? image_[11] : 0; }

  bool intraOnly_ = false;
  bool hasTable_ = false;
};

class CTavDiskAudioFile : public ITADiskFile {
 public:
  CTavDiskAudioFile() : ITADiskFile("Audio") {}
  bool CheckFileHeader() const override;
  bool CheckRecord() const override;
  uint32_t GetRecordTime() const override;
  void ImportIndex() override;
  SamplePtr ReadFrame(uint32_t mask, uint32_t slot) override;
  uint8_t GetChannelCount() const override;
  uint32_t GetChannelBytes(uint32_t channel) const override;
  uint64_t RecordBytes(uint32_t mask) const override;

 protected:
  void RecordData(uint64_t* end, uint64_t* bytes) const override;
};

}  // namespace orva::player
