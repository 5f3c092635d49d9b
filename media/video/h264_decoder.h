// One H.264 decoder instance behind four operations: create, resize, decode, destroy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVPacket;
struct AVBufferRef;
struct AVFrame;

namespace orva {

// A decoded picture. The planes belong to the decoder and stay valid until
// the next decode or the decoder's destruction. Luma rows lie lumaStride
// bytes apart (at least width), chroma rows chromaStride = (lumaStride + 1) / 2
// bytes apart: the decoder's own planes where they lie so, else a packed copy.
struct H264DecodedFrame {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;  // as coded: 1088 for 1080-line pictures
  uint32_t lumaStride = 0;
  uint32_t chromaStride = 0;
};

enum H264DecodeResult : int {
  H264_DECODE_OK = 0,
  H264_DECODE_NO_PICTURE = -2,
  H264_DECODE_NO_DECODER = -3,
};

class H264DecoderHandle {
 public:
  static constexpr int kDefaultWidth = 720;
  static constexpr int kDefaultHeight = 576;
  static constexpr int kMaxDimension = 4096;

  H264DecoderHandle();
  ~H264DecoderHandle();
  H264DecoderHandle(const H264DecoderHandle&) = delete;
  H264DecoderHandle& operator=(const H264DecoderHandle&) = delete;

  // Creates the instance at 720 x 576. On failure the instance stays null.
  void Create();
  // Destroys the instance (if any) and makes a new one for width x height.
  bool Resize(int width, int height);
  // 0 when a picture was put into frame; -2 no picture from this input;
  // -3 no instance or a missing argument.
  int DecodeFrame(const uint8_t* data, uint32_t length, H264DecodedFrame* frame);
  void Destroy();
  // Moves the decoder's buffers of the picture the last decode gave, whose
  // luma plane starts at `y`, into `to` (unreferenced first) without
  // allocating; false, and `to` left empty, when that picture was handed out
  // as a packed copy, none was, it was moved already or `y` is not its.
  bool MoveLastPicture(AVFrame* to, const uint8_t* y);

  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  uint32_t WidthInMacroblocks() const { return mbWidth_; }
  uint32_t HeightInMacroblocks() const { return mbHeight_; }
  bool HasInstance() const { return ctx_ != nullptr; }

  static uint32_t MacroblockCount(int pixels) { return pixels <= 0 ? 0 : (static_cast<uint32_t>(pixels) + 15) / 16; }

  // Picture buffers the decoder's pool has made since the decoder was made:
  // a picture's three planes lie in one buffer, which goes back to the pool
  // when the decoder and every kept picture let it go.
  int PictureBuffersMade() const;

 private:
  bool CreateInstance();
  static bool Usable(const AVFrame* f);
  bool DescribePicture(const AVFrame* f, H264DecodedFrame* out);
  bool PackPicture(const AVFrame* f, H264DecodedFrame* out);
  static int GetBuffer(AVCodecContext* ctx, AVFrame* frame, int flags);

  // The pool the decoder's pictures come from, made again when their size changes.
  struct PicturePool;
  std::unique_ptr<PicturePool> pool_;

  // Creation attributes.
  uint32_t formatWord_ = 0;
  uint32_t streamWord_ = 0;
  uint32_t mbWidth_ = 0;
  uint32_t mbHeight_ = 0;
  uint32_t refBuffers_ = 3;
  uint32_t modeFlags_ = 0;
  AVCodecContext* ctx_ = nullptr;
  int width_ = 0;
  int height_ = 0;

  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVFrame* out_ = nullptr;  // the picture handed out last
  AVBufferRef* input_ = nullptr;  // the frame with the zeroed tail the bitstream reader needs
  // The input buffer grows in steps of this size to the largest frame seen.
  static constexpr std::size_t kInputStep = 16 * 1024;
  std::vector<uint8_t> picture_;  // packed Y, U, V where the decoder's planes do not fit
  bool packed_ = false;           // the last picture was handed out from picture_
};

}  // namespace orva
