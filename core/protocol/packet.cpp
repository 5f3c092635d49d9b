/*
 * Turns DVR packets from bytes into header structs and back, and converts DVR time values. The
 * parsers check the buffer's size, then the magic, then the length field against headers and
 * buffer, so the subtractions that follow cannot wrap. The payload, frame and block pointers they
 * hand out point into the caller's buffer and are valid as long as it is. MediaHeaderHolds judges
 * a media packet by its first bytes, before the rest has to be there. DvrTimeOfShown inverts
 * BreakDownDvrTime by trial.
 */
#include "core/protocol/packet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orva {

namespace {
// Indexed by kind, so the order must follow PacketKind: PKT_QVR is 2 and kMagics[2] is kMagicQVR.
constexpr uint32_t kMagics[9] = {kMagicQFH, kMagicQCI, kMagicQVR, kMagicQAR, kMagicQCM,
                                 kMagicQSP, kMagicQGP, kMagicQRT, kMagicQJF};
}

int GetPacketKind(const uint8_t* p) {
  // The first byte is made unsigned before the shift, because a value of 0x80 or more shifted by
  // 24 does not fit a signed int.
  uint32_t m = (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  for (int k = 0; k < 9; ++k)
    if (kMagics[k] == m) return k;
  return PKT_NONE;
}

void PutMagic(uint8_t* p, int kind) {
  // kind must be 0..8; PKT_NONE has no entry in the table.
  uint32_t m = kMagics[kind];
  p[0] = m >> 24; p[1] = (m >> 16) & 0xFF; p[2] = (m >> 8) & 0xFF; p[3] = m & 0xFF;
}

uint32_t MinPacketLength(int kind) {
  switch (kind) {
    case PKT_QVR: case PKT_QAR: return 24;
    case PKT_QSP: return 20;
    case PKT_QCM: case PKT_QJF: case PKT_QFH: case PKT_QGP: return 16;
    case PKT_QCI: case PKT_QRT: return 12;
    default: return 8;
  }
}

bool ParseCommand(const uint8_t* p, size_t size, CommandHeader* h, const uint8_t** payload,
                  uint32_t* payloadLen) {
  if (size < kCommandHeaderSize || GetPacketKind(p) != PKT_QCM) return false;
  uint32_t len = PacketLength(p);
  uint8_t ext = PacketExt(p);
  // The length counts header, extra header and payload. With length 24 and ext 4 the payload
  // starts at byte 20 and has 4 bytes; buffer bytes past the length are ignored.
  if (len < kCommandHeaderSize + ext || len > size) return false;
  h->length = len;
  h->ext = ext;
  h->code = GetLe16(p + 8);
  h->sub = p[10];
  h->result = p[11];
  h->param = static_cast<int32_t>(GetLe32(p + 12));
  if (payload) *payload = p + kCommandHeaderSize + ext;
  if (payloadLen) *payloadLen = len - kCommandHeaderSize - ext;
  return true;
}

std::vector<uint8_t> BuildCommand(uint16_t code, uint8_t sub, uint8_t result, int32_t param,
                                  const void* payload, uint32_t payloadLen) {
  std::vector<uint8_t> b(kCommandHeaderSize + payloadLen);
  PutMagic(b.data(), PKT_QCM);
  PutLe24(b.data() + 4, static_cast<uint32_t>(b.size()));
  b[7] = 0;
  PutLe16(b.data() + 8, code);
  b[10] = sub;
  b[11] = result;
  PutLe32(b.data() + 12, static_cast<uint32_t>(param));
  // The default payload is null, and memcpy must not be given a null pointer even for 0 bytes.
  if (payloadLen) std::memcpy(b.data() + kCommandHeaderSize, payload, payloadLen);
  return b;
}

void ResolutionSize(int code, int extWidth, int extHeight, int* width, int* height) {
  switch (code) {
    case 3: *width = 1920; *height = 1080; return;
    case 4: *width = 1280; *height = 720; return;
    case 5: case 8: *width = 720; *height = 576; return;
    case 6: *width = 960; *height = 576; return;
    case 7: *width = 464; *height = 288; return;
    case 9: case 10: *width = 352; *height = 288; return;
    case 11: *width = 960; *height = 1080; return;
    case 12: *width = 2048; *height = 1536; return;
    // Width and height fall back separately: an extra header with width 1280 and height 0 gives
    // 1280x480.
    default:
      *width = extWidth ? extWidth : 960;
      *height = extHeight ? extHeight : 480;
  }
}

bool ParseVideo(const uint8_t* p, size_t size, VideoHeader* h) {
  if (size < kMediaHeaderSize || GetPacketKind(p) != PKT_QVR) return false;
  uint32_t len = PacketLength(p);
  uint8_t ext = PacketExt(p);
  if (len < kMediaHeaderSize + ext || len > size) return false;
  h->fps = p[8];
  h->channel = p[9];
  h->flags = p[10];
  // One byte holds both: 0x83 is a key frame of resolution code 3, so 1920x1080.
  h->keyFrame = (p[10] & 0x80) != 0;
  h->resolution = p[10] & 0x0F;
  h->frameSize = GetLe24(p + 12);
  h->seconds = GetLe32(p + 16);
  h->stamp = GetLe32(p + 20);
  h->ext = ext;
  // Up to four extra bytes: width at 24, height at 26; bytes not sent count as 0.
  uint8_t extension[4] = {};
  std::memcpy(extension, p + kMediaHeaderSize, ext < 4 ? ext : 4);
  int ew = GetLe16(extension);
  int eh = GetLe16(extension + 2);
  ResolutionSize(h->resolution, ew, eh, &h->width, &h->height);
  h->frame = p + kMediaHeaderSize + ext;
  h->frameLen = len - kMediaHeaderSize - ext;
  return true;
}

// Counts 1.5 bytes per pixel plus 64 kB: 1920x1080 allows 3110400 + 65536 = 3175936 bytes.
// Clamping also turns zero or negative sizes into 16, which keeps the casts to unsigned valid.
uint64_t MaxPictureBytes(int width, int height) {
  const uint64_t w = static_cast<uint64_t>(std::clamp(width, 16, 4096));
  const uint64_t h = static_cast<uint64_t>(std::clamp(height, 16, 4096));
  return w * h * 3 / 2 + 64 * 1024;
}

bool MediaHeaderHolds(const uint8_t* p, size_t count, bool* oversize) {
  if (oversize) *oversize = false;
  if (count < kMediaHeaderSize) return false;
  const int kind = GetPacketKind(p);
  const uint32_t len = PacketLength(p);
  const uint8_t ext = PacketExt(p);
  if (kind == PKT_QVR) {
    // With ext 4 and a frame size of 1000 the length must be exactly 1028. This test comes before
    // the size limit, so *oversize is set just for a header that agrees with itself.
    if (len < kMediaHeaderSize + ext || len - kMediaHeaderSize - ext != GetLe24(p + 12)) return false;
    uint8_t extension[4] = {};
    // Extra bytes beyond count are not read; they stay 0, which for codes without a fixed size
    // means the default dimension.
    const size_t have = std::min<size_t>({ext, 4, count - kMediaHeaderSize});
    std::memcpy(extension, p + kMediaHeaderSize, have);
    int width = 0, height = 0;
    ResolutionSize(p[10] & 0x0F, GetLe16(extension), GetLe16(extension + 2), &width, &height);
    if (GetLe24(p + 12) <= MaxPictureBytes(width, height)) return true;
    if (oversize) *oversize = true;
    return false;
  }
  if (kind == PKT_QAR)
    return len >= kMediaHeaderSize + ext && len <= kMaxSoundPacket &&
           len - kMediaHeaderSize - ext == GetLe16(p + 14);
  return true;
}

bool ParseAudio(const uint8_t* p, size_t size, AudioHeader* h) {
  if (size < kMediaHeaderSize || GetPacketKind(p) != PKT_QAR) return false;
  uint32_t len = PacketLength(p);
  uint8_t ext = PacketExt(p);
  if (len < kMediaHeaderSize + ext || len > size) return false;
  h->channelMask = GetLe16(p + 8);
  h->blockSize = GetLe16(p + 12);
  h->totalSize = GetLe16(p + 14);
  h->seconds = GetLe32(p + 16);
  h->stamp = GetLe32(p + 20);
  h->ext = ext;
  h->blocks = p + kMediaHeaderSize + ext;
  h->blocksLen = len - kMediaHeaderSize - ext;
  return true;
}

std::tm BreakDownDvrTime(int64_t t) {
  // Sets the global timezone, which the next line reads.
  tzset();
  // timezone is the zone's standard offset in seconds west of UTC. localtime_r takes it off again,
  // so the fields equal t's own except for daylight saving: 12:00 in t shows as 12:00 in winter
  // and 13:00 in summer.
  time_t v = static_cast<time_t>(t + timezone);
  std::tm out{};
  localtime_r(&v, &out);
  return out;
}

int64_t MakeDvrTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm ignores the PC's zone and carries over fields out of range: 31 April becomes 1 May.
  return static_cast<int64_t>(timegm(&tm));
}

