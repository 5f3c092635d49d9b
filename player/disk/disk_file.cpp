/*
 * Reads the index and stream files of a disk recording and turns their entries into video and
 * audio packets. An index is opened, then loaded whole into memory, where a base class keeps a run
 * of fixed-size records between first_ and end_ and moves cursor_ through it; the video and audio
 * classes supply the record layout and build a packet from the record under the cursor. OpenIndex
 * must come before ImportIndex, and OpenStream before ImportIndex too if a cut index is to be
 * noticed. Damaged records are passed over and counted rather than ending the reading, except in
 * an index without its trailer, where the first bad record ends the data. Most helpers read at
 * cursor_, so those that scan save it and put it back.
 */
#include "player/disk/disk_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/protocol/packet.h"
#include "core/stream/second_judge.h"
#include "core/util/byte_reader.h"
#include "platform/trace.h"
#include "player/disk/disk_path.h"

namespace orva::player {

namespace {

// Rounds up to whole groups of four, so 4 * Up4(n) is n bytes padded to a 4-byte boundary: n = 5
// gives 2 groups, 8 bytes.
inline uint32_t Up4(uint32_t n) { return (n + 3) / 4; }

// Opens a regular file only: a FIFO or device is refused at once, never
// waited on (the open does not block, and the type is checked before a read).
int OpenRead(const std::string& path, int* fd, bool* notRegular = nullptr) {
  // The old descriptor goes first, so a failed open leaves *fd at -1 and not on the previous file.
  if (*fd >= 0) ::close(*fd);
  if (notRegular) *notRegular = false;
  *fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // Callers take 0 as success, so a failure that left errno at 0 is still reported, as EIO.
  if (*fd < 0) return errno ? errno : EIO;
  struct stat st;
  int err = 0;
  if (::fstat(*fd, &st) != 0) {
    // errno is saved here because the close further down may overwrite it.
    err = errno ? errno : EIO;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
    if (notRegular) *notRegular = true;
  }
  if (err) {
    ::close(*fd);
    *fd = -1;
    return err;
  }
  // Non-blocking mode was needed just for the open; once the type is known to be a regular file
  // the flag is taken off again.
  const int flags = ::fcntl(*fd, F_GETFL);
  if (flags >= 0) ::fcntl(*fd, F_SETFL, flags & ~O_NONBLOCK);
  return 0;
}

// A sound block opens with 00 01, the count of 16-bit words that follow the
// first four bytes, then the decoder's predictor and step index (0..88).
bool AudioBlockHeaderValid(const uint8_t* b, uint32_t block) {
  // The size test comes first so that the header bytes lie inside the block. For a block of 164
  // bytes the count must be (164 - 4) / 2 = 80, stored as 50 00.
  return block >= 8 && b[0] == 0 && b[1] == 1 && GetLe16(b + 2) == (block - 4) / 2 && b[6] <= 88;
}

// The storage failed under the read, rather than the file holding less.
bool StorageFailure(int err) {
  return err == EIO || err == ENXIO || err == ENODEV || err == ESTALE || err == ENOTCONN ||
         err == ECONNABORTED || err == ENOMEDIUM;
}

SamplePtr NewPacket(uint32_t length, uint32_t stamp) {
  // The buffer is zeroed, so header bytes that the ReadFrame methods do not set, such as byte 11,
  // go out as 0. The stamp is the entry's millisecond value.
  auto s = std::make_unique<MediaSample>();
  s->data = new uint8_t[length]();
  s->length = length;
  s->time = stamp;
  return s;
}

}  // namespace

// The first layout is 32 bytes of head, 30 entries of 12 bytes per channel and 4 bytes of tail: 4
// channels give 36 + 1440 = 1476. The second adds r bytes and two padded per-channel tables, and
// has entries for e further channels: v = 4, e = 0, r = 4 gives 20 + 4 + 4 * (1 + 0 + 360) = 1468.
uint32_t VideoRecordSize(bool layout2, uint32_t v, uint32_t e, uint32_t r) {
  if (!layout2) return 36 + 360 * v;
  return 20 + r + 4 * (Up4(v) + Up4(e) + 90 * (v + e));
}

// Must agree with VideoRecordSize, since the entries end 4 bytes before the record does. In the
// second layout with v = 4, e = 0, r = 4, slot 2 of channel 1 is at 16 + 4 + 4 + 12 * 32 = 408.
uint32_t VideoEntryOffset(bool layout2, uint32_t v, uint32_t e, uint32_t r, uint32_t ch,
                          uint32_t n) {
  if (!layout2) return 32 + 360 * ch + 12 * n;
  return 16 + r + 4 * Up4(v) + 4 * Up4(e) + 12 * (30 * ch + n);
}

// One rate byte per channel. In the first layout the 16 possible channels fill bytes 16 to 31,
// right up to the entries at 32.
uint32_t VideoRateOffset(bool layout2, uint32_t r, uint32_t ch) {
  return 16 + (layout2 ? r : 0) + ch;
}

// ---- ITADiskFile ----

ITADiskFile::ITADiskFile(const char* name) : name_(name) {}

// The qualified call states that the base version runs: the derived part is already gone here, and
// virtual dispatch could not reach an override.
ITADiskFile::~ITADiskFile() { ITADiskFile::Close(); }

// Can be called repeatedly, since the descriptors go to -1. The damage and I/O error counts are
// left alone, so they add up over the files one object reads.
void ITADiskFile::Close() {
  if (indexFd_ >= 0) ::close(indexFd_);
  if (streamFd_ >= 0) ::close(streamFd_);
  indexFd_ = streamFd_ = -1;
  streamSize_ = 0;
  image_.clear();
  image_.shrink_to_fit();
  loaded_ = false;
  first_ = cursor_ = end_ = 0;
  complete_ = false;
  endFlag_ = false;
}

// Counts failures of the storage itself and hands the code back unchanged, so it can wrap a call.
// A missing file (ENOENT) or a success (0) is not counted.
int ITADiskFile::NoteError(int err) const {
  if (StorageFailure(err)) ++ioErrors_;
  return err;
}

// Drops what was known of the previous file even when the new one cannot be opened. The records
// stay empty until ImportIndex loads them; a file that is not regular counts as damage and its
// path is kept in refused_.
int ITADiskFile::OpenIndex(const std::string& path) {
  bool odd = false;
  int err = NoteError(OpenRead(path, &indexFd_, &odd));
  if (odd) {
    ++damaged_;
    refused_ = path;
  }
  image_.clear();
  loaded_ = false;
  first_ = cursor_ = end_ = 0;
  recordSize_ = 0;
  complete_ = false;
  endFlag_ = false;
  if (err) {
    ORVA_TRACE("%s: cannot open index %s: %s", name_, path.c_str(), std::strerror(err));
    return err;
  }
  // Judged now because the later steps depend on it: PlaceRecords uses complete_ to choose how to
  // find the end of the records, and ProbeSpan to leave out the trailer.
  IsCompleteFile();
  return 0;
}

int ITADiskFile::OpenStream(const std::string& path) {
  bool odd = false;
  int err = NoteError(OpenRead(path, &streamFd_, &odd));
  if (odd) {
    ++damaged_;
    refused_ = path;
  }
  // Stays 0 if the size cannot be read, and CheckCutIndex then finds nothing amiss.
  streamSize_ = 0;
  if (err) {
    ORVA_TRACE("%s: cannot open stream %s: %s", name_, path.c_str(), std::strerror(err));
    return err;
  }
  struct stat st;
  if (::fstat(streamFd_, &st) == 0) streamSize_ = static_cast<uint64_t>(st.st_size);
  return 0;
}

bool ITADiskFile::IsFirstRecord() const { return !IsOpen() || cursor_ == first_; }

// Also true when fewer bytes than a whole record follow the current one. Like IsFirstRecord it is
// true with nothing open.
bool ITADiskFile::IsLastRecord() const { return !IsOpen() || cursor_ + recordSize_ >= end_; }

bool ITADiskFile::IsEnd() const { return !IsOpen() || endFlag_ || !HasRecords(); }

// Looks for the trailer in the file itself, not in the image, so it works before LoadImage. The
// trailer opens with DS, or DSDS in the second layout, and its last four bytes are FEND; a file
// still being written has none.
bool ITADiskFile::IsCompleteFile() {
  complete_ = false;
  if (indexFd_ < 0) return false;
  struct stat st;
  const size_t n = trailerSize();
  if (::fstat(indexFd_, &st) != 0 || static_cast<uint64_t>(st.st_size) < n) return false;
  uint8_t buf[kTrailer2Size];
  const ssize_t r = ::pread(indexFd_, buf, n, static_cast<off_t>(st.st_size - n));
  if (r != static_cast<ssize_t>(n)) {
    if (r < 0) NoteError(errno);
    return false;
  }
  const bool head = layout2_ ? std::memcmp(buf, "DSDS", 4) == 0 : std::memcmp(buf, "DS", 2) == 0;
  complete_ = head && std::memcmp(buf + n - 4, "FEND", 4) == 0;
  return complete_;
}

// Reads the whole index into memory. A read that stops early keeps what it got and still succeeds
// if that is at least one byte; the image is then trimmed, so image_.size() is the count of bytes
// really read.
bool ITADiskFile::LoadImage() {
  image_.clear();
  outOfLine_.clear();  // the judgement of the file before
  loaded_ = false;
  first_ = cursor_ = end_ = 0;
  if (indexFd_ < 0) return false;
  struct stat st;
  if (::fstat(indexFd_, &st) != 0 || st.st_size <= 0) {
    ORVA_TRACE("Get %s index file size error", name_);
    return false;
  }
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  // Checked before the resize, so that a huge file cannot claim the memory first.
  if (length > kMaxIndexFileSize) {
    ORVA_TRACE("%s index file of %llu bytes is too large", name_,
               static_cast<unsigned long long>(length));
    return false;
  }
  image_.resize(length);
  size_t got = 0;
  while (got < length) {
    ssize_t r = ::pread(indexFd_, image_.data() + got, length - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    // A result of 0 means the file ended before the size fstat gave; it ends the loop but is not a
    // storage error.
    if (r <= 0) {
      if (r < 0) NoteError(errno);
      ORVA_TRACE("read %s index file not complete", name_);
      break;
    }
    got += static_cast<size_t>(r);
  }
  image_.resize(got);
  // A short image cannot hold the trailer the file ends with.
  if (got < length) complete_ = false;
  loaded_ = got > 0;
  return loaded_;
}

// Sets the run of records [first_, end_) and puts the cursor on its start. With a trailer, the run
// reaches up to it and may hold bad records that NextRecord later passes over; without one, the
// run stops before the first bad or torn record.
void ITADiskFile::PlaceRecords(size_t first, uint32_t recordSize) {
  recordSize_ = recordSize;
  first_ = cursor_ = end_ = first;
  endFlag_ = false;
  // A size of 0 would keep the loops below from moving on.
  if (recordSize == 0 || first > image_.size()) {
    first_ = cursor_ = end_ = 0;
    return;
  }
  if (complete_) {
    const size_t trailer = image_.size() - trailerSize();
    // Cannot go below zero: IsCompleteFile found the file at least as long as the trailer, and
    // LoadImage clears complete_ when the image came out short.
    end_ = trailer >= first ? trailer : first;
    // The data begins with the first record that checks out.
    while (IsOpen() && first_ + recordSize_ <= end_ && !CheckRecord()) {
      first_ += recordSize_;
      cursor_ = first_;
      ++damaged_;
    }
    // No record checked out, so the run is left empty at its end.
    if (first_ + recordSize_ > end_) first_ = cursor_ = end_;
    return;
  }
  // Still being written: expose the leading run of whole, valid records.
  end_ = image_.size();
  if (!CheckRecord()) {
    end_ = first;
    return;
  }
  // With this off, NextRecord stops at the first bad record without counting it or moving end_,
  // since a half-written record at the end is normal here.
  skipDamage_ = false;
  while (NextRecord()) {
  }
  skipDamage_ = true;
  // The cursor is on the last good record, so this cuts off any torn tail.
  end_ = cursor_ + recordSize_;
  cursor_ = first_;
  endFlag_ = false;
}

// Compares how far into the stream the records point with the stream's real size, to find an index
// that lost its end. With the furthest byte at 1,000,000 and the largest record 200,000 bytes, up
// to 1,404,096 bytes of stream are accepted; a longer one counts as one damage.
void ITADiskFile::CheckCutIndex() {
  if (complete_ || !HasRecords() || streamFd_ < 0 || recordSize_ == 0) return;
  uint64_t reached = 0, largest = 0;
  for (size_t at = first_; at + recordSize_ <= end_; at += recordSize_) {
    // RecordData reads the record under the cursor, so the cursor has to move along.
    cursor_ = at;
    uint64_t end, bytes;
    RecordData(&end, &bytes);
    if (end > reached) reached = end;
    if (bytes > largest) largest = bytes;
  }
  cursor_ = first_;
  // A DVR writing the file may be a second or two ahead in its stream.
  if (streamSize_ > reached + 2 * largest + 4096) {
    ORVA_TRACE("%s index ends at %llu of %llu stream bytes: it was cut", name_,
               static_cast<unsigned long long>(reached), static_cast<unsigned long long>(streamSize_));
    ++damaged_;
  }
}

// Marks records whose second does not fit the run of seconds around them; CheckRecord then rejects
// them through InLine, so reading passes over them as over damaged ones.
void ITADiskFile::JudgeRecordTimes() {
  outOfLine_.clear();
  if (recordSize_ == 0 || first_ + recordSize_ > end_) return;
  const size_t saved = cursor_;
  // Marks are numbered from here. grid_ stays put when first_ moves up later, or every mark would
  // point at the wrong record.
  grid_ = first_;
  std::vector<bool> out((end_ - first_) / recordSize_, false);
  // A disk holds a record a second in time order, and an index file spans
  // less than an hour: a record up to an hour after the line keeps to it (a
  // gap in the recording); one further away, or back in time, takes another
  // that agrees with it (a clock that was set) or is damage.
  SecondFilter<size_t> filter(SecondJudgeLimits{2, 3600, 2});
  const auto keep = [](size_t) {};
  // Counted as damage where reading passes over them.
  const auto drop = [&](size_t k) { out[k] = true; };
  for (size_t k = 0; k < out.size(); ++k) {
    cursor_ = grid_ + k * recordSize_;
    // outOfLine_ is still empty, so CheckRecord judges just the tags here. Records that fail it
    // get no mark; they are rejected anyway.
    if (CheckRecord()) filter.Push(GetRecordTime(), k, keep, drop);
  }
  filter.Finish(keep, drop);
  if (std::find(out.begin(), out.end(), true) != out.end()) {
    ORVA_TRACE("%s index: records whose time disagrees with their neighbours' left out", name_);
    // Stored just when something was dropped: an empty list means that all records keep to the
    // line.
    outOfLine_ = std::move(out);
  }
  // The data begins with the first record that keeps to the line.
  cursor_ = first_;
  while (first_ + recordSize_ <= end_ && !CheckRecord()) {
    cursor_ = first_ += recordSize_;
    ++damaged_;
  }
  if (first_ + recordSize_ > end_) first_ = end_;
  // The record the cursor was on may have been cut off the front.
  cursor_ = saved < first_ ? first_ : saved;
}

// Puts neighbouring records written in the wrong order back, in the memory image alone. Seconds
// 10, 12, 11, 13 become 10, 11, 12, 13; in 10, 12, 11, 11 the last is not later than 12, so
// nothing is moved. Must run before JudgeRecordTimes, which would otherwise see time going back.
void ITADiskFile::RestoreSwappedPairs() {
  if (recordSize_ == 0 || first_ + 2 * recordSize_ > end_) return;
  const size_t saved = cursor_;
  const size_t count = (end_ - first_) / recordSize_;
  const auto timeOf = [&](size_t k) -> uint32_t {
    if (k >= count) return 0;
    cursor_ = first_ + k * recordSize_;
    return GetRecordTime();
  };
  for (size_t k = 0; k + 1 < count; ++k) {
    const uint32_t b = timeOf(k), c = timeOf(k + 1);
    // A second of 0 is a damaged record, and a step back of more than 2 seconds is not taken for a
    // swap.
    if (b == 0 || c == 0 || b <= c || b - c > 2) continue;
    // Swapped, the four records run in order: the one before is earlier
    // than the second, the one after later than the first.
    const uint32_t a = k > 0 ? timeOf(k - 1) : 0, d = timeOf(k + 2);
    // A neighbour that is damaged or beyond the end reads as 0 and does not stand in the way.
    if ((k > 0 && a != 0 && a >= c) || (d != 0 && d <= b)) continue;
    uint8_t* r = image_.data() + first_ + k * recordSize_;
    std::swap_ranges(r, r + recordSize_, r + recordSize_);
    ORVA_TRACE("%s index: records of %u and %u put back in order", name_, c, b);
    // The pair is in order now, so the next comparison begins after it.
    ++k;
  }
  cursor_ = saved;
}

// Widens the range of damaged seconds to take in t. In damagedFirst_ 0 means none yet, which is
// why t = 0 is ignored. A failed exchange reloads the current value, so each loop checks again and
// ends once t no longer widens the range. Noting 105, 100 and 110 leaves 100 to 110.
void ITADiskFile::NoteDamageAt(uint32_t t) {
  if (t == 0) return;
  uint32_t f = damagedFirst_;
  while ((f == 0 || t < f) && !damagedFirst_.compare_exchange_weak(f, t)) {
  }
  uint32_t l = damagedLast_;
  while (t > l && !damagedLast_.compare_exchange_weak(l, t)) {
  }
}

// Walks back from the last whole record to the first that has a time, and returns 0 if none has.
// Unlike LastRecord it leaves the cursor, the damage count and end_ as they were.
uint32_t ITADiskFile::LastRecordTime() {
  if (!HasRecords() || recordSize_ == 0 || end_ < first_ + recordSize_) return 0;
  const size_t saved = cursor_;
  uint32_t t = 0;
  for (size_t at = first_ + (end_ - first_) / recordSize_ * recordSize_; at > first_ && !t;) {
    at -= recordSize_;
    cursor_ = at;
    t = GetRecordTime();
  }
  cursor_ = saved;
  return t;
}

// Tells whether JudgeRecordTimes let the record under the cursor stand. Without marks, or outside
// the range they cover, the answer is yes.
bool ITADiskFile::InLine() const {
  if (outOfLine_.empty() || cursor_ < grid_ || recordSize_ == 0) return true;
  const size_t k = (cursor_ - grid_) / recordSize_;
  return k >= outOfLine_.size() || !outOfLine_[k];
}

// Fills out with exactly n bytes or fails; on failure part of it may have been written. Reads by
// position, so calls do not depend on the one before. Reaching the end of the stream fails without
// counting as a storage error.
bool ITADiskFile::ReadStream(uint64_t pos, uint8_t* out, size_t n) const {
  if (streamFd_ < 0) return false;
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(streamFd_, out + got, n - got, static_cast<off_t>(pos + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r < 0) NoteError(errno);
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

// Steps record by record to an exact second. from 0 starts at the first record, 1 at the last
// going back, 3 at the current one going back, and other values at the current one going forward.
// match 1 gives up at a later second, match 2 at an earlier one, and the cursor stays there:
// looking for 12 in 10, 11, 13 with from 0 and match 1 fails on 13. With match 0 a failed search
// puts the cursor back.
bool ITADiskFile::SeekTime(uint32_t time, int from, int match) {
  if (!HasRecords()) return false;
  const size_t savedCursor = cursor_;
  const bool savedEnd = endFlag_;
  bool backward = false;
  if (from == 0) {
    FirstRecord();
  } else if (from == 1) {
    LastRecord();
    backward = true;
  } else if (from == 3) {
    backward = true;
  }
  for (;;) {
    const uint32_t t = GetRecordTime();
    if (t == time) {
      endFlag_ = false;
      return true;
    }
    if (match == 1 && t > time) return false;
    if (match == 2 && t < time) return false;
    if (!(backward ? PrevRecord() : NextRecord())) {
      if (match == 0) {
        cursor_ = savedCursor;
        endFlag_ = savedEnd;
      }
      return false;
    }
  }
}

// Looks from the current record to the end for a second within from and to, both included. It
// steps by size instead of calling NextRecord, so asking counts no damage and moves no bounds.
bool ITADiskFile::HoldsFromCursor(uint32_t from, uint32_t to) {
  const size_t saved = cursor_;
  bool found = false;
  for (size_t at = cursor_; recordSize_ && at + recordSize_ <= end_ && !found; at += recordSize_) {
    cursor_ = at;
    const uint32_t t = GetRecordTime();  // 0 for a damaged record
    found = t != 0 && t >= from && t <= to;
  }
  cursor_ = saved;
  return found;
}

bool ITADiskFile::GetHeaderInfo(uint8_t out[12]) const {
  if (!loaded_ || image_.size() < 12) return false;
  std::memcpy(out, image_.data(), 12);
  return true;
}

// Moves to the next record that checks out. If there is none, the cursor stays on the old record
// and endFlag_ is set, so the current record can still be read after the end is reported.
bool ITADiskFile::NextRecord() {
  if (recordSize_ == 0 || cursor_ + recordSize_ > end_) {
    endFlag_ = true;
    return false;
  }
  const size_t old = cursor_;
  // Damaged records are passed over to the next whole one that checks out;
  // a file being written exposes only its leading run.
  for (size_t n = old + recordSize_; n + recordSize_ <= end_; n += recordSize_) {
    cursor_ = n;
    if (CheckRecord()) {
      endFlag_ = false;
      if (n - old > recordSize_) {
        // With seconds 10, bad, bad, 13 this counts 2, and the lines below note seconds 11 and 12
        // as damaged.
        damaged_ += (n - old) / recordSize_ - 1;
        // The records passed over lie between their neighbours' seconds.
        const uint32_t after = GetRecordTime();
        // GetRecordTime reads at the cursor, so it goes back for a moment to get the second before
        // the gap.
        cursor_ = old;
        const uint32_t before = GetRecordTime();
        cursor_ = n;
        NoteDamageAt(before ? before + 1 : after);
        NoteDamageAt(after > before + 1 ? after - 1 : after);
      }
      return true;
    }
    if (!skipDamage_) break;
  }
  cursor_ = old;
  endFlag_ = true;
  // Nothing readable follows: the data ends with this record.
  if (skipDamage_ && old + recordSize_ < end_) {
    damaged_ += (end_ - old) / recordSize_ - 1;
    // The unreadable tail is no longer part of the run, so it is not counted again at the next
    // call.
    end_ = old + recordSize_;
  }
  return false;
}

// The mirror of NextRecord, going back. It counts the records passed over but does not note their
// seconds.
bool ITADiskFile::PrevRecord() {
  if (cursor_ <= first_ || recordSize_ == 0) {
    endFlag_ = true;
    return false;
  }
  const size_t old = cursor_;
  // The condition is tested before the subtraction, so n never falls below first_.
  for (size_t n = old; n >= first_ + recordSize_;) {
    n -= recordSize_;
    cursor_ = n;
    if (CheckRecord()) {
      endFlag_ = false;
      damaged_ += (old - n) / recordSize_ - 1;
      return true;
    }
    if (!skipDamage_) break;
  }
  cursor_ = old;
  endFlag_ = true;
  // Nothing readable comes before: the data begins with this record.
  if (skipDamage_) {
    damaged_ += (old - first_) / recordSize_;
    // The unreadable records at the front leave the run, and IsFirstRecord becomes true here.
    first_ = old;
  }
  return false;
}

void ITADiskFile::FirstRecord() {
  cursor_ = first_;
  endFlag_ = false;
}

// Steps there rather than jumping, so the cursor ends on the last record that checks out and
// damage on the way is counted. The failed last step sets endFlag_, which is cleared again.
void ITADiskFile::LastRecord() {
  while (NextRecord()) {
  }
  endFlag_ = false;
}

// ---- Video ----

int CTavDiskVideoFile::OpenIndex(const std::string& path) {
  // Each open goes back to reading all frames, so SetMode has to be called after it.
  intraOnly_ = false;
  hasTable_ = false;
  std::string open = path;
  layout2_ = false;
  const std::string name = NameOf(path);
  if (name.size() > 4) {
    const std::string folder = FolderOf(path);
    const std::string id2 = ResolveName(folder, name.substr(0, name.size() - 4) + ".ID2");
    struct stat st;
    if (::stat((WithSlash(folder.empty() ? "." : folder) + id2).c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
      // Set before the base call, which looks for the trailer of this layout.
      layout2_ = true;
      open = folder + id2;
    }
  }
  return ITADiskFile::OpenIndex(open);
}

// The tag differs between the layouts in the case of its second letter. The EE tag follows the
// 12-byte head, X() bytes and 32 bytes per channel: 4 channels with X() at 0 put it at 140 and the
// first record at 142. Its position is checked against the image size before it is read.
bool CTavDiskVideoFile::CheckFileHeader() const {
  if (!loaded_ || image_.size() < 12) {
    ORVA_TRACE("No %s file header found", name_);
    return false;
  }
  const uint8_t* h = image_.data();
  const uint32_t v = V();
  const bool tag = layout2_ ? (h[0] == 'F' && h[1] == 'h') : (h[0] == 'F' && h[1] == 'H');
  if (!tag || v == 0 || v > (layout2_ ? 32u : 16u)) {
    ORVA_TRACE("Not vaild %s file header", name_);
    return false;
  }
  const size_t ee = 12 + X() + 32 * v;
  if (ee + 2 > image_.size() || h[ee] != 'E' || h[ee + 1] != 'E') {
    ORVA_TRACE("%s File Header extra ee tag invalid", name_);
    return false;
  }
  return true;
}

// The bounds are tested before the record's bytes are touched. Both ends must carry their tags,
// which rules out a record that was half written.
bool CTavDiskVideoFile::CheckRecord() const {
  if (!IsOpen() || recordSize_ == 0) return false;
  if (cursor_ < first_ || cursor_ + recordSize_ > end_ || end_ > image_.size()) return false;
  const uint8_t* r = Cur();
  if (r[0] != 'V' || r[1] != 'R') return false;
  return r[recordSize_ - 2] == 'E' && r[recordSize_ - 1] == 'E' && InLine();
}

// 0 stands for a record that does not check out, and the scanning methods rely on that.
uint32_t CTavDiskVideoFile::GetRecordTime() const {
  return CheckRecord() ? GetLe32(Cur() + 4) : 0;
}

void CTavDiskVideoFile::ImportIndex() {
  // An index file that is there but cannot be read is damage.
  if (!LoadImage() || !CheckFileHeader()) {
    // An index that was never opened is not damage.
    if (indexFd_ >= 0) ++damaged_;
    return;
  }
  hasTable_ = true;
  // The order matters: the range is set first, swapped records are put right before their times
  // are judged, and the cut test runs last over what remains.
  PlaceRecords(14 + X() + 32 * V(), VideoRecordSize(layout2_, V(), E(), R()));
  RestoreSwappedPairs();
  JudgeRecordTimes();
  CheckCutIndex();
}

// Gives the furthest stream byte the record points to, and the sum of its frame sizes. An entry at
// 5000 with 300 bytes reaches to 5300. The extra block can move the end but is not in the sum. The
// additions are 64-bit, so a position near 4 GB does not wrap.
void CTavDiskVideoFile::RecordData(uint64_t* end, uint64_t* bytes) const {
  *end = *bytes = 0;
  const uint8_t* rec = Cur();
  if (layout2_ && R() >= 4) {
    const uint32_t blockPos = GetLe32(rec + 16);
    if (blockPos) *end = uint64_t{blockPos} + kExtraBlockSize;
  }
  for (uint32_t ch = 0; ch < V(); ++ch) {
    for (uint32_t n = 0; n < kSlotsPerRecord; ++n) {
      const uint8_t* e = rec + VideoEntryOffset(layout2_, V(), E(), R(), ch, n);
      // A millisecond value of 0 marks an empty slot.
      if (GetLe32(e) == 0) continue;
      const uint64_t size = GetLe24(e + 8);
      const uint64_t stop = GetLe32(e + 4) + size;
      if (stop > *end) *end = stop;
      *bytes += size;
    }
  }
}

// Builds a packet from one slot of the current record, without moving the cursor. A null result
// may mean an empty slot, a frame left out by intra only mode or a failed read; of these, just the
// failed read raises damaged_.
SamplePtr CTavDiskVideoFile::ReadFrame(uint32_t channel, uint32_t slot) {
  if (channel >= V() || slot >= kSlotsPerRecord || streamFd_ < 0 || !hasTable_) return nullptr;
  if (!HasRecords() || cursor_ + recordSize_ > end_) return nullptr;
  const uint8_t* rec = Cur();
  const uint8_t* e = rec + VideoEntryOffset(layout2_, V(), E(), R(), channel, slot);
  const uint32_t ms = GetLe32(e);
  const uint32_t pos = GetLe32(e + 4);
  const uint32_t size = GetLe24(e + 8);
  const uint8_t flags = e[11];
  if (ms == 0) return nullptr;
  // In intra only mode a frame passes if the top bit of its flags is set.
  if (intraOnly_ && flags < 0x80) return nullptr;
  const bool extended = layout2_ && R() != 0;
  // The second layout with R() above 0 adds 4 bytes to the packet head for the channel's extension
  // value. They are there even when R() is below 4 or the record has no extra block; the value is
  // then 0.
  const uint32_t head = extended ? 28 : 24;
  if (size > kMaxPacketLength - head) {
    ORVA_TRACE("CH %d Video frame of %u bytes does not fit a packet", channel, size);
    return nullptr;
  }
  uint32_t extension = 0;
  if (extended && R() >= 4) {
    const uint32_t blockPos = GetLe32(rec + 16);
    // The block has 8 bytes of head, then 4 per channel: channel 3 is at 20. A channel beyond its
    // end keeps the value 0.
    if (blockPos != 0 && 8 + 4 * channel + 4 <= kExtraBlockSize) {
      uint8_t block[kExtraBlockSize];
      if (!ReadStream(blockPos, block, sizeof block)) {
        ORVA_TRACE("fail to read %s extra block at %u", name_, blockPos);
        ++damaged_;
        NoteDamageAt(GetLe32(rec + 4));
        return nullptr;
      }
      extension = GetLe32(block + 8 + 4 * channel);
    }
  }
  const uint32_t second = GetLe32(rec + 4);
  ORVA_TRACE("CH %d Video Record found : ms %u, seekpos %u, framesize %u, flag %u", channel, ms,
             pos, size, flags);
  SamplePtr s = NewPacket(head + size, ms);
  uint8_t* p = s->data;
  PutMagic(p, PKT_QVR);
  // The length takes in the head: a frame of 1000 bytes with a 28-byte head gives 1028. Byte 7
  // then holds 4, the head's size over the usual 24.
  PutLe24(p + 4, head + size);
  p[7] = static_cast<uint8_t>(head - 24);
  p[8] = rec[VideoRateOffset(layout2_, R(), channel)];
  p[9] = static_cast<uint8_t>(channel);
  p[10] = flags;
  PutLe24(p + 12, size);
  PutLe32(p + 16, second);
  PutLe32(p + 20, ms);
  if (extended) PutLe32(p + 24, extension);
  // An empty frame is a valid packet of head alone; it skips both the read and the start code
  // test.
  if (size && !ReadStream(pos, p + head, size)) {
    ORVA_TRACE("fail to read %s stream %u, frametime %X, ms %u", name_, pos, second, ms);
    ++damaged_;
    NoteDamageAt(second);
    return nullptr;
  }
  // A frame begins with an H.264 start code where its index puts it: bytes
  // without one (a zeroed or misplaced block) are damage, not a picture.
  const uint8_t* f = p + head;
  if (size && !(size >= 3 && f[0] == 0 && f[1] == 0 && (f[2] == 1 || (size >= 4 && f[2] == 0 && f[3] == 1)))) {
    ORVA_TRACE("%s frame at %u of channel %u holds no start code", name_, pos, channel);
    ++damaged_;
    NoteDamageAt(second);
    return nullptr;
  }
  return s;
}

// Adds up the frame bytes of the channels in mask, by the index alone and without reading the
// stream. Frames too large for a packet are left out, as ReadFrame refuses them; intra only mode
// makes no difference. Channels from 16 up are not counted.
uint64_t CTavDiskVideoFile::RecordBytes(uint32_t mask) const {
  if (!CheckRecord() || !hasTable_) return 0;
  const uint8_t* rec = Cur();
  const uint32_t head = layout2_ && R() != 0 ? 28 : 24;
  uint64_t bytes = 0;
  for (uint32_t ch = 0; ch < V() && ch < 16; ++ch) {
    if (!(mask >> ch & 1)) continue;
    for (uint32_t n = 0; n < kSlotsPerRecord; ++n) {
      const uint8_t* e = rec + VideoEntryOffset(layout2_, V(), E(), R(), ch, n);
      const uint32_t size = GetLe24(e + 8);
      if (GetLe32(e) != 0 && size <= kMaxPacketLength - head) bytes += size;
    }
  }
  return bytes;
}

// Finds the first and last second with a few small reads and without loading the index, so it can
// be used right after OpenIndex. The first record must be valid; out->first may already be set
// when the result is false.
bool CTavDiskVideoFile::ProbeSpan(IndexSpan* out) const {
  if (indexFd_ < 0 || !out) return false;
  struct stat st;
  uint8_t h[12];
  if (::fstat(indexFd_, &st) != 0 || ::pread(indexFd_, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) {
    return false;
  }
  const bool tag = layout2_ ? (h[0] == 'F' && h[1] == 'h') : (h[0] == 'F' && h[1] == 'H');
  // Taken from the bytes just read, because the image may not be loaded.
  const uint32_t v = h[7], e = layout2_ ? h[9] : 0, x = layout2_ ? h[10] : 0, r = layout2_ ? h[11] : 0;
  if (!tag || v == 0 || v > (layout2_ ? 32u : 16u)) return false;
  const uint64_t first = 14 + x + 32 * v;
  const uint32_t size = VideoRecordSize(layout2_, v, e, r);
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  uint64_t end = complete_ && length >= trailerSize() ? length - trailerSize() : length;
  if (end < first + size) return false;
  auto timeAt = [&](uint64_t at, uint32_t* t) {
    uint8_t head[8], tail[2];
    if (::pread(indexFd_, head, 8, static_cast<off_t>(at)) != 8 ||
        ::pread(indexFd_, tail, 2, static_cast<off_t>(at + size - 2)) != 2) {
      return false;
    }
    if (head[0] != 'V' || head[1] != 'R' || tail[0] != 'E' || tail[1] != 'E') return false;
    *t = GetLe32(head + 4);
    return true;
  };
  // A part of a record at the end is dropped: 4 channels in the first layout, with records from
  // 142 and a length of 5070, give (5070 - 142) / 1476 = 3.
  const uint64_t count = (end - first) / size;
  if (!timeAt(first, &out->first)) return false;
  // A file being written may end in a torn record.
  for (uint64_t i = count; i-- > 0;) {
    if (timeAt(first + i * size, &out->last)) {
      out->records = i + 1;
      return true;
    }
    // At most the last five records are tried before giving up.
    if (count - i > 4) break;
  }
  return false;
}

// Copies 32 bytes per channel from behind the head and its X() bytes. A buffer too small for the
// whole table gets nothing.
bool CTavDiskVideoFile::CopyChannelTable(uint8_t* dest, size_t size) const {
  if (!dest || !hasTable_ || !CheckFileHeader()) return false;
  const size_t n = 32 * V();
  if (size < n) return false;
  std::memcpy(dest, image_.data() + 12 + X(), n);
  return true;
}

bool CTavDiskVideoFile::SetMode(int kind, int value) {
  if (kind != 0) return false;
  intraOnly_ = value != 0;
  ORVA_TRACE("Set %s read mode intra only = %d", name_, value);
  return true;
}

uint8_t CTavDiskVideoFile::GetChannelCount() const {
  return CheckFileHeader() ? static_cast<uint8_t>(V()) : 0;
}

// The totals stand in the trailer, so they are known just for a complete, loaded index: in the
// first layout channel 2 is at 16 + 8 = 24 from the trailer's start. Otherwise the result is 0.
uint32_t CTavDiskVideoFile::GetChannelBytes(uint32_t channel) const {
  const size_t n = trailerSize();
  if (!complete_ || image_.size() < n || channel >= (layout2_ ? 32u : 16u)) return 0;
  return GetLe32(image_.data() + image_.size() - n + (layout2_ ? 24 : 16) + 4 * channel);
}

// ---- Audio ----

bool CTavDiskAudioFile::CheckFileHeader() const {
  if (!loaded_ || image_.size() < 14) {
    ORVA_TRACE("No %s file header found", name_);
    return false;
  }
  const uint8_t* h = image_.data();
  if (h[0] != 'F' || h[1] != 'H') {
    ORVA_TRACE("Not vaild %s file header", name_);
    return false;
  }
  if (h[12] != 'E' || h[13] != 'E') {
    ORVA_TRACE("%s File Header extra ee tag invalid", name_);
    return false;
  }
  return true;
}

bool CTavDiskAudioFile::CheckRecord() const {
  if (!IsOpen() || recordSize_ == 0) return false;
  if (cursor_ < first_ || cursor_ + recordSize_ > end_ || end_ > image_.size()) return false;
  const uint8_t* r = Cur();
  if (r[0] != 'A' || r[1] != 'R') return false;
  return r[recordSize_ - 2] == 'E' && r[recordSize_ - 1] == 'E' && InLine();
}

// The second is at byte 12 here, not at 4 as in a video record.
uint32_t CTavDiskAudioFile::GetRecordTime() const {
  return CheckRecord() ? GetLe32(Cur() + 12) : 0;
}

void CTavDiskAudioFile::ImportIndex() {
  if (!LoadImage() || !CheckFileHeader()) {
    if (indexFd_ >= 0) ++damaged_;
    return;
  }
  // A record is 16 bytes of head, 12 per entry and 4 of tail; byte 8 of the file head gives the
  // number of entries. With 25 entries that is 320 bytes.
  PlaceRecords(14, 20 + 12 * static_cast<uint32_t>(image_[8]));
  RestoreSwappedPairs();
  JudgeRecordTimes();
  CheckCutIndex();
}

void CTavDiskAudioFile::RecordData(uint64_t* end, uint64_t* bytes) const {
  *end = *bytes = 0;
  const uint8_t* rec = Cur();
  // The record's own count is held to the file's, so a damaged one cannot lead past the record's
  // end.
  const uint32_t entries = std::min<uint32_t>(rec[6], image_[8]);
  for (uint32_t n = 0; n < entries; ++n) {
    const uint8_t* e = rec + 16 + 12 * n;
    if (GetLe32(e) == 0) continue;
    const uint64_t size = GetLe24(e + 8);
    const uint64_t stop = GetLe32(e + 4) + size;
    if (stop > *end) *end = stop;
    *bytes += size;
  }
}

// Builds one packet with the blocks of the wanted channels that the record holds. An entry stores
// one block for each channel in present, in channel order. With present 0x0B, mask 0x0A and blocks
// of 164 bytes, the entry needs 492 bytes and the packet carries 328.
SamplePtr CTavDiskAudioFile::ReadFrame(uint32_t mask, uint32_t slot) {
  if (!CheckRecord()) {
    ORVA_TRACE("check %s record fail", name_);
    return nullptr;
  }
  const uint8_t* rec = Cur();
  const uint32_t entries = image_[8];
  if (streamFd_ < 0 || slot >= rec[6] || slot >= entries) return nullptr;
  const uint16_t block = GetLe16(rec + 2);
  const uint16_t present = GetLe16(rec + 4);
  const uint16_t packetMask = static_cast<uint16_t>(mask & present);
  const uint8_t* e = rec + 16 + 12 * slot;
  const uint32_t ms = GetLe32(e);
  if (packetMask == 0 || ms == 0) return nullptr;
  const uint32_t pos = GetLe32(e + 4);
  const uint32_t size = GetLe24(e + 8);
  const uint32_t d = block * static_cast<uint32_t>(__builtin_popcount(packetMask));
  const uint32_t needed = block * static_cast<uint32_t>(__builtin_popcount(present));
  // d is stored in 16 bits in the packet head, so a larger sum is refused. The entry must hold the
  // blocks of all present channels, not just the wanted ones, for the offsets below to be right.
  if (d > 0xFFFF || size < needed) {
    ORVA_TRACE("%s entry of %u bytes cannot hold blocks of %u bytes for mask %04X", name_, size,
               block, present);
    return nullptr;
  }
  std::vector<uint8_t> data(size);
  if (!ReadStream(pos, data.data(), size)) {
    ORVA_TRACE("fail to read %s stream, frametime %X, ms %u", name_, GetLe32(rec + 12), ms);
    ++damaged_;
    NoteDamageAt(GetLe32(rec + 12));
    return nullptr;
  }
  // Each channel's block begins with its header where the index puts it:
  // bytes without one (shifted, zeroed or foreign) are damage, not sound.
  for (uint32_t at = 0; at < needed; at += block) {
    if (!AudioBlockHeaderValid(data.data() + at, block)) {
      ORVA_TRACE("%s block at %u holds no block header", name_, pos + at);
      ++damaged_;
      NoteDamageAt(GetLe32(rec + 12));
      return nullptr;
    }
  }
  ORVA_TRACE("Audio Record found : ms %u, seekpos %u, framesize %u", ms, pos, size);
  SamplePtr s = NewPacket(24 + d, ms);
  uint8_t* p = s->data;
  PutMagic(p, PKT_QAR);
  PutLe24(p + 4, 24 + d);
  PutLe16(p + 8, packetMask);
  PutLe16(p + 12, block);
  PutLe16(p + 14, static_cast<uint16_t>(d));
  PutLe32(p + 16, GetLe32(rec + 12));
  PutLe32(p + 20, ms);
  uint8_t* out = p + 24;
  size_t at = 0;
  for (int c = 0; c < 16; ++c) {
    if (!(present & (1u << c))) continue;
    if (packetMask & (1u << c)) {
      std::memcpy(out, data.data() + at, block);
      out += block;
    }
    // Moves past the block of a present channel even when it is not wanted. In the example above,
    // channels 1 and 3 are copied from 164 and 328.
    at += block;
  }
  return s;
}

// Foretells the sound bytes ReadFrame would give for mask by the same size tests, without reading
// the stream: with 328 bytes per packet, 10 filled entries give 3280. Blocks that turn out damaged
// are still counted.
uint64_t CTavDiskAudioFile::RecordBytes(uint32_t mask) const {
  if (!CheckRecord()) return 0;
  const uint8_t* rec = Cur();
  const uint32_t entries = std::min<uint32_t>(rec[6], image_[8]);
  const uint16_t block = GetLe16(rec + 2);
  const uint16_t present = GetLe16(rec + 4);
  const uint32_t d = block * static_cast<uint32_t>(__builtin_popcount(mask & present & 0xFFFF));
  const uint32_t needed = block * static_cast<uint32_t>(__builtin_popcount(present));
  if (d == 0 || d > 0xFFFF) return 0;
  uint64_t bytes = 0;
  for (uint32_t n = 0; n < entries; ++n) {
    const uint8_t* e = rec + 16 + 12 * n;
    if (GetLe32(e) != 0 && GetLe24(e + 8) >= needed) bytes += d;
  }
  return bytes;
}

uint8_t CTavDiskAudioFile::GetChannelCount() const {
  return CheckFileHeader() ? image_[6] : 0;
}

// As for video, the totals come from the trailer; sound has one layout, with 16 channels starting
// at byte 16.
uint32_t CTavDiskAudioFile::GetChannelBytes(uint32_t channel) const {
  if (!complete_ || image_.size() < kTrailer1Size || channel >= 16) return 0;
  return GetLe32(image_.data() + image_.size() - kTrailer1Size + 16 + 4 * channel);
}

}  // namespace orva::player
