// The live event window: the alarm lines of the connected DVRs, newest on top,
// stamped with the local time. Docked it is a child of the main window with its
// own caption strip; floating it is a window of its own.
#pragma once

#include <QPointer>
#include <QWidget>
#include <mutex>

class QLabel;
class QToolButton;

namespace orva {

class CHTMLListCtrl;

class CTavQELLiveEvtDlg : public QWidget {
  Q_OBJECT

 public:
  static constexpr int IDD = 372;
  static constexpr int kRowLimit = 300;

  // receiver: where WM_LIVE_EVENT_COMMAND goes (the main window).
  CTavQELLiveEvtDlg(QWidget* mainWindow, bool floating, QObject* receiver);

  // Any thread: adds one line (with the time when the timestamp flag is set).
  void AddLine(const QString& text);
  void SetTimestamp(bool on) { timestamp_ = on; }
  void SetCaption(const QString& text);
  bool Floating() const { return floating_; }
  CHTMLListCtrl* List() const { return list_; }
  // Rows including those still on their way to the list.
  int RowCount() const;

  // The caption strip's buttons (docked) and the window's own requests (floating).
  void RequestUndock();
  void RequestClose();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void Post(int command);

  QPointer<QObject> receiver_;
  const bool floating_;
  bool timestamp_ = false;
  CHTMLListCtrl* list_ = nullptr;
  QWidget* strip_ = nullptr;
  QLabel* caption_ = nullptr;
  mutable std::mutex lock_;
  int rows_ = 0;  // rows added minus rows removed, queued ones included
};

// "YYYY/MM/DD HH:MM:SS text" of local time t.
QString StampLine(time_t t, const QString& text);

}  // namespace orva
