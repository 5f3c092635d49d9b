// A report list that keeps a record for every cell, draws its cells itself, shows a notice
// while it has no rows and reports clicks through IUICallBack.
#pragma once

#include <QTreeWidget>
#include <vector>

#include "controls/ui_callback.h"
#include "controls/x_header_ctrl.h"

namespace orva {

struct XLIST_CELL {
  uint32_t textColor = 0;  // 0x00BBGGRR
  uint32_t backColor = 0;
  int32_t rowData = 0;  // first cell only
  int32_t value = 0;
};

class CXListCtrl : public QTreeWidget, public IUICallBack {
  Q_OBJECT

 public:
  explicit CXListCtrl(QWidget* parent = nullptr);
  ~CXListCtrl() override;

  static constexpr const char* kEmptyNotice = "There are no items to show in this view.";
  // What an empty list says, in the program's language (GUI thread; empty: kEmptyNotice).
  static void SetEmptyNotice(const QString& text);

  // Columns: alignment Qt::AlignLeft, Qt::AlignHCenter or Qt::AlignRight. Existing rows get
  // a cell of the creation values in the new column.
  int InsertColumn(int column, const QString& heading, int alignment, int width);
  int ColumnCount() const { return columnCount(); }

  // A colour of kDefaultColor is the list's own: window text, or window for the background.
  static constexpr uint32_t kDefaultColor = 0xFFFFFFFF;
  int InsertItem(int row, const QString& text, uint32_t textColor, uint32_t backColor);
  bool SetItemText(int row, int column, const QString& text);
  int GetItemText(int row, int column, char16_t* buffer, int capacity) const;
  QString GetItemTextString(int row, int column) const;
  bool DeleteItem(int row);
  bool DeleteAllItems();
  int SetItemData(int row, int32_t value);
  int32_t GetItemData(int row) const;
  int SetItemValue(int row, int column, int32_t value);
  int32_t GetColumn4Value(int row) const;
  int GetItemCount() const { return topLevelItemCount(); }
  const XLIST_CELL* GetCell(int row, int column) const;

  void SetFullRowSelect(bool on) { fullRowSelect_ = on; viewport()->update(); }
  void SetShowSelAlways(bool on) { showSelAlways_ = on; viewport()->update(); }
  void SetSelected(int row, bool selected);
  int GetFirstSelected() const;

  // The system colours; the owner passes windowText and window to InsertItem.
  uint32_t windowTextColor, windowColor, highlightColor, highlightTextColor, faceColor;
  void LoadColors();

  // Colours a cell is drawn in now (selection and focus considered).
  void GetDrawColors(int row, int column, uint32_t* text, uint32_t* back) const;
  // The cell's rectangle; column 0 ends where the first visible later column starts.
  bool GetSubItemRect(int row, int column, QRect* rect) const;
  CXHeaderCtrl* Header() const { return header_; }

 protected:
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent*) override;
  void drawRow(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  friend class XListItem;
  std::vector<XLIST_CELL>* Cells(int row) const;
  int HitColumn(int row, QPoint pt) const;

  CXHeaderCtrl* header_;
  bool fullRowSelect_ = false;
  bool showSelAlways_ = false;
  bool afterDoubleClick_ = false;
};

}  // namespace orva
