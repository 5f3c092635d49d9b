/*
 * Shows rows of HTML text in a scroll area and reports mouse and key input to the parent widget
 * through WM_NOTIFY. Row changes go into a queue under opsLock_, and DrainOps applies them to
 * rows_ on the GUI thread, measuring each added row. Heights add up to totalHeight_, which sets
 * the scroll range; UpdateRowRects then turns heights, display order and scroll position into the
 * rectangles that painting, clicks and tooltips share. A change of width, style, images or
 * measurer measures the rows again before the range is updated.
 */
#include "controls/html_list_ctrl.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>

#include "controls/color_ref.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/ui_fonts.h"

namespace orva {

namespace {
constexpr int kLineStep = 50;
constexpr int kWheelStep = 40;
}  // namespace

CHTMLListCtrl::CHTMLListCtrl(QWidget* parent) : QAbstractScrollArea(parent), font_(DialogFont(11, 400)) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::Box);
  setObjectName(QStringLiteral("HTMLListCtrl"));
  viewport()->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(kLineStep);
  // Qt emits actionTriggered after moving the slider position but before taking it over as the
  // value. So value() is still the old position here, and setSliderPosition replaces Qt's own page
  // step.
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int action) {
    // Page steps move 50 pixels, as line steps do.
    QScrollBar* bar = verticalScrollBar();
    if (action == QAbstractSlider::SliderPageStepAdd) bar->setSliderPosition(std::min(bar->value() + kLineStep, bar->maximum()));
    if (action == QAbstractSlider::SliderPageStepSub) bar->setSliderPosition(std::max(bar->value() - kLineStep, 0));
  });
  clientWidth_ = viewport()->width();
  clientHeight_ = viewport()->height();
}

CHTMLListCtrl::~CHTMLListCtrl() = default;

bool CHTMLListCtrl::Create(const QRect& rect, QWidget* parent) {
  setParent(parent);
  setGeometry(rect);
  clientWidth_ = viewport()->width();
  clientHeight_ = viewport()->height();
  UpdateScrollRange();
  show();
  return true;
}

void CHTMLListCtrl::SetListStyle(int bits) {
  style_ = bits;
  // The style decides between wrapping and one line and whether an image takes room, so heights
  // must be measured again before the scroll range is set.
  RecalcItems();
  UpdateScrollRange();
  viewport()->update();
}

void CHTMLListCtrl::SetNewestFirst(bool on) {
  newestFirst_ = on;
  // Reversing the order changes no height, so only the rectangles need to follow.
  UpdateRowRects();
  viewport()->update();
}

void CHTMLListCtrl::SetImageList(const QList<QPixmap>* images) {
  images_ = images;
  RecalcItems();
  UpdateScrollRange();
  viewport()->update();
}

void CHTMLListCtrl::SetMeasurer(std::shared_ptr<IHtmlMeasurer> measurer) {
  measurer_ = std::move(measurer);
  RecalcItems();
  UpdateScrollRange();
  viewport()->update();
}

QSize CHTMLListCtrl::ImageSize() const {
  return images_ && !images_->isEmpty() ? images_->first().size() : QSize();
}

bool CHTMLListCtrl::ImageValid(int index) const {
  return images_ && index >= 0 && index < images_->size();
}

int CHTMLListCtrl::MeasureItem(const QString& text, int image, int width) {
  // Must match the text box in DrawItem, or the text wraps differently from what was measured. A
  // width of 300 with a valid 16-pixel-wide image leaves 300 - 5 - 26 = 269 pixels, and DrawItem
  // gets 299 - 31 + 1 = 269.
  int usable = width - 5;
  if ((style_ & HTMLLIST_STYLE_IMAGES) && ImageValid(image)) usable -= ImageSize().width() + 10;
  QRect r(0, 0, std::max(usable, 0), clientHeight_);
  FontHtmlMeasurer fontMeasurer(font_);
  IHtmlMeasurer& m = measurer_ ? *measurer_ : static_cast<IHtmlMeasurer&>(fontMeasurer);
  const uint32_t lines = SingleLine() ? DT_SINGLELINE : DT_WORDBREAK;
  // With DT_CALCRECT nothing is drawn, so no painter is needed; the height comes back in r.
  DrawHTML(nullptr, text, -1, &r, DT_CALCRECT | DT_EXTERNALLEADING | lines, font_, m);
  // The 10 pixels are padding; DrawItem starts the text 5 pixels below the row's top.
  return r.height() + 10;
}

