/*
 * Shows stamped event lines in a list, in one of two forms fixed at construction. The docked form
 * builds its own caption strip with two buttons, while the floating form relies on its window
 * frame. Neither form docks, undocks or closes the pair itself: user requests become
 * WM_LIVE_EVENT_COMMAND messages to the receiver, which decides what to show. AddLine may run on
 * several threads, so one mutex covers the list changes and the row count.
 */
#include "app/devctl/live_event_dlg.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QWindowStateChangeEvent>
#include <ctime>

#include "app/devctl/device_messages.h"
#include "config/dialogs/qel_dialog.h"
#include "controls/html_list_ctrl.h"

namespace orva {

namespace {
constexpr int kStripHeight = 18;
}

// tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024/03. localtime_r fills a
// local struct, which matters because AddLine calls this from any thread.
QString StampLine(time_t t, const QString& text) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return QString::asprintf("%d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                           tm.tm_hour, tm.tm_min, tm.tm_sec) +
         text;
}

CTavQELLiveEvtDlg::CTavQELLiveEvtDlg(QWidget* mainWindow, bool floating, QObject* receiver)
    : QWidget(floating ? nullptr : mainWindow, floating ? Qt::Window : Qt::Widget),
      receiver_(receiver),
      floating_(floating) {
  if (floating) {
    // A window of its own that closes with the main window.
    if (mainWindow) setParent(mainWindow, Qt::Window);
  } else {
    // Exists in the docked form only. strip_ and caption_ stay null when floating, so other
    // methods test them first.
    strip_ = new QWidget(this);
    strip_->setAutoFillBackground(true);
    QPalette pal = strip_->palette();
    pal.setColor(QPalette::Window, QColor(0x30, 0x38, 0x48));
    pal.setColor(QPalette::WindowText, Qt::white);
    strip_->setPalette(pal);
    auto* row = new QHBoxLayout(strip_);
    row->setContentsMargins(4, 0, 0, 0);
    row->setSpacing(0);
    caption_ = new QLabel(strip_);
    // The stretch of 1 gives the caption all spare width and keeps the buttons at the right end.
    row->addWidget(caption_, 1);
    auto* undock = new QToolButton(strip_);
    undock->setObjectName("undock");
    undock->setText(QStringLiteral("\u2197"));
    undock->setToolTip(LangText(9300));
    auto* close = new QToolButton(strip_);
    close->setObjectName("close");
    close->setText(QStringLiteral("\u00D7"));
    close->setToolTip(LangText(9301));
    for (QToolButton* b : {undock, close}) {
      b->setAutoRaise(true);
      b->setFixedSize(kStripHeight, kStripHeight);
      row->addWidget(b);
    }
    connect(undock, &QToolButton::clicked, this, [this] { RequestUndock(); });
    connect(close, &QToolButton::clicked, this, [this] { RequestClose(); });
  }
  list_ = new CHTMLListCtrl(this);
  list_->Create(QRect(0, 0, 100, 100), this);
  list_->SetNewestFirst(true);
  list_->SetListStyle(HTMLLIST_STYLE_GRIDLINES);
  // An explicit hide keeps Qt from showing the docked child together with its parent.
  hide();
}

void CTavQELLiveEvtDlg::SetCaption(const QString& text) {
  setWindowTitle(text);
  if (caption_) caption_->setText(text);
}

void CTavQELLiveEvtDlg::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  const int top = strip_ ? kStripHeight : 0;
  if (strip_) strip_->setGeometry(0, 0, width(), kStripHeight);
  // The list takes what the strip leaves, and never a negative height.
  list_->setGeometry(0, top, width(), std::max(height() - top, 0));
}

void CTavQELLiveEvtDlg::AddLine(const QString& text) {
  const QString line = timestamp_ ? StampLine(std::time(nullptr), text) : text;
  std::lock_guard<std::mutex> g(lock_);
  // The test comes before the add, so the count settles at 301: one row goes, one comes. If the
  // delete fails, the count is not lowered and the line is still added.
  if (rows_ > kRowLimit && list_->DeleteFirstItem()) --rows_;
  list_->AddItem(line);
  ++rows_;
}

int CTavQELLiveEvtDlg::RowCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return rows_;
}

void CTavQELLiveEvtDlg::Post(int command) {
  // receiver_ is a QPointer, so nothing is posted once the receiver has been destroyed.
  if (receiver_) PostMessage(receiver_, WM_LIVE_EVENT_COMMAND, static_cast<WPARAM>(command));
}

// One request serves both directions: 2 docks a floating window, 1 undocks a docked one.
void CTavQELLiveEvtDlg::RequestUndock() { Post(floating_ ? 2 : 1); }

void CTavQELLiveEvtDlg::RequestClose() { Post(0); }

void CTavQELLiveEvtDlg::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // Maximizing the floating window docks it instead.
  if (floating_ && e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized)) {
    // Clearing the bit raises another state change, but that one no longer has it set, so command
    // 2 is posted once.
    setWindowState(windowState() & ~Qt::WindowMaximized);
    Post(2);
  }
}

void CTavQELLiveEvtDlg::closeEvent(QCloseEvent* e) {
  // The close is refused and the window hidden, so it keeps its rows for the next showing. Command
  // 0 then lets the receiver restore its toolbar.
  e->ignore();
  hide();
  Post(0);
}

}  // namespace orva
