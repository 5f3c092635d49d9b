/*
 * Converts a recording's packets into AVI files, one for a channel that has something to write.
 * Receive sorts the packets by kind: the file header fills the channel table, then pictures and
 * sound have their stamps checked against the recording's seconds before they reach the channel's
 * AviFileWriter. The writer leaves room for the headers, appends chunks and keeps their index in
 * memory; Release writes index and headers, so a file is not playable before that. Finish writes
 * out held pictures, releases the writers and renames files that hold only part of the recording.
 * The private helpers of the converter rely on their caller holding lock_.
 */
#include "player/view/avi_export.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/protocol/packet.h"
#include "core/util/byte_reader.h"
#include "media/audio/ima_adpcm.h"
#include "platform/trace.h"

namespace orva::player {

namespace {

// Packs the first character into the lowest byte, so that PutLe32 puts the four characters into
// the file in reading order.
constexpr uint32_t FourCC(const char* s) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

constexpr uint32_t kHeaderArea = 2048;          // headers, then JUNK up to the movi list
constexpr uint32_t kMoviList = kHeaderArea - 12;  // "LIST" size "movi"
// Index offsets count from this position, 2044. The first chunk starts at 2048, right after the
// four letters, so its offset is 4.
constexpr uint32_t kMoviFourCC = kHeaderArea - 4;
constexpr uint32_t kKeyFrame = 0x10;            // AVIIF_KEYFRAME
constexpr uint32_t kHasIndex = 0x10;            // AVIF_HASINDEX
// The stream header gives the frame rate as rate over scale: 25 pictures a second become 25000
// over 1000.
constexpr uint32_t kVideoScale = 1000;
// A recording's writers roll over after 300 or 600 seconds.
constexpr int64_t kLongestRecordingSeconds = 3600;
// Pictures of a second held back at most, in bytes a channel.
constexpr uint64_t kMaxHeldBytes = 4ull << 20;

// A stdio call can fail without setting errno; strerror(0) would then describe a success.
std::string ErrnoText(int e) { return e ? std::strerror(e) : "write error"; }

// Bit reader over an RBSP (emulation bytes removed).
class Bits {
 public:
  explicit Bits(std::vector<uint8_t> d) : d_(std::move(d)) {}
  bool ok() const { return ok_; }
  // Reads n bits, most significant first. Past the end it returns 0 and clears ok_, which stays
  // cleared, so a caller may read a whole run of fields and test ok() once afterwards.
  uint32_t U(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (bit_ >= d_.size() * 8) {
        ok_ = false;
        return 0;
      }
      v = (v << 1) | ((d_[bit_ / 8] >> (7 - bit_ % 8)) & 1);
      ++bit_;
    }
    return v;
  }
  // Unsigned Exp-Golomb code: count the zeros before the first 1, then read as many bits again.
  // For 00101 there are two zeros and the last two bits are 01, so the value is 4 - 1 + 1 = 4.
  // More than 31 zeros would not fit 32 bits and counts as a read error.
  uint32_t Ue() {
    int zeros = 0;
    while (ok_ && U(1) == 0) {
      if (++zeros > 31) {
        ok_ = false;
        return 0;
      }
    }
    if (!ok_) return 0;
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + U(zeros));
  }
  // Signed form of the same code, with alternating signs: 1, 2, 3, 4 become 1, -1, 2, -2.
  int32_t Se() {
    uint32_t k = Ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }

 private:
  std::vector<uint8_t> d_;
  size_t bit_ = 0;
  bool ok_ = true;
};

// Walks an H.264 sequence parameter set up to its cropping fields and computes the visible picture
// size. Fields of no interest are still read, because they have variable length and the later ones
// can't be found otherwise. *width and *height are written only on success.
bool ParseSps(const uint8_t* p, size_t n, int* width, int* height) {
  std::vector<uint8_t> rbsp;
  for (size_t i = 1; i < n; ++i) {  // byte 0 is the NAL header
    // An encoder inserts a 3 after two zero bytes so that the data can't look like a start code.
    // The 3 must go before bits are counted, or every later field would be shifted by eight bits.
    if (i + 2 < n && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 3) {
      rbsp.push_back(0);
      rbsp.push_back(0);
      i += 2;
      continue;
    }
    rbsp.push_back(p[i]);
  }
  Bits b(std::move(rbsp));
  const uint32_t profile = b.U(8);
  b.U(16);
  b.Ue();
  uint32_t chroma = 1;
  bool separate = false;
  // Only these profiles carry the chroma format, bit depths and scaling lists here. For the others
  // 4:2:0 (chroma 1) holds, as preset above.
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
      profile == 83 || profile == 86 || profile == 118 || profile == 128 || profile == 138 ||
      profile == 139 || profile == 134 || profile == 135) {
    chroma = b.Ue();
    if (chroma == 3) separate = b.U(1);
    b.Ue();
    b.Ue();
    b.U(1);
    if (b.U(1)) {
      // The scaling lists are decoded just to get past them: 8 lists, or 12 for 4:4:4, the first
      // six with 16 entries and the rest with 64. Once next becomes 0 the remaining entries repeat
      // the last value and take no bits, so the deltas have to be followed.
      for (int i = 0; i < (chroma != 3 ? 8 : 12) && b.ok(); ++i) {
        if (!b.U(1)) continue;
        int last = 8, next = 8;
        for (int j = 0; j < (i < 6 ? 16 : 64) && b.ok(); ++j) {
          if (next) next = (last + b.Se() + 256) % 256;
          last = next ? next : last;
        }
      }
    }
  }
  b.Ue();
  const uint32_t poc = b.Ue();
  if (poc == 0) {
    b.Ue();
  } else if (poc == 1) {
    b.U(1);
    b.Se();
    b.Se();
    const uint32_t cycle = b.Ue();
    // Bounds the loop below, whose count comes from the stream.
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle; ++i) b.Se();
  }
  b.Ue();
  b.U(1);
  const uint32_t wMbs = b.Ue() + 1;
  const uint32_t hMap = b.Ue() + 1;
  const uint32_t frameMbsOnly = b.U(1);
  if (!frameMbsOnly) b.U(1);
  b.U(1);
  uint32_t cl = 0, cr = 0, ct = 0, cb = 0;
  if (b.U(1)) {
    cl = b.Ue();
    cr = b.Ue();
    ct = b.Ue();
    cb = b.Ue();
  }
  // Reads past the end gave zeros that could pass for real values, so the size is used only if no
  // read failed. The limit of 1024 macroblocks is 16384 pixels a side and keeps the arithmetic
  // below small.
  if (!b.ok() || wMbs > 1024 || hMap > 1024) return false;
  const uint32_t arrayType = separate ? 0 : chroma;
  const uint32_t subW = (arrayType == 1 || arrayType == 2) ? 2 : 1;
  const uint32_t subH = arrayType == 1 ? 2 : 1;
  const uint32_t cropX = arrayType == 0 ? 1 : subW;
  const uint32_t cropY = (arrayType == 0 ? 1 : subH) * (2 - frameMbsOnly);
  const int64_t w = int64_t{wMbs} * 16 - int64_t{cropX} * (cl + cr);
  const int64_t h = int64_t{hMap} * 16 * (2 - frameMbsOnly) - int64_t{cropY} * (ct + cb);
  if (w <= 0 || h <= 0) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

