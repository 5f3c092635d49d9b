#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/protocol/packet.h"
#include "core/util/byte_reader.h"
#include "media/audio/ima_adpcm.h"

namespace orva {
namespace {

std::vector<int16_t> Tone(size_t n, double hz, double amp) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(amp * std::sin(2 * M_PI * hz * i / 8000.0));
  return s;
}

// FFmpeg's IMA ADPCM QuickTime decoder, whose nibble expansion is the
// reference one used here. Its 34-byte blocks carry 64 samples behind a header
// of the predictor's top nine bits and the step index; a header that agrees
// with the running state (same index, predictor within 127) keeps that state.
std::vector<int16_t> FfmpegImaQt(const std::vector<uint8_t>& stream) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_QT);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = 8000;
  av_channel_layout_default(&ctx->ch_layout, 1);
  ctx->block_align = 34;
  std::vector<int16_t> out;
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    for (size_t off = 0; off + 34 <= stream.size(); off += 34) {
      av_new_packet(pkt, 34);
      std::memcpy(pkt->data, stream.data() + off, 34);
      avcodec_send_packet(ctx, pkt);
      av_packet_unref(pkt);
      while (avcodec_receive_frame(ctx, f) >= 0) {
        const int16_t* s = reinterpret_cast<const int16_t*>(f->data[0]);
        out.insert(out.end(), s, s + f->nb_samples);
        av_frame_unref(f);
      }
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
  }
  avcodec_free_context(&ctx);
  return out;
}

TEST(ImaAdpcm, PacketsDecodeLikeFfmpegAndLikeTheEncoderReconstruction) {
  // Four packets of a loud tone with a clipped stretch; the state carries from packet to packet.
  std::vector<int16_t> pcm = Tone(480 * 4, 440, 12000);
  for (size_t i = 700; i < 900; ++i) pcm[i] = 32767;
  ImaAdpcmState enc;
  std::vector<int16_t> ours(pcm.size());
  std::vector<uint8_t> codes;
  for (int k = 0; k < 4; ++k) {
    uint8_t packet[272];
    ASSERT_EQ(AudioPacketLength(960), 272u);
    BuildAudioPacket(reinterpret_cast<const uint8_t*>(pcm.data() + 480 * k), 960, 1000 + k, &enc, packet);
    ASSERT_TRUE(DecodeAudioChannel(packet, sizeof packet, 1, &ours[480 * k]));
    codes.insert(codes.end(), packet + 32, packet + 272);
  }
  // The same codes in QuickTime blocks, each headed by the state in force before it.
  std::vector<uint8_t> qt;
  std::vector<int16_t> recon;
  ImaAdpcmState s;
  for (size_t b = 0; b < pcm.size() / 64; ++b) {
    const uint16_t h = static_cast<uint16_t>((s.predictor & 0xFF80) | s.stepIndex);
    qt.push_back(h >> 8);
    qt.push_back(h & 0xFF);
    for (int i = 0; i < 64; ++i) {
      uint8_t code;
      ImaAdpcmEncode(&pcm[b * 64 + i], &code, 1, &s);
      recon.push_back(s.predictor);
    }
    qt.insert(qt.end(), codes.begin() + b * 32, codes.begin() + b * 32 + 32);
  }
  const auto ff = FfmpegImaQt(qt);
  ASSERT_EQ(ff.size(), pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i) {
    ASSERT_EQ(ours[i], ff[i]) << "sample " << i;
    ASSERT_EQ(ours[i], recon[i]) << "sample " << i;
  }
}

TEST(ImaAdpcm, TalkPacketLayout) {
  std::vector<int16_t> pcm = Tone(480, 1000, 8000);
  ImaAdpcmState st;
  st.predictor = -300;
  st.stepIndex = 17;
  const ImaAdpcmState before = st;
  uint8_t p[272];
  std::memset(p, 0xEE, sizeof p);
  BuildAudioPacket(reinterpret_cast<const uint8_t*>(pcm.data()), 960, 0x12345678, &st, p);
  const uint8_t header[32] = {
      'Q', 'A', 'R', 0xFF,     // magic
      0x10, 0x01, 0x00,        // length 272
      0x00,                    // no extra header
      0x01, 0x00, 0x00, 0x00,  // channel mask 1
      0xF8, 0x00, 0xF8, 0x00,  // block size 248, total 248
      0x78, 0x56, 0x34, 0x12,  // time
      0x78, 0x56, 0x34, 0x12,  // stamp
      0x00, 0x01, 0x7A, 0x00,  // block header
      0xD4, 0xFE,              // predictor -300
      17, 0,                   // step index, reserved
  };
  for (int i = 0; i < 32; ++i) EXPECT_EQ(p[i], header[i]) << "byte " << i;
  uint8_t codes[240];
  ImaAdpcmState s = before;
  ImaAdpcmEncode(pcm.data(), codes, 480, &s);
  EXPECT_EQ(0, std::memcmp(p + 32, codes, 240));
  EXPECT_EQ(GetPacketKind(p), PKT_QAR);
  EXPECT_EQ(st.predictor, s.predictor);
  EXPECT_EQ(st.stepIndex, s.stepIndex);
}

