// A self-drawn list of rows of HTML-formatted text, each as high as its wrapped
// text, or one line high.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "controls/draw_html.h"
#include "platform/qt/window_messages.h"

namespace orva {

constexpr int kHtmlListCtrlId = 1033;
constexpr int HTMLLIST_STYLE_CHECKBOX = 1;
constexpr int HTMLLIST_STYLE_GRIDLINES = 2;
constexpr int HTMLLIST_STYLE_IMAGES = 4;
// Each row one line high, its text cut with an ellipsis where it does not
// fit and shown whole as the row's tooltip.
constexpr int HTMLLIST_STYLE_SINGLELINE = 8;

// Notification codes sent with WM_NOTIFY.
constexpr int HTMLLIST_SELECTIONCHANGED = 1;
constexpr int HTMLLIST_LBUTTONDOWN = 2;
constexpr int HTMLLIST_RBUTTONDOWN = 3;
constexpr int HTMLLIST_LBUTTONDBLCLICK = 4;
constexpr int HTMLLIST_LBUTTONUP = 6;
constexpr int HTMLLIST_ITEMIMAGECLICK = 7;

struct HTMLLIST_ITEM {
  int id = 0;
  int height = 0;
  int kind = 1;  // HTML text
  QString text;
  uint64_t data = 0;
  QRect rect;  // where the row was drawn at the last paint
  int checkState = 0;
  int imageIndex = 0;
};

struct HTMLListNotify {
  NMHDR hdr;
  int id = -1;
  QString text;
  uint64_t data = 0;
  int checkState = 0;
};

class CHTMLListCtrl : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit CHTMLListCtrl(QWidget* parent = nullptr);
  ~CHTMLListCtrl() override;

  bool Create(const QRect& rect, QWidget* parent);
  void SetListStyle(int bits);
  int ListStyle() const { return style_; }
  // Draws the last added row at the top.
  void SetNewestFirst(bool on);
  bool NewestFirst() const { return newestFirst_; }
  // The owner's image list; the owner keeps it alive.
  void SetImageList(const QList<QPixmap>* images);
  // Replaces the text measurer (tests use a fixed one); null goes back to the list font.
  void SetMeasurer(std::shared_ptr<IHtmlMeasurer> measurer);

  // Row changes may come from any thread; they are applied on the GUI thread in call order.
  // AddItem returns the id the row gets.
  int AddItem(const QString& text);
  void DeleteAllItems();
  bool DeleteFirstItem();
  // Rows changed between these two (GUI thread) are laid out once, at the end.
  void BeginFill();
  void EndFill();

  // GUI thread only.
  HTMLLIST_ITEM* GetItem(int id);
  void SetItemImage(int id, int image);
  int GetItemCount() const { return static_cast<int>(rows_.size()); }
  int GetSelectedItem() const { return selected_; }
  int TotalHeight() const { return totalHeight_; }
  int ScrollPos() const;
  int ScrollLimit() const;
  void EnsureVisible(int id);
  int MeasureItem(const QString& text, int image, int width);
  void RecalcItems();
  // Line and page steps of the scroll bar: +1 down, -1 up.
  void ScrollLines(int direction);

  QFont ListFont() const { return font_; }
  static constexpr uint32_t kSelectionColor = 0xFECA7F;  // RGB(127, 202, 254)

 protected:
  virtual void DrawItem(QPainter& p, const QRect& rect, const HTMLLIST_ITEM& row, bool selected);

  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  void scrollContentsBy(int, int) override;
  bool viewportEvent(QEvent*) override;

 private:
  enum class OpKind { Add, DeleteFirst, DeleteAll };
  struct Op {
    OpKind kind;
    QString text;
  };
  void Enqueue(Op op);
  void DrainOps();
  void ApplyAdd(const QString& text);
  bool ApplyDeleteFirst();
  void ApplyDeleteAll();
  void UpdateScrollRange();
  void UpdateRowRects();
  void Notify(int code, int id);
  int DisplayIndex(int position) const;
  int PositionAtDisplay(int index) const;
  QSize ImageSize() const;
  bool SingleLine() const { return style_ & HTMLLIST_STYLE_SINGLELINE; }
  bool ImageValid(int index) const;

  std::vector<std::unique_ptr<HTMLLIST_ITEM>> rows_;
  int totalHeight_ = 0;
  int clientWidth_ = 0;
  int clientHeight_ = 0;
  int selected_ = -1;
  bool focus_ = false;
  int style_ = 0;
  bool newestFirst_ = false;
  const QList<QPixmap>* images_ = nullptr;
  QFont font_;
  std::shared_ptr<IHtmlMeasurer> measurer_;

  std::mutex opsLock_;
  std::deque<Op> ops_;
  int predictedCount_ = 0;  // the row count once every queued change is applied
  bool drainPosted_ = false;
  int fillDepth_ = 0;  // GUI thread
};

}  // namespace orva
