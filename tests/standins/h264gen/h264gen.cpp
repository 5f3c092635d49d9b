/*
 * Draws numbered test pictures for a channel straight into YUV 4:2:0 planes, encodes them to H.264
 * through libavcodec, and cuts Annex-B streams back into access units. Both picture styles share
 * the palette, the bitmap font and the caption code, and take all they show from their arguments,
 * so equal arguments give equal pictures. An Encoder must be opened before Encode, which draws one
 * picture into a reused frame, sends it and gathers the packets that come back. The splitters are
 * independent of the encoder and work on plain bytes, finding units by start codes and NAL types.
 */
#include "tests/standins/h264gen/h264gen.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace orva::h264gen {

namespace {

const Rgb kPalette[16] = {
    {200, 40, 40},  {40, 160, 40},  {40, 60, 200},  {200, 160, 30}, {160, 40, 160}, {30, 160, 160},
    {130, 80, 40},  {90, 90, 170},  {170, 100, 120}, {60, 120, 60}, {180, 120, 60}, {50, 100, 140},
    {140, 140, 40}, {100, 40, 100}, {40, 100, 100}, {150, 60, 60},
};

// 5 x 7 glyphs, one byte per row, bit 4 = left column.
struct Glyph {
  char c;
  uint8_t rows[7];
};
const Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {' ', {0, 0, 0, 0, 0, 0, 0}},
};

// Returns null for a character the font lacks; DrawText then leaves that cell blank.
const Glyph* FindGlyph(char c) {
  for (const Glyph& g : kFont)
    if (g.c == c) return &g;
  return nullptr;
}

// Clips each pixel to the picture, so rectangles may lie partly or wholly outside it, as objects
// and captions on small pictures do.
void FillRect(uint8_t* y, int yStride, int width, int height, int x0, int y0, int w, int h, uint8_t value) {
  for (int r = y0; r < y0 + h; ++r) {
    if (r < 0 || r >= height) continue;
    for (int c = x0; c < x0 + w; ++c)
      if (c >= 0 && c < width) y[static_cast<ptrdiff_t>(r) * yStride + c] = value;
  }
}

// Text in luma only, so the background chroma stays the channel's colour.
void DrawText(uint8_t* y, int yStride, int width, int height, int x, int top, int scale, const char* text) {
  // A cell is five columns and one blank, times scale. The step is in the loop header, so a
  // character without a glyph still takes up its cell.
  for (; *text; ++text, x += 6 * scale) {
    const Glyph* g = FindGlyph(*text);
    if (!g) continue;
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 5; ++c)
        if (g->rows[r] & (0x10 >> c))
          FillRect(y, yStride, width, height, x + c * scale, top + r * scale, scale, scale, 235);
  }
}

}  // namespace

// The second remainder brings channels below 1 into range: channel 0 gives -1, then 15, the last
// colour; channel 17 gives 0, the first.
Rgb ChannelColour(int channel) { return kPalette[((channel - 1) % 16 + 16) % 16]; }

namespace {

// "CHn" at twice the scale in the top left corner and the time of day of
// the frame (fps 0 or less counts as 25) at (clockX, clockY).
void DrawCaption(uint8_t* y, int yStride, int width, int height, int scale, int fps, int channel,
                 int64_t frameIndex, int64_t baseSeconds, int clockX, int clockY) {
  if (fps <= 0) fps = 25;
  char text[32];
  std::snprintf(text, sizeof text, "CH%d", channel);
  DrawText(y, yStride, width, height, 4 * scale, 4 * scale, scale * 2, text);
  // Whole seconds only: at 25 fps frames 0 to 24 share a clock reading, and frame 50 on a base of
  // 3600 shows 01:00:02. The hour wraps after 23.
  const int64_t secs = baseSeconds + frameIndex / fps;
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(secs / 3600 % 24),
                static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  DrawText(y, yStride, width, height, clockX, clockY, scale, text);
}

}  // namespace