void CHTMLListCtrl::RecalcItems() {
  totalHeight_ = 0;
  for (size_t i = 0; i < rows_.size(); ++i) {
    auto& row = *rows_[i];
    // An id is the row's index in rows_, whatever the display order.
    row.id = static_cast<int>(i);
    row.height = MeasureItem(row.text, row.imageIndex, clientWidth_);
    totalHeight_ += row.height;
  }
}

int CHTMLListCtrl::ScrollPos() const { return verticalScrollBar()->value(); }
// Zero when all rows fit into the view.
int CHTMLListCtrl::ScrollLimit() const { return std::max(0, totalHeight_ - clientHeight_); }

void CHTMLListCtrl::UpdateScrollRange() {
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(std::max(clientHeight_, 1));
  bar->setRange(0, ScrollLimit());
  // Row heights may have changed without moving the scroll position, in which case
  // scrollContentsBy does not run, so the rectangles are rebuilt here.
  UpdateRowRects();
}

// Row changes.

int CHTMLListCtrl::AddItem(const QString& text) {
  int id;
  {
    std::lock_guard<std::mutex> g(opsLock_);
    // Counts changes still waiting in the queue: with 3 rows and 2 queued additions the next id is
    // 5. A later deletion of the first row shifts the ids down.
    id = predictedCount_++;
  }
  Enqueue({OpKind::Add, text});
  return id;
}

bool CHTMLListCtrl::DeleteFirstItem() {
  {
    std::lock_guard<std::mutex> g(opsLock_);
    // Checks the predicted count, not rows_, so a row whose addition is still queued can be
    // deleted too.
    if (predictedCount_ == 0) return false;
    --predictedCount_;
  }
  Enqueue({OpKind::DeleteFirst, {}});
  return true;
}

void CHTMLListCtrl::DeleteAllItems() {
  {
    std::lock_guard<std::mutex> g(opsLock_);
    predictedCount_ = 0;
  }
  Enqueue({OpKind::DeleteAll, {}});
}

void CHTMLListCtrl::BeginFill() { ++fillDepth_; }

void CHTMLListCtrl::EndFill() {
  // Fills may be nested: only the outermost EndFill updates the range and repaints. A call without
  // BeginFill does nothing.
  if (fillDepth_ == 0 || --fillDepth_ > 0) return;
  DrainOps();
  UpdateScrollRange();
  viewport()->update();
}

void CHTMLListCtrl::Enqueue(Op op) {
  bool post = false;
  {
    std::lock_guard<std::mutex> g(opsLock_);
    ops_.push_back(std::move(op));
    // One posted drain takes the whole queue, so further changes from other threads post nothing
    // until it is reset.
    if (!IsGuiThread() && !drainPosted_) post = drainPosted_ = true;
  }
  // On the GUI thread the change is applied at once, after those other threads queued earlier. A
  // drain posted before then finds the queue empty and returns.
  if (IsGuiThread()) DrainOps();
  else if (post) QMetaObject::invokeMethod(this, [this] { DrainOps(); }, Qt::QueuedConnection);
}

void CHTMLListCtrl::DrainOps() {
  std::deque<Op> batch;
  {
    std::lock_guard<std::mutex> g(opsLock_);
    // The lock covers only the swap, so other threads can queue while rows are measured. Resetting
    // drainPosted_ under the same lock makes a change queued after the swap post a new drain.
    batch.swap(ops_);
    drainPosted_ = false;
  }
  if (batch.empty()) return;
  for (Op& op : batch) {
    switch (op.kind) {
      case OpKind::Add: ApplyAdd(op.text); break;
      case OpKind::DeleteFirst: ApplyDeleteFirst(); break;
      case OpKind::DeleteAll: ApplyDeleteAll(); break;
    }
  }
  // During a fill the rows are already in place, but range and repaint wait for EndFill.
  if (fillDepth_ > 0) return;
  UpdateScrollRange();
  viewport()->update();
}

