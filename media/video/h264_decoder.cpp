#include "media/video/h264_decoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
}

#include "platform/trace.h"

namespace orva {

// One buffer a picture, all three planes in it, from a pool the decoder
// keeps: libavcodec's own buffers take a buffer and a reference a plane, and
// each reference the decoder takes of a picture (its reference list, the
// picture handed out) allocates one a plane. The pool ends when the decoder
// does; buffers still held by kept pictures end with the last of them.
struct H264DecoderHandle::PicturePool {
  AVBufferPool* pool = nullptr;
  int width = 0, height = 0, format = -1;
  int linesize[3] = {};
  size_t offset[3] = {};
  size_t size = 0;
  int made = 0;  // buffers made, on the decoding thread

  ~PicturePool() { av_buffer_pool_uninit(&pool); }

  static AVBufferRef* Make(void* opaque, size_t size) {
    ++static_cast<PicturePool*>(opaque)->made;
    return av_buffer_allocz(size);  // a new buffer shows nothing of another's pictures
  }

  // The planes' rows and places for pictures of the frame's size, laid out
  // as libavcodec lays out its own (aligned dimensions and rows, room past
  // each plane for the decoder's reads).
  bool Fit(AVCodecContext* ctx, const AVFrame* f) {
    int w = f->width, h = f->height;
    int align[AV_NUM_DATA_POINTERS];
    avcodec_align_dimensions2(ctx, &w, &h, align);
    const auto pixels = static_cast<AVPixelFormat>(f->format);
    int ls[4] = {};
    for (bool unaligned = true; unaligned;) {
      if (av_image_fill_linesizes(ls, pixels, w) < 0) return false;
      unaligned = false;
      for (int i = 0; i < 3; ++i) unaligned = unaligned || ls[i] % align[i] != 0;
      if (unaligned) w += w & ~(w - 1);
    }
    const ptrdiff_t lines[4] = {ls[0], ls[1], ls[2], ls[3]};
    size_t sizes[4] = {};
    if (av_image_fill_plane_sizes(sizes, pixels, h, lines) < 0) return false;
    constexpr size_t kPlaneAlign = 64;
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
      offset[i] = at;
      linesize[i] = ls[i];
      at += (sizes[i] + 16 + kPlaneAlign - 1 + kPlaneAlign - 1) / kPlaneAlign * kPlaneAlign;
    }
    av_buffer_pool_uninit(&pool);
    pool = av_buffer_pool_init2(at, this, Make, nullptr);
    if (!pool) return false;
    size = at;
    width = f->width;
    height = f->height;
    format = f->format;
    return true;
  }
};

int H264DecoderHandle::GetBuffer(AVCodecContext* ctx, AVFrame* f, int flags) {
  auto* self = static_cast<H264DecoderHandle*>(ctx->opaque);
  if (!self || !self->pool_ || !(ctx->codec->capabilities & AV_CODEC_CAP_DR1) ||
      (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) || f->width <= 0 || f->height <= 0)
    return avcodec_default_get_buffer2(ctx, f, flags);
  PicturePool& p = *self->pool_;
  if ((!p.pool || p.width != f->width || p.height != f->height || p.format != f->format) && !p.Fit(ctx, f))
    return avcodec_default_get_buffer2(ctx, f, flags);
  AVBufferRef* buf = av_buffer_pool_get(p.pool);
  if (!buf) return AVERROR(ENOMEM);
  f->buf[0] = buf;
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    f->data[i] = i < 3 ? buf->data + p.offset[i] : nullptr;
    f->linesize[i] = i < 3 ? p.linesize[i] : 0;
  }
  f->extended_data = f->data;
  return 0;
}

int H264DecoderHandle::PictureBuffersMade() const { return pool_ ? pool_->made : 0; }

H264DecoderHandle::H264DecoderHandle() = default;
H264DecoderHandle::~H264DecoderHandle() { Destroy(); }

void H264DecoderHandle::Create() { Resize(kDefaultWidth, kDefaultHeight); }

bool H264DecoderHandle::Resize(int width, int height) {
  Destroy();
  width_ = width;
  height_ = height;
  mbWidth_ = MacroblockCount(width);
  mbHeight_ = MacroblockCount(height);
  streamWord_ = 0;
  refBuffers_ = 3;
  modeFlags_ = 0;
  return CreateInstance();
}

bool H264DecoderHandle::CreateInstance() {
  if (mbWidth_ == 0 || mbHeight_ == 0 || mbWidth_ * 16 > kMaxDimension || mbHeight_ * 16 > kMaxDimension) {
    ORVA_TRACE("H264DecoderHandle: refused size %d x %d", width_, height_);
    return false;
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) return false;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return false;
  ctx->thread_count = 1;  // one picture per call, no frame delay
  ctx->thread_type = 0;   // no threading asked for (libavcodec warns of it with our get_buffer2)
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  ctx->apply_cropping = 0;  // report the coded height
  ctx->coded_width = static_cast<int>(mbWidth_ * 16);
  ctx->coded_height = static_cast<int>(mbHeight_ * 16);
  pool_ = std::make_unique<PicturePool>();
  ctx->opaque = this;
  ctx->get_buffer2 = GetBuffer;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return false;
  }
  pkt_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  out_ = av_frame_alloc();
  if (!pkt_ || !frame_ || !out_) {
    avcodec_free_context(&ctx);
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    av_frame_free(&out_);
    return false;
  }
  ctx_ = ctx;
  return true;
}