// The offsets 16.5 and 128.5 hold an extra half because the cast truncates, which rounds to
// nearest. Channel 1 (200, 40, 40) gives Y 91, U 104, V 198.
void ChannelYuv(int channel, uint8_t* y, uint8_t* u, uint8_t* v) {
  const Rgb c = ChannelColour(channel);
  const double r = c.r, g = c.g, b = c.b;
  *y = static_cast<uint8_t>(16.5 + (65.738 * r + 129.057 * g + 25.064 * b) / 256.0);
  *u = static_cast<uint8_t>(128.5 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256.0);
  *v = static_cast<uint8_t>(128.5 + (112.439 * r - 94.154 * g - 18.285 * b) / 256.0);
}

void DrawPicture(uint8_t* y, uint8_t* u, uint8_t* v, int yStride, int cStride, int width, int height,
                 int fps, int channel, int64_t frameIndex, int64_t baseSeconds) {
  uint8_t by, bu, bv;
  ChannelYuv(channel, &by, &bu, &bv);
  for (int r = 0; r < height; ++r) std::memset(y + static_cast<ptrdiff_t>(r) * yStride, by, width);
  // Chroma sizes round up, so an odd width or height still has its last column or row coloured.
  for (int r = 0; r < (height + 1) / 2; ++r) {
    std::memset(u + static_cast<ptrdiff_t>(r) * cStride, bu, (width + 1) / 2);
    std::memset(v + static_cast<ptrdiff_t>(r) * cStride, bv, (width + 1) / 2);
  }
  const int scale = height >= 64 ? height / 64 : 1;
  // The channel text starts at 4 * scale and is 14 * scale high, so a clock at 24 * scale lies
  // clear below it.
  DrawCaption(y, yStride, width, height, scale, fps, channel, frameIndex, baseSeconds, 4 * scale,
              24 * scale);
  // A dark bar sweeping across the lower quarter, one step per frame.
  const int barW = width / 16 > 0 ? width / 16 : 1;
  // At least 1, because it is the divisor of the remainder below.
  const int span = width - barW > 0 ? width - barW : 1;
  // At width 352 the bar is 22 wide, the span 330 and the step 12: frame 27 puts it at 324, and
  // frame 28 wraps to 336 - 330 = 6.
  const int x = static_cast<int>((frameIndex * (width / 32 + 1)) % span);
  FillRect(y, yStride, width, height, x, height * 3 / 4, barW, height / 8, 40);
}

namespace {

// A fixed hash of three numbers, for noise and texture that depend on nothing else.
inline uint32_t Hash(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  // The shifts fold high bits into low ones. The low bits of a product depend only on the low bits
  // of its factors, and callers use remainders and single bytes of the result.
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

inline uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 16 ? 16 : v > 235 ? 235 : v); }

// Roughly normal noise of about +-amplitude from a hash (sum of four bytes).
inline int Noise(uint32_t h, int amplitude) {
  // The sum runs from 0 to 1020, so subtracting 510 centres it on zero. The extremes reach nearly
  // twice the amplitude: with 5 they are -9 and 9.
  const int s = static_cast<int>(h & 0xFF) + static_cast<int>((h >> 8) & 0xFF) +
                static_cast<int>((h >> 16) & 0xFF) + static_cast<int>(h >> 24) - 510;
  return s * amplitude / 256;
}

}  // namespace