// The converter's own picture-size table.
void TableSize(int code, bool sixtyHz, bool wide, const uint8_t* ext, int extLen, int* w, int* h) {
  // Only the codes that use full or half depend on the line standard, and only codes 0 to 2 on the
  // wide flag: code 1 at 60 Hz is 704 x 240, or 928 x 240 when wide. A result of 0 x 0 makes
  // WriteVideo refuse the first picture unless the stream itself states its size.
  const int full = sixtyHz ? 480 : 576, half = sixtyHz ? 240 : 288;
  switch (code) {
    case 0: *w = wide ? 928 : 704; *h = full; break;
    case 1: *w = wide ? 928 : 704; *h = half; break;
    case 2: *w = wide ? 464 : 352; *h = half; break;
    case 3: *w = 1920; *h = 1080; break;
    case 4: *w = 1280; *h = 720; break;
    case 5: *w = 640; *h = 360; break;
    case 6: *w = 928; *h = full; break;
    case 7: *w = 464; *h = half; break;
    case 8: *w = 704; *h = full; break;
    case 9: *w = 352; *h = half; break;
    case 10: *w = 320; *h = 180; break;
    case 11: *w = 960; *h = 1080; break;
    case 12: *w = 2048; *h = 1536; break;
    default:
      // Codes 13 to 15 carry their size in the header extension.
      if (extLen >= 4) {
        *w = GetLe16(ext);
        *h = GetLe16(ext + 2);
      } else {
        *w = *h = 0;
      }
      break;
  }
}

}  // namespace

// Looks through an Annex B stream for the first unit of type 7, the sequence parameter set, and
// returns what ParseSps makes of it. Returns false when there is none, as in a picture that isn't
// a key frame and brings no parameter set.
bool H264PictureSize(const uint8_t* data, size_t size, int* width, int* height) {
  size_t i = 0;
  while (i + 3 < size) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      size_t start = i + 3;
      size_t end = start;
      while (end + 2 < size && !(data[end] == 0 && data[end + 1] == 0 &&
                                 (data[end + 2] == 1 || (end + 3 < size && data[end + 2] == 0 &&
                                                         data[end + 3] == 1)))) {
        ++end;
      }
      // No further start code was found: the unit reaches to the end of the data, including the
      // last two bytes the search could not test.
      if (end + 2 >= size) end = size;
      if (start < size && (data[start] & 0x1F) == 7) return ParseSps(data + start, end - start, width, height);
      i = end;
    } else {
      ++i;
    }
  }
  return false;
}

// Bit 0 stands for CH01: a mask of 5 gives "CH01, CH03", and 0 gives an empty string.
std::string ChannelNames(uint16_t mask) {
  std::string out;
  for (int ch = 0; ch < 16; ++ch) {
    if (!(mask >> ch & 1)) continue;
    char name[8];
    std::snprintf(name, sizeof name, "CH%02d", ch + 1);
    out += (out.empty() ? "" : ", ") + std::string(name);
  }
  return out;
}

// ---- AviFileWriter ----

std::unique_ptr<AviFileWriter> AviFileWriter::Open(const std::string& name, int* error) {
  // Null is returned only if the file can't be created. If the placeholder for the headers can't
  // be written, the caller gets a writer that has already failed and must look at failed().
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) {
    const int e = errno;
    ORVA_TRACE("avi: cannot create %s: %s", name.c_str(), std::strerror(e));
    if (error) *error = e;
    return nullptr;
  }
  std::unique_ptr<AviFileWriter> w(new AviFileWriter());
  w->file_ = f;
  w->name_ = name;
  static const uint8_t zeros[kHeaderArea] = {};
  // The headers hold sizes and counts known only at the end, so their area is filled with zeros
  // now and overwritten by WriteTail. The chunks can then be appended behind it without being
  // moved later.
  if (std::fwrite(zeros, 1, kHeaderArea, f) != kHeaderArea) w->FailWith(ErrnoText(errno));
  w->pos_ = kHeaderArea;
  return w;
}

// A writer that is dropped without Release still gets its index and headers.
AviFileWriter::~AviFileWriter() { Release(); }

void AviFileWriter::Fail(int32_t* code, int32_t value) {
  FailWith(value == AVIERR_BADFORMAT ? "the picture size of the video is not known" : "write error");
  *code = value;
}

// Failure is final: Chunk, WriteVideo and WriteAudio refuse from here on. The first reason is
// kept, since later ones are mostly its consequences.
void AviFileWriter::FailWith(const std::string& why) {
  failed_ = true;
  if (reason_.empty()) reason_ = why;
}

// Appends one chunk and its index entry; null data with a size writes that many zeros, which is
// how silence is made. Relies on the file position standing at pos_, so it can't be used after
// WriteAt has moved it.
bool AviFileWriter::Chunk(uint32_t id, const void* data, uint32_t size, uint32_t flags) {
  if (!file_ || failed_) return false;
  // Counts the whole file as it would end: this chunk with its header and pad byte, the index
  // entries including the new one, and the 8-byte index header. Stopping here leaves room to close
  // the file within the limit. A first chunk of 961 bytes needs 8 + 961 + 1 + 16 + 8 = 994.
  const uint64_t need = 8 + uint64_t{size} + (size & 1) + 16 * (index_.size() + 1) + 8;
  if (pos_ + need > kAviMaxFileSize) {
    ORVA_TRACE("avi: %s reached its size limit", name_.c_str());
    FailWith("the file reached the 1 GB size limit of an AVI file");
    return false;
  }
  uint8_t head[8];
  PutLe32(head, id);
  PutLe32(head + 4, size);
  bool ok = std::fwrite(head, 1, 8, file_) == 8;
  if (size) {
    if (data) {
      ok = ok && std::fwrite(data, 1, size, file_) == size;
    } else {
      static const uint8_t zeros[4096] = {};
      for (uint32_t left = size; ok && left;) {
        const uint32_t n = left < sizeof zeros ? left : static_cast<uint32_t>(sizeof zeros);
        ok = std::fwrite(zeros, 1, n, file_) == n;
        left -= n;
      }
    }
  }
  // RIFF chunks start at even positions. The pad byte is not part of the size stored in the
  // header, but pos_ has to count it.
  if (size & 1) ok = ok && std::fputc(0, file_) != EOF;
  if (!ok) {
    FailWith(ErrnoText(errno));
    return false;
  }
  // Entered only after the whole chunk was accepted, so the index never names a chunk whose write
  // was refused.
  index_.push_back(IndexEntry{id, flags, static_cast<uint32_t>(pos_ - kMoviFourCC), size});
  pos_ += 8 + size + (size & 1);
  return true;
}

