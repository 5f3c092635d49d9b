// The one application object of the control tests, and helpers to drive widgets.
#pragma once

#include <QApplication>
#include <QWidget>
#include <vector>

#include "controls/draw_html.h"
#include "platform/qt/window_messages.h"
#include "tests/platform_qt/support/ensure_app.h"

namespace orva::test {

using orva::testing::EnsureApp;

// Measures every character as 10 pixels (12 when bold), lines 16 pixels high.
class FixedMeasurer : public IHtmlMeasurer {
 public:
  int LineHeight() override { return 16; }
  int TextWidth(int style, const QString& text) override {
    return static_cast<int>(text.size()) * ((style & kHtmlBold) ? 12 : 10);
  }
};

struct Message {
  uint32_t msg;
  WPARAM w;
  LPARAM l;
};

// A parent window that records every message it gets.
class MessageSpy : public MessageWindow<QWidget> {
 public:
  std::vector<Message> got;
  std::vector<int> notifyCodes;
  std::vector<int> notifyIds;
  std::function<void(uint32_t, WPARAM, LPARAM)> onMessage;

 protected:
  LRESULT OnMessage(uint32_t msg, WPARAM w, LPARAM l) override;
};

void ProcessEvents();

}  // namespace orva::test

namespace orva::test {
void MousePress(QWidget* w, Qt::MouseButton b, QPoint pt, Qt::KeyboardModifiers mods = {});
void MouseRelease(QWidget* w, Qt::MouseButton b, QPoint pt, Qt::KeyboardModifiers mods = {});
void MouseClick(QWidget* w, Qt::MouseButton b, QPoint pt, Qt::KeyboardModifiers mods = {});
void MouseDClick(QWidget* w, Qt::MouseButton b, QPoint pt);
void MouseMove(QWidget* w, QPoint pt);
void KeyClick(QWidget* w, int key);
}  // namespace orva::test