std::string FormatDvrTime(int64_t t, char dateSeparator, char middle) {
  const std::tm tm = BreakDownDvrTime(t);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%c%02d%c%02d%c%02d:%02d:%02d", tm.tm_year + 1900, dateSeparator,
                tm.tm_mon + 1, dateSeparator, tm.tm_mday, middle, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

bool DvrTimeOfShown(int year, int month, int day, int hour, int minute, int second, int64_t* t) {
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59)
    return false;
  const int64_t fields = MakeDvrTime(year, month, day, hour, minute, second);
  // The shown fields lie the zone's daylight saving (at most two hours) after t.
  for (int64_t back = 2 * 3600; back >= 0; back -= 900) {
    // Candidates run from the earliest up in quarter hours, so the first match is the earlier of
    // two. For 13:00 shown in a one-hour summer time, the match comes at back = 3600, with c at
    // 12:00.
    const int64_t c = fields - back;
    // Skips instead of stopping, since a later candidate may lie within 32 bits again.
    if (c < 0 || c > 0xFFFFFFFFll) continue;
    const std::tm tm = BreakDownDvrTime(c);
    // Comparing all fields turns away dates that MakeDvrTime carried over: for 31 April the
    // candidates show 30 April or 1 May.
    if (tm.tm_year + 1900 == year && tm.tm_mon + 1 == month && tm.tm_mday == day && tm.tm_hour == hour &&
        tm.tm_min == minute && tm.tm_sec == second) {
      *t = c;
      return true;
    }
  }
  return false;
}

}  // namespace orva