TEST(ImaAdpcm, OddCountsAndClamping) {
  const int16_t three[3] = {1000, -1000, 500};
  uint8_t out[3] = {0xAA, 0xAA, 0xAA};
  ImaAdpcmState s;
  ImaAdpcmEncode(three, out, 3, &s);
  EXPECT_EQ(out[1] & 0xF0, 0);
  EXPECT_EQ(out[2], 0xAA);  // (3 + 1) / 2 bytes only
  ImaAdpcmState untouched = s;
  ImaAdpcmEncode(three, out, 0, &s);
  EXPECT_EQ(s.predictor, untouched.predictor);

  std::vector<int16_t> square(4000);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 7) % 2 ? 32767 : -32768;
  std::vector<uint8_t> codes(2000);
  ImaAdpcmState q;
  for (size_t i = 0; i < square.size(); ++i) {
    ImaAdpcmEncode(&square[i], &codes[i / 2], 1, &q);
    ASSERT_GE(q.stepIndex, 0);
    ASSERT_LE(q.stepIndex, 88);
  }
}

TEST(AudioBlockOffset, SelectsByLowestSelectedBit) {
  struct Case {
    uint16_t selected, packet, block, want;
  } cases[] = {
      {0b1000, 0b1011, 248, 2 * 248}, {0b0110, 0b0111, 248, 248}, {0b0001, 0b1111, 248, 0}, {0x8000, 0xFFFF, 248, 15 * 248},
  };
  for (const Case& c : cases) EXPECT_EQ(AudioBlockOffset(c.selected, c.packet, c.block), c.want) << c.selected;
}

// A packet carrying channels of mask with distinct blocks; ext extra header bytes.
std::vector<uint8_t> MultiChannelPacket(uint16_t mask, uint8_t ext, uint16_t blockSize = 248) {
  int n = __builtin_popcount(mask);
  std::vector<uint8_t> p(24 + ext + n * blockSize, 0);
  p[7] = ext;
  PutLe16(&p[8], mask);
  PutLe16(&p[12], blockSize);
  for (int b = 0; b < n; ++b) {
    uint8_t* blk = &p[24 + ext + b * blockSize];
    PutLe16(blk + 4, static_cast<uint16_t>(1000 * (b + 1)));  // predictor tells the blocks apart
    std::memset(blk + 8, 0, blockSize - 8);
  }
  return p;
}

TEST(DecodeAudioChannel, FindsTheBlockAndRefusesWhatDoesNotFit) {
  int16_t out[480];
  // Code 0 keeps the predictor near the block's starting value.
  auto first = [&](const std::vector<uint8_t>& p, uint16_t sel) {
    std::memset(out, 0, sizeof out);
    return DecodeAudioChannel(p.data(), p.size(), sel, out) ? out[0] / 1000 : -1;
  };
  EXPECT_EQ(first(MultiChannelPacket(0b1011, 0), 0b1000), 3);
  EXPECT_EQ(first(MultiChannelPacket(0b0111, 0), 0b0110), 2);
  EXPECT_EQ(first(MultiChannelPacket(0b0011, 4), 0b0010), 2);  // extra header moves the blocks
  EXPECT_EQ(first(MultiChannelPacket(0b0011, 0), 0b0100), -1);  // channel not carried

  // A mask, block size and byte 7 that point past the packet: dropped, nothing read.
  auto lying = MultiChannelPacket(0b0001, 0);
  PutLe16(&lying[8], 0xFFFF);
  EXPECT_FALSE(DecodeAudioChannel(lying.data(), lying.size(), 0x8000, out));
  auto wrap = MultiChannelPacket(0b0001, 0);
  PutLe16(&wrap[8], 0x0FFF);
  PutLe16(&wrap[12], 0x2000);  // 11 x 0x2000 wraps in 16 bits to 0x6000, still past the end
  EXPECT_FALSE(DecodeAudioChannel(wrap.data(), wrap.size(), 0x0800, out));
  auto shortBlock = MultiChannelPacket(0b0001, 0);
  shortBlock.resize(24 + 247);
  EXPECT_FALSE(DecodeAudioChannel(shortBlock.data(), shortBlock.size(), 1, out));
  auto badStep = MultiChannelPacket(0b0001, 0);
  badStep[24 + 6] = 200;  // step index out of the table: clamped
  EXPECT_TRUE(DecodeAudioChannel(badStep.data(), badStep.size(), 1, out));
}

}  // namespace
}  // namespace orva
