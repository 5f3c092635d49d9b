// The GDI drawing surface: layers composed with QPainter into a 720 x 480
// composition that is copied or scaled onto the owner's target picture.
#pragma once

#include <memory>

#include <QImage>
#include <QString>

#include "media/render/layer_control.h"
#include "media/render/layer_list.h"

namespace orva {

class CLayerDrawDib : public ILayerControl {
 public:
  static constexpr int kWidth = 720;
  static constexpr int kHeight = 480;

  CLayerDrawDib();
  ~CLayerDrawDib() override;

  // target: where Render draws (the owner's picture of the control).
  void Create(QImage* target);
  // Composes and draws onto the target's rectangle (left and top 0).
  // False when another render or a save holds the surface.
  bool Render(const RECT& target);
  bool SaveToFile(const QString& path);

  using ILayerControl::AddLayer;
  CMemDCLayer* CreateLayer(int x, int y, int width, int height, int level) override;
  CMemDCLayer* CreateMemLayer(int x, int y, int width, int height, int level) override;
  bool AddLayer(std::unique_ptr<CMemDCLayer>& layer) override;
  std::unique_ptr<CMemDCLayer> RemoveLayer(CMemDCLayer* layer, bool destroy) override;
  void SetLayerLevel(CMemDCLayer* layer, int level) override;
  void SetTransparentRect(const RECT& rect) override;
  void EnableTransparentRect(bool enable) override;
  void SetBackColor(COLORREF colour) override;

  void SetBackgroundColor(COLORREF colour) { background_ = colour; }
  CMemDCLayer* GetComposition() { return composition_.get(); }
  CLayerList& Layers() { return layers_; }

 private:
  QImage* target_ = nullptr;
  std::unique_ptr<CMemDCLayer> composition_;
  CLayerList layers_;
  CriticalSection renderLock_;
  RECT transparent_{0, 0, 1, 1};
  std::atomic<bool> transparentOn_{false};
  std::atomic<COLORREF> background_{0xC00000};
};

}  // namespace orva
