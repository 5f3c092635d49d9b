/*
 * Decides when a mouse press becomes a drag, when that drag ends, and which text its cursor shows.
 * OnBeginDrag comes first: it picks the drop and cancel buttons and sets started_, on which
 * QueryContinueDrag and GiveFeedback depend. The text travels in a DropDescription record inside
 * the dragged data, which the drop target writes too. RecordFor adapts a copy of that record to
 * the current effect; GiveFeedback stores the copy back, while CursorFor only draws from it.
 */
#include "controls/ole_drop_source.h"

#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cstring>

#include "controls/ole_drop_target.h"
#include "controls/ui_callback.h"

namespace orva {

namespace {

// Runs a local loop over the application's input until the mouse leaves the start rectangle.
class BeginDragWatch : public QObject {
 public:
  BeginDragWatch(QWidget* window, QPoint press, int distance) : window_(window), press_(press), distance_(distance) {}

  bool Run() {
    qApp->installEventFilter(this);
    // Blocks here while the filter judges the input; Finish ends the wait.
    loop_.exec();
    qApp->removeEventFilter(this);
    return started_;
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (done_) return false;  // input queued behind the deciding event
    // The window may be destroyed while the loop runs; the QPointer is then null and the wait ends
    // without a drag.
    if (!window_) return Finish(false), false;
    switch (e->type()) {
      case QEvent::MouseMove: {
        const QPoint pt = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
        // Either axis is enough, and the limit itself still counts as inside: with a distance of
        // 10, an offset of 10 keeps waiting and 11 starts the drag.
        if (std::abs(pt.x() - press_.x()) > distance_ || std::abs(pt.y() - press_.y()) > distance_) Finish(true);
        return true;
      }
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
        Finish(false);
        return true;
      case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) Finish(false);
        return true;
      case QEvent::KeyRelease:
        return true;
      default:
        return false;
    }
  }

 private:
  void Finish(bool started) {
    done_ = true;
    started_ = started;
    // quit only asks the loop to end, so events already queued can still reach the filter; done_
    // keeps them from changing the result.
    loop_.quit();
  }

  QPointer<QWidget> window_;
  QPoint press_;
  int distance_;
  bool started_ = false;
  bool done_ = false;
  QEventLoop loop_;
};

}  // namespace