void CHTMLListCtrl::ApplyAdd(const QString& text) {
  auto row = std::make_unique<HTMLLIST_ITEM>();
  row->id = static_cast<int>(rows_.size());
  row->text = text;
  // Measured with image 0, the index a new row starts with.
  row->height = MeasureItem(text, 0, clientWidth_);
  totalHeight_ += row->height;
  rows_.push_back(std::move(row));
}

bool CHTMLListCtrl::ApplyDeleteFirst() {
  if (rows_.empty()) return false;
  // The height has to be subtracted before the row is erased.
  totalHeight_ -= rows_.front()->height;
  rows_.erase(rows_.begin());
  // The selection stays on its row, which moved up one place.
  if (selected_ == 0) selected_ = -1;
  else if (selected_ > 0) --selected_;
  // GetItem, Notify and the selection use ids as indexes, so every remaining row is renumbered.
  for (size_t i = 0; i < rows_.size(); ++i) rows_[i]->id = static_cast<int>(i);
  return true;
}

void CHTMLListCtrl::ApplyDeleteAll() {
  rows_.clear();
  totalHeight_ = 0;
  selected_ = -1;
}

HTMLLIST_ITEM* CHTMLListCtrl::GetItem(int id) {
  // Applies waiting changes first, so that an id just returned by AddItem finds its row. The
  // pointer stays good while rows are added, since each row is allocated separately, but ends with
  // the row's deletion.
  DrainOps();
  if (id < 0 || id >= static_cast<int>(rows_.size())) return nullptr;
  return rows_[id].get();
}

void CHTMLListCtrl::SetItemImage(int id, int image) {
  HTMLLIST_ITEM* row = GetItem(id);
  if (!row) return;
  row->imageIndex = image;
  viewport()->update(row->rect);
}

// Display order.

int CHTMLListCtrl::DisplayIndex(int position) const {
  // The mapping is its own inverse, so PositionAtDisplay can use it too: with 5 rows, newest
  // first, row 4 is shown at 0 and row 0 at 4.
  return newestFirst_ ? static_cast<int>(rows_.size()) - 1 - position : position;
}
int CHTMLListCtrl::PositionAtDisplay(int index) const { return DisplayIndex(index); }

void CHTMLListCtrl::EnsureVisible(int id) {
  if (id < 0 || id >= static_cast<int>(rows_.size())) return;
  int top = 0;
  const int display = DisplayIndex(id);
  // Adds up the rows shown above this one. Three rows of height 20 in a view of 50 at position 0:
  // row 2 spans 40 to 60, so the bar moves to 10. A row already in full view causes no scrolling.
  for (int i = 0; i < display; ++i) top += rows_[PositionAtDisplay(i)]->height;
  const int bottom = top + rows_[id]->height;
  QScrollBar* bar = verticalScrollBar();
  if (top < bar->value()) bar->setValue(top);
  else if (bottom > bar->value() + clientHeight_) bar->setValue(bottom - clientHeight_);
  viewport()->update();
}

void CHTMLListCtrl::ScrollLines(int direction) {
  QScrollBar* bar = verticalScrollBar();
  if (direction > 0) {
    if (bar->value() >= ScrollLimit()) return;
    bar->setValue(std::min(bar->value() + kLineStep, ScrollLimit()));
  } else {
    if (bar->value() <= 0) return;
    bar->setValue(std::max(bar->value() - kLineStep, 0));
  }
  viewport()->update();
}

// Painting.

void CHTMLListCtrl::paintEvent(QPaintEvent* e) {
  QPainter p(viewport());
  const QRect clip = e->rect();
  p.fillRect(clip, Qt::white);
  p.setFont(font_);
  UpdateRowRects();
  for (const auto& row : rows_)
    if (row->rect.intersects(clip)) DrawItem(p, row->rect, *row, row->id == selected_);
}

