/*
 * Push takes each packet through header checks, then the judge of seconds, then Keep's budget for
 * the packet's own second, and only what gets through all of them reaches the pass callback.
 * Records that carry no second skip the judge and are limited by the caller's clock instead.
 * Refusals go through Count, which feeds both the lasting totals and the tallies of the present
 * clock second that Flooding compares. The totals and jump values are atomics for other threads to
 * read; the buckets, windows and judge are plain state, so Push and Reset must not run at the same
 * time.
 */
#include "core/stream/live_guard.h"

#include <algorithm>

#include "core/protocol/packet.h"
#include "platform/trace.h"

namespace orva {

namespace {

// Works at 12 bits a pixel, so 1920x1080 gives 3110400 bytes. Clamping first keeps zero or
// negative header sizes from turning into huge unsigned values.
uint64_t RawPicture(int width, int height) {
  const uint64_t w = static_cast<uint64_t>(std::clamp(width, 16, 4096));
  const uint64_t h = static_cast<uint64_t>(std::clamp(height, 16, 4096));
  return w * h * 3 / 2;
}

}  // namespace

uint64_t LiveDamageCounts::Total() const {
  uint64_t n = 0;
  for (uint64_t c : of) n += c;
  return n;
}

uint64_t LiveGuard::PictureLimit(int width, int height) { return MaxPictureBytes(width, height); }

// For 352x288 this is 4 * 152064 + 262144 = 870400 bytes.
uint64_t LiveGuard::SecondLimit(int width, int height) { return 4 * RawPicture(width, height) + 256 * 1024; }

void LiveGuard::Count(LiveDamage d, uint64_t bytes) {
  ++leftInWindow_;
  leftBytesInWindow_ += bytes;
  const uint64_t before = counts_[static_cast<size_t>(d)]++;
  ++damaged_;
  // Traced only for the first packet of each kind, so a flood of bad packets does not flood the
  // log.
  if (before == 0) ORVA_TRACE("LiveGuard: left out data no camera sends (kind %d)", static_cast<int>(d));
}

LiveDamageCounts LiveGuard::Counts() const {
  LiveDamageCounts c;
  for (size_t i = 0; i < c.of.size(); ++i) c.of[i] = counts_[i];
  return c;
}

// The flood tallies stay as well, so a link that was flooding still counts as such until a push in
// a later clock second.
void LiveGuard::Reset() {
  seconds_.Reset();
  previewSince_ = -1;
  buckets_ = {};
  othersWindow_ = -1;
  othersInWindow_ = 0;
}

bool LiveGuard::Fits(int stream, uint32_t second, uint32_t records, uint64_t bytes, uint64_t byteLimit) {
  Bucket& b = buckets_[stream][second % kBuckets];
  // A second shares its slot with those 8 apart (1000 and 1008 both use slot 0), and the newcomer
  // wipes the older count.
  if (!b.used || b.second != second) b = Bucket{second, 0, 0, true};
  // A refused record adds nothing, so a smaller one may still fit afterwards.
  if (b.records + 1 > records || b.bytes + bytes > byteLimit) return false;
  ++b.records;
  b.bytes += bytes;
  return true;
}

void LiveGuard::Keep(SamplePtr s, const Pass& pass) {
  const uint8_t* p = s->data;
  bool fits = true;
  switch (GetPacketKind(p)) {
    case PKT_QVR: {
      VideoHeader h;
      // Push has already parsed this header and held the channel below 16, which keeps the bucket
      // index within the video rows.
      ParseVideo(p, s->length, &h);
      fits = Fits(h.channel, h.seconds, kPicturesPerSecond, h.frameLen, SecondLimit(h.width, h.height));
      break;
    }
    case PKT_QAR:
      // With 0 bytes against a limit of 0, only the number of records can refuse it.
      fits = Fits(kSound, MediaSeconds(p, s->length), kSoundPerSecond, 0, 0);
      break;
    default:
      fits = Fits(kMarks, MediaSeconds(p, s->length), kMarksPerSecond, 0, 0);
      break;
  }
  if (!fits) return Count(LiveDamage::kTooMany, s->length);
  ++keptInWindow_;
  pass(std::move(s));
}

void LiveGuard::Push(SamplePtr s, int64_t nowMs, int channels, const Pass& pass, const Pass& preview) {
  if (!s || !s->data || s->length < 4) return;
  // Rolled over before any check, so that a refusal below is tallied in the present clock second.
  if (const int64_t window = nowMs / 1000; window != floodWindow_) {
    floodWindow_ = window;
    leftInWindow_ = keptInWindow_ = 0;
    leftBytesInWindow_ = 0;
  }
  const int kind = GetPacketKind(s->data);
  if (kind == PKT_QVR) {
    VideoHeader h;
    if (!ParseVideo(s->data, s->length, &h)) return Count(LiveDamage::kMalformed, s->length);
    if (h.channel >= std::clamp(channels, 1, 16)) return Count(LiveDamage::kNoChannel, s->length);
    if (h.frameLen > PictureLimit(h.width, h.height)) return Count(LiveDamage::kOversize, s->length);
  } else if (kind == PKT_QAR) {
    AudioHeader h;
    if (!ParseAudio(s->data, s->length, &h)) return Count(LiveDamage::kMalformed, s->length);
    if (s->length > kSoundBytes) return Count(LiveDamage::kOversize, s->length);
    const int have = std::clamp(channels, 1, 16);
    // With 4 channels any mask bit from 4 up refuses the packet; with 16 there is no bit to test
    // for.
    if (have < 16 && (h.channelMask >> have) != 0) return Count(LiveDamage::kNoChannel, s->length);
  } else if (kind == PKT_QGP) {
    if (s->length < kMediaHeaderSize) return Count(LiveDamage::kMalformed, s->length);
  } else {
    // No second of their own: a budget of the clock.
    const int64_t window = nowMs / 1000;
    if (window != othersWindow_) {
      othersWindow_ = window;
      othersInWindow_ = 0;
    }
    if (++othersInWindow_ > kOthersPerClockSecond) return Count(LiveDamage::kTooMany, s->length);
    ++keptInWindow_;
    // Goes out at once, so it can overtake media records the judge still holds.
    return pass(std::move(s));
  }
  const uint32_t second = MediaSeconds(s->data, s->length);
  // Held records stay alive in the filter: the record is reached through
  // `raw` only when this push held it.
  MediaSample* raw = s.get();
  // Read before the push, which may itself find the line.
  const bool lineBefore = seconds_.judge().HasLine();
  const SecondJudge::Ruling r = seconds_.Push(
      second, std::move(s),
      [&](SamplePtr kept) {
        if (seconds_.FirstAfterJump()) kept->clockSet = true;
        Keep(std::move(kept), pass);
      },
      [&](SamplePtr far) { Count(LiveDamage::kFarSecond, far ? far->length : 0); }, nowMs);
  if (preview && !lineBefore && r.record == SecondJudge::Verdict::kHold && seconds_.judge().RivalCount() == 0 &&
      !seconds_.judge().HasLine()) {
    if (previewSince_ < 0) previewSince_ = nowMs;
    if (nowMs - previewSince_ < kPreviewMs) {
      SharePayload(*raw);
      raw->previewed = true;
      preview(ShareSample(*raw));
    }
  }
  // Both ends are stored before the count goes up, so a reader that sees the new count does not
  // get the values from before this jump.
  if (r.jumped) {
    jumpFrom_ = r.jumpFrom;
    jumpTo_ = r.jumpTo;
    ++jumps_;
    ORVA_TRACE("LiveGuard: the stream's clock moved from %u to %u; followed", r.jumpFrom, r.jumpTo);
  }
}

}  // namespace orva