QPixmap DescriptionCursorPixmap(const QString& text) {
  const QFont font = QApplication::font();
  const QFontMetrics fm(font);
  const int arrowW = 12, arrowH = 19, pad = 3;
  const QRect label(arrowW + 2, arrowH - 2, fm.horizontalAdvance(text) + 2 * pad, fm.height() + 2 * pad);
  // right() and bottom() are the last pixels inside the label, hence the + 1. With a text 40 wide
  // and 16 high the label is 46 by 22 at (14, 17) and the image 60 by 39.
  QImage img(label.right() + 1, label.bottom() + 1, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath arrow;
  arrow.moveTo(0.5, 0.5);
  arrow.lineTo(0.5, arrowH - 3);
  arrow.lineTo(4.5, arrowH - 7);
  arrow.lineTo(8.5, arrowH - 0.5);
  arrow.lineTo(10.5, arrowH - 1.5);
  arrow.lineTo(6.5, arrowH - 8);
  arrow.lineTo(arrowW - 0.5, arrowH - 8);
  arrow.closeSubpath();
  p.setPen(QPen(Qt::white, 1));
  p.setBrush(Qt::black);
  p.drawPath(arrow);
  p.setPen(QColor(0x80, 0x80, 0x80));
  p.setBrush(QColor(0xFF, 0xFF, 0xE1));
  p.drawRect(QRectF(label).adjusted(0.5, 0.5, -0.5, -0.5));
  p.setFont(font);
  p.setPen(Qt::black);
  p.drawText(label, Qt::AlignCenter, text);
  p.end();
  return QPixmap::fromImage(img);
}

bool COleDropSourceEx::OnBeginDrag(QWidget* window, QPoint pressGlobal, Qt::MouseButtons buttons) {
  started_ = false;
  dropButton_ = cancelButton_ = 0;
  // The button that began the drag drops on release and the other one cancels; left wins when both
  // are down.
  if (buttons & Qt::LeftButton) {
    dropButton_ = MK_LBUTTON;
    cancelButton_ = MK_RBUTTON;
  } else if (buttons & Qt::RightButton) {
    dropButton_ = MK_RBUTTON;
    cancelButton_ = MK_LBUTTON;
  }
  if (!window) return false;
  BeginDragWatch watch(window, pressGlobal, QApplication::startDragDistance());
  started_ = watch.Run();
  return started_;
}

DragDecision COleDropSourceEx::QueryContinueDrag(bool escapePressed, uint32_t keyState) const {
  // Cancelling is tested before the release. In a left-button drag MK_LBUTTON alone continues,
  // MK_LBUTTON with MK_RBUTTON cancels, and neither of them drops.
  if (escapePressed || (keyState & cancelButton_)) return DragDecision::Cancel;
  if (!(keyState & dropButton_)) return started_ ? DragDecision::Drop : DragDecision::Cancel;
  return DragDecision::Continue;
}

bool COleDropSourceEx::Layered() const {
  return ReadDataDWord(COleDataObject{data_}, QStringLiteral("IsShowingLayered")) != 0;
}

bool COleDropSourceEx::RecordFor(uint32_t effect, bool layered, DropDescriptionRecord& record, bool& changed) const {
  changed = false;
  const QByteArray bytes = data_ ? data_->data(RegisteredFormatMime(QStringLiteral("DropDescription"))) : QByteArray();
  if (bytes.size() < static_cast<qsizetype>(sizeof record)) return false;
  std::memcpy(&record, bytes.constData(), sizeof record);
  record.message[259] = record.insert[259] = 0;  // the record comes from the drop target
  if (!layered) {
    changed = ClearDropDescription(record);
    return true;
  }
  const int type = DropEffectToImageType(effect);
  // A type above 4 was set by a target for a special image; the target's own text stays too.
  if (record.type > DROPIMAGE_LINK || type == DROPIMAGE_INVALID || type == record.type) return true;
  if (description_ && description_->PlainText(type)) {
    record.type = type;
    description_->FillForSource(record, type);
    changed = true;
  } else {
    // There is no text for this effect, so the record is cleared; otherwise wording for an earlier
    // effect would stay on the cursor.
    changed = ClearDropDescription(record);
  }
  return true;
}

bool COleDropSourceEx::GiveFeedback(uint32_t effect) {
  if (!started_ || !data_) return false;
  const bool layered = Layered();
  // notLayered_ holds the previous call's state, so leaving layered mode clears the record once:
  // for layered, plain, plain, the second call clears it and the third skips the work.
  if ((!layered && !notLayered_) || (layered && description_)) {
    DropDescriptionRecord record;
    bool changed = false;
    if (RecordFor(effect, layered, record, changed) && changed)
      data_->setData(RegisteredFormatMime(QStringLiteral("DropDescription")),
                     QByteArray(reinterpret_cast<const char*>(&record), sizeof record));
  }
  notLayered_ = !layered;
  return layered;
}

QString COleDropSourceEx::FeedbackText() const {
  DropDescriptionRecord record;
  const QByteArray bytes = data_ ? data_->data(RegisteredFormatMime(QStringLiteral("DropDescription"))) : QByteArray();
  if (bytes.size() < static_cast<qsizetype>(sizeof record)) return {};
  std::memcpy(&record, bytes.constData(), sizeof record);
  return DescriptionDisplayText(record);
}

QPixmap COleDropSourceEx::CursorFor(uint32_t effect) const {
  if (!data_ || !Layered() || !description_) return {};
  DropDescriptionRecord record;
  bool changed = false;
  if (!RecordFor(effect, true, record, changed)) return {};
  const QString text = DescriptionDisplayText(record);
  return text.isEmpty() ? QPixmap() : DescriptionCursorPixmap(text);
}

}  // namespace orva