// Rows follow each other in display order from the scroll position.
void CHTMLListCtrl::UpdateRowRects() {
  // Rectangles are in viewport coordinates: scrolled by 30, a first row of height 40 spans -30 to
  // 10.
  int y = -ScrollPos();
  for (size_t i = 0; i < rows_.size(); ++i) {
    HTMLLIST_ITEM& row = *rows_[PositionAtDisplay(static_cast<int>(i))];
    row.rect = QRect(0, y, clientWidth_, row.height);
    y += row.height;
  }
}

void CHTMLListCtrl::DrawItem(QPainter& p, const QRect& rect, const HTMLLIST_ITEM& row, bool selected) {
  p.fillRect(rect, selected ? FromColorRef(kSelectionColor) : QColor(Qt::white));
  if (style_ & HTMLLIST_STYLE_GRIDLINES) {
    p.setPen(QColor(160, 160, 160));
    p.drawLine(rect.topLeft(), rect.bottomLeft());
    p.drawLine(rect.bottomLeft(), rect.bottomRight());
  }
  int textLeft = rect.left() + 5;
  if ((style_ & HTMLLIST_STYLE_IMAGES) && images_ && !images_->isEmpty()) {
    const QSize size = ImageSize();
    if (ImageValid(row.imageIndex))
      p.drawPixmap(rect.left() + 5, rect.top() + (rect.height() - size.height()) / 2, (*images_)[row.imageIndex]);
    // The room is reserved even when this row's image index is invalid, which keeps the texts of
    // all rows aligned.
    textLeft += size.width() + 10;
  }
  p.setPen(Qt::black);
  QRect box(textLeft, rect.top() + 5, std::max(rect.right() - textLeft + 1, 0), rect.height() - 5);
  FontHtmlMeasurer fontMeasurer(font_);
  // The same choice of measurer as in MeasureItem, so that drawing breaks lines where measuring
  // did.
  IHtmlMeasurer& m = measurer_ ? *measurer_ : static_cast<IHtmlMeasurer&>(fontMeasurer);
  DrawHTML(&p, row.text, -1, &box, SingleLine() ? DT_SINGLELINE | DT_END_ELLIPSIS : DT_WORDBREAK, font_, m);
  if (focus_ && selected) {
    p.setPen(QPen(Qt::black, 1, Qt::DotLine));
    // A one-pixel pen draws the right and bottom edges just outside the given rectangle, hence the
    // -1.
    p.drawRect(rect.adjusted(0, 0, -1, -1));
  }
}

void CHTMLListCtrl::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  clientWidth_ = viewport()->width();
  clientHeight_ = viewport()->height();
  // Wrapping depends on the width, so every row is measured anew.
  RecalcItems();
  UpdateScrollRange();
  viewport()->update();
}

void CHTMLListCtrl::scrollContentsBy(int, int) {
  // Clicks and tooltips may arrive before the next paint and must find the rows where they now
  // stand.
  UpdateRowRects();
  viewport()->update();
}

bool CHTMLListCtrl::viewportEvent(QEvent* e) {
  // Rows that wrap need no tooltip for their text; without the single-line style the event takes
  // the usual way.
  if (e->type() != QEvent::ToolTip || !SingleLine()) return QAbstractScrollArea::viewportEvent(e);
  auto* help = static_cast<QHelpEvent*>(e);
  for (const auto& row : rows_)
    if (row->rect.contains(help->pos())) {
      // The row's text is HTML already; as rich text on one line, whatever its length.
      QToolTip::showText(help->globalPos(), QStringLiteral("<p style='white-space:pre'>%1</p>").arg(row->text),
                         viewport(), row->rect);
      return true;
    }
  QToolTip::hideText();
  e->ignore();
  return true;
}

// Input.

