/*
 * Implements the message recorder and the input helpers of the control tests. The helpers build Qt
 * events by hand and send them synchronously, so a widget has handled the input by the time a
 * helper returns; only queued work needs ProcessEvents.
 */
#include "qt_app.h"

#include "controls/html_list_ctrl.h"

namespace orva::test {

LRESULT MessageSpy::OnMessage(uint32_t msg, WPARAM w, LPARAM l) {
  // Recorded before the callback runs, so a callback already finds its own message in the list.
  got.push_back({msg, w, l});
  if (msg == WM_NOTIFY && l) {
    auto* hdr = reinterpret_cast<NMHDR*>(l);
    notifyCodes.push_back(hdr->code);
    // Only this control's notifications are read as the larger HTMLListNotify, so the id is
    // checked before the cast.
    if (hdr->idFrom == kHtmlListCtrlId) notifyIds.push_back(reinterpret_cast<HTMLListNotify*>(l)->id);
  }
  if (onMessage) onMessage(msg, w, l);
  return 0;
}

void ProcessEvents() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

}  // namespace orva::test

#include <QKeyEvent>
#include <QMouseEvent>

namespace orva::test {

namespace {
void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton b, QPoint pt, Qt::MouseButtons held,
               Qt::KeyboardModifiers mods) {
  QMouseEvent e(type, QPointF(pt), QPointF(w->mapToGlobal(pt)), b, held, mods);
  QCoreApplication::sendEvent(w, &e);
}
}  // namespace

void MousePress(QWidget* w, Qt::MouseButton b, QPoint pt, Qt::KeyboardModifiers mods) {
  // A press reports its own button as held; a release reports none.
  SendMouse(w, QEvent::MouseButtonPress, b, pt, b, mods);
}
void MouseRelease(QWidget* w, Qt::MouseButton b, QPoint pt, Qt::KeyboardModifiers mods) {
  SendMouse(w, QEvent::MouseButtonRelease, b, pt, Qt::NoButton, mods);
}
void MouseClick(QWidget* w, Qt::MouseButton b, QPoint pt, Qt::KeyboardModifiers mods) {
  MousePress(w, b, pt, mods);
  MouseRelease(w, b, pt, mods);
}
void MouseDClick(QWidget* w, Qt::MouseButton b, QPoint pt) {
  MouseClick(w, b, pt);
  // The second press arrives as a double click event, after one complete click.
  SendMouse(w, QEvent::MouseButtonDblClick, b, pt, b, {});
  MouseRelease(w, b, pt);
}
void MouseMove(QWidget* w, QPoint pt) { SendMouse(w, QEvent::MouseMove, Qt::NoButton, pt, Qt::NoButton, {}); }
void KeyClick(QWidget* w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
}

}  // namespace orva::test
