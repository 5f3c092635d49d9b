/*
 * Draws numbered test pictures and encodes them as H.264 through libavcodec. A picture depends
 * just on its size, rate, channel, frame index and base second, so the same arguments draw the
 * same picture. Encoder::Open must succeed before Encode gives any bytes; Encode draws into the
 * one frame that Open allocated, sends it and collects the packets. Open, Close and the destructor
 * share one clean-up, so an encoder can be opened again. SplitAccessUnits cuts such a stream back
 * into pictures and relies on the delimiters that Open asks x264 to write.
 */
#include "tools/h264gen/h264gen.h"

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

const Glyph* FindGlyph(char c) {
  for (const Glyph& g : kFont)
    if (g.c == c) return &g;
  return nullptr;
}

// Clipped pixel by pixel, so a rectangle may lie partly or wholly outside the picture, with
// negative corners too.
void FillRect(uint8_t* y, int yStride, int width, int height, int x0, int y0, int w, int h, uint8_t value) {
  for (int r = y0; r < y0 + h; ++r) {
    if (r < 0 || r >= height) continue;
    for (int c = x0; c < x0 + w; ++c)
      if (c >= 0 && c < width) y[static_cast<ptrdiff_t>(r) * yStride + c] = value;
  }
}

// Text in luma only, so the background chroma stays the channel's colour.
void DrawText(uint8_t* y, int yStride, int width, int height, int x, int top, int scale, const char* text) {
  // The step is five glyph columns and one blank, times scale. It stands in the loop header, so a
  // character without a glyph still leaves a gap. Row 0x0E is 01110 and lights columns 1 to 3.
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

// Channels count from 1 and wrap: 1 and 17 both give entry 0. The added 16 is for channels below
// 1, where % gives a negative result: channel 0 gives -1, then 15.
Rgb ChannelColour(int channel) { return kPalette[((channel - 1) % 16 + 16) % 16]; }

void ChannelYuv(int channel, uint8_t* y, uint8_t* u, uint8_t* v) {
  const Rgb c = ChannelColour(channel);
  // BT.601 limited range. The offsets 16.5 and 128.5 hold an extra half because the cast
  // truncates. Channel 1, {200, 40, 40}, gives Y 91, U 104, V 198.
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
  // Rounded up, so the last row and column of an odd-sized picture have chroma too.
  for (int r = 0; r < (height + 1) / 2; ++r) {
    std::memset(u + static_cast<ptrdiff_t>(r) * cStride, bu, (width + 1) / 2);
    std::memset(v + static_cast<ptrdiff_t>(r) * cStride, bv, (width + 1) / 2);
  }
  const int scale = height >= 64 ? height / 64 : 1;
  // Guards the division below.
  if (fps <= 0) fps = 25;
  char text[32];
  std::snprintf(text, sizeof text, "CH%d", channel);
  DrawText(y, yStride, width, height, 4 * scale, 4 * scale, scale * 2, text);
  // With base 3600 and 25 fps, frame 50 shows 01:00:02. The hours wrap after 23.
  const int64_t secs = baseSeconds + frameIndex / fps;
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(secs / 3600 % 24),
                static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  DrawText(y, yStride, width, height, 4 * scale, 24 * scale, scale, text);
  // A dark bar sweeping across the lower quarter, one step per frame.
  const int barW = width / 16 > 0 ? width / 16 : 1;
  const int span = width - barW > 0 ? width - barW : 1;
  // At width 320 the bar is 20 wide, span is 300 and the step 11, so frame 28 starts at 308 % 300
  // = 8. The modulus keeps the whole bar inside the picture.
  const int x = static_cast<int>((frameIndex * (width / 32 + 1)) % span);
  FillRect(y, yStride, width, height, x, height * 3 / 4, barW, height / 8, 40);
}

Encoder::~Encoder() { Close(); }

void Encoder::Close() {
  // The three free calls accept null and set the pointer to null, so Close can run twice or on a
  // half-finished Open.
  avcodec_free_context(&ctx_);
  av_frame_free(&frame_);
  av_packet_free(&pkt_);
}

bool Encoder::Open(int width, int height, int fps, int keyInterval, int channel, int64_t baseSeconds) {
  Close();
  // 4:2:0 chroma has half the width and height, hence the even sizes.
  if (width <= 0 || height <= 0 || (width & 1) || (height & 1) || fps <= 0 || keyInterval <= 0) return false;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!codec) return false;
  ctx_ = avcodec_alloc_context3(codec);
  if (!ctx_) return false;
  ctx_->width = width;
  ctx_->height = height;
  ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick is one frame, which lets Encode use the frame index as pts.
  ctx_->time_base = AVRational{1, fps};
  ctx_->framerate = AVRational{fps, 1};
  ctx_->gop_size = keyInterval;
  // Equal to gop_size, and with scenecut=0 below, key frames come at the fixed interval only.
  // Without B-frames the packets leave in input order.
  ctx_->keyint_min = keyInterval;
  ctx_->max_b_frames = 0;
  ctx_->thread_count = 1;
  av_opt_set(ctx_->priv_data, "preset", "ultrafast", 0);
  av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
  av_opt_set(ctx_->priv_data, "forced-idr", "1", 0);
  // aud=1 writes the delimiters SplitAccessUnits looks for. repeat-headers=1 puts the parameter
  // sets before each key frame, so decoding can begin at any of them.
  av_opt_set(ctx_->priv_data, "x264-params", "aud=1:scenecut=0:repeat-headers=1:crf=30", 0);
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
  frame_->format = AV_PIX_FMT_YUV420P;
  frame_->width = width;
  frame_->height = height;
  if (av_frame_get_buffer(frame_, 0) < 0) {
    Close();
    return false;
  }
  width_ = width;
  height_ = height;
  fps_ = fps;
  keyInterval_ = keyInterval;
  channel_ = channel;
  baseSeconds_ = baseSeconds;
  return true;
}

