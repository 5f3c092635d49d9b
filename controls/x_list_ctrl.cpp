/*
 * Keeps a table of rows with one record per cell and paints those cells without Qt's delegates.
 * InsertColumn and InsertItem keep the item texts and the cell vectors in step, GetSubItemRect
 * supplies the geometry for both drawing and hit testing, and GetDrawColors merges cell colours
 * with the selection state. Mouse handlers let the base class act and then tell the receiver, or
 * the parent window if no receiver is set.
 */
#include "controls/x_list_ctrl.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <utility>

#include "controls/color_ref.h"

namespace orva {

// Cells and InsertColumn cast every row to this type without a check, so rows must be added
// through InsertItem and not through the QTreeWidget calls.
class XListItem : public QTreeWidgetItem {
 public:
  std::vector<XLIST_CELL> cells;
};

CXListCtrl::CXListCtrl(QWidget* parent) : QTreeWidget(parent), header_(new CXHeaderCtrl(this)) {
  LoadColors();
  setHeader(header_);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setColumnCount(0);
  header_->setStretchLastSection(false);
  header_->setSectionsMovable(true);
}

CXListCtrl::~CXListCtrl() = default;

void CXListCtrl::LoadColors() {
  const QPalette pal = palette();
  windowTextColor = ToColorRef(pal.color(QPalette::Text));
  windowColor = ToColorRef(pal.color(QPalette::Base));
  highlightColor = ToColorRef(pal.color(QPalette::Highlight));
  highlightTextColor = ToColorRef(pal.color(QPalette::HighlightedText));
  faceColor = ToColorRef(pal.color(QPalette::Button));
}

void CXListCtrl::changeEvent(QEvent* e) {
  QTreeWidget::changeEvent(e);
  // Only the list's own colours are reloaded. A cell holds the numbers it was given when its row
  // or column was inserted, so existing rows keep their colours.
  if (e->type() == QEvent::PaletteChange) {
    LoadColors();
    viewport()->update();
  }
}

int CXListCtrl::InsertColumn(int column, const QString& heading, int alignment, int width) {
  const int count = columnCount();
  // An index outside the range appends: with 3 columns, both -1 and 7 become 3. The caller learns
  // the real index from the return value.
  if (column < 0 || column > count) column = count;
  QTreeWidgetItem* head = headerItem();
  // QTreeWidget adds new columns at the end, so the headings are saved first, the new one is put
  // in its place, and all are written back.
  std::vector<QString> texts;
  std::vector<int> aligns;
  for (int c = 0; c < count; ++c) {
    texts.push_back(head->text(c));
    aligns.push_back(head->textAlignment(c));
  }
  texts.insert(texts.begin() + column, heading);
  aligns.insert(aligns.begin() + column, alignment);
  setColumnCount(count + 1);
  for (int c = 0; c <= count; ++c) {
    head->setText(c, texts[c]);
    head->setTextAlignment(c, Qt::Alignment(aligns[c]) | Qt::AlignVCenter);
  }
  // Existing rows move their texts and get a cell for the new column.
  for (int r = 0; r < topLevelItemCount(); ++r) {
    auto* item = static_cast<XListItem*>(topLevelItem(r));
    // Runs from the right so that no text is overwritten before it has been copied. Inserting at 1
    // into 3 columns copies 2 to 3, then 1 to 2, and then clears 1.
    for (int c = count; c > column; --c) item->setText(c, item->text(c - 1));
    item->setText(column, QString());
    XLIST_CELL cell{windowTextColor, windowColor, 0, 0};
    const size_t at = std::min<size_t>(column, item->cells.size());
    item->cells.insert(item->cells.begin() + at, cell);
  }
  header_->resizeSection(column, width);
  return column;
}

// The pointer is good until the row is deleted or a column is inserted, which can move the
// vector's storage.
std::vector<XLIST_CELL>* CXListCtrl::Cells(int row) const {
  if (row < 0 || row >= topLevelItemCount()) return nullptr;
  return &static_cast<XListItem*>(topLevelItem(row))->cells;
}

const XLIST_CELL* CXListCtrl::GetCell(int row, int column) const {
  auto* cells = Cells(row);
  if (!cells || column < 0 || column >= static_cast<int>(cells->size())) return nullptr;
  return &(*cells)[column];
}

int CXListCtrl::InsertItem(int row, const QString& text, uint32_t textColor, uint32_t backColor) {
  if (row < 0) return -1;
  // A row past the end is appended: row 10 in a list of 3 becomes 3, and that is what is returned.
  row = std::min(row, topLevelItemCount());
  auto* item = new XListItem;
  item->setText(0, text);
  // At least one cell is made even with no columns, because cell 0 holds the row's data and the
  // colours set below.
  item->cells.assign(std::max(columnCount(), 1), XLIST_CELL{windowTextColor, windowColor, 0, 0});
  item->cells[0].textColor = textColor == kDefaultColor ? windowTextColor : textColor;
  item->cells[0].backColor = backColor == kDefaultColor ? windowColor : backColor;
  insertTopLevelItem(row, item);
  viewport()->update();
  return row;
}

bool CXListCtrl::SetItemText(int row, int column, const QString& text) {
  if (row < 0 || row >= topLevelItemCount() || column < 0 || column >= columnCount()) return false;
  topLevelItem(row)->setText(column, text);
  QRect r;
  if (GetSubItemRect(row, column, &r)) viewport()->update(r.adjusted(-2, -2, 2, 2));
  return true;
}

int CXListCtrl::GetItemText(int row, int column, char16_t* buffer, int capacity) const {
  if (!buffer || capacity <= 0) return 0;
  buffer[0] = 0;
  if (row < 0 || row >= topLevelItemCount() || column < 0 || column >= columnCount()) return 0;
  const QString text = topLevelItem(row)->text(column);
  // One place is kept for the terminator, which the result does not count: "Hello" into a buffer
  // of 4 gives "Hel" and returns 3.
  const int n = std::min<int>(text.size(), capacity - 1);
  std::memcpy(buffer, text.utf16(), n * sizeof(char16_t));
  buffer[n] = 0;
  return n;
}

QString CXListCtrl::GetItemTextString(int row, int column) const {
  if (row < 0 || row >= topLevelItemCount() || column < 0 || column >= columnCount()) return {};
  return topLevelItem(row)->text(column);
}

bool CXListCtrl::DeleteItem(int row) {
  if (row < 0 || row >= topLevelItemCount()) return false;
  // takeTopLevelItem hands the item over to the caller, so it has to be deleted here; its cells go
  // with it.
  delete takeTopLevelItem(row);
  viewport()->update();
  return true;
}

bool CXListCtrl::DeleteAllItems() {
  clear();
  viewport()->update();
  return true;
}

int CXListCtrl::SetItemData(int row, int32_t value) {
  auto* cells = Cells(row);
  if (!cells || cells->empty()) return 0;
  (*cells)[0].rowData = value;
  return 1;
}

int32_t CXListCtrl::GetItemData(int row) const {
  const XLIST_CELL* cell = GetCell(row, 0);
  return cell ? cell->rowData : 0;
}

int CXListCtrl::SetItemValue(int row, int column, int32_t value) {
  if (column >= columnCount()) return 0;
  auto* cells = Cells(row);
  if (!cells || column < 0 || column >= static_cast<int>(cells->size())) return 0;
  (*cells)[column].value = value;
  return 1;
}

int32_t CXListCtrl::GetColumn4Value(int row) const {
  // Index 4 is the fifth column, so at least five columns are needed. Zero is also the answer for
  // a missing row, so it does not prove that a zero was stored.
  if (columnCount() <= 4) return 0;
  const XLIST_CELL* cell = GetCell(row, 4);
  return cell ? cell->value : 0;
}

void CXListCtrl::SetSelected(int row, bool selected) {
  if (row >= 0 && row < topLevelItemCount()) topLevelItem(row)->setSelected(selected);
}

int CXListCtrl::GetFirstSelected() const {
  for (int r = 0; r < topLevelItemCount(); ++r)
    if (topLevelItem(r)->isSelected()) return r;
  return -1;
}

bool CXListCtrl::GetSubItemRect(int row, int column, QRect* rect) const {
  if (row < 0 || row >= topLevelItemCount() || column < 0 || column >= columnCount()) return false;
  const QRect rowRect = visualItemRect(topLevelItem(row));
  QRect r(header_->sectionViewportPosition(column), rowRect.top(), header_->sectionSize(column), rowRect.height());
  if (column == 0 && columnCount() > 1) {
    // Column 0 ends at the first later column that has a width.
    int right = header_->sectionViewportPosition(1);
    for (int c = 1; c < columnCount(); ++c)
      if (header_->sectionSize(c) > 0) {
        right = header_->sectionViewportPosition(c);
        break;
      }
    // QRect's right edge is inclusive: a next column that starts at 120 gives 119. If that column
    // was moved to the left of column 0, the section's own width stays.
    if (right > r.left()) r.setRight(right - 1);
  }
  *rect = r;
  return true;
}

void CXListCtrl::GetDrawColors(int row, int column, uint32_t* text, uint32_t* back) const {
  const XLIST_CELL* cell = GetCell(row, column);
  *text = cell ? cell->textColor : windowTextColor;
  *back = cell ? cell->backColor : windowColor;
  if (row < 0 || row >= topLevelItemCount()) return;
  // Without full row selection only column 0 shows the selection. A selected row in an unfocused
  // list keeps its cell colours unless showSelAlways_ is set, which paints it in the face colour.
  if (topLevelItem(row)->isSelected() && (fullRowSelect_ || column == 0)) {
    if (hasFocus()) {
      *text = highlightTextColor;
      *back = highlightColor;
    } else if (showSelAlways_) {
      *text = windowTextColor;
      *back = faceColor;
    }
  }
}

void CXListCtrl::drawRow(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // Rows have no children here, so the index's row number is also the top-level row that
  // GetSubItemRect and the cells use.
  const int row = index.row();
  for (int c = 0; c < columnCount(); ++c) {
    QRect r;
    if (!GetSubItemRect(row, c, &r) || r.isEmpty()) continue;
    uint32_t text, back;
    GetDrawColors(row, c, &text, &back);
    p->fillRect(r, FromColorRef(back));
    const QString s = topLevelItem(row)->text(c);
    if (s.isEmpty()) continue;
    const int align = headerItem()->textAlignment(c);
    int flags = Qt::AlignVCenter | Qt::TextSingleLine;
    flags |= (align & Qt::AlignHCenter) ? Qt::AlignHCenter : (align & Qt::AlignRight) ? Qt::AlignRight : Qt::AlignLeft;
    const QRect box = r.adjusted(5, 0, -5, 0);
    p->setPen(FromColorRef(text));
    p->setFont(option.font);
    p->drawText(box, flags, QFontMetrics(option.font).elidedText(s, Qt::ElideRight, box.width()));
  }
}

namespace {
// One text is shared by all lists of the program. Setting it repaints nothing; a list shows it at
// its next paint.
QString& EmptyNotice() {
  static QString text;
  return text;
}
}  // namespace

void CXListCtrl::SetEmptyNotice(const QString& text) { EmptyNotice() = text; }

void CXListCtrl::paintEvent(QPaintEvent* e) {
  QTreeWidget::paintEvent(e);
  if (topLevelItemCount() > 0) return;
  QPainter p(viewport());
  const QRect area = viewport()->rect().adjusted(0, 10, 0, 0);
  p.fillRect(area, FromColorRef(windowColor));
  p.setPen(FromColorRef(windowTextColor));
  p.setFont(font());
  const QString notice = EmptyNotice().isEmpty() ? QString::fromLatin1(kEmptyNotice) : EmptyNotice();
  p.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, notice);
}

