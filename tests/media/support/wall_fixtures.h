// Video packets and surfaces for the channel-grid tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QImage>
#include <QPoint>
#include <QString>

#include "core/filters/media_filter.h"
#include "media/render/layer_control.h"

namespace orva::test {

using Bytes = std::vector<uint8_t>;

// A QVR packet: 24-byte header, `ext` extra bytes (width and height first
// when ext >= 4), then the frame.
Bytes WallVideoPacket(const Bytes& frame, uint8_t flags, uint32_t seconds, int channel = 0,
                      int ext = 0, int extWidth = 0, int extHeight = 0);
// A sample owning a copy of the packet, with a UTF-16 channel name when given.
SamplePtr WallSample(const Bytes& packet, const QString& name = {});
// `count` access units of h264gen's picture for channel (from 1), first one a key frame.
// With `cctv`, the CCTV-like picture (detail and sensor noise) at a DVR's bit rate.
std::vector<Bytes> WallFrames(int width, int height, int channel, int count, bool cctv = false);
// The frames as a tile decodes them, each converted whole and exactly (top row first).
std::vector<QImage> WholePictures(const std::vector<Bytes>& frames);
// How far the block of `got` at `at` lies from `want` (its whole size): the
// mean and the largest difference of a colour channel, and the share of
// pixels more than 8 levels apart.
struct Difference {
  int worst = 255;
  double mean = 255;
  double beyond8 = 1;
};
Difference Compare(const QImage& got, QPoint at, const QImage& want);

// A texture-drawing surface in plain memory: every video layer added gets a
// texture of its size; UpdateLayerSize follows the layer. Can refuse layers.
class FakeTextureSurface : public ILayerControl {
 public:
  struct Texture {
    int width = 0, height = 0;
    std::vector<uint8_t> bits;  // bottom-up, 4 bytes a pixel, pitch = width * 4 + 16
    int unlocks = 0;
  };
  bool d3d = true;
  bool refuse = false;
  bool followSize = true;  // UpdateLayerSize resizes the texture
  std::function<void()> onLock;  // runs in LockLayerTexture, on the painter's thread

  using ILayerControl::AddLayer;
  bool IsDirect3D() override { return d3d; }
  bool AddLayer(std::unique_ptr<CMemDCLayer>& layer) override;
  std::unique_ptr<CMemDCLayer> RemoveLayer(CMemDCLayer* layer, bool destroy) override;
  void UpdateLayerSize(CMemDCLayer* layer) override;
  uint8_t* LockLayerTexture(int key, int* width, int* height, int* pitch) override;
  void UnlockLayerTexture(int key) override;

  static int Pitch(const Texture& t) { return t.width * 4 + 16; }
  // Pixel (x, y) counted from the top, as 0xAARRGGBB.
  uint32_t Texel(int key, int x, int y) const;
  std::map<int, Texture> textures;
  std::vector<std::unique_ptr<CMemDCLayer>> layers;
};

// Largest difference of the colour channels of two 0x..RRGGBB values.
int ColourDistance(uint32_t a, uint32_t b);

}  // namespace orva::test
