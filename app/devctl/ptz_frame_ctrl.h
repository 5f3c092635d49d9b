// The on-video PTZ pad: an invisible layer over the wall; where the mouse goes
// down steers the camera of the target cell.
#pragma once

#include <QObject>
#include <QPointer>

#include "app/devctl/ptz_record.h"
#include "media/widgets/graphic_component.h"

namespace orva {

class CTavPtzFrameCtrl : public CGraphicComponent {
 public:
  static constexpr int kNoTarget = 0xFFFF;

  CTavPtzFrameCtrl() = default;
  ~CTavPtzFrameCtrl() override;

  void OnLButtonDown(int x, int y) override;
  void OnLButtonUp(int x, int y) override;
  void OnRButtonUp(int x, int y) override;
  bool IsVisible() const override;
  // The layer covers rect at level; receiver gets WM_PTZ_ACTION.
  int Create(const RECT& rect, ILayerControl* surface, int level, int id) override;
  void OnRButtonDown(int x, int y);

  void SetReceiver(QObject* receiver) { receiver_ = receiver; }
  void SetTargetCell(int cell) { target_ = cell; }
  int TargetCell() const { return target_; }
  int Width() const { return rect_.Width(); }
  int Height() const { return rect_.Height(); }

 private:
  void Post();

  QPointer<QObject> receiver_;
  int target_ = kNoTarget;
  PtzControlRecord record_;
};

}  // namespace orva
