/*
 * Carries numbered messages to handlers, through Qt's event queue or by a direct call. A posted
 * message travels as a MessageEvent, which the receiver's event() gives to DispatchMessageEvent
 * and so to its handler. The registered names and the main window live in function-local statics,
 * made on first use.
 */
#include "platform/qt/window_messages.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <map>
#include <mutex>

namespace orva {

QEvent::Type MessageEvent::EventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

namespace {

// Names registered by the programs at start, in a fixed order.
const char* const kKnownNames[] = {
    "WM_PROGRESSDLG_CANCEL_PROCESS",  "WM_NETUPDATEAPP_DOWNLOAD_RATE",
    "WM_GMAP_LBUTTON_CLICK",          "WM_GMAPMARK_LBUTTON_CLICK",
    "WM_GMAPMARK_LBUTTON_DBCLICK",    "WM_GMAPMARK_RBUTTON_CLICK",
    "WM_CPPWEBBROWSER_DOCUMENT_COMPLETE", "WM_XLISTCTRL_COMBO_SELECTION",
    "WM_XLISTCTRL_EDIT_END",          "WM_XLISTCTRL_CHECKBOX_CLICKED",
    "WM_XCOMBOLIST_VK_RETURN",        "WM_XCOMBOLIST_VK_ESCAPE",
    "WM_XCOMBOLIST_KEYDOWN",          "WM_XCOMBOLIST_LBUTTONUP",
    "WM_XEDIT_KILL_FOCUS",            "WM_XEDIT_VK_ESCAPE",
    "WM_XCOMBOLIST_COMPLETE",
};

struct Registry {
  std::mutex lock;
  std::map<QString, uint32_t> numbers;  // names compare without regard to case
  uint32_t next = kFirstRegisteredMessage;
  Registry() {
    for (const char* n : kKnownNames) numbers.emplace(QString::fromLatin1(n).toUpper(), next++);
  }
};

Registry& Names() {
  static Registry r;
  return r;
}

// The QPointer turns null when the widget is destroyed, so GetAppMainWindow never returns a
// dangling pointer.
QPointer<QWidget>& MainWindowSlot() {
  static QPointer<QWidget> w;
  return w;
}

}  // namespace

uint32_t RegisterWindowMessage(const QString& name) {
  if (name.isEmpty()) return 0;
  Registry& r = Names();
  std::lock_guard<std::mutex> g(r.lock);
  // An existing entry is left alone, so a repeated name gets its first number in whatever case it
  // is written.
  auto [it, added] = r.numbers.emplace(name.toUpper(), r.next);
  if (added) {
    // 0xFFFF is never given out; the entry just added is removed so that this name answers 0 next
    // time too.
    if (r.next == 0xFFFF) {  // the range is full
      r.numbers.erase(it);
      return 0;
    }
    ++r.next;
  }
  return it->second;
}

bool PostMessage(QObject* target, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  if (!target) return false;
  // Qt's queue takes ownership of the event and deletes it after delivery.
  QCoreApplication::postEvent(target, new MessageEvent(msg, wParam, lParam));
  return true;
}

LRESULT SendMessage(QObject* target, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  auto* handler = dynamic_cast<IMessageHandler*>(target);
  if (!handler) return 0;
  // A blocking queued call to the current thread would deadlock, hence the direct call.
  if (target->thread() == QThread::currentThread()) return handler->HandleMessage(msg, wParam, lParam);
  LRESULT result = 0;
  QPointer<QObject> guard(target);
  QMetaObject::invokeMethod(
      target,
      [&] {
        if (guard) result = handler->HandleMessage(msg, wParam, lParam);
      },
      Qt::BlockingQueuedConnection);
  return result;
}

bool DispatchMessageEvent(IMessageHandler* handler, QEvent* event) {
  if (event->type() != MessageEvent::EventType()) return false;
  auto* m = static_cast<MessageEvent*>(event);
  handler->HandleMessage(m->msg, m->wParam, m->lParam);
  return true;
}

void SetAppMainWindow(QWidget* window) { MainWindowSlot() = window; }
QWidget* GetAppMainWindow() { return MainWindowSlot().data(); }

}  // namespace orva