bool AviFileWriter::WriteAt(uint64_t pos, const void* data, size_t n) {
  return std::fseek(file_, static_cast<long>(pos), SEEK_SET) == 0 &&
         std::fwrite(data, 1, n, file_) == n;
}

// Puts a picture at the position its time calls for. An AVI has no time stamps: the number of the
// chunk is the time, so gaps are filled with empty chunks. At 25 pictures a second, a picture 200
// ms after the first gets position 5, and positions 1 to 4 become empty ones, during which a
// player keeps showing the last picture.
int32_t AviFileWriter::WriteVideo(const uint8_t* data, uint32_t length, int width, int height,
                                  bool keyFrame, uint32_t handler, uint32_t time) {
  int32_t rc = AVIERR_OK;
  if (failed_ || released_) return AVIERR_ERROR;
  if (!video_) {
    // The stream's size comes from the stream itself when it says it.
    int w = width, h = height;
    if (data && H264PictureSize(data, length, &w, &h)) {
      width = w;
      height = h;
    }
    // The stream header stores the size in 16-bit fields. The size is settled by the first picture
    // and not looked at again for later ones.
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) {
      Fail(&rc, AVIERR_BADFORMAT);
      return rc;
    }
    video_ = true;
    width_ = width;
    height_ = height;
    handler_ = handler;
  }
  uint32_t index;
  if (!videoStarted_) {
    // Whichever of picture and sound comes first sets the start for both, so the two streams share
    // one zero point and stay in step.
    timeOrigin_ = time;
    videoStarted_ = audioStarted_ = true;
    firstTime_ = time;
    index = 0;
  } else {
    index = VideoIndexFor(time, &timeOrigin_);
  }
  // Empty positions before this frame.
  while (videoChunks_ < index) {
    if (!Chunk(FourCC("00dc"), nullptr, 0, 0)) return AVIERR_FILEWRITE;
    ++videoChunks_;
  }
  lastIndex_ = index;
  if (!Chunk(FourCC("00dc"), data, length, keyFrame ? kKeyFrame : 0)) return AVIERR_FILEWRITE;
  ++videoChunks_;
  if (length > maxVideoChunk_) maxVideoChunk_ = length;
  return AVIERR_OK;
}

// Ignored once a picture was taken: the positions written so far were computed with the old rate,
// and the header can state just one. A rate outside 1 to 120 leaves the earlier value.
void AviFileWriter::SetFrameRate(uint32_t fps) {
  if (!video_ && fps >= 1 && fps <= 120) fps_ = fps;
}

// Finds the position for a time without changing the writer. The start may have to move, so it is
// handed back through origin: WriteVideo stores it, while VideoLengthWith, which merely asks,
// throws it away.
uint32_t AviFileWriter::VideoIndexFor(uint32_t time, uint32_t* origin) const {
  *origin = timeOrigin_;
  // Milliseconds to frames, to the nearest.
  auto frames = [this](uint32_t ms) {
    // At 25 pictures a second, 40 ms give (1000 + 500) / 1000 = 1. The cap stays one below the
    // largest value, so that adding 1 can't wrap to 0.
    return static_cast<uint32_t>(std::min<uint64_t>((uint64_t{ms} * fps_ + 500) / 1000, UINT32_MAX - 1));
  };
  uint32_t index;
  // Taken as a signed difference, so a time just past the 32-bit wrap still counts as later
  // although its number is smaller.
  const bool later = static_cast<int32_t>(time - timeOrigin_) > 0;
  if (time > timeOrigin_) {
    index = frames(time - timeOrigin_);
  } else if (lastIndex_ == 0) {
    *origin = time;
    index = 0;
  } else if (later) {
    index = frames(time - timeOrigin_ - 1);  // a millisecond clock that wrapped
  } else {
    index = lastIndex_ + 1;  // stamped before the origin: appended, not taken for a wrap
  }
  // Positions must rise, as chunks can only be appended. Two pictures 10 ms apart at 25 a second
  // round to the same position; the second one takes the next.
  return index <= lastIndex_ ? lastIndex_ + 1 : index;
}

// The length in pictures the video would have with a picture of this time added. RunsPastRecording
// uses it to turn down a wild stamp before thousands of empty chunks are written for it.
int64_t AviFileWriter::VideoLengthWith(uint32_t time) const {
  if (!videoStarted_) return 1;
  uint32_t origin;
  return int64_t{VideoIndexFor(time, &origin)} + 1;
}

// The same for sound, in samples at 8 per millisecond: with no more than 8000 samples written, a
// block 1000 ms after the start gives 8000 + 480 = 8480.
int64_t AviFileWriter::AudioLengthWith(uint32_t time) const {
  if (!audioStarted_) return 480;
  // As WriteAudio places the block.
  const int64_t position = int64_t{static_cast<int32_t>(time - firstTime_)} * 8;
  return std::max<int64_t>(position, samplesWritten_) + 480;
}

// Takes one block of 480 samples, 60 ms. Sound is placed by how many samples precede it, so a late
// block needs silence in front of it, while one that is early or less than a block late is simply
// appended.
int32_t AviFileWriter::WriteAudio(uint32_t time, const int16_t* samples) {
  int32_t rc = AVIERR_OK;
  if (!samples) return AVIERR_BADPARAM;
  if (failed_ || released_) return AVIERR_ERROR;
  audio_ = true;
  int64_t position;
  if (!audioStarted_) {
    firstTime_ = time;
    videoStarted_ = audioStarted_ = true;
    timeOrigin_ = time;
    position = 0;
  } else {
    // Signed distance in 32-bit wrap arithmetic: a block a little early is
    // appended, a wrapped clock still counts forward.
    position = int64_t{static_cast<int32_t>(time - firstTime_)} * 8;
  }
  // With 4800 samples written, a block due at 700 ms belongs at sample 5600. That is more than 480
  // beyond, so 800 samples of silence, 1600 bytes, go first.
  if (position > int64_t{samplesWritten_} + 480) {
    const int64_t silence = position - samplesWritten_;
    // Tested in 64 bits before the cast below: a far-off time can ask for more bytes than 32 bits
    // hold, and the cut-off number would pass Chunk's own limit.
    if (silence * 2 > static_cast<int64_t>(kAviMaxFileSize)) {
      FailWith("the file reached the 1 GB size limit of an AVI file");
      return AVIERR_FILEWRITE;
    }
    if (!Chunk(FourCC("01wb"), nullptr, static_cast<uint32_t>(silence * 2), kKeyFrame)) {
      return AVIERR_FILEWRITE;
    }
    samplesWritten_ += static_cast<uint32_t>(silence);
  }
  if (!Chunk(FourCC("01wb"), samples, 960, kKeyFrame)) {
    Fail(&rc, AVIERR_FILEWRITE);
    return rc;
  }
  samplesWritten_ += 480;
  if (960 > maxAudioChunk_) maxAudioChunk_ = 960;
  return AVIERR_OK;
}