void DrawCctvPicture(uint8_t* y, uint8_t* u, uint8_t* v, int yStride, int cStride, int width, int height,
                     int fps, int channel, int64_t frameIndex, int64_t baseSeconds) {
  uint8_t ty, tu, tv;
  ChannelYuv(channel, &ty, &tu, &tv);
  // Makes the scene differ between channels while staying the same in every frame of one channel.
  const uint32_t seed = static_cast<uint32_t>(channel) * 7919u;
  const uint32_t frame = static_cast<uint32_t>(frameIndex);
  // Sizes relative to a CIF picture, so every size shows the same scene.
  const double sx = 352.0 / width, sy = 288.0 / height;
  // Two objects crossing the scene: a "person" and a "car", one cell a frame apart.
  const int objW[2] = {width / 14, width / 5}, objH[2] = {height / 4, height / 8};
  const int objY[2] = {height / 2 - height / 8, height * 5 / 8};
  int objX[2];
  for (int k = 0; k < 2; ++k) {
    // The path is the picture plus the object's own width, so an object enters and leaves
    // completely before it wraps.
    const int span = width + objW[k];
    const int step = k == 0 ? 1 : 3;
    // The second object starts half a path ahead. At width 352 the first is 25 wide and starts at
    // -25, just out of sight, moving one pixel a frame; the other starts at 211 - 70 = 141 and
    // moves three.
    objX[k] = static_cast<int>((frameIndex * step * width / 352 + k * span / 2) % span) - objW[k];
  }
  for (int r = 0; r < height; ++r) {
    uint8_t* row = y + static_cast<ptrdiff_t>(r) * yStride;
    const double fy = r * sy;
    for (int c = 0; c < width; ++c) {
      const double fx = c * sx;
      // The still scene: shading, building blocks with windows, fine texture.
      int l = 70 + static_cast<int>(fy * 0.35);
      // Blocks are 44 by 72 in CIF units, eight to a row since fx stays below 352: the point (100,
      // 80) lies in block 2 + 8 = 10.
      const int block = (static_cast<int>(fx) / 44) + (static_cast<int>(fy) / 72) * 8;
      if (fy < 150) l += static_cast<int>(Hash(block, seed, 1) % 50) - 20;
      if (fy < 150 && static_cast<int>(fx) % 11 < 5 && static_cast<int>(fy) % 13 < 6) l += 35;
      // Hashed from scene position and seed without the frame number, so the texture stands still.
      l += static_cast<int>(Hash(static_cast<uint32_t>(fx), static_cast<uint32_t>(fy), seed) % 33) - 16;
      if (static_cast<int>(fy) % 24 == 0 || static_cast<int>(fx) % 60 == 0) l -= 30;
      for (int k = 0; k < 2; ++k)
        if (c >= objX[k] && c < objX[k] + objW[k] && r >= objY[k] && r < objY[k] + objH[k])
          l = 40 + k * 120 + static_cast<int>(Hash(c - objX[k], r, seed + k) % 40);
      // The frame number enters only here and in the chroma noise, besides the object positions
      // and the clock. Mixing it into the still scene would make the whole background flicker.
      l += Noise(Hash(c, r, frame ^ seed), 5);  // sensor noise
      row[c] = Clamp(l);
    }
  }
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  for (int r = 0; r < ch; ++r) {
    uint8_t* ur = u + static_cast<ptrdiff_t>(r) * cStride;
    uint8_t* vr = v + static_cast<ptrdiff_t>(r) * cStride;
    for (int c = 0; c < cw; ++c) {
      const uint32_t h = Hash(static_cast<uint32_t>(c * sx), static_cast<uint32_t>(r * sy), seed + 3);
      // A third of the channel's tint, give or take 4: channel 1 has U 104, so -24 / 3 = -8 and
      // the base is 120.
      int cu = 128 + (tu - 128) / 3 + static_cast<int>(h % 9) - 4;
      int cv = 128 + (tv - 128) / 3 + static_cast<int>((h >> 8) % 9) - 4;
      for (int k = 0; k < 2; ++k)
        if (2 * c >= objX[k] && 2 * c < objX[k] + objW[k] && 2 * r >= objY[k] && 2 * r < objY[k] + objH[k]) {
          cu = k ? 100 : 150;
          cv = k ? 160 : 120;
        }
      // The added 11 keeps this from being the same hash as the luma noise at the same coordinates
      // in this frame.
      const uint32_t n = Hash(c, r, (frame ^ seed) + 11);
      ur[c] = Clamp(cu + Noise(n, 2));
      vr[c] = Clamp(cv + Noise(n >> 3, 2));
    }
  }
  const int scale = height >= 64 ? height / 144 + 1 : 1;
  // The clock's eight cells take 48 * scale, so starting 50 * scale from the right edge keeps it
  // inside.
  DrawCaption(y, yStride, width, height, scale, fps, channel, frameIndex, baseSeconds,
              width - 50 * scale, 4 * scale);
}

// Scales 500 by area and takes a tenth off above 200000 pixels: 704x576 has four times the CIF
// area, so 2000 * 0.9 = 1800.
int DvrKbps(int width, int height) {
  return static_cast<int>(500.0 * width * height / (352.0 * 288.0) * (width * height > 200000 ? 0.9 : 1.0));
}

