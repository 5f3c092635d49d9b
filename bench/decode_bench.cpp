// Decode plus colour conversion per frame, and the smart search's chain
// (decode, motion test, conversion), against libavcodec's decode alone of the
// same stream.
#include <benchmark/benchmark.h>

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/motion/smart_search_filter.h"
#include "media/pins/color_transfer.h"
#include "media/pins/stream_decoder.h"
#include "media/video/tile_decoder.h"
#include "tests/standins/h264gen/h264gen.h"

namespace {

// Measures how long a short H.264 stream takes through the tile decoder, through libavcodec alone
// and through the search chain. Stream encodes the units once per size, and the benchmarks fetch
// them before their timed loops. Each pass builds new decoders with the clock stopped, so no state
// carries over from the pass before. In the search chain a unit given to the decoder travels on
// through the motion filter and the colour converter to BackBufferPin, whose count proves that
// pictures arrived.
constexpr int kFrames = 50;

// The cache is chosen by width alone: 352 uses one vector and any other width the second, which
// keeps the size it was first filled with. A third size therefore needs a cache of its own.
const std::vector<std::vector<uint8_t>>& Stream(int w, int h) {
  static std::vector<std::vector<uint8_t>> cif, d1;
  auto& s = w == 352 ? cif : d1;
  if (s.empty()) {
    orva::h264gen::Encoder enc;
    enc.Open(w, h, 25, 25, 4);
    for (int i = 0; i < kFrames; ++i) s.push_back(enc.Encode(i));
  }
  return s;
}

void BM_TileDecodeAndConvert(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  const auto& units = Stream(w, h);
  std::vector<uint8_t> texture(static_cast<size_t>(w) * h * 4);
  for (auto _ : st) {
    st.PauseTiming();
    orva::TileDecoder tile;
    tile.Resize(w, h);
    tile.Resize(w, h);
    st.ResumeTiming();
    for (const auto& u : units) {
      // A unit that yields no picture is skipped without conversion, yet still counts among the
      // items processed.
      orva::TilePicture p;
      if (tile.Decode(u.data(), static_cast<uint32_t>(u.size()), &p))
        orva::ConvertYuvToRgb32(tile.Tables(), p.y, p.u, p.v, texture.data(), p.width, p.height, p.stride, w * 4);
    }
    benchmark::DoNotOptimize(texture.data());
  }
  st.SetItemsProcessed(st.iterations() * kFrames);
}

void BM_LibavcodecDecodeOnly(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  const auto& units = Stream(w, h);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  for (auto _ : st) {
    st.PauseTiming();
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // One thread keeps the baseline a single-core figure.
    ctx->thread_count = 1;
    // Frames are not held back for reordering, which matters because the loop sends no flush
    // packet at the end of the stream.
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(ctx, codec, nullptr);
    st.ResumeTiming();
    for (const auto& u : units) {
      // av_new_packet adds the zeroed padding that libavcodec's bitstream readers may read past
      // the data; the unit's own vector has none.
      av_new_packet(pkt, static_cast<int>(u.size()));
      std::copy(u.begin(), u.end(), pkt->data);
      avcodec_send_packet(ctx, pkt);
      av_packet_unref(pkt);
      while (avcodec_receive_frame(ctx, f) >= 0) av_frame_unref(f);
    }
    st.PauseTiming();
    avcodec_free_context(&ctx);
    st.ResumeTiming();
  }
  av_frame_free(&f);
  av_packet_free(&pkt);
  st.SetItemsProcessed(st.iterations() * kFrames);
}

// The renderer's end of the search chain: a CPU picture as the OpenGL path's
// back buffer hands it out.
class BackBufferPin : public orva::IMediaInputPin {
 public:
  BackBufferPin() { SetType(orva::PIN_TYPE_RGB); }
  // Has to run before LockBuffer is of use: until then the size is 0 x 0 and the buffer is empty.
  // Four bytes a pixel make 352 x 288 take 405504 bytes.
  void SetFormat(int width, int height) override {
    w_ = width;
    h_ = height;
    bits_.resize(static_cast<size_t>(width) * height * 4);
  }
  uint8_t* LockBuffer(int* width, int* height, int* pitch) override {
    *width = w_;
    *height = h_;
    *pitch = w_ * 4;
    return bits_.data();
  }
  // Counted on unlock, when the writer has finished with the picture.
  void UnlockBuffer() override { ++pictures; }
  int64_t pictures = 0;

 private:
  int w_ = 0, h_ = 0;
  std::vector<uint8_t> bits_;
};

void CountTest(void* context, int) { ++*static_cast<int64_t*>(context); }

// Every decoded picture tested against the reference inside a mask of the
// whole picture, then converted for the screen; counters: pictures tested.
void BM_SearchChain(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  const auto& units = Stream(w, h);
  std::vector<uint8_t> mask(720 * 480, 1);
  int64_t tested = 0;
  BackBufferPin screen;
  for (auto _ : st) {
    st.PauseTiming();
    orva::CTav264StreamDecoder decoder;
    decoder.CreateDecoder(1);
    decoder.SetSize(1920, 1088);
    orva::CTavSmartSearchFilter motion;
    orva::CColorTransfer converter;
    // The qualified name calls the input pin's own SetType, whatever CColorTransfer declares or
    // overrides under that name.
    converter.orva::IMediaInputPin::SetType(orva::PIN_TYPE_YUV420);
    decoder.Connect(&motion);
    motion.Connect(&converter);
    converter.Connect(&screen);
    motion.SetCallback(CountTest, &tested);
    motion.SetThreshold(400);
    motion.SetCannyThresholds(42, 128);
    motion.SetSearchMask(mask.data(), 720, 480);
    // The first unit passes with the clock stopped and before arming, so the timed part covers the
    // other 49. That is why the check and the item count below use kFrames - 1.
    decoder.ReceiveStream(units[0].data(), static_cast<uint32_t>(units[0].size()));
    motion.Arm(true);
    st.ResumeTiming();
    for (size_t i = 1; i < units.size(); ++i)
      decoder.ReceiveStream(units[i].data(), static_cast<uint32_t>(units[i].size()));
  }
  // Every picture must have gone through the whole chain to the screen.
  if (screen.pictures < st.iterations() * (kFrames - 1)) st.SkipWithError("pictures lost in the chain");
  st.SetItemsProcessed(st.iterations() * (kFrames - 1));
  // kIsRate divides the total by the elapsed time, so the counter reads as tests per second.
  st.counters["tested"] = benchmark::Counter(static_cast<double>(tested), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_SearchChain)->Args({352, 288})->Args({704, 576})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileDecodeAndConvert)->Args({352, 288})->Args({704, 576})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibavcodecDecodeOnly)->Args({352, 288})->Args({704, 576})->Unit(benchmark::kMillisecond);