// Writes the index behind the data, then the headers at the start. It reads pos_ and index_
// without moving pos_, so ShrinkToFit can call it a second time after shortening both. On failure
// the remaining steps are still tried, and *error gets the errno of the first one.
bool AviFileWriter::WriteTail(int* error) {
  bool ok = true;
  int err = 0;
  auto step = [&](bool done) {
    if (!done && !err) err = errno ? errno : EIO;
    ok = done && ok;
  };
  // Streams are numbered video first; audio alone is stream 0.
  const uint32_t audioId = video_ ? FourCC("01wb") : FourCC("00wb");
  std::vector<uint8_t> idx(8 + 16 * index_.size());
  PutLe32(idx.data(), FourCC("idx1"));
  PutLe32(idx.data() + 4, static_cast<uint32_t>(16 * index_.size()));
  for (size_t i = 0; i < index_.size(); ++i) {
    auto& e = index_[i];
    // While the file grows it isn't known whether pictures will come, so sound is written as
    // stream 1. If none came, the ids are changed in the file and in the index alike, as the two
    // must match.
    if (e.id == FourCC("01wb") && audioId != e.id) {
      e.id = audioId;
      uint8_t id[4];
      PutLe32(id, audioId);
      step(WriteAt(kMoviFourCC + e.offset, id, 4));
    }
    uint8_t* p = idx.data() + 8 + 16 * i;
    PutLe32(p, e.id);
    PutLe32(p + 4, e.flags);
    PutLe32(p + 8, e.offset);
    PutLe32(p + 12, e.size);
  }
  step(WriteAt(pos_, idx.data(), idx.size()));
  const uint64_t end = pos_ + idx.size();

  std::vector<uint8_t> h(kHeaderArea, 0);
  uint8_t* p = h.data();
  size_t at = 0;
  auto u32 = [&](uint32_t v) { PutLe32(p + at, v); at += 4; };
  auto u16 = [&](uint16_t v) { PutLe16(p + at, v); at += 2; };
  u32(FourCC("RIFF"));
  // A RIFF size leaves out the 8 bytes of its own id and size.
  u32(static_cast<uint32_t>(end - 8));
  u32(FourCC("AVI "));
  u32(FourCC("LIST"));
  const size_t hdrlSize = at;
  u32(0);
  u32(FourCC("hdrl"));
  const uint32_t streams = (video_ ? 1 : 0) + (audio_ ? 1 : 0);
  u32(FourCC("avih"));
  u32(56);
  // Microseconds per picture: 40000 at 25 a second.
  u32(1000000u / fps_);
  u32(0);
  u32(0);
  u32(kHasIndex);
  u32(videoPositions());
  u32(0);
  u32(streams);
  u32(maxVideoChunk_ > maxAudioChunk_ ? maxVideoChunk_ : maxAudioChunk_);
  u32(static_cast<uint32_t>(width_));
  u32(static_cast<uint32_t>(height_));
  at += 16;
  if (video_) {
    u32(FourCC("LIST"));
    // Size of the list: its 4-letter type, the stream header of 8 + 56 bytes and the format of 8 +
    // 40. Adding a field below means changing these sums too.
    u32(4 + 64 + 48);
    u32(FourCC("strl"));
    u32(FourCC("strh"));
    u32(56);
    u32(FourCC("vids"));
    u32(handler_);
    u32(0);          // flags
    u32(0);          // priority, language
    u32(0);          // initial frames
    u32(kVideoScale);
    u32(kVideoScale * fps_);
    u32(0);          // start
    u32(videoPositions());
    u32(0);          // suggested buffer size
    u32(10000);      // quality
    u32(0);          // sample size
    u16(0);
    u16(0);
    u16(static_cast<uint16_t>(width_));
    u16(static_cast<uint16_t>(height_));
    u32(FourCC("strf"));
    u32(40);
    u32(40);
    u32(static_cast<uint32_t>(width_));
    u32(static_cast<uint32_t>(height_));
    u16(1);
    u16(16);
    u32(FourCC("h264"));
    at += 20;
  }
  if (audio_) {
    u32(FourCC("LIST"));
    u32(4 + 64 + 26);
    u32(FourCC("strl"));
    u32(FourCC("strh"));
    u32(56);
    u32(FourCC("auds"));
    u32(0);          // handler
    u32(0);
    u32(0);
    u32(0);
    // Rate over scale gives 16000 / 2 = 8000 samples a second, and the stream's length is then
    // counted in samples.
    u32(2);          // scale: the block align
    u32(16000);      // rate: samples per second x block align
    u32(0);
    u32(samplesWritten_);
    u32(0);
    u32(0xFFFFFFFFu);
    u32(2);
    at += 8;
    u32(FourCC("strf"));
    u32(18);
    u16(1);          // PCM
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    u16(0);
  }
  // The list size is known only now; it counts from just after the size field. With both streams
  // at is 314 here, which gives 314 - 16 - 4 = 294.
  PutLe32(p + hdrlSize, static_cast<uint32_t>(at - hdrlSize - 4));
  // JUNK up to the movi list.
  PutLe32(p + at, FourCC("JUNK"));
  // The filler must end exactly where the movi list starts. With both streams it holds 2036 - 314
  // - 8 = 1714 bytes.
  PutLe32(p + at + 4, static_cast<uint32_t>(kMoviList - at - 8));
  PutLe32(p + kMoviList, FourCC("LIST"));
  PutLe32(p + kMoviList + 4, static_cast<uint32_t>(pos_ - kMoviFourCC));
  PutLe32(p + kMoviFourCC, FourCC("movi"));
  step(WriteAt(0, h.data(), h.size()));
  // Buffered data may meet a full disk only when it is flushed, so the outcome isn't known before
  // this.
  step(std::fflush(file_) == 0);
  if (!ok && error) *error = err;
  return ok;
}

// Saves a file whose index found no room, by giving up chunks at the end until the index fits into
// space the file already occupies. Returns false if not even one chunk can be kept that way.
bool AviFileWriter::ShrinkToFit() {
  // What the file holds on the storage is a prefix of what was written.
  __fpurge(file_);
  // The size must be read after the buffer was dropped, so that it shows what is really stored and
  // nothing is flushed behind it later.
  struct stat st {};
  if (::fstat(fileno(file_), &st) != 0) return false;
  const uint64_t held = std::min<uint64_t>(static_cast<uint64_t>(st.st_size), pos_);
  // The most chunks whose data, index and all lie within it.
  size_t k = index_.size();
  // File position just behind the first n chunks. One sound block alone ends at 2044 + 4 + 8 + 960
  // = 3016.
  auto chunkEnd = [this](size_t n) {
    if (n == 0) return uint64_t{kHeaderArea};
    const IndexEntry& e = index_[n - 1];
    return uint64_t{kMoviFourCC} + e.offset + 8 + e.size + (e.size & 1);
  };
  while (k > 0 && (chunkEnd(k) > held || chunkEnd(k) + 8 + 16 * k > static_cast<uint64_t>(st.st_size))) --k;
  if (k == 0) return false;
  index_.resize(k);
  // The headers state how many pictures and samples there are, so both are counted again from the
  // chunks that stay. Sound entries hold bytes, two to a sample.
  videoChunks_ = 0;
  uint64_t samples = 0;
  for (const IndexEntry& e : index_) {
    if (e.id == FourCC("00dc")) ++videoChunks_;
    else samples += e.size / 2;
  }
  samplesWritten_ = static_cast<uint32_t>(samples);
  pos_ = chunkEnd(k);
  if (!WriteTail(nullptr)) return false;
  // Cuts off the rest of the dropped chunks and of the first index, so that the file ends with its
  // new index.
  return ::ftruncate(fileno(file_), static_cast<off_t>(pos_ + 8 + 16 * k)) == 0;
}

