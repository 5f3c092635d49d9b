/*
 * Work for the GUI thread is posted as a call on the application object, which lives there, and
 * runs directly when the caller is already on that thread.
 */
#include "platform/qt/gui_thread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

namespace orva {

bool IsGuiThread() {
  auto* app = QCoreApplication::instance();
  return app && app->thread() == QThread::currentThread();
}

void RunOnGuiThread(std::function<void()> fn, QObject* context) {
  auto* app = QCoreApplication::instance();
  if (!app || !fn) return;
  if (IsGuiThread()) {
    fn();
    return;
  }
  QPointer<QObject> guard(context);
  // A null guard alone can't tell a deleted context from one never given.
  const bool hasContext = context != nullptr;
  QMetaObject::invokeMethod(
      app,
      [fn = std::move(fn), guard, hasContext] {
        if (hasContext && !guard) return;
        fn();
      },
      Qt::QueuedConnection);
}

bool RunOnGuiThreadAndWait(const std::function<void()>& fn, QObject* context) {
  auto* app = QCoreApplication::instance();
  if (!app || !fn) return false;
  if (IsGuiThread()) {
    fn();
    return true;
  }
  QPointer<QObject> guard(context);
  const bool hasContext = context != nullptr;
  bool ran = false;
  // Capturing by reference works because this frame waits until the call is over. Blocking on the
  // own thread would deadlock, hence the direct branch above.
  QMetaObject::invokeMethod(
      app,
      [&] {
        if (hasContext && !guard) return;
        fn();
        ran = true;
      },
      Qt::BlockingQueuedConnection);
  return ran;
}

}  // namespace orva