int CXListCtrl::HitColumn(int row, QPoint pt) const {
  for (int c = 0; c < columnCount(); ++c) {
    QRect r;
    if (GetSubItemRect(row, c, &r) && r.contains(pt)) return c;
  }
  return -1;
}

void CXListCtrl::mousePressEvent(QMouseEvent* e) {
  afterDoubleClick_ = false;
  // Has to be read before the base class handles the press, since that call changes the selection.
  const int before = GetFirstSelected();
  QTreeWidgetItem* item = itemAt(e->position().toPoint());
  const int row = item && HitColumn(indexOfTopLevelItem(item), e->position().toPoint()) >= 0 ? indexOfTopLevelItem(item) : -1;
  QTreeWidget::mousePressEvent(e);
  // The receiver is told after the base class has acted. A press on empty space reports -1 as the
  // new row, and pressing the row that was already selected reports nothing.
  if (e->button() == Qt::LeftButton && row != before && receiver_) receiver_->OnSelChange(row, before);
}

void CXListCtrl::mouseReleaseEvent(QMouseEvent* e) {
  QTreeWidget::mouseReleaseEvent(e);
  if (e->button() != Qt::LeftButton) return;
  // The release that ends a double click is no click.
  if (std::exchange(afterDoubleClick_, false)) return;
  const QPoint pt = e->position().toPoint();
  QTreeWidgetItem* item = itemAt(pt);
  const int row = item ? indexOfTopLevelItem(item) : -1;
  // The receiver and the click message are for rows only, while the WM_NOTIFY below also goes out
  // for a click on empty space.
  if (row >= 0) {
    const int column = HitColumn(row, pt);
    if (receiver_) receiver_->OnItemClick(row, column);
    else SendUIMessage(this, UICB_CLICK, row, column);
  }
  // The parent sees the click as a notification too.
  NMHDR hdr{this, 0, NM_CLICK};
  if (parentWidget()) SendMessage(parentWidget(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&hdr));
}

void CXListCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
  // Qt delivers press, release, double click, release. The flag is set before the hit tests, so
  // the last release is swallowed even when the double click hit no row.
  if (e->button() == Qt::LeftButton) afterDoubleClick_ = true;
  const QPoint pt = e->position().toPoint();
  QTreeWidgetItem* item = itemAt(pt);
  if (!item) return;  // empty space: no default handling, no notification
  const int row = indexOfTopLevelItem(item);
  const int column = HitColumn(row, pt);
  if (column < 0) return;
  QTreeWidget::mouseDoubleClickEvent(e);
  // The record lives on the stack, so the parent may use the pointer only while it handles the
  // message. It is told before the receiver.
  NMHDR hdr{this, 0, NM_DBLCLK};
  if (parentWidget()) SendMessage(parentWidget(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&hdr));
  if (receiver_) receiver_->OnItemDblClick(row, column);
  else SendUIMessage(this, UICB_DBLCLK, row, column);
}

void CXListCtrl::keyPressEvent(QKeyEvent* e) {
  QTreeWidget::keyPressEvent(e);
  const int first = GetFirstSelected();
  if (first < 0) return;
  QTreeWidgetItem* item = topLevelItem(first);
  item->setSelected(true);
  // NoUpdate moves the keyboard position to the selected row without touching the selection, so
  // the next arrow key starts from there.
  selectionModel()->setCurrentIndex(indexFromItem(item), QItemSelectionModel::NoUpdate);
  scrollToItem(item, QAbstractItemView::EnsureVisible);
}

}  // namespace orva