// Finishes and closes the file. True means the whole of it was stored under its name; a file that
// keeps a part returns false with keptPart() set. Further calls change nothing and report whether
// it failed.
bool AviFileWriter::Release() {
  if (!file_ || released_) return !failed_;
  released_ = true;
  int err = 0;
  // A file that failed while chunks were written gets no index: it is closed as it is, and Finish
  // deletes it.
  bool ok = !failed_ && WriteTail(&err);
  // Storage that took the data but not the index (full, or the file-size
  // limit): the file keeps what fits with its index, a part of the whole.
  if (!ok && !failed_ && (err == ENOSPC || err == EFBIG || err == EDQUOT) && ShrinkToFit()) {
    keptPart_ = true;
    // Recorded as a failure although a usable file remains, so that the caller learns why part is
    // missing. ok is set to true so that the checks on closing and on the name still run.
    FailWith(ErrnoText(err));
    err = 0;
    ok = true;
  }
  struct stat written {};
  // Has to be asked before fclose, which takes the descriptor away.
  const bool known = ::fstat(fileno(file_), &written) == 0;
  if (std::fclose(file_) != 0 && ok) {
    ok = false;
    err = errno ? errno : EIO;
  }
  file_ = nullptr;
  // The file written is the one of that name: its folder may have been
  // removed (or the file replaced) meanwhile, leaving the data nowhere.
  struct stat named {};
  if (ok && known && ::stat(name_.c_str(), &named) != 0) {
    ok = false;
    err = errno;
    // Tells Finish to leave that name alone: whatever stands there now is not the file written
    // here.
    nameLost_ = true;
  } else if (ok && known && (named.st_ino != written.st_ino || named.st_dev != written.st_dev)) {
    ok = false;
    err = ENOENT;
    nameLost_ = true;
  }
  if (!ok) FailWith(ErrnoText(err));
  return ok && !keptPart_;
}

// ---- CTavDVRAviConverter ----

CTavDVRAviConverter::CTavDVRAviConverter() {
  type = MEDIA_FILTER_SINK;
  acceptMask = MEDIA_STREAM_PACKET;
}

CTavDVRAviConverter::~CTavDVRAviConverter() {
  // The sources are let go first, so that nothing done while closing can reach a filter that may
  // be gone already.
  source_ = nullptr;
  fileSource_ = nullptr;
  Close();
}

bool CTavDVRAviConverter::ConnectSource(IMediaFilter* source) {
  if (!source || source->GetType() == MEDIA_FILTER_SINK) return false;
  return source->SetSink(this);
}

// Passes commands on to the source until the conversion has finished; after that the source is
// dropped and the answer is false.
bool CTavDVRAviConverter::Command(CommandPtr& cmd) {
  IMediaFilter* src = source_;
  if (!finished_ && src) return src->Command(cmd);
  source_ = nullptr;
  return false;
}

// Takes the last four characters for the extension and cuts them off: "/a/trip.avi" leads to
// "/a/tripCH01.avi". The names are put together when the header packet arrives, so this must be
// called before. An empty path changes nothing.
bool CTavDVRAviConverter::SetBaseName(const std::string& path) {
  if (path.empty()) return true;
  // The names are "<base>CHnn.avi" in a buffer of 256: a longer base would be cut.
  if (path.size() < 4 || path.size() - 4 > 247) return false;
  std::lock_guard<std::mutex> g(lock_);
  baseName_ = path.substr(0, path.size() - 4);
  haveBase_ = true;
  return true;
}

// Returns a copy made under the lock, since Receive may be changing the text meanwhile. The cast
// is there because locking changes the mutex inside a const method.
std::string CTavDVRAviConverter::failure() const {
  auto* self = const_cast<CTavDVRAviConverter*>(this);
  std::lock_guard<std::mutex> g(self->lock_);
  return failure_;
}

// Marks the whole conversion as failed, which stops further writing on the other channels as well.
// The first file's reason is kept.
void CTavDVRAviConverter::NoteFailure(const std::string& name, const std::string& why) {
  failed_ = true;
  if (failure_.empty()) failure_ = name + ": " + (why.empty() ? std::string("write error") : why);
}

// Both ends count: seconds 100 to 109 make 10. A first second of 0 or a reversed range gives 0,
// which stands for an unknown length.
void CTavDVRAviConverter::SetRecordingSeconds(uint32_t first, uint32_t last) {
  std::lock_guard<std::mutex> g(lock_);
  spanSeconds_ = first && last >= first ? last - first + 1 : 0;
  spanFirst_ = first;
}

void CTavDVRAviConverter::SetSource(IMediaFilter* source) {
  source_ = source;
  fileSource_ = dynamic_cast<const CTavHi35xxFileStreamer*>(source);
}

// Called ahead of the stamp checks, so that packets from the newly recorded part aren't judged to
// lie past the end. The span can only grow here, and an unknown one stays unknown.
void CTavDVRAviConverter::FollowGrowingRecording() {
  const CTavHi35xxFileStreamer* fs = fileSource_;
  if (!fs || !spanSeconds_) return;
  // Waiting for a growing file is no damage: what it grew by is recording.
  const uint32_t latest = fs->latestSecond();
  if (latest >= spanFirst_ && latest - spanFirst_ + 1 > spanSeconds_) spanSeconds_ = latest - spanFirst_ + 1;
}

CTavDVRAviConverter::DamagedStamps CTavDVRAviConverter::damagedStamps() {
  std::lock_guard<std::mutex> g(lock_);
  return damaged_;
}

CTavDVRAviConverter::DamagedStamps CTavDVRAviConverter::overfullSeconds() {
  std::lock_guard<std::mutex> g(lock_);
  return overfull_;
}

