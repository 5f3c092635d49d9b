// The speaker toggles drawn over the live wall, one per cell: clicking a cell's
// toggle listens to its channel and stops the one before; clicking the lit one stops.
#pragma once

#include <QPointer>
#include <array>
#include <memory>

#include "app/shell/neighbours.h"
#include "media/widgets/mouse_focus.h"

class QObject;

namespace orva {

class CTavUICheckBox;
class ILayerControl;

class CTavQELOnFrameCompMng : public IMouseEventObject, public ISoundButtons {
 public:
  static constexpr int kCells = 64;
  static constexpr int kFirstId = 10;
  static constexpr int kLevel = 4;

  CTavQELOnFrameCompMng();
  ~CTavQELOnFrameCompMng() override;

  // The 64 toggles on the surface from the picture pair (on, off), hidden.
  void Init(CFocusManager* focus, ILayerControl* surface, int onPicture, int offPicture);
  void SetReceiver(QObject* receiver, uint32_t message);

  void OnLButtonDown(int x, int y) override;
  void OnLButtonUp(int x, int y) override;

  // ISoundButtons
  void ShowButton(int cell, bool show, int x, int y) override;
  void DropActiveAndHideAll() override;

  int ActiveCell() const { return active_; }
  CTavUICheckBox* Toggle(int cell) const { return boxes_[cell].get(); }

 private:
  static void OnClick(void* context, int id);
  void Clicked(int cell);

  std::array<std::unique_ptr<CTavUICheckBox>, kCells> boxes_;
  IGroupObject* group_ = nullptr;
  int active_ = -1;
  QPointer<QObject> receiver_;
  uint32_t message_ = 0;
};

}  // namespace orva
