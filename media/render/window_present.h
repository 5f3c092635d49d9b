// How a GDI composition reaches its window through the GUI thread: the
// render thread hands the newest one over, and the GUI thread copies it into
// the window's store and flushes it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include <QObject>
#include <QRegion>

#include "media/render/mem_dc_layer.h"

class QWindow;

namespace orva {

// The newest GDI frame, handed from the render thread to the GUI thread:
// the composition itself, which the render thread composes and the GUI
// thread paints only under the mutex. The render thread reaches the GUI
// thread only through the receiver, which is made on the GUI thread and
// leaves the slot under the mutex as it goes, so a post never meets a window
// being destroyed.
struct FrameSlot {
  std::mutex mutex;
  Bitmap frame;
  QRegion changed;  // since the GUI thread last painted it
  bool posted = false;
  QObject* receiver = nullptr;
};

// On the GUI thread, once: the window takes the frames posted to the slot
// (its receiver is a child of the window).
void ReceiveFrames(QWindow* window, std::shared_ptr<FrameSlot> slot);
// The slot's mutex held: asks the GUI thread to paint the slot's frame,
// unless it was asked already or nothing receives it.
void PostFrame(FrameSlot& slot);
// On the GUI thread, once: dirty is set whenever the window is exposed or
// resized (what it showed may be gone, whether or not a frame arrives).
void WatchExposure(QWindow* window, std::shared_ptr<std::atomic<bool>> dirty);

}  // namespace orva