// Compares how far the second and the millisecond stamp moved since a reference packet, with two
// seconds of play either way. Ten seconds on, the stamp must have moved by 8000 to 12000 ms.
bool CTavDVRAviConverter::StampAgrees(uint32_t fromSecond, uint32_t fromStamp, uint32_t second,
                                      uint32_t stamp) const {
  // Seconds never count back, nor for more than the recording lasts.
  int64_t seconds = std::max<int64_t>(0, static_cast<int32_t>(second - fromSecond));
  if (spanSeconds_) seconds = std::min<int64_t>(seconds, spanSeconds_);
  const int64_t ms = static_cast<int32_t>(stamp - fromStamp);
  return ms >= (seconds - 2) * 1000 && ms <= (seconds + 2) * 1000;
}

// Returns what to add to a stamp so that times keep rising after the DVR's clock was set back.
// With the last picture at 90000, a step of 40 and a stamp back at 30000, the shift is 90040 -
// 30000 = 60040. It is measured from the raw stamp, so a newer shift replaces the older. Must run
// before StampDamaged, which would take the jump for damage.
uint32_t CTavDVRAviConverter::ClockShift(AviChannel& c, StampTrack& t, uint32_t second, uint32_t stamp,
                                         uint32_t next) {
  if (t.have && !t.pending && second < t.second) {
    const int64_t back = int64_t{t.second} - second;
    const int64_t ms = static_cast<int32_t>(t.stamp - stamp);
    // A second or two back whose stamp agrees stays where it is (appended).
    if (ms > 0 && ms >= (back - 2) * 1000 && ms <= (back + 2) * 1000 &&
        (back > 2 || !StampAgrees(t.second, t.stamp, second, stamp))) {
      // The other kind of the channel may have met this set-back first.
      if (t.setBacks == c.shifts.size()) {
        // The second recording goes on right after what was written.
        c.shifts.push_back(next - stamp);
        // Going back from second 1000 to 940 records 61 seconds twice; RunsPastRecording has to
        // allow for them.
        c.repeatedSeconds += back + 1;
        ORVA_TRACE("avi: the DVR's clock went back from second %u to %u: a second recording of them follows",
                   t.second, second);
      }
      ++t.setBacks;
      // The track starts afresh from here, so StampDamaged, called next, finds this packet in
      // agreement.
      t.second = second;
      t.stamp = stamp;
      t.agreed = 1;
    }
  }
  return t.setBacks ? c.shifts[std::min(t.setBacks, c.shifts.size()) - 1] : 0;
}

// Tells whether a stamp contradicts its second, judged from the last packet that agreed. A single
// odd stamp leaves that reference alone. If the odd ones agree among themselves into another
// second, the clock has really moved and they become the new reference. Callers count the damage,
// so this method merely corrects the count.
bool CTavDVRAviConverter::StampDamaged(StampTrack& t, int channel, uint32_t second, uint32_t stamp) {
  if (!t.have || StampAgrees(t.second, t.stamp, second, stamp)) {
    t.agreed = t.have ? t.agreed + 1 : 1;
    t.have = true;
    t.second = second;
    t.stamp = stamp;
    t.pending = false;
    return false;
  }
  if (t.pending && StampAgrees(t.pendingSecond, t.pendingStamp, second, stamp)) {
    if (second != t.pendingFirst) {
      // The stamps' clock moved for good: go on with it. When the packet
      // they disagreed with stood alone (a first stamp that was damaged),
      // that one packet was the damage, not those after it.
      if (t.agreed <= 1) {
        // If a bad first picture made 25 good ones look damaged, those 25 are taken off again and
        // one is added for the first.
        damaged_.count -= std::min(damaged_.count, t.pendingCount);
        ++damaged_.count;
        // Asks the caller to move the file's zero point, which was taken from the damaged stamp.
        t.rebased = true;
        t.badStamp = t.stamp;
        t.goodStamp = t.pendingFirstStamp - 1;
      }
      t.second = second;
      t.stamp = stamp;
      t.pending = false;
      t.agreed = 1;
      return false;
    }
  } else {
    // This stamp agrees neither with the reference nor with the odd ones before it: a new run of
    // doubtful stamps begins.
    t.pending = true;
    t.pendingFirst = second;
    t.pendingFirstStamp = stamp;
    t.pendingCount = 0;
  }
  ++t.pendingCount;
  // The next doubtful stamp is compared with this one and not with the first of its run.
  t.pendingSecond = second;
  t.pendingStamp = stamp;
  ORVA_TRACE("avi: channel %d, second %u: stamp %u disagrees with its second", channel + 1, second, stamp);
  NoteDamagedStamp(channel, second);
  return true;
}

// Widens the range of seconds and the set of channels. An empty set means nothing was noted yet,
// so first and last both take this second. The count is left to the callers.
void CTavDVRAviConverter::NoteDamagedStamp(int channel, uint32_t second) {
  if (!damaged_.channels || second < damaged_.first) damaged_.first = second;
  if (!damaged_.channels || second > damaged_.last) damaged_.last = second;
  damaged_.channels |= static_cast<uint16_t>(1u << channel);
}

// Catches stamps that would make a file much longer than the recording. Length is in pictures or
// samples, and perSecond in the same unit. For 600 seconds at 25 a second the limit is 602 * 25 =
// 15050 pictures. A channel's first packet isn't judged, as there is nothing to measure from.
bool CTavDVRAviConverter::RunsPastRecording(const AviChannel& c, uint32_t second, int64_t length,
                                            uint32_t perSecond) const {
  if (!c.written) return false;
  // Seconds that go back and on again add no length.
  int64_t covered = spanSeconds_ ? spanSeconds_ : std::max<int64_t>(0, static_cast<int32_t>(second - c.firstSecond)) + 1;
  covered = std::min<int64_t>(covered, kLongestRecordingSeconds) + c.repeatedSeconds;
  return length > (covered + 2) * perSecond;
}

std::vector<std::string> CTavDVRAviConverter::fileNames() const {
  auto* self = const_cast<CTavDVRAviConverter*>(this);
  std::lock_guard<std::mutex> g(self->lock_);
  return names_;
}

std::vector<CutNaming> CTavDVRAviConverter::cutNamings() const {
  auto* self = const_cast<CTavDVRAviConverter*>(this);
  std::lock_guard<std::mutex> g(self->lock_);
  return cutNamings_;
}

std::vector<std::string> CTavDVRAviConverter::unfinished() const {
  auto* self = const_cast<CTavDVRAviConverter*>(this);
  std::lock_guard<std::mutex> g(self->lock_);
  return unfinished_;
}

// Ends the conversion as complete; the files are renamed only if something failed.
bool CTavDVRAviConverter::Close() { return Finish(false); }

// Ends it early: the files made get a name that shows they hold a part.
void CTavDVRAviConverter::Cut() { Finish(true); }