void H264DecoderHandle::Destroy() {
  if (ctx_) avcodec_free_context(&ctx_);
  av_packet_free(&pkt_);
  av_frame_free(&frame_);
  av_frame_free(&out_);
  av_buffer_unref(&input_);
  pool_.reset();  // after the decoder's own references went
}

bool H264DecoderHandle::Usable(const AVFrame* f) {
  if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) return false;
  return f->width - static_cast<int>(f->crop_left + f->crop_right) > 0 && f->height - static_cast<int>(f->crop_top) > 0;
}

bool H264DecoderHandle::DescribePicture(const AVFrame* f, H264DecodedFrame* out) {
  const int w = f->width - static_cast<int>(f->crop_left + f->crop_right);
  const int h = f->height - static_cast<int>(f->crop_top);  // bottom crop kept
  const int ls = f->linesize[0];
  // The decoder's own planes when their rows lie as callers read them:
  // chroma rows half the luma rows apart, nothing cropped at the top left.
  if (f->crop_left == 0 && f->crop_top == 0 && ls >= w && f->linesize[1] == (ls + 1) / 2 &&
      f->linesize[2] == f->linesize[1]) {
    out->y = f->data[0];
    out->u = f->data[1];
    out->v = f->data[2];
    out->width = static_cast<uint32_t>(w);
    out->height = static_cast<uint32_t>(h);
    out->lumaStride = static_cast<uint32_t>(ls);
    out->chromaStride = static_cast<uint32_t>(f->linesize[1]);
    packed_ = false;
    return true;
  }
  packed_ = true;
  return PackPicture(f, out);
}

bool H264DecoderHandle::PackPicture(const AVFrame* f, H264DecodedFrame* out) {
  const int left = static_cast<int>(f->crop_left);
  const int top = static_cast<int>(f->crop_top);
  const int w = f->width - left - static_cast<int>(f->crop_right);
  const int h = f->height - top;  // bottom crop kept: callers trim the coded height
  if (w <= 0 || h <= 0) return false;
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  const size_t lumaSize = static_cast<size_t>(w) * h;
  const size_t chromaSize = static_cast<size_t>(cw) * ch;
  picture_.resize(lumaSize + 2 * chromaSize);
  uint8_t* dst = picture_.data();
  for (int r = 0; r < h; ++r)
    std::memcpy(dst + static_cast<size_t>(r) * w, f->data[0] + static_cast<ptrdiff_t>(r + top) * f->linesize[0] + left, w);
  for (int p = 1; p <= 2; ++p) {
    uint8_t* c = dst + lumaSize + (p - 1) * chromaSize;
    for (int r = 0; r < ch; ++r)
      std::memcpy(c + static_cast<size_t>(r) * cw,
                  f->data[p] + static_cast<ptrdiff_t>(r + top / 2) * f->linesize[p] + left / 2, cw);
  }
  out->y = dst;
  out->u = dst + lumaSize;
  out->v = dst + lumaSize + chromaSize;
  out->width = static_cast<uint32_t>(w);
  out->height = static_cast<uint32_t>(h);
  out->lumaStride = static_cast<uint32_t>(w);
  out->chromaStride = static_cast<uint32_t>(cw);
  return true;
}

bool H264DecoderHandle::MoveLastPicture(AVFrame* to, const uint8_t* y) {
  if (!to) return false;
  av_frame_unref(to);
  if (!out_ || packed_ || !out_->buf[0] || out_->data[0] != y) return false;
  av_frame_move_ref(to, out_);
  return true;
}

int H264DecoderHandle::DecodeFrame(const uint8_t* data, uint32_t length, H264DecodedFrame* frame) {
  if (!ctx_ || !frame) return H264_DECODE_NO_DECODER;
  if (length == 0) return H264_DECODE_NO_PICTURE;
  if (!data) return H264_DECODE_NO_DECODER;

  // The last picture handed out goes back to the decoder's pool.
  av_frame_unref(out_);
  // One reference-counted input buffer, reused while the decoder holds no
  // reference to it: the decoder then takes the packet without copying it.
  const size_t need = static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE;
  av_packet_unref(pkt_);
  if (!input_ || static_cast<size_t>(input_->size) < need || !av_buffer_is_writable(input_)) {
    av_buffer_unref(&input_);
    input_ = av_buffer_alloc((need + kInputStep - 1) / kInputStep * kInputStep);
    if (!input_) return H264_DECODE_NO_PICTURE;
  }
  std::memcpy(input_->data, data, length);
  std::memset(input_->data + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  pkt_->buf = av_buffer_ref(input_);
  if (!pkt_->buf) return H264_DECODE_NO_PICTURE;
  pkt_->data = input_->data;
  pkt_->size = static_cast<int>(length);

  int rc = avcodec_send_packet(ctx_, pkt_);
  av_packet_unref(pkt_);
  if (rc < 0 && rc != AVERROR(EAGAIN)) ORVA_TRACE("H264DecoderHandle: send_packet %d", rc);

  // Take every picture the input finished and keep the last.
  bool got = false;
  for (;;) {
    rc = avcodec_receive_frame(ctx_, frame_);
    if (rc < 0) break;
    if (Usable(frame_)) {
      av_frame_unref(out_);
      av_frame_move_ref(out_, frame_);
      got = true;
    } else {
      av_frame_unref(frame_);
    }
  }
  return got && DescribePicture(out_, frame) ? H264_DECODE_OK : H264_DECODE_NO_PICTURE;
}

}  // namespace orva
