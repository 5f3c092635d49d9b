// Window messages over Qt's event loop: numbered messages carrying (message, wParam, lParam),
// posted in order to a window on its thread or sent to it directly.
#pragma once

#include <QEvent>
#include <QObject>
#include <QString>
#include <cstdint>

class QWidget;

namespace orva {

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

constexpr uint32_t WM_NOTIFY = 0x004E;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_APP = 0x8000;
constexpr uint32_t kFirstRegisteredMessage = 0xC000;
// To the main window: the DVR list changed (also sent on a drop on a picture control).
constexpr uint32_t WM_DEVICE_LIST_CHANGED = WM_USER + 1;

// Mouse key flags of mouse messages.
constexpr uint32_t MK_LBUTTON = 0x0001;
constexpr uint32_t MK_RBUTTON = 0x0002;
constexpr uint32_t MK_SHIFT = 0x0004;
constexpr uint32_t MK_CONTROL = 0x0008;
constexpr uint32_t MK_MBUTTON = 0x0010;

// Button notification code of WM_COMMAND.
constexpr uint32_t BN_CLICKED = 0;
// Common notification codes of WM_NOTIFY.
constexpr int NM_CLICK = -2;
constexpr int NM_DBLCLK = -3;

inline WPARAM MakeWParam(uint32_t low, uint32_t high) {
  return static_cast<WPARAM>((low & 0xFFFF) | ((high & 0xFFFF) << 16));
}
inline LPARAM MakeLParam(int x, int y) {
  return static_cast<LPARAM>(static_cast<uint32_t>((x & 0xFFFF) | ((y & 0xFFFF) << 16)));
}
inline uint32_t LowWord(uintptr_t v) { return static_cast<uint32_t>(v & 0xFFFF); }
inline uint32_t HighWord(uintptr_t v) { return static_cast<uint32_t>((v >> 16) & 0xFFFF); }

// Header of every WM_NOTIFY record.
struct NMHDR {
  QWidget* hwndFrom = nullptr;
  uintptr_t idFrom = 0;
  int code = 0;
};

// Anything that takes window messages.
class IMessageHandler {
 public:
  virtual ~IMessageHandler() = default;
  // Returns the message's result; unhandled messages answer 0.
  virtual LRESULT HandleMessage(uint32_t msg, WPARAM wParam, LPARAM lParam) = 0;
};

// The event that carries a posted message.
class MessageEvent : public QEvent {
 public:
  MessageEvent(uint32_t msg, WPARAM wParam, LPARAM lParam)
      : QEvent(EventType()), msg(msg), wParam(wParam), lParam(lParam) {}
  static QEvent::Type EventType();
  const uint32_t msg;
  const WPARAM wParam;
  const LPARAM lParam;
};

// Registers a message by name; the same name always gives the same number (0xC000 and up).
// The names the programs use are numbered in a fixed order, so their numbers do not depend
// on which window registers first. Returns 0 for an empty name.
uint32_t RegisterWindowMessage(const QString& name);

// Queues the message for the target (an IMessageHandler QObject) on the target's thread.
// Messages from one thread arrive in the order they were posted. False for a null target.
bool PostMessage(QObject* target, uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0);

// Calls the target's handler: directly on the target's thread, otherwise queued behind the
// messages already posted, blocking until it has run. 0 when the target takes no messages.
LRESULT SendMessage(QObject* target, uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0);

// Delivers a MessageEvent to a handler; for event() overrides of message-taking widgets.
bool DispatchMessageEvent(IMessageHandler* handler, QEvent* event);

// The application's main window (the target of messages to "the main window").
void SetAppMainWindow(QWidget* window);
QWidget* GetAppMainWindow();

// A widget class that takes window messages: handlers are registered by message number.
template <class Base>
class MessageWindow : public Base, public IMessageHandler {
 public:
  using Base::Base;
  LRESULT HandleMessage(uint32_t msg, WPARAM wParam, LPARAM lParam) override {
    return OnMessage(msg, wParam, lParam);
  }

 protected:
  virtual LRESULT OnMessage(uint32_t msg, WPARAM wParam, LPARAM lParam) { return 0; }
  bool event(QEvent* e) override {
    if (DispatchMessageEvent(this, e)) return true;
    return Base::event(e);
  }
};

}  // namespace orva
