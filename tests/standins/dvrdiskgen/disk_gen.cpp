/*
 * Writes a synthetic recorder disk second by second and can pack it into a FAT32 image.
 * GenerateDisk walks the segments and keeps one set of four files open, an index and a stream for
 * video and the same for audio. Media bytes are appended to the streams, and fixed-size index
 * records point to them by offset. A new set starts when the time slot changes or the clock goes
 * back. The seconds written are also collected in bit masks, which become the day files after the
 * last set is closed. Failures are reported as text in the Result.
 */
#include "tests/standins/dvrdiskgen/disk_gen.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <sstream>

#include "core/protocol/packet.h"
#include "core/util/byte_reader.h"
#include "tests/standins/dvrsim/sim_media.h"

// POSIX leaves this declaration to the program. Run passes it on, so a child process gets the same
// environment.
extern char** environ;

namespace orva::diskgen {

namespace {

// Blocks lie on one 60 ms grid counted from time 0, not from the start of each second.
constexpr int64_t kAudioBlockMs = 60;

// Decodes UTF-8 by the lead byte: C3 A9 gives (3 << 6) | 0x29 = 0xE9. A sequence cut off by the
// end of the string, or a stray byte, is taken as a single unit with the value of that byte.
std::u16string Utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    uint32_t c = b;
    size_t n = 1;
    if (b >= 0xF0 && i + 3 < s.size()) {
      c = (b & 7u) << 18 | (s[i + 1] & 0x3Fu) << 12 | (s[i + 2] & 0x3Fu) << 6 | (s[i + 3] & 0x3Fu);
      n = 4;
    } else if (b >= 0xE0 && i + 2 < s.size()) {
      c = (b & 15u) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu);
      n = 3;
    } else if (b >= 0xC0 && i + 1 < s.size()) {
      c = (b & 31u) << 6 | (s[i + 1] & 0x3Fu);
      n = 2;
    }
    i += n;
    // Values above 0xFFFF become a surrogate pair: 0x1F600 leaves 0xF600, which gives D83D and
    // DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Names of files and folders on the disk go through here, so that lowerNames applies to the whole
// tree. Only A to Z change.
std::string Name(const Options& o, std::string s) {
  if (o.lowerNames) {
    for (auto& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
  }
  return s;
}

// Disk times are broken down without a time zone, so the names do not depend on the machine's
// locale or zone settings.
std::tm Utc(uint32_t t) {
  time_t v = static_cast<time_t>(t);
  std::tm tm{};
  gmtime_r(&v, &tm);
  return tm;
}

// A negative c means that the format has two numbers, not three; the count must match the
// placeholders in f.
std::string Fmt(const char* f, int a, int b, int c = -1) {
  char buf[64];
  if (c < 0) std::snprintf(buf, sizeof buf, f, a, b);
  else std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

// Makes one level only, so the parent has to exist. A folder left from an earlier run is accepted.
bool MakeDir(const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0 || errno == EEXIST; }

// write() may take only part of the data or be interrupted by a signal, so it goes on until
// everything is out. A result of 0 counts as failure, which avoids an endless loop.
bool WriteAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// After the first failure Put does nothing, so callers write freely and check ok once at the end.
// There is no destructor: the descriptor is released by Close alone, which must come before the
// object is overwritten.
struct OutFile {
  int fd = -1;
  // Also serves as the position of the next byte, which is what index entries store as their
  // offset.
  uint64_t size = 0;
  bool ok = true;
  bool Open(const std::string& path) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ok = fd >= 0;
    size = 0;
    return ok;
  }
  void Put(const void* p, size_t n) {
    if (!ok) return;
    ok = WriteAll(fd, p, n);
    size += n;
  }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Number of 4-byte words that hold n bytes: 5 gives 2.
inline uint32_t Up4(uint32_t n) { return (n + 3) / 4; }

// Each channel owns 30 slots of 12 bytes, whatever the frame rate. In layout 1, channel 1 and
// frame 2 give 32 + 360 + 24 = 416. In layout 2 the rate bytes of the channels and of the extra
// streams are each padded to whole words, and the record extension comes before them.
uint32_t EntryOffset(const Options& o, uint32_t ch, uint32_t n) {
  const uint32_t v = static_cast<uint32_t>(o.channels);
  if (o.layout != 2) return 32 + 360 * ch + 12 * n;
  return 16 + static_cast<uint32_t>(o.recordExt) + 4 * Up4(v) +
         4 * Up4(static_cast<uint32_t>(o.extraStreams)) + 12 * (30 * ch + n);
}

// One open file set (video and audio index and stream).
struct FileSet {
  OutFile vIdx, vStr, aIdx, aStr;
  FileInfo info;
  // The newest second in the set. A time not later than this means that the clock went back, and a
  // torn record is stamped one second after it.
  uint32_t lastSecond = 0;
};

// Starts a program without a shell, so paths with spaces or quotes need no escaping, and waits for
// it. True only for a normal exit with code 0.
bool Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uint64_t TreeBytes(const std::string& dir);

}  // namespace

// The extra %c catches text after the seconds: a clean time converts exactly six items, a trailing
// "Z" makes seven and is refused. *t is written only on success.
bool ParseDiskTime(const std::string& text, uint32_t* t) {
  int y, mo, d, h, mi, s;
  char tail;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) {
    return false;
  }
  if (y < 1970 || y > 2105 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) {
    return false;
  }
  const int64_t v = MakeDvrTime(y, mo, d, h, mi, s);
  if (v < 0 || v > 0xFFFFFFFFll) return false;
  *t = static_cast<uint32_t>(v);
  return true;
}

std::string FormatDiskTime(uint32_t t) {
  std::tm tm = Utc(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// A negative option means as many audio channels as video channels.
int AudioChannels(const Options& o) { return o.audioChannels < 0 ? o.channels : o.audioChannels; }

// Must agree with EntryOffset: the slots end 4 bytes before the end of the record, and the last
// two of those hold "EE". Four channels in layout 1 give 36 + 1440 = 1476. Extra streams get slots
// here, although no frames are written for them.
uint32_t VideoRecordBytes(const Options& o) {
  const uint32_t v = static_cast<uint32_t>(o.channels);
  if (o.layout != 2) return 36 + 360 * v;
  const uint32_t e = static_cast<uint32_t>(o.extraStreams);
  return 20 + static_cast<uint32_t>(o.recordExt) + 4 * (Up4(v) + Up4(e) + 90 * (v + e));
}

// Even and odd seconds use the two halves of a loop: at 25 fps, frame 3 of an odd second is loop
// frame 28. An empty loop gives a static empty vector, so the returned reference stays valid.
const std::vector<uint8_t>& FrameData(const Options& o, int channel, uint32_t second, int index) {
  const auto& loop = dvrsim::LoopFor(channel, o.width, o.height, o.fps);
  static const std::vector<uint8_t> kEmpty;
  if (loop.frames.empty()) return kEmpty;
  return loop.frames[static_cast<size_t>((second % 2) * o.fps + index) % loop.frames.size()];
}

// Milliseconds in 32 bits, which wrap around for large times. Unused slots of a record are zero,
// so a stamp that comes out as 0 is written as 1. At 30 fps, frame 1 is at 33 ms.
uint32_t FrameStamp(const Options& o, uint32_t second, int index) {
  uint32_t ms = second * 1000u + static_cast<uint32_t>(index * 1000 / o.fps);
  return ms ? ms : 1;
}

// The top bit marks the first frame of the second. In layout 2 a size without a code gets 13 when
// the extension has room for the position of a size block, which GenerateDisk then writes.
uint8_t FrameFlags(const Options& o, int index) {
  int code = dvrsim::ResolutionCode(o.width, o.height);
  if (code == 0 && o.layout == 2 && o.recordExt >= 4) code = 13;
  return static_cast<uint8_t>((index == 0 ? 0x80 : 0) | code);
}

std::vector<AudioEntry> AudioEntries(uint16_t mask, uint32_t second) {
  std::vector<AudioEntry> out;
  if (!mask) return out;
  // Both ends are rounded up, so a block belongs to the second in which it starts and none is lost
  // or doubled. Second 1 gets blocks 17 to 33 (1020 to 1980 ms), 17 in all; second 2 gets 34 to
  // 49, which is 16.
  const int64_t from = (int64_t{second} * 1000 + kAudioBlockMs - 1) / kAudioBlockMs;
  const int64_t to = (int64_t{second + 1} * 1000 + kAudioBlockMs - 1) / kAudioBlockMs;
  for (int64_t b = from; b < to; ++b) {
    auto p = dvrsim::SimAudioPacket(mask, b);
    uint32_t ms = static_cast<uint32_t>(b * kAudioBlockMs);
    // The first 24 bytes of the simulated packet are left out; the disk stores what follows them.
    out.push_back({ms ? ms : 1, std::vector<uint8_t>(p.begin() + 24, p.end())});
  }
  return out;
}

namespace {

void VideoHeader(const Options& o, std::vector<uint8_t>* h) {
  const int x = o.layout == 2 ? o.headerExt : 0;
  // Twelve fixed bytes, the extension, 32 bytes of name per channel and "EE": four channels in
  // layout 1 give 142. The zero fill also supplies the name terminators.
  h->assign(14 + x + 32 * o.channels, 0);
  uint8_t* p = h->data();
  p[0] = 'F';
  p[1] = o.layout == 2 ? 'h' : 'H';
  p[7] = static_cast<uint8_t>(o.channels);
  if (o.layout == 2) {
    p[9] = static_cast<uint8_t>(o.extraStreams);
    p[10] = static_cast<uint8_t>(o.headerExt);
    p[11] = static_cast<uint8_t>(o.recordExt);
  }
  // Channel names are UTF-16LE, at most 15 units and a terminator.
  for (int ch = 0; ch < o.channels; ++ch) {
    char def[16];
    std::snprintf(def, sizeof def, "CH%02d", ch + 1);
    // The two branches differ in type, so the result is a temporary string, which the const
    // reference keeps alive. A missing or empty name falls back to CH01, CH02 and so on.
    const std::string& name =
        ch < static_cast<int>(o.channelNames.size()) && !o.channelNames[ch].empty() ? o.channelNames[ch] : def;
    const std::u16string units = Utf16(name);
    uint8_t* e = p + 12 + x + 32 * ch;
    for (size_t i = 0; i < units.size() && i < 15; ++i) {
      e[2 * i] = static_cast<uint8_t>(units[i]);
      e[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
  }
  p[12 + x + 32 * o.channels] = 'E';
  p[13 + x + 32 * o.channels] = 'E';
}

void AudioHeader(const Options& o, uint8_t h[14]) {
  std::memset(h, 0, 14);
  h[0] = 'F';
  h[1] = 'H';
  h[6] = static_cast<uint8_t>(AudioChannels(o));
  h[7] = static_cast<uint8_t>(o.channels);
  h[8] = kAudioEntries;
  h[12] = 'E';
  h[13] = 'E';
}

void Trailer(bool layout2, const std::vector<uint64_t>& bytes, std::vector<uint8_t>* t) {
  // The totals fill the space between the head and "FEND": 16 + 16 * 4 + 4 = 84, or 24 + 32 * 4 +
  // 4 = 156 in layout 2. Only the low 32 bits of a total are stored.
  const size_t n = layout2 ? 156 : 84;
  const size_t at = layout2 ? 24 : 16;
  const size_t count = layout2 ? 32 : 16;
  t->assign(n, 0);
  std::memcpy(t->data(), layout2 ? "DSDS" : "DS", layout2 ? 4 : 2);
  for (size_t c = 0; c < count && c < bytes.size(); ++c) {
    PutLe32(t->data() + at + 4 * c, static_cast<uint32_t>(bytes[c]));
  }
  std::memcpy(t->data() + n - 4, "FEND", 4);
}

// Ends a set in one of two ways: with trailers holding the byte totals, or as if the recorder had
// stopped in the middle of a write, with no trailer.
void CloseSet(const Options& o, FileSet& s, bool open) {
  if (!open) {
    std::vector<uint8_t> t;
    Trailer(o.layout == 2, s.info.videoBytes, &t);
    s.vIdx.Put(t.data(), t.size());
    // The audio index uses the small trailer in both layouts.
    Trailer(false, s.info.audioBytes, &t);
    s.aIdx.Put(t.data(), t.size());
  } else {
    // A torn record for the next second: half of it reached the disk.
    std::vector<uint8_t> rec(VideoRecordBytes(o), 0);
    rec[0] = 'V';
    rec[1] = 'R';
    PutLe32(rec.data() + 4, s.lastSecond + 1);
    // The cut leaves the mark and the time readable but not the closing "EE", so a reader can tell
    // that the record is unfinished.
    s.vIdx.Put(rec.data(), rec.size() / 2);
    std::vector<uint8_t> arec(20 + 12 * kAudioEntries, 0);
    arec[0] = 'A';
    arec[1] = 'R';
    PutLe32(arec.data() + 12, s.lastSecond + 1);
    s.aIdx.Put(arec.data(), arec.size() / 2);
    s.info.complete = false;
  }
  s.vIdx.Close();
  s.vStr.Close();
  s.aIdx.Close();
  s.aStr.Close();
}

}  // namespace

// Checks the options first, since the sizes and buffers below rely on those limits. An early
// return leaves ok false with the reason in error, and files already written stay on the disk.
Result GenerateDisk(const Options& o) {
  Result r;
  const int a = AudioChannels(o);
  if (o.out.empty()) { r.error = "no output folder"; return r; }
  if (o.channels < 1 || o.channels > (o.layout == 2 ? 32 : 16)) { r.error = "bad channel count"; return r; }
  if (a < 0 || a > 16) { r.error = "bad audio channel count"; return r; }
  if (o.fps < 1 || o.fps > 30) { r.error = "fps must be 1 to 30"; return r; }
  if (o.layout != 1 && o.layout != 2) { r.error = "layout must be 1 or 2"; return r; }
  if (o.extraStreams < 0 || o.extraStreams > 255 || o.headerExt < 0 || o.headerExt > 255 ||
      o.recordExt < 0 || o.recordExt > 255) {
    r.error = "extension sizes must be 0 to 255";
    return r;
  }
  if (o.fileMinutes < 1 || o.fileMinutes > 1440) { r.error = "bad file minutes"; return r; }
  if (o.width < 16 || o.height < 16 || o.width > 4096 || o.height > 4096) { r.error = "bad size"; return r; }
  if (!MakeDir(o.out)) { r.error = "cannot create " + o.out; return r; }
  const std::string root = o.out + (o.out.back() == '/' ? "" : "/");
  {
    OutFile m;
    if (!m.Open(root + Name(o, "H264_DISK_ID"))) { r.error = "cannot write the marker"; return r; }
    // The 13 characters are written without a terminating zero.
    m.Put("TAV H.264 DVR", 13);
    m.Close();
  }
  MakeDir(root + Name(o, "DLFILES"));
  r.videoBytes.assign(o.channels, 0);
  r.audioBytes.assign(16, 0);
  // One bit per audio channel: 3 gives 0x7. With 0 the mask is empty, and audio records are
  // written without entries.
  const uint16_t amask = static_cast<uint16_t>(a >= 16 ? 0xFFFF : (1u << a) - 1);
  const bool layout2 = o.layout == 2;
  const uint32_t S = VideoRecordBytes(o);
  std::vector<uint8_t> vhead;
  VideoHeader(o, &vhead);
  uint8_t ahead[14];
  AudioHeader(o, ahead);
  // Day maps: minute start -> second masks.
  std::map<uint32_t, std::map<uint32_t, uint64_t>> days;

  FileSet set;
  std::set<std::string> written;  // index files made so far
  bool have = false;
  int64_t setKey = -1;
  // Does nothing when no set is open, so it can also be called with no segments at all. A write
  // error is noted here, after closing.
  auto finish = [&](bool open) {
    if (!have) return;
    CloseSet(o, set, open);
    if (!set.vIdx.ok || !set.vStr.ok || !set.aIdx.ok || !set.aStr.ok) r.error = "write failed";
    r.files.push_back(set.info);
    have = false;
  };
  std::vector<uint8_t> rec(S), arec(20 + 12 * kAudioEntries);
  for (const auto& seg : o.segments) {
    for (uint32_t i = 0; i < seg.seconds; ++i) {
      const uint32_t t = seg.start + i;
      // Changes at each multiple of fileMinutes and also at midnight, so no slot runs into the
      // next day. With 60 minutes, 01:00 on day 1 gives 25 + 100000 = 100025.
      const int64_t key = int64_t{t} / (60 * o.fileMinutes) + (int64_t{t} / 86400) * 100000;
      std::tm tm = Utc(t);
      const std::string date = Fmt("%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
      const std::string da = Name(o, "DA" + date), sn = Name(o, "SN" + date);
      const std::string hhmm = Fmt("%02d%02d", tm.tm_hour, tm.tm_min);
      const std::string vname = da + "/" + Name(o, "IMG" + hhmm + (layout2 ? ".ID2" : ".IDX"));
      if (!have || key != setKey || t <= set.lastSecond) {
        if (written.count(vname)) {
          // The clock was set back over files already written: as a DVR
          // does, the open file goes on with the earlier times; no file is
          // written over.
          if (!have || set.info.path.compare(0, da.size() + 1, da + "/") != 0) {
            r.error = "the recording at " + FormatDiskTime(t) + " would write over " + vname;
            return r;
          }
          // Takes the new slot for the open set; lastSecond follows at the end of the loop, so the
          // next second simply continues.
          setKey = key;
        } else {
          finish(false);
        }
      }
      // A set is named after the minute of its first second, not after the start of its slot.
      if (!have) {
        MakeDir(root + da);
        MakeDir(root + sn);
        written.insert(vname);
        // Resets sizes and totals. The old descriptors were closed by finish; otherwise they would
        // be lost here.
        set = FileSet{};
        if (!set.vIdx.Open(root + vname) || !set.vStr.Open(root + da + "/" + Name(o, "IMG" + hhmm + ".264")) ||
            !set.aIdx.Open(root + sn + "/" + Name(o, "SND" + hhmm + ".AID")) ||
            !set.aStr.Open(root + sn + "/" + Name(o, "SND" + hhmm + ".ADO"))) {
          r.error = "cannot create the files of " + vname;
          return r;
        }
        set.info.path = vname;
        set.info.first = t;
        set.info.videoBytes.assign(o.channels, 0);
        set.info.audioBytes.assign(16, 0);
        // The headers go in when the files are opened, so the stream positions start at 0 and the
        // index records follow the header directly.
        set.vIdx.Put(vhead.data(), vhead.size());
        set.aIdx.Put(ahead, sizeof ahead);
        have = true;
        setKey = key;
      }
      // Video record and its stream data.
      std::fill(rec.begin(), rec.end(), 0);
      rec[0] = 'V';
      rec[1] = 'R';
      PutLe32(rec.data() + 4, t);
      const uint32_t rateAt = 16 + (layout2 ? static_cast<uint32_t>(o.recordExt) : 0);
      if (layout2 && o.recordExt >= 4) {
        // Size of the block: 8 + 33 * 4 = 140, with width and height as 16-bit values for each
        // channel.
        uint8_t block[140] = {};
        for (int ch = 0; ch < o.channels && ch < 33; ++ch) {
          PutLe16(block + 8 + 4 * ch, static_cast<uint16_t>(o.width));
          PutLe16(block + 10 + 4 * ch, static_cast<uint16_t>(o.height));
        }
        // The position is taken before the block is appended. It is 0 only in the first second of
        // a set, where it is replaced by 1 below.
        PutLe32(rec.data() + 16, static_cast<uint32_t>(set.vStr.size));
        if (set.vStr.size == 0) {
          // Position 0 means "no block": keep one byte in front.
          uint8_t pad = 0;
          set.vStr.Put(&pad, 1);
          PutLe32(rec.data() + 16, 1);
        }
        set.vStr.Put(block, sizeof block);
      }
      for (int ch = 0; ch < o.channels; ++ch) rec[rateAt + ch] = static_cast<uint8_t>(o.fps);
      // The stream holds frame 0 of each channel, then frame 1 and so on, while the index groups
      // the slots by channel; the stored offsets connect the two.
      for (int n = 0; n < o.fps; ++n) {
        for (int ch = 0; ch < o.channels; ++ch) {
          const auto& f = FrameData(o, ch, t, n);
          uint8_t* e = rec.data() + EntryOffset(o, ch, n);
          PutLe32(e, FrameStamp(o, t, n));
          // Must be read before the Put below moves the size on.
          PutLe32(e + 4, static_cast<uint32_t>(set.vStr.size));
          PutLe24(e + 8, static_cast<uint32_t>(f.size()));
          e[11] = FrameFlags(o, n);
          set.vStr.Put(f.data(), f.size());
          set.info.videoBytes[ch] += f.size();
          r.videoBytes[ch] += f.size();
        }
      }
      rec[S - 2] = 'E';
      rec[S - 1] = 'E';
      set.vIdx.Put(rec.data(), S);
      // Audio record.
      std::fill(arec.begin(), arec.end(), 0);
      arec[0] = 'A';
      arec[1] = 'R';
      // Audio entries give one size for the whole block group; the size per channel and the
      // channel mask stand here once per record.
      PutLe16(arec.data() + 2, kAudioBlock);
      PutLe16(arec.data() + 4, amask);
      PutLe32(arec.data() + 12, t);
      auto entries = AudioEntries(amask, t);
      // The 60 ms grid gives up to 17 entries a second, so kAudioEntries must not be smaller than
      // that, or the slots would run over the end of the record.
      arec[6] = static_cast<uint8_t>(entries.size());
      for (size_t k = 0; k < entries.size(); ++k) {
        uint8_t* e = arec.data() + 16 + 12 * k;
        PutLe32(e, entries[k].stamp);
        PutLe32(e + 4, static_cast<uint32_t>(set.aStr.size));
        PutLe24(e + 8, static_cast<uint32_t>(entries[k].blocks.size()));
        set.aStr.Put(entries[k].blocks.data(), entries[k].blocks.size());
        for (int c = 0; c < a; ++c) {
          // An entry carries one block for each channel in the mask, so each of them grows by the
          // same amount.
          set.info.audioBytes[c] += kAudioBlock;
          r.audioBytes[c] += kAudioBlock;
        }
      }
      arec[arec.size() - 2] = 'E';
      arec[arec.size() - 1] = 'E';
      set.aIdx.Put(arec.data(), arec.size());
      set.info.last = t;
      set.lastSecond = t;
      // Day map.
      const uint32_t minute = t - t % 60;
      // Sets one bit per second: second 75 of a day goes to the minute starting at 60, bit 15. A
      // second recorded twice after a clock change only sets its bit again.
      days[t - t % 86400][minute] |= uint64_t{1} << (t % 60);
    }
  }
  finish(o.openLast);
  // No day files or image are made for a recording that could not be written in full.
  if (!r.error.empty()) return r;
  for (const auto& [day, minutes] : days) {
    std::tm tm = Utc(day);
    char name[32];
    std::snprintf(name, sizeof name, "DL%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    OutFile f;
    if (!f.Open(root + Name(o, "DLFILES") + "/" + Name(o, name))) { r.error = "cannot write a day file"; return r; }
    for (const auto& [minute, mask] : minutes) {
      uint8_t d[20] = {};
      d[0] = 'T';
      d[1] = 'A';
      // The stamp is the last second of the minute, as in the day records that the widget sheet
      // builds. The 60-bit mask follows as two words, the low one first.
      PutLe32(d + 4, minute + 59);
      PutLe32(d + 8, static_cast<uint32_t>(mask & 0xFFFFFFFFu));
      PutLe32(d + 12, static_cast<uint32_t>(mask >> 32));
      d[19] = 'V';
      f.Put(d, sizeof d);
    }
    f.Close();
  }
  if (!o.image.empty()) {
    const uint64_t bytes = TreeBytes(o.out);
    // The tree's size plus a quarter and 4 MB for file system overhead: 102400 KB give 132096.
    // FAT32 needs at least 65525 clusters, so small trees are raised to 40 MB.
    uint64_t kb = bytes / 1024 * 5 / 4 + 4096;
    if (kb < 40 * 1024) kb = 40 * 1024;
    ::unlink(o.image.c_str());
    // The -C option creates the image and refuses an existing file, hence the removal above. The
    // second try helps when /sbin is not in the PATH.
    if (!Run({"mkfs.vfat", "-F", "32", "-C", o.image, std::to_string(kb)}) &&
        !Run({"/sbin/mkfs.vfat", "-F", "32", "-C", o.image, std::to_string(kb)})) {
      r.error = "mkfs.vfat failed";
      return r;
    }
    std::vector<std::string> args = {"mcopy", "-s", "-Q", "-i", o.image};
    // The entries are passed one by one, so they land in the root of the image and not inside a
    // folder named after the output folder.
    DIR* d = ::opendir(o.out.c_str());
    if (d) {
      while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) args.push_back(root + e->d_name);
      }
      ::closedir(d);
    }
    args.push_back("::/");
    if (!Run(args)) {
      r.error = "mcopy failed";
      return r;
    }
  }
  r.ok = true;
  return r;
}

namespace {
// Adds 4096 for each entry, to allow for partly filled clusters and directory space. lstat counts
// a symbolic link itself and does not follow it. A folder that cannot be opened counts as 0.
uint64_t TreeBytes(const std::string& dir) {
  uint64_t total = 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    const std::string p = dir + "/" + e->d_name;
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) total += TreeBytes(p) + 4096;
    else total += static_cast<uint64_t>(st.st_size) + 4096;
  }
  ::closedir(d);
  return total;
}
}  // namespace

std::string ResultJson(const Options& o, const Result& r) {
  std::ostringstream s;
  // Prints at most n values. The audio totals have 16 places, so they are cut to the audio
  // channels in use.
  auto list = [&](const std::vector<uint64_t>& v, size_t n) {
    s << "[";
    for (size_t i = 0; i < n && i < v.size(); ++i) s << (i ? "," : "") << v[i];
    s << "]";
  };
  const size_t a = static_cast<size_t>(AudioChannels(o));
  // The object is complete for a failed run as well: ok is false, the reason follows, and the
  // files closed before the failure are listed.
  s << "{\"root\":\"" << o.out << "\",\"ok\":" << (r.ok ? "true" : "false");
  if (!r.error.empty()) s << ",\"error\":\"" << r.error << "\"";
  s << ",\"files\":[";
  for (size_t i = 0; i < r.files.size(); ++i) {
    const auto& f = r.files[i];
    s << (i ? "," : "") << "{\"index\":\"" << f.path << "\",\"first\":\"" << FormatDiskTime(f.first)
      << "\",\"last\":\"" << FormatDiskTime(f.last) << "\",\"complete\":"
      << (f.complete ? "true" : "false") << ",\"video_bytes\":";
    list(f.videoBytes, f.videoBytes.size());
    s << ",\"audio_bytes\":";
    list(f.audioBytes, a);
    s << "}";
  }
  s << "],\"video_bytes\":";
  list(r.videoBytes, r.videoBytes.size());
  s << ",\"audio_bytes\":";
  list(r.audioBytes, a);
  s << "}\n";
  return s.str();
}

}  // namespace orva::diskgen
