// Synthetic moving pictures encoded to H.264 Annex-B access units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace orva::h264gen {

struct Rgb {
  uint8_t r, g, b;
};

// The solid background of a channel (channels counted from 1; 16 colours, repeating).
Rgb ChannelColour(int channel);
// The same colour as limited-range BT.601 Y, Cb, Cr.
void ChannelYuv(int channel, uint8_t* y, uint8_t* u, uint8_t* v);

// Draws picture frameIndex: the channel background, "CH" and the channel
// number, the clock HH:MM:SS of baseSeconds + frameIndex / fps, and a bar that
// moves across the lower part. Planes are 4:2:0 with the given strides.
void DrawPicture(uint8_t* y, uint8_t* u, uint8_t* v, int yStride, int cStride, int width, int height,
                 int fps, int channel, int64_t frameIndex, int64_t baseSeconds = 0);

// A CCTV-like picture: a still scene of fine detail (texture, edges, a tint
// of the channel's colour), two objects moving slowly across it, sensor noise
// that changes with every frame, and the channel and clock text on top.
void DrawCctvPicture(uint8_t* y, uint8_t* u, uint8_t* v, int yStride, int cStride, int width, int height,
                     int fps, int channel, int64_t frameIndex, int64_t baseSeconds = 0);

// What an encoder draws and how it spends bits.
struct EncoderOptions {
  bool cctv = false;  // DrawCctvPicture instead of DrawPicture
  int kbps = 0;       // constant bit rate; 0: constant quality (crf 30)
};

// Bit rate a DVR gives a picture size: about 500 kbit/s at CIF, 1800 at D1,
// scaled by the area for other sizes.
int DvrKbps(int width, int height);

// One channel's encoder. Frames must be encoded in order of their index;
// every keyInterval-th frame (index % keyInterval == 0) is an IDR picture
// preceded by SPS and PPS. Each access unit starts with an access unit delimiter.
class Encoder {
 public:
  Encoder() = default;
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  bool Open(int width, int height, int fps, int keyInterval, int channel, int64_t baseSeconds = 0,
            EncoderOptions options = {});
  void Close();
  // The access unit of picture frameIndex; empty on failure.
  std::vector<uint8_t> Encode(int64_t frameIndex, bool* keyFrame = nullptr);

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  int width_ = 0, height_ = 0, fps_ = 25, keyInterval_ = 25, channel_ = 1;
  int64_t baseSeconds_ = 0;
  EncoderOptions options_;
};

// Splits an Annex-B stream whose access units start with delimiters (NAL type 9).
std::vector<std::vector<uint8_t>> SplitAccessUnits(const uint8_t* data, size_t size);

// Splits any Annex-B stream into access units: a new one starts at a
// delimiter, a parameter set or SEI after a slice, or a slice whose first
// macroblock is 0. Bytes before the first start code are dropped.
std::vector<std::vector<uint8_t>> SplitAnnexB(const uint8_t* data, size_t size);
// True when the access unit holds an IDR slice (NAL type 5).
bool IsIdrAccessUnit(const std::vector<uint8_t>& unit);

}  // namespace orva::h264gen