Encoder::~Encoder() { Close(); }

// The FFmpeg free calls accept null and reset the pointers, so this may run twice or after a
// half-finished Open. The null ctx_ is what makes a later Encode return nothing.
void Encoder::Close() {
  avcodec_free_context(&ctx_);
  av_frame_free(&frame_);
  av_packet_free(&pkt_);
}

bool Encoder::Open(int width, int height, int fps, int keyInterval, int channel, int64_t baseSeconds,
                   EncoderOptions options) {
  // Comes before the argument check, so even a refused Open ends the previous session.
  Close();
  // 4:2:0 chroma halves both sides, hence even sizes; fps becomes a denominator and keyInterval a
  // divisor in Encode.
  if (width <= 0 || height <= 0 || (width & 1) || (height & 1) || fps <= 0 || keyInterval <= 0) return false;
  // The options set below are written for libx264. Results of av_opt_set are ignored, so another
  // H.264 encoder simply goes without those it does not know.
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!codec) return false;
  ctx_ = avcodec_alloc_context3(codec);
  if (!ctx_) return false;
  ctx_->width = width;
  ctx_->height = height;
  ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick per frame, which lets Encode use the frame index as the timestamp.
  ctx_->time_base = AVRational{1, fps};
  ctx_->framerate = AVRational{fps, 1};
  ctx_->gop_size = keyInterval;
  ctx_->keyint_min = keyInterval;
  ctx_->max_b_frames = 0;
  ctx_->thread_count = 1;
  // Encode expects a picture's packet right after sending it and never flushes, so the encoder
  // must not hold frames back for lookahead.
  av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
  av_opt_set(ctx_->priv_data, "forced-idr", "1", 0);
  if (options.kbps > 0) {
    // As a DVR's encoder: constant bit rate, baseline profile, no B-frames.
    av_opt_set(ctx_->priv_data, "preset", "veryfast", 0);
    av_opt_set(ctx_->priv_data, "profile", "baseline", 0);
    char params[160];
    // aud writes the delimiters SplitAccessUnits looks for, scenecut=0 stops extra key frames at
    // scene changes, and repeat-headers puts SPS and PPS before each key frame. The buffer size
    // equals the rate, so it holds one second of stream.
    std::snprintf(params, sizeof params,
                  "aud=1:scenecut=0:repeat-headers=1:bitrate=%d:vbv-maxrate=%d:vbv-bufsize=%d:nal-hrd=cbr",
                  options.kbps, options.kbps, options.kbps);
    av_opt_set(ctx_->priv_data, "x264-params", params, 0);
  } else {
    av_opt_set(ctx_->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx_->priv_data, "x264-params", "aud=1:scenecut=0:repeat-headers=1:crf=30", 0);
  }
  if (avcodec_open2(ctx_, codec, nullptr) < 0) {
    Close();
    return false;
  }
  frame_ = av_frame_alloc();
  pkt_ = av_packet_alloc();
  if (!frame_ || !pkt_) {
    Close();
    return false;
  }
  // av_frame_get_buffer sizes the planes from these three fields, so they must be set first.
  frame_->format = AV_PIX_FMT_YUV420P;
  frame_->width = width;
  frame_->height = height;
  if (av_frame_get_buffer(frame_, 0) < 0) {
    Close();
    return false;
  }
  // Stored only on success: after a failed Open, width() and height() still report the earlier
  // values.
  width_ = width;
  height_ = height;
  fps_ = fps;
  keyInterval_ = keyInterval;
  channel_ = channel;
  baseSeconds_ = baseSeconds;
  options_ = options;
  return true;
}

