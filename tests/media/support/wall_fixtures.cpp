/*
 * Builds video packets and samples, and measures how close painted pictures come to reference
 * ones. WallFrames encodes access units that WallVideoPacket can wrap and WallSample can turn into
 * a sample; WholePictures decodes the same units for Compare, which rates pixels by
 * ColourDistance. FakeTextureSurface keeps layers and their textures in memory, tied together by
 * the texture key set in AddLayer.
 */
#include "tests/media/support/wall_fixtures.h"

#include <algorithm>
#include <cstdlib>

#include "core/protocol/packet.h"
#include "media/video/tile_decoder.h"
#include "media/video/yuv_convert.h"
#include "core/util/byte_reader.h"
#include "tests/standins/h264gen/h264gen.h"

namespace orva::test {

Bytes WallVideoPacket(const Bytes& frame, uint8_t flags, uint32_t seconds, int channel, int ext,
                      int extWidth, int extHeight) {
  // The total size goes to offset 4 and the frame size alone to offset 12. A 1000-byte frame with
  // ext 4 makes 1028 bytes after a 24-byte header, stored as 04 04 00 and E8 03 00.
  Bytes p(kMediaHeaderSize + ext + frame.size(), 0);
  PutMagic(p.data(), PKT_QVR);
  PutLe24(p.data() + 4, static_cast<uint32_t>(p.size()));
  p[7] = static_cast<uint8_t>(ext);
  p[8] = 25;
  p[9] = static_cast<uint8_t>(channel);
  p[10] = flags;
  PutLe24(p.data() + 12, static_cast<uint32_t>(frame.size()));
  PutLe32(p.data() + 16, seconds);
  PutLe32(p.data() + 20, seconds * 1000);
  if (ext >= 2) PutLe16(p.data() + 24, static_cast<uint16_t>(extWidth));
  if (ext >= 4) PutLe16(p.data() + 26, static_cast<uint16_t>(extHeight));
  std::copy(frame.begin(), frame.end(), p.begin() + kMediaHeaderSize + ext);
  return p;
}

SamplePtr WallSample(const Bytes& packet, const QString& name) {
  SamplePtr s = MakeSample(packet.data(), static_cast<uint32_t>(packet.size()));
  // A null name leaves channelName alone, while an empty but non-null one still gets a zeroed
  // block. At most 16 UTF-16 units are copied, low byte first.
  if (!name.isNull()) {
    s->channelName = new uint8_t[kChannelNameBlock]();
    for (int i = 0; i < name.size() && i < 16; ++i) {
      s->channelName[2 * i] = name[i].unicode() & 0xFF;
      s->channelName[2 * i + 1] = name[i].unicode() >> 8;
    }
  }
  return s;
}

std::vector<Bytes> WallFrames(int width, int height, int channel, int count, bool cctv) {
  h264gen::Encoder enc;
  std::vector<Bytes> out;
  h264gen::EncoderOptions o;
  o.cctv = cctv;
  if (cctv) o.kbps = h264gen::DvrKbps(width, height);
  // An encoder that does not open yields an empty list, so callers should check the count.
  if (!enc.Open(width, height, 25, 25, channel, 0, o)) return out;
  for (int i = 0; i < count; ++i) out.push_back(enc.Encode(i));
  return out;
}

bool FakeTextureSurface::AddLayer(std::unique_ptr<CMemDCLayer>& layer) {
  // A refused layer stays with the caller; ownership moves only on the path that returns true.
  if (!layer || refuse) return false;
  if (d3d && (layer->GetLevel() == 1 || layer->GetLevel() == 2)) {
    // RemoveLayer leaves textures in the map, so its size keeps giving unused keys.
    const int key = static_cast<int>(textures.size());
    layer->SetTextureKey(key);
    Texture& t = textures[key];
    t.width = layer->GetWidth();
    t.height = layer->GetHeight();
    // Texels nobody has painted read as 0xEEEEEEEE.
    t.bits.assign(static_cast<size_t>(Pitch(t)) * t.height, 0xEE);
  }
  layers.push_back(std::move(layer));
  return true;
}

std::unique_ptr<CMemDCLayer> FakeTextureSurface::RemoveLayer(CMemDCLayer* layer, bool destroy) {
  auto it = std::find_if(layers.begin(), layers.end(), [&](auto& l) { return l.get() == layer; });
  if (it == layers.end()) return nullptr;
  std::unique_ptr<CMemDCLayer> out = std::move(*it);
  layers.erase(it);
  // The layer dies with `out` here, so null is returned both for a destroyed layer and for one not
  // found.
  if (destroy) return nullptr;
  return out;
}

void FakeTextureSurface::UpdateLayerSize(CMemDCLayer* layer) {
  auto it = textures.find(layer->GetTextureKey());
  // With followSize off the texture keeps its old size and content; otherwise the new size
  // discards what was painted.
  if (it == textures.end() || !followSize) return;
  Texture& t = it->second;
  t.width = layer->GetWidth();
  t.height = layer->GetHeight();
  t.bits.assign(static_cast<size_t>(Pitch(t)) * t.height, 0xEE);
}

uint8_t* FakeTextureSurface::LockLayerTexture(int key, int* width, int* height, int* pitch) {
  // The hook runs before the lookup, so changes it makes to d3d or the textures take effect in
  // this very call. On null the output parameters stay unset.
  if (onLock) onLock();
  auto it = textures.find(key);
  if (!d3d || it == textures.end() || it->second.bits.empty()) return nullptr;
  *width = it->second.width;
  *height = it->second.height;
  *pitch = Pitch(it->second);
  return it->second.bits.data();
}

void FakeTextureSurface::UnlockLayerTexture(int key) {
  auto it = textures.find(key);
  if (it != textures.end()) ++it->second.unlocks;
}

uint32_t FakeTextureSurface::Texel(int key, int x, int y) const {
  const Texture& t = textures.at(key);
  // Rows are stored bottom-up, so y is flipped. In a 10 x 100 texture the pitch is 56, and pixel
  // (3, 0) lies at 99 * 56 + 12 = 5556.
  const uint8_t* p = t.bits.data() + static_cast<size_t>(t.height - 1 - y) * Pitch(t) + x * 4;
  return GetLe32(p);
}

std::vector<QImage> WholePictures(const std::vector<Bytes>& frames) {
  // One decoder serves the whole sequence, because later frames may refer to earlier ones. Units
  // that yield no picture are skipped, which shifts the indexes of those after them.
  TileDecoder dec;
  dec.Resize(720, 576);
  std::vector<QImage> out;
  for (const Bytes& f : frames) {
    TilePicture pic;
    if (!dec.Decode(f.data(), static_cast<uint32_t>(f.size()), &pic)) continue;
    QImage img(pic.width, pic.height, QImage::Format_RGB32);
    ConvertYuvToRgb32TopDown(dec.Tables(), pic.y, pic.u, pic.v, img.bits(), pic.width, pic.height, pic.stride,
                             static_cast<int>(img.bytesPerLine()));
    out.push_back(img);
  }
  return out;
}

Difference Compare(const QImage& got, QPoint at, const QImage& want) {
  Difference d;
  // A block reaching outside `got`, or a null `want`, returns the defaults, the worst possible
  // rating.
  if (!QRect(QPoint(0, 0), got.size()).contains(QRect(at, want.size())) || want.isNull()) return d;
  long sum = 0, beyond = 0;
  int worst = 0;
  for (int y = 0; y < want.height(); ++y)
    for (int x = 0; x < want.width(); ++x) {
      // Each pixel counts by its most different channel. Distances 0, 4, 8 and 12 give worst 12,
      // mean 6 and beyond8 0.25, as 8 itself is not beyond.
      const int c = ColourDistance(got.pixel(at.x() + x, at.y() + y), want.pixel(x, y));
      worst = std::max(worst, c);
      sum += c;
      beyond += c > 8;
    }
  const double pixels = static_cast<double>(want.width()) * want.height();
  d.worst = worst;
  d.mean = static_cast<double>(sum) / pixels;
  d.beyond8 = static_cast<double>(beyond) / pixels;
  return d;
}

int ColourDistance(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int s : {0, 8, 16}) worst = std::max(worst, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
  return worst;
}

}  // namespace orva::test
