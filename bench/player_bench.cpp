// The player's tiles: one video packet through OnTileVideoPacket on the GDI
// and the texture path, CIF and D1, over 16 tiles, against libavcodec
// decoding the same frames alone; and one GDI pass of the 720 x 542 surface.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

#include <QApplication>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/protocol/packet.h"
#include "core/util/byte_reader.h"
#include "media/render/layer_draw_dx.h"
#include "player/panel/file_player.h"
#include "player/view/channel_manager.h"
#include "tests/standins/h264gen/h264gen.h"

using namespace orva;
using namespace orva::player;

namespace {

using Bytes = std::vector<uint8_t>;

// Safe to call at the start of each benchmark: the statics are built on the first call alone, and
// the application is never deleted. QApplication keeps references to argc and argv, so these must
// live as long as it does.
void App() {
  static int argc = 1;
  static char name[] = "bench_player";
  static char* argv[] = {name, nullptr};
  // Has to precede the constructor, which loads the platform plugin; offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

// Two seconds of channel 1 (key frame every 25th) as QVR packets.
struct Stream {
  int width, height;
  std::vector<Bytes> frames;
  std::vector<Bytes> packets;
};

// Encodes on the first call and returns the kept stream afterwards. The key is the width alone, so
// another size must differ in width, or the first stream comes back whatever height and code are
// asked for. Map entries don't move, so earlier references stay valid as streams are added.
const Stream& GetStream(int width, int height, uint8_t code) {
  static std::map<int, Stream> streams;
  Stream& s = streams[width];
  if (!s.frames.empty()) return s;
  s.width = width;
  s.height = height;
  h264gen::Encoder enc;
  enc.Open(width, height, 25, 25, 1);
  for (int i = 0; i < 50; ++i) {
    bool key = false;
    s.frames.push_back(enc.Encode(i, &key));
    const Bytes& f = s.frames.back();
    Bytes p(kMediaHeaderSize + f.size(), 0);
    PutMagic(p.data(), PKT_QVR);
    // This length covers header and frame; the one at offset 12 covers the frame alone.
    PutLe24(p.data() + 4, static_cast<uint32_t>(p.size()));
    p[8] = 25;
    // The high bit marks a key frame over the code: code 5 gives 0x85 for a key frame and 0x05 for
    // the others.
    p[10] = static_cast<uint8_t>((key ? 0x80 : 0) | code);
    PutLe24(p.data() + 12, static_cast<uint32_t>(f.size()));
    // Whole seconds from 1000, then milliseconds from 0: picture 30 gets 1001 and 1200.
    PutLe32(p.data() + 16, 1000 + i / 25);
    PutLe32(p.data() + 20, 40 * i);
    std::copy(f.begin(), f.end(), p.begin() + kMediaHeaderSize);
    s.packets.push_back(std::move(p));
  }
  return s;
}

// A texture surface in memory: what the OpenGL surface hands the painters.
class MemoryTextures : public ILayerControl {
 public:
  using ILayerControl::AddLayer;
  bool IsDirect3D() override { return true; }
  // Takes ownership and leaves the caller's pointer empty. Layers above level 2 are kept without a
  // texture. Keys follow the map's size, 0 then 1 and so on, which relies on entries never being
  // erased.
  bool AddLayer(std::unique_ptr<CMemDCLayer>& layer) override {
    if (layer->GetLevel() <= 2) {
      const int key = static_cast<int>(textures_.size());
      layer->SetTextureKey(key);
      textures_[key] = {layer->GetWidth(), layer->GetHeight(), {}};
      // Four bytes a pixel and no row padding: 352 x 288 takes 405,504 bytes.
      textures_[key].bits.resize(static_cast<size_t>(layer->GetWidth()) * 4 * layer->GetHeight());
    }
    layers_.push_back(std::move(layer));
    return true;
  }
  // Hands nothing back: a layer stays in layers_ until the surface is destroyed.
  std::unique_ptr<CMemDCLayer> RemoveLayer(CMemDCLayer*, bool) override { return nullptr; }
  // Clears the pixels to zero and may move them, so a pointer from an earlier LockLayerTexture
  // must not be used after this.
  void UpdateLayerSize(CMemDCLayer* layer) override {
    Texture& t = textures_[layer->GetTextureKey()];
    t.width = layer->GetWidth();
    t.height = layer->GetHeight();
    t.bits.assign(static_cast<size_t>(t.width) * 4 * t.height, 0);
  }
  uint8_t* LockLayerTexture(int key, int* w, int* h, int* pitch) override {
    Texture& t = textures_[key];
    *w = t.width;
    *h = t.height;
    *pitch = t.width * 4;
    return t.bits.data();
  }

 private:
  struct Texture {
    int width, height;
    std::vector<uint8_t> bits;
  };
  std::map<int, Texture> textures_;
  std::vector<std::unique_ptr<CMemDCLayer>> layers_;
};

// Packet i goes to tile i mod 16, so every tile decodes the stream in order.
void RunTiles(benchmark::State& state, ILayerControl* surface, const Stream& s) {
  // Local to this function, so the view is gone before the caller's surface is destroyed.
  CChannelManager view;
  view.CreatePlayback(surface, 16, nullptr);
  view.SetSplit(16);
  int64_t i = 0;
  for (auto _ : state) {
    // Moves on one packet per round of tiles: i = 0 to 15 all take packet 0, i = 16 takes packet
    // 1. At i = 800 it wraps to packet 0, a key frame, from which the decoders can start again.
    const Bytes& p = s.packets[(i / 16) % s.packets.size()];
    SamplePtr sample = MakeSample(p.data(), static_cast<uint32_t>(p.size()));
    OnTileVideoPacket(&view, sample, static_cast<int>(i % 16));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TilePacketGdi(benchmark::State& state) {
  App();
  // Encoding happens here, before the timed loop.
  const Stream& s = state.range(0) ? GetStream(720, 576, 5) : GetStream(352, 288, 9);
  CLayerDrawDx surface(true);
  surface.Create(nullptr, 720, 542);
  RunTiles(state, &surface, s);
}
BENCHMARK(BM_TilePacketGdi)->Arg(0)->Arg(1)->ArgNames({"d1"})->Unit(benchmark::kMicrosecond);

void BM_TilePacketTexture(benchmark::State& state) {
  App();
  const Stream& s = state.range(0) ? GetStream(720, 576, 5) : GetStream(352, 288, 9);
  MemoryTextures surface;
  RunTiles(state, &surface, s);
}
BENCHMARK(BM_TilePacketTexture)->Arg(0)->Arg(1)->ArgNames({"d1"})->Unit(benchmark::kMicrosecond);

// libavcodec alone on the same frames: 16 decoders, one per tile.
void BM_DecodeOnly(benchmark::State& state) {
  const Stream& s = state.range(0) ? GetStream(720, 576, 5) : GetStream(352, 288, 9);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  // H.264 frames refer to earlier ones, so each tile needs a decoder of its own that sees the
  // whole sequence.
  std::vector<AVCodecContext*> ctx(16);
  for (auto& c : ctx) {
    c = avcodec_alloc_context3(codec);
    // Keeps the decoding on the calling thread, so the time is that of one core.
    c->thread_count = 1;
    avcodec_open2(c, codec, nullptr);
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<Bytes> padded;
  for (const Bytes& f : s.frames) {
    padded.push_back(f);
    // libavcodec may read a little past the end of the data; the zeroed padding makes room for
    // that, and pkt->size below leaves it out.
    padded.back().resize(f.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  }
  int64_t i = 0;
  for (auto _ : state) {
    const size_t n = static_cast<size_t>((i / 16) % s.frames.size());
    pkt->data = padded[n].data();
    pkt->size = static_cast<int>(s.frames[n].size());
    AVCodecContext* c = ctx[i % 16];
    avcodec_send_packet(c, pkt);
    while (avcodec_receive_frame(c, frame) == 0) benchmark::DoNotOptimize(frame->data[0]);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  // The bytes belong to padded, not to the packet.
  pkt->data = nullptr;
  av_packet_free(&pkt);
  av_frame_free(&frame);
  for (auto& c : ctx) avcodec_free_context(&c);
}
BENCHMARK(BM_DecodeOnly)->Arg(0)->Arg(1)->ArgNames({"d1"})->Unit(benchmark::kMicrosecond);

// One GDI composition of the whole player: panel and 16 painted CIF tiles.
void BM_GdiPass(benchmark::State& state) {
  App();
  CLayerDrawDx surface(true);
  surface.Create(nullptr, 720, 542);
  surface.SetFrameSink([](const QImage&) {});
  // Declared before the panel, which is given its address, so it outlives the panel.
  PanelPictures pictures = LoadPanelPictures();
  CTavUIFilePlayer panel;
  panel.CreatePanelControls(&pictures, kPictureCount, RECT{0, 0, 720, 542}, &surface, 4, 0xFFFF, true);
  CChannelManager view;
  view.CreatePlayback(&surface, 16, nullptr);
  view.SetSplit(16);
  const Stream& s = GetStream(352, 288, 9);
  // Each tile gets the opening key frame once, outside the timed loop, which leaves only the
  // composition to be measured.
  for (int t = 0; t < 16; ++t) {
    SamplePtr sample = MakeSample(s.packets[0].data(), static_cast<uint32_t>(s.packets[0].size()));
    OnTileVideoPacket(&view, sample, t);
  }
  for (auto _ : state) surface.RenderGdi(RECT{0, 0, 720, 542});
}
BENCHMARK(BM_GdiPass)->Unit(benchmark::kMillisecond);

}  // namespace