bool CTavDVRAviConverter::Finish(bool cut) {
  // Set before waiting for the lock, so that Command stops passing orders on at once.
  finished_ = true;
  std::lock_guard<std::mutex> g(lock_);
  baseName_.clear();
  haveBase_ = false;
  for (int k = 0; k < 16; ++k) {
    // Pictures still held for the last second are decided on now, while their files are open.
    if (channels_[k]) EndSecond(*channels_[k], k);
  }
  // The files that failed go first: on a full disk the room they leave is
  // room for the others' indexes.
  for (const bool failedFirst : {true, false}) {
    for (auto& c : channels_) {
      // A channel without a file is simply dropped in the first round. The second round meets the
      // files that are still sound; one that fails there makes the rest count as partial too.
      if (!c || (c->writer && c->writer->failed() != failedFirst)) continue;
      if (c->writer && !c->writer->Release()) {
        NoteFailure(c->writer->name(), c->writer->reason());
        if (c->writer->keptPart()) {
          // Whole, holding a part of the recording: kept under a cut name.
          ORVA_TRACE("avi: %s keeps what fits: %s", c->writer->name().c_str(), c->writer->reason().c_str());
        } else {
          // A file that could not be written whole is not left to look whole.
          const std::string name = c->writer->name();
          // Taken off the list so that the renaming below doesn't touch a deleted file. If
          // deleting fails, the file is reported as unfinished, except when it is gone already.
          names_.erase(std::remove(names_.begin(), names_.end(), name), names_.end());
          if (!c->writer->nameLost() && ::unlink(name.c_str()) != 0 && errno != ENOENT)
            unfinished_.push_back(name + ": " + std::strerror(errno));
        }
      }
      c.reset();
    }
  }
  // Stopped or failed: the files made hold only part of the recording.
  if ((cut || failed_) && !namedCut_) {
    namedCut_ = true;
    std::vector<std::string> kept;
    for (const std::string& name : names_) {
      // The files are closed: storage that refuses the rename gets a copy.
      const CutNaming named = NameAsCut(name, true);
      cutNamings_.push_back(named);
      switch (named.how) {
        case CutNaming::kRenamed:
        case CutNaming::kCopied:
          ORVA_TRACE("avi: %s holds part of the recording: %s", name.c_str(), named.to.c_str());
          kept.push_back(named.to);
          break;
        case CutNaming::kRemoved:
          break;
        case CutNaming::kLeft:
          // The file keeps its ordinary name, so it stays on the list and is also reported, as
          // nothing in the name shows that it is partial.
          unfinished_.push_back(name + ": " + std::strerror(named.renameError));
          kept.push_back(name);
          break;
      }
    }
    names_ = std::move(kept);
  }
  return !failed_;
}

// Creates the channel's file when it is first needed. A failed attempt is remembered, so that
// later packets don't try again.
bool CTavDVRAviConverter::OpenWriter(AviChannel& c) {
  if (c.writer) return true;
  if (c.openFailed) return false;
  int error = 0;
  c.writer = AviFileWriter::Open(c.name, &error);
  if (!c.writer) {
    c.openFailed = true;
    NoteFailure(c.name, std::strerror(error ? error : EIO));
    return false;
  }
  names_.push_back(c.name);
  return true;
}

// Decides about the pictures held back in the second that ends: written if the second had a
// believable number, dropped and reported if not.
void CTavDVRAviConverter::EndSecond(AviChannel& c, int channel) {
  std::vector<SamplePtr> held = std::move(c.held);
  c.held.clear();
  c.heldBytes = 0;
  const bool overfull = c.inSecond > MaxPicturesInSecond(c.secondFps);
  if (!overfull) {
    for (const SamplePtr& s : held) {
      VideoHeader h;
      if (ParseVideo(s->data, s->length, &h)) WriteVideoPacket(c, s->data, h);
    }
    return;
  }
  // Every picture of the second past those written.
  if (!overfull_.count || c.countSecond < overfull_.first) overfull_.first = c.countSecond;
  if (!overfull_.count || c.countSecond > overfull_.last) overfull_.last = c.countSecond;
  overfull_.channels |= static_cast<uint16_t>(1u << channel);
  // With 200 pictures received and 25 written directly, 175 are reported as left out.
  overfull_.count += c.inSecond - c.direct;
  ORVA_TRACE("avi: channel %d, second %u: %u pictures, more than a second holds", channel + 1, c.countSecond,
             c.inSecond);
  c.inSecond = c.direct = 0;
}

void CTavDVRAviConverter::WriteVideoPacket(AviChannel& c, const uint8_t* p, const VideoHeader& h) {
  // Once a file failed the conversion has failed: the others keep what
  // they hold, while the storage still takes their indexes.
  if (failed_) return;
  int w, hh;
  TableSize(h.resolution, sixtyHz_, wide_, p + kMediaHeaderSize, h.ext, &w, &hh);
  // A file's pictures must begin with a key frame, as the others can't be decoded without it.
  // Sound may have opened the file earlier, so an open writer alone isn't enough.
  if ((h.keyFrame && OpenWriter(c)) || (c.writer && !c.waitingForKey)) {
    c.waitingForKey = false;
    // A damaged stamp: the frame follows the one before at the
    // channel's step, no gap padded.
    c.writer->SetFrameRate(h.fps);
    const uint32_t shift =
        ClockShift(c, c.videoStamps, h.seconds, h.stamp, c.lastFrameTime + std::max<uint32_t>(c.frameStep, 1));
    // The file gets the shifted time, while StampDamaged is given the raw stamp, which is what its
    // track holds.
    const uint32_t stamp = h.stamp + shift;
    bool damaged = StampDamaged(c.videoStamps, h.channel, h.seconds, h.stamp);
    if (c.videoStamps.rebased) {
      // The channel's first picture was the damage: the file's times count
      // from where it stood.
      c.videoStamps.rebased = false;
      c.writer->Rebase(c.videoStamps.badStamp + shift, c.videoStamps.goodStamp + shift);
    }
    if (!damaged && RunsPastRecording(c, h.seconds, c.writer->VideoLengthWith(stamp), c.writer->frameRate())) {
      ORVA_TRACE("avi: channel %d, second %u: stamp %u runs past the recording", h.channel + 1, h.seconds, h.stamp);
      NoteDamagedStamp(h.channel, h.seconds);
      damaged = true;
    }
    if (damaged) ++damaged_.count;
    // With the last picture at 5000 and a step of 40, a damaged one goes to 5040 whatever its
    // stamp says.
    const uint32_t time = damaged ? c.lastFrameTime + c.frameStep : stamp;
    // The step is learned from good stamps less than a second apart, so a pause in the recording
    // doesn't spoil it.
    if (!damaged && c.written && time > c.lastFrameTime && time - c.lastFrameTime < 1000)
      c.frameStep = time - c.lastFrameTime;
    if (!c.written) c.firstSecond = h.seconds;
    c.writer->WriteVideo(h.frame, h.frameLen, w, hh, h.keyFrame, c.handler, time);
    c.lastFrameTime = time;
    c.written = true;
    if (c.writer->failed()) NoteFailure(c.writer->name(), c.writer->reason());
    if (h.seconds > lastSecond_) lastSecond_ = h.seconds;
  }
}

