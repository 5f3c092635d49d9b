/*
 * Loads fixture files and decodes H.264 access units into tightly packed Y, U and V planes. Each
 * unit is sent to one libavcodec context, then the frames that are ready are drained; a final
 * flush brings out pictures the decoder still held. Pictures thus come in decoder output order and
 * need not match the units one to one.
 */
#include "media_fixtures.h"

#include <fstream>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orva::test {

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream f(std::string(ORVA_SOURCE_DIR) + "/tests/media/fixtures/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<ReferencePicture> ReferenceDecode(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<ReferencePicture> out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  auto take = [&] {
    while (avcodec_receive_frame(ctx, f) >= 0) {
      ReferencePicture p;
      p.width = f->width;
      p.height = f->height;
      // Chroma sizes round up, so a width of 5 has 3 chroma columns. Rows are copied singly
      // because linesize may exceed the visible width.
      const int cw = (f->width + 1) / 2, ch = (f->height + 1) / 2;
      for (int r = 0; r < f->height; ++r) p.y.insert(p.y.end(), f->data[0] + r * f->linesize[0], f->data[0] + r * f->linesize[0] + f->width);
      for (int r = 0; r < ch; ++r) {
        p.u.insert(p.u.end(), f->data[1] + r * f->linesize[1], f->data[1] + r * f->linesize[1] + cw);
        p.v.insert(p.v.end(), f->data[2] + r * f->linesize[2], f->data[2] + r * f->linesize[2] + cw);
      }
      out.push_back(std::move(p));
      av_frame_unref(f);
    }
  };
  for (const auto& u : units) {
    av_new_packet(pkt, static_cast<int>(u.size()));
    std::copy(u.begin(), u.end(), pkt->data);
    avcodec_send_packet(ctx, pkt);
    av_packet_unref(pkt);
    take();
  }
  // A null packet starts the flush; no further unit may follow it.
  avcodec_send_packet(ctx, nullptr);
  take();
  av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

}  // namespace orva::test
