// Notification interface of the program's own controls: a receiver object, or message
// numbers by event index sent to the control's parent window.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>

#include "platform/qt/window_messages.h"

namespace orva {

constexpr uint32_t UICB_CLICK = 0;
constexpr uint32_t UICB_DBLCLK = 2;
constexpr uint32_t UICB_RBUTTONDOWN = 4;
constexpr uint32_t kUICallBackSlots = 6;

// The mouse key flags (MK_ bits) of buttons and modifiers.
inline uint32_t MouseKeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
  uint32_t flags = 0;
  if (buttons & Qt::LeftButton) flags |= MK_LBUTTON;
  if (buttons & Qt::RightButton) flags |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) flags |= MK_MBUTTON;
  if (mods & Qt::ShiftModifier) flags |= MK_SHIFT;
  if (mods & Qt::ControlModifier) flags |= MK_CONTROL;
  return flags;
}

class IUICallBack {
 public:
  virtual ~IUICallBack() = default;
  virtual void SetReceiver(IUICallBack* receiver) { receiver_ = receiver; }
  // Indexes outside the table are ignored.
  virtual void SetMessageId(uint32_t index, uint32_t id) {
    if (index < kUICallBackSlots) ids_[index] = id;
  }
  virtual int OnSelChange(int newItem, int oldItem) { return 0; }
  virtual int OnItemClick(int item, int subItem) { return 0; }
  virtual int OnItemDblClick(int item, int subItem) { return 0; }

  IUICallBack* Receiver() const { return receiver_; }
  uint32_t MessageId(uint32_t index) const { return index < kUICallBackSlots ? ids_[index] : 0; }

 protected:
  // Sends the message of that index to the parent of the control, when one is assigned.
  void SendUIMessage(QWidget* control, uint32_t index, WPARAM wParam, LPARAM lParam) const {
    const uint32_t id = MessageId(index);
    if (id != 0 && control && control->parentWidget()) SendMessage(control->parentWidget(), id, wParam, lParam);
  }

  IUICallBack* receiver_ = nullptr;
  std::array<uint32_t, kUICallBackSlots> ids_{};
};

}  // namespace orva