// On an early return keyFrame is left untouched; once the frame was sent it is always set.
std::vector<uint8_t> Encoder::Encode(int64_t frameIndex, bool* keyFrame) {
  std::vector<uint8_t> out;
  if (!ctx_) return out;
  // The encoder may still hold a reference to the last picture's buffer; this gives the frame its
  // own copy before it is drawn over.
  if (av_frame_make_writable(frame_) < 0) return out;
  (options_.cctv ? DrawCctvPicture : DrawPicture)(frame_->data[0], frame_->data[1], frame_->data[2],
                                                 frame_->linesize[0], frame_->linesize[1], width_, height_,
                                                 fps_, channel_, frameIndex, baseSeconds_);
  frame_->pts = frameIndex;
  // With an interval of 25, frames 0, 25 and 50 are forced to I; NONE leaves the type to the
  // encoder.
  frame_->pict_type = frameIndex % keyInterval_ == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (avcodec_send_frame(ctx_, frame_) < 0) return out;
  bool key = false;
  // Ends when the encoder has no packet ready, which is also a negative result.
  while (avcodec_receive_packet(ctx_, pkt_) >= 0) {
    out.insert(out.end(), pkt_->data, pkt_->data + pkt_->size);
    key = key || (pkt_->flags & AV_PKT_FLAG_KEY);
    av_packet_unref(pkt_);
  }
  if (keyFrame) *keyFrame = key;
  return out;
}

// Bytes before the first delimiter are dropped, and a stream without one gives an empty list.
std::vector<std::vector<uint8_t>> SplitAccessUnits(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> units;
  size_t start = SIZE_MAX;
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 9) {
      // In 00 00 00 01 09 the match is at offset 1, and the unit begins at 0 so the leading zero
      // is not left on the unit before.
      const size_t sc = (i > 0 && data[i - 1] == 0) ? i - 1 : i;  // four-byte start code
      if (start != SIZE_MAX) units.emplace_back(data + start, data + sc);
      start = sc;
      i += 3;
    }
  }
  if (start != SIZE_MAX) units.emplace_back(data + start, data + size);
  return units;
}

namespace {

// Start codes: offsets of the first byte after each 00 00 01, with the
// offset where the start code (three or four bytes) begins.
struct Nal {
  // payload can equal the data size when a start code ends the data, so check it before reading
  // the NAL header there.
  size_t start, payload;
};

std::vector<Nal> FindNals(const uint8_t* data, size_t size) {
  std::vector<Nal> nals;
  for (size_t i = 0; i + 3 <= size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      const size_t sc = (i > 0 && data[i - 1] == 0) ? i - 1 : i;
      nals.push_back({sc, i + 3});
      i += 2;
    }
  }
  return nals;
}

}  // namespace

std::vector<std::vector<uint8_t>> SplitAnnexB(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> units;
  const std::vector<Nal> nals = FindNals(data, size);
  size_t unitStart = SIZE_MAX;
  bool sliceSeen = false;
  for (const Nal& n : nals) {
    // A start code at the very end has no header to read; its bytes stay in the last unit, which
    // runs to size.
    if (n.payload >= size) break;
    const int type = data[n.payload] & 0x1F;
    const bool slice = type == 1 || type == 5;
    // first_mb_in_slice is ue(v): 0 is a single 1 bit.
    const bool firstSlice = slice && n.payload + 1 < size && (data[n.payload + 1] & 0x80);
    // sliceSeen keeps leading parameter sets with their picture: types 7, 8, 5, 1 split into 7 8 5
    // and 1, provided the type 1 slice is a first slice.
    const bool starts = type == 9 || (sliceSeen && (type == 6 || type == 7 || type == 8)) ||
                        (sliceSeen && firstSlice);
    // The first NAL opens a unit whatever its type, even a slice from the middle of a picture.
    if (unitStart == SIZE_MAX) {
      unitStart = n.start;
    } else if (starts) {
      units.emplace_back(data + unitStart, data + n.start);
      unitStart = n.start;
      sliceSeen = false;
    }
    // Must follow the reset above, so that a slice opening a new unit counts towards that unit.
    if (slice) sliceSeen = true;
  }
  if (unitStart != SIZE_MAX) units.emplace_back(data + unitStart, data + size);
  return units;
}

bool IsIdrAccessUnit(const std::vector<uint8_t>& unit) {
  for (const Nal& n : FindNals(unit.data(), unit.size()))
    if (n.payload < unit.size() && (unit[n.payload] & 0x1F) == 5) return true;
  return false;
}

}  // namespace orva::h264gen