// Takes one packet. A refused one returns false and stays with the caller; otherwise the sample is
// taken over and released, even if its contents were skipped.
bool CTavDVRAviConverter::Receive(SamplePtr& sample, int mediaType) {
  if (!Accepts(mediaType) || mediaType != MEDIA_STREAM_PACKET) return false;
  if (!sample || !sample->data || sample->length < 8) return false;
  const uint8_t* p = sample->data;
  const uint32_t size = sample->length;
  switch (GetPacketKind(p)) {
    case PKT_QFH: {
      if (size < 16) break;
      std::lock_guard<std::mutex> g(lock_);
      if (finished_) break;
      sixtyHz_ = (p[12] & 1) == 0;
      wide_ = p[9] != 0;
      // Limited to 16, the size of the channel table.
      audioChannels_ = p[14] > 16 ? 16 : p[14];
      videoChannels_ = p[15] > 16 ? 16 : p[15];
      headerSeen_ = true;
      // The files are made with their channel's first frame: a channel
      // without one gets no file.
      for (int k = 1; k <= videoChannels_; ++k) {
        // A further header packet leaves existing channels, and their open files, as they are.
        if (channels_[k - 1]) continue;
        auto c = std::make_unique<AviChannel>();
        c->handler = FourCC("h264");
        char name[32];
        std::snprintf(name, sizeof name, "CH%02d.avi", k);
        c->name = (haveBase_ ? baseName_ : std::string()) + name;
        channels_[k - 1] = std::move(c);
      }
      break;
    }
    case PKT_QJF:
      // Sent without holding lock_, which can't be locked twice by one thread: a source that
      // answered by calling a locking method here would hang.
      if (IMediaFilter* src = source_; src && !finished_) {
        CommandPtr c = MakeCommand(PBCMD_PLAY, 1, 1, 0);
        src->Command(c);
      }
      break;
    case PKT_QVR: {
      VideoHeader h;
      // The frame starts after the header extension.
      if (!ParseVideo(p, size, &h)) break;
      std::lock_guard<std::mutex> g(lock_);
      if (h.channel >= 16 || !channels_[h.channel]) return false;
      AviChannel& c = *channels_[h.channel];
      if (finished_) break;
      FollowGrowingRecording();
      // A second holding more pictures than it can is damage: only one
      // second's worth of it is converted, so that it takes one second of
      // the AVI as every other second does.
      if (h.seconds != c.countSecond) {
        // The second that ends must be settled first, as its pictures belong in the file before
        // this one.
        EndSecond(c, h.channel);
        c.countSecond = h.seconds;
        c.inSecond = c.direct = 0;
      }
      ++c.inSecond;
      c.secondFps = h.fps;
      // Dropped, but counted above, which is how EndSecond finds the second overfull.
      if (c.inSecond > MaxPicturesInSecond(h.fps)) break;
      const uint32_t perSecond = c.writer ? c.writer->frameRate() : std::max<uint32_t>(h.fps, 1);
      // At 25 a second the first 25 pictures are written at once and the 26th waits until the
      // second ends, when it is clear whether the number was believable. Beyond the memory limit
      // pictures are written directly.
      if (c.inSecond > perSecond && c.writer && !c.waitingForKey && c.heldBytes + size <= kMaxHeldBytes) {
        c.heldBytes += size;
        // The picture is written after this call has returned, so a sample that doesn't keep its
        // data has to be copied.
        c.held.push_back(sample->KeepsData() ? std::move(sample) : CloneSample(*sample));
        sample.reset();
        return true;
      }
      ++c.direct;
      WriteVideoPacket(c, p, h);
      break;
    }
    case PKT_QAR: {
      AudioHeader h;
      if (!ParseAudio(p, size, &h)) break;
      std::lock_guard<std::mutex> g(lock_);
      if (!audioEnabled_ || failed_) break;
      FollowGrowingRecording();
      bool damagedBlock = false;
      // One sound packet can serve several channels; each one named in the mask is decoded and
      // placed by itself, as their files may stand at different times.
      for (int i = 0; i < audioChannels_ && i < 16; ++i) {
        if (!(h.channelMask & (1u << i))) continue;
        int16_t pcm[kAudioBlockSamples + 1];
        if (!DecodeAudioChannel(p, size, static_cast<uint16_t>(1u << i), pcm)) continue;
        // failed_ is tested again because an earlier channel of this same packet may have failed.
        // A channel can get its file from sound alone.
        if (!failed_ && channels_[i] && OpenWriter(*channels_[i])) {
          AviChannel& c = *channels_[i];
          const uint32_t shift = ClockShift(c, c.audioStamps, h.seconds, h.stamp,
                                            c.lastAudioTime + std::max<uint32_t>(c.audioStep, 1));
          const uint32_t stamp = h.stamp + shift;
          bool damaged = StampDamaged(c.audioStamps, i, h.seconds, h.stamp);
          if (c.audioStamps.rebased) {
            c.audioStamps.rebased = false;
            c.writer->Rebase(c.audioStamps.badStamp + shift, c.audioStamps.goodStamp + shift);
          }
          // The file's times count from the channel's first picture; while
          // that picture's stamp alone disagrees with this block's, which of
          // them is damaged is not known yet: the block follows the sound
          // before it.
          const StampTrack& v = c.videoStamps;
          const bool originInDoubt = !damaged && v.have && v.agreed <= 1 && c.writer->firstTime() == v.stamp &&
                                     !StampAgrees(v.second, v.stamp, h.seconds, h.stamp);
          if (!damaged && !originInDoubt &&
              RunsPastRecording(c, h.seconds, c.writer->AudioLengthWith(stamp), 8000)) {
            ORVA_TRACE("avi: channel %d, second %u: stamp %u runs past the recording", i + 1, h.seconds, h.stamp);
            NoteDamagedStamp(i, h.seconds);
            damaged = true;
          }
          damagedBlock = damagedBlock || damaged;
          // (The channel's first block goes where its sound ends, its pictures' start.)
          const uint32_t time = originInDoubt ? c.writer->AudioEndTime()
                                : !damaged    ? stamp
                                : c.lastAudioTime ? c.lastAudioTime + c.audioStep
                                                  : c.writer->AudioEndTime();
            // Learned from good blocks, as with pictures, and used to place a damaged one.
            if (!damaged && c.lastAudioTime && time > c.lastAudioTime && time - c.lastAudioTime < 1000)
            c.audioStep = time - c.lastAudioTime;
          if (!c.written) c.firstSecond = h.seconds;
          c.writer->WriteAudio(time, pcm);
          c.lastAudioTime = time;
          c.written = true;
          if (c.writer->failed()) NoteFailure(c.writer->name(), c.writer->reason());
          if (h.seconds > lastSecond_) lastSecond_ = h.seconds;
        }
      }
      // Counted once for the packet, however many channels shared the damaged stamp.
      if (damagedBlock) ++damaged_.count;
      break;
    }
    default:
      break;
  }
  sample.reset();
  return true;
}

}  // namespace orva::player
