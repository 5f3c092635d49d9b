// Mouse input of objects drawn on a surface (grids, widgets); points are in
// surface coordinates.
#pragma once

#include <cstdint>

namespace orva {

class CFocusManager;

using MouseClickFn = void (*)(void* context, int id);

class IMouseEventObject {
 public:
  virtual ~IMouseEventObject() = default;

  virtual void OnMouseMove(int x, int y) {}
  virtual void OnLButtonDown(int x, int y) {}
  virtual void OnLButtonUp(int x, int y) {
    if (clickFn_ && HitTest(x, y)) clickFn_(clickContext_, id_);
  }
  virtual void OnRButtonUp(int x, int y) {}
  virtual void OnMouseWheel(int16_t delta, int x, int y) {}
  virtual bool HitTest(int x, int y) { return true; }
  virtual void SetClickCallback(MouseClickFn fn, void* context) {
    clickFn_ = fn;
    clickContext_ = context;
  }
  virtual void OnMouseLeave() {}

 protected:
  MouseClickFn clickFn_ = nullptr;
  void* clickContext_ = nullptr;
  int32_t id_ = 0;
};

}  // namespace orva
