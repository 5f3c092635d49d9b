// The decoder and colour tables of one video tile.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/video/h264_decoder.h"
#include "media/video/yuv_convert.h"

struct AVFrame;

namespace orva {

// A decoded tile picture; height already trimmed (1088 -> 1080, 368 -> 360).
// Luma rows lie stride bytes apart (0 = packed), chroma rows (stride + 1) / 2.
struct TilePicture {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

// A decoded picture kept past later decodes: holds the decoder's buffers of
// it (or a copy of its planes), so it can be converted again at another size.
// Its decoder hands them out from a few it reuses: keeping a picture
// allocates no picture-sized memory, nor a frame.
class KeptPicture {
 public:
  KeptPicture() = default;
  ~KeptPicture();
  KeptPicture(const KeptPicture&) = delete;
  KeptPicture& operator=(const KeptPicture&) = delete;
  const TilePicture& Picture() const { return picture_; }

 private:
  friend class TileDecoder;
  TilePicture picture_;
  AVFrame* frame_ = nullptr;
  std::vector<uint8_t> copy_;
};

class TileDecoder {
 public:
  TileDecoder();
  ~TileDecoder();
  TileDecoder(const TileDecoder&) = delete;
  TileDecoder& operator=(const TileDecoder&) = delete;

  // Destroys the decoder; mode 2 leaves none, any other mode makes one at 720 x 576.
  void CreateDecoder(int mode);
  // First call creates the default decoder; later calls re-create it for the size.
  void Resize(int width, int height);
  int GetWidth() const;
  int GetHeight() const;
  // Creation size of the decoder in 16-pixel macroblocks; 0 without one.
  uint32_t WidthInMacroblocks() const { return decoder_ ? decoder_->WidthInMacroblocks() : 0; }
  uint32_t HeightInMacroblocks() const { return decoder_ ? decoder_->HeightInMacroblocks() : 0; }
  // True exactly when the decoder gave a picture.
  bool Decode(const uint8_t* data, uint32_t length, TilePicture* picture);
  // The picture the last Decode gave (pass it back), kept past later decodes:
  // the decoder's buffers of it move into the kept picture, so call it once
  // a decode (a second call for the same picture copies its planes).
  std::shared_ptr<const KeptPicture> Keep(const TilePicture& picture);

  const YuvToRgbTables& Tables() const { return tables_; }
  bool Busy() const { return busy_; }
  int DecoderState() const { return state_; }

 private:
  std::unique_ptr<H264DecoderHandle> decoder_;
  int state_ = 0;
  YuvToRgbTables tables_;
  std::atomic<bool> busy_{false};
  // Kept pictures given back, for the next Keep; shared with the pictures
  // handed out, which may outlive the decoder.
  struct KeptPool;
  std::shared_ptr<KeptPool> keptPool_;
};

}  // namespace orva
