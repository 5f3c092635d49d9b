/*
 * An event filter on the application object sees modal windows hide and activates the visible
 * window that should get the keyboard next.
 */
#include "platform/qt/focus_return.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace orva {

namespace {

class FocusReturnFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::Hide || !watched->isWidgetType()) return false;
    auto* closed = static_cast<QWidget*>(watched);
    if (!closed->isWindow() || !closed->isModal()) return false;
    // The modal stack no longer holds the hidden window here.
    QWidget* below = QApplication::activeModalWidget();
    // The parent may be a widget inside a window, and only a top-level window can be activated,
    // hence window().
    if (!below || below == closed) below = closed->parentWidget() ? closed->parentWidget()->window() : nullptr;
    if (below && below != closed && below->isVisible()) below->activateWindow();
    return false;
  }
};

}  // namespace

void InstallFocusReturn() {
  static QPointer<QObject> filter;
  // The filter is a child of qApp and the QPointer goes null with it, so repeated calls install
  // one filter per application object.
  if (filter || !qApp) return;
  filter = new FocusReturnFilter(qApp);
  qApp->installEventFilter(filter);
}

}  // namespace orva
