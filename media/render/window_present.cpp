#include "media/render/window_present.h"

#include <cstring>

#include <QBackingStore>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QWindow>

namespace orva {

namespace {

// Shows GDI compositions on a window; lives on the GUI thread as a child
// of the window.
class CGdiPresenter : public QObject {
 public:
  static constexpr const char* kName = "orva-gdi-presenter";

  explicit CGdiPresenter(QWindow* window) : QObject(window), window_(window), store_(window) {
    setObjectName(QString::fromLatin1(kName));
  }

  // Draws the frame's changed part into the window's store, all of it when
  // the store is new or resized; false when nothing was drawn.
  bool Paint(const QImage& frame, const QRegion& changed) {
    if (!window_->isExposed() || frame.isNull()) return false;
    const QRect whole(QPoint(0, 0), window_->size());
    region_ = changed.intersected(whole);
    if (!painted_ || store_.size() != whole.size()) {
      store_.resize(whole.size());
      region_ = whole;
    }
    if (region_.isEmpty()) return false;
    store_.beginPaint(region_);
    if (QPaintDevice* device = store_.paintDevice()) {
      // The store's own picture takes the rows as they are (an opaque
      // composition reads the same in either format); a painter otherwise.
      auto* image = dynamic_cast<QImage*>(device);
      if (image && image->devicePixelRatio() == 1.0 && frame.format() == QImage::Format_RGB32 &&
          (image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32_Premultiplied)) {
        const QRect inside = image->rect().intersected(frame.rect());
        for (const QRect& part : region_) {
          const QRect r = part.intersected(inside);
          for (int y = r.top(); y <= r.bottom(); ++y)
            std::memcpy(image->scanLine(y) + static_cast<ptrdiff_t>(r.left()) * 4,
                        frame.constScanLine(y) + static_cast<ptrdiff_t>(r.left()) * 4, static_cast<size_t>(r.width()) * 4);
        }
      } else {
        QPainter p(device);
        for (const QRect& r : region_) p.drawImage(r.topLeft(), frame, r);
      }
    }
    store_.endPaint();
    painted_ = true;
    return true;
  }
  void Flush() { store_.flush(region_); }

 private:
  QWindow* window_;
  QBackingStore store_;
  QRegion region_;
  bool painted_ = false;
};

// Takes the posted frames on the GUI thread; a child of the window.
class CFrameReceiver : public QObject {
 public:
  CFrameReceiver(QWindow* window, std::shared_ptr<FrameSlot> slot)
      : QObject(window), window_(window), slot_(std::move(slot)) {
    std::lock_guard<std::mutex> g(slot_->mutex);
    slot_->receiver = this;
  }
  ~CFrameReceiver() override {
    std::lock_guard<std::mutex> g(slot_->mutex);
    if (slot_->receiver == this) slot_->receiver = nullptr;
  }

  void ShowFrame() {
    auto* presenter = static_cast<CGdiPresenter*>(window_->findChild<QObject*>(
        QString::fromLatin1(CGdiPresenter::kName), Qt::FindDirectChildrenOnly));
    if (!presenter) presenter = new CGdiPresenter(window_);
    bool painted = false;
    {
      std::lock_guard<std::mutex> g(slot_->mutex);
      slot_->posted = false;
      painted = slot_->frame && presenter->Paint(*slot_->frame, slot_->changed);
      slot_->changed = QRegion();
    }
    // The window system takes the store's copy without the lock.
    if (painted) presenter->Flush();
  }

 private:
  QWindow* window_;
  std::shared_ptr<FrameSlot> slot_;
};

// Marks the surface for a whole pass when its window is exposed or resized:
// what the window showed may be gone, whether or not a frame arrives.
class CExposeWatch : public QObject {
 public:
  CExposeWatch(QWindow* window, std::shared_ptr<std::atomic<bool>> dirty)
      : QObject(window), dirty_(std::move(dirty)) {
    window->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    const QEvent::Type t = e->type();
    if (t == QEvent::Expose || t == QEvent::Resize || t == QEvent::UpdateRequest || t == QEvent::Show)
      dirty_->store(true);
    return false;
  }

 private:
  std::shared_ptr<std::atomic<bool>> dirty_;
};

}  // namespace

void ReceiveFrames(QWindow* window, std::shared_ptr<FrameSlot> slot) { new CFrameReceiver(window, std::move(slot)); }

void PostFrame(FrameSlot& slot) {
  if (!slot.receiver || slot.posted) return;
  slot.posted = true;
  auto* receiver = static_cast<CFrameReceiver*>(slot.receiver);
  QMetaObject::invokeMethod(receiver, [receiver] { receiver->ShowFrame(); }, Qt::QueuedConnection);
}

void WatchExposure(QWindow* window, std::shared_ptr<std::atomic<bool>> dirty) {
  new CExposeWatch(window, std::move(dirty));
}

}  // namespace orva