void CHTMLListCtrl::Notify(int code, int id) {
  HTMLListNotify n;
  n.hdr = {this, kHtmlListCtrlId, code};
  n.id = id;
  // An id of -1 marks an event that belongs to no row and leaves the row fields at their defaults.
  if (id >= 0 && id < static_cast<int>(rows_.size())) {
    n.text = rows_[id]->text;
    n.data = rows_[id]->data;
    n.checkState = rows_[id]->checkState;
  }
  // The notification lives on the stack, so the receiver must copy whatever it keeps beyond the
  // call.
  if (parentWidget()) SendMessage(parentWidget(), WM_NOTIFY, kHtmlListCtrlId, reinterpret_cast<LPARAM>(&n));
}

void CHTMLListCtrl::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    Notify(HTMLLIST_RBUTTONDOWN, -1);
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  setFocus(Qt::MouseFocusReason);
  Notify(HTMLLIST_LBUTTONDOWN, -1);
  // The selection is dropped first, so a click below the last row clears it and reports -1.
  selected_ = -1;
  const QPoint pt = e->position().toPoint();
  for (size_t i = 0; i < rows_.size(); ++i) {
    const HTMLLIST_ITEM& row = *rows_[i];
    if (!row.rect.contains(pt)) continue;
    if ((style_ & HTMLLIST_STYLE_IMAGES) && images_ && !images_->isEmpty()) {
      const QSize s = ImageSize();
      const QRect box(row.rect.left() + 3, row.rect.top() + (row.rect.height() - s.height()) / 2, s.width(), s.height());
      if (box.contains(pt)) Notify(HTMLLIST_ITEMIMAGECLICK, row.id);
    }
    // Sent before selected_ is set: during this call GetSelectedItem still returns -1, and the
    // handler must take the id from the notification. The key handler sets the selection first.
    Notify(HTMLLIST_SELECTIONCHANGED, row.id);
    selected_ = row.id;
    viewport()->update();
    return;
  }
  Notify(HTMLLIST_SELECTIONCHANGED, -1);
  viewport()->update();
}

void CHTMLListCtrl::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  setFocus(Qt::MouseFocusReason);
  Notify(HTMLLIST_LBUTTONUP, -1);
}

void CHTMLListCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) Notify(HTMLLIST_LBUTTONDBLCLICK, -1);
}

void CHTMLListCtrl::keyPressEvent(QKeyEvent* e) {
  const int count = static_cast<int>(rows_.size());
  if (e->key() != Qt::Key_Up && e->key() != Qt::Key_Down) {
    QAbstractScrollArea::keyPressEvent(e);
    return;
  }
  // Up and Down move in the order the rows are shown.
  const bool up = e->key() == Qt::Key_Up;
  int display = selected_ < 0 ? -1 : DisplayIndex(selected_);
  // With nothing selected, Up picks the top row and Down the bottom one. At either end the
  // selection stays but is notified again.
  if (display < 0) display = up ? 0 : count - 1;
  else if (up && display > 0) --display;
  else if (!up && display < count - 1) ++display;
  selected_ = count ? PositionAtDisplay(display) : -1;
  if (selected_ >= 0) EnsureVisible(selected_);
  viewport()->update();
  if (selected_ >= 0) Notify(HTMLLIST_SELECTIONCHANGED, selected_);
}

void CHTMLListCtrl::wheelEvent(QWheelEvent* e) {
  QScrollBar* bar = verticalScrollBar();
  // Only the sign of the wheel delta counts: each event moves 40 pixels, whatever its size.
  if (e->angleDelta().y() < 0) bar->setValue(std::min(bar->value() + kWheelStep, ScrollLimit()));
  else if (e->angleDelta().y() > 0) bar->setValue(std::max(bar->value() - kWheelStep, 0));
  viewport()->update();
  e->accept();
}

void CHTMLListCtrl::focusInEvent(QFocusEvent* e) {
  // The flag lets DrawItem put the dotted frame on the selected row, hence the repaint here and on
  // losing focus.
  focus_ = true;
  viewport()->update();
  QAbstractScrollArea::focusInEvent(e);
}

void CHTMLListCtrl::focusOutEvent(QFocusEvent* e) {
  focus_ = false;
  viewport()->update();
  QAbstractScrollArea::focusOutEvent(e);
}

}  // namespace orva