std::vector<uint8_t> Encoder::Encode(int64_t frameIndex, bool* keyFrame) {
  std::vector<uint8_t> out;
  if (!ctx_) return out;
  // The encoder may still hold a reference to the last picture's buffer. This gives the frame its
  // own copy before it is drawn over.
  if (av_frame_make_writable(frame_) < 0) return out;
  DrawPicture(frame_->data[0], frame_->data[1], frame_->data[2], frame_->linesize[0], frame_->linesize[1],
              width_, height_, fps_, channel_, frameIndex, baseSeconds_);
  frame_->pts = frameIndex;
  // Multiples of keyInterval_ are forced to be key frames, and forced-idr makes them IDR. The
  // choice follows the index passed in, not the number of calls.
  frame_->pict_type = frameIndex % keyInterval_ == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (avcodec_send_frame(ctx_, frame_) < 0) return out;
  bool key = false;
  while (avcodec_receive_packet(ctx_, pkt_) >= 0) {
    out.insert(out.end(), pkt_->data, pkt_->data + pkt_->size);
    key = key || (pkt_->flags & AV_PKT_FLAG_KEY);
    av_packet_unref(pkt_);
  }
  // Set only when the frame was sent; the early returns leave the caller's value as it was.
  if (keyFrame) *keyFrame = key;
  return out;
}

std::vector<std::vector<uint8_t>> SplitAccessUnits(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> units;
  // SIZE_MAX means no delimiter seen yet. Bytes before the first one belong to no unit and are
  // dropped.
  size_t start = SIZE_MAX;
  for (size_t i = 0; i + 3 < size; ++i) {
    // The low five bits are the NAL type, and 9 is the access unit delimiter. For 00 00 00 01 09
    // the match is at i = 1 and the unit starts at 0.
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 9) {
      const size_t sc = (i > 0 && data[i - 1] == 0) ? i - 1 : i;  // four-byte start code
      if (start != SIZE_MAX) units.emplace_back(data + start, data + sc);
      start = sc;
      i += 3;
    }
  }
  if (start != SIZE_MAX) units.emplace_back(data + start, data + size);
  return units;
}

}  // namespace orva::h264gen
