// Drop source: the rules of the drag loop and the description shown with the drag cursor.
#pragma once

#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "controls/drop_description.h"

class QMimeData;

namespace orva {

enum class DragDecision { Continue, Drop, Cancel };

// The cursor of a drag that shows a description: an arrow with the text beside it.
QPixmap DescriptionCursorPixmap(const QString& text);

class COleDropSourceEx {
 public:
  virtual ~COleDropSourceEx() = default;

  void SetDataObject(QMimeData* data) { data_ = data; }
  void SetDescription(const CDropDescription* description) { description_ = description; }

  // Waits (in a local event loop) until the mouse leaves the start rectangle around the press
  // point: true. A button pressed or released, or Escape, first: false.
  virtual bool OnBeginDrag(QWidget* window, QPoint pressGlobal, Qt::MouseButtons buttons);
  // Escape or the other button cancels; releasing the button drops once the drag has started.
  virtual DragDecision QueryContinueDrag(bool escapePressed, uint32_t keyState) const;
  // Keeps the "DropDescription" record of the data in step with the effect; true when the
  // drag shows its own cursor (FeedbackText), false for the default cursors.
  virtual bool GiveFeedback(uint32_t effect);
  // The text of the data's description record ("%1" replaced by the insert text).
  QString FeedbackText() const;
  // The cursor for an effect as the feedback would give it, without touching the record.
  QPixmap CursorFor(uint32_t effect) const;

  bool DragStarted() const { return started_; }

 private:
  bool Layered() const;
  // The record for the effect; false when the data holds no record.
  bool RecordFor(uint32_t effect, bool layered, DropDescriptionRecord& record, bool& changed) const;

  QPointer<QMimeData> data_;
  const CDropDescription* description_ = nullptr;
  bool notLayered_ = true;
  bool started_ = false;
  uint32_t dropButton_ = 0;
  uint32_t cancelButton_ = 0;
};

}  // namespace orva
