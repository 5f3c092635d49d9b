// The one message box of both programs: a modal box with a text, a caption and a
// set of buttons, answering the button pressed. Callable from any thread.
#pragma once

#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <vector>

#include "platform/qt/dialog_base.h"

class QMessageBox;
class QWidget;

namespace orva {

// Button sets (low four bits) and icons, with the values the callers know.
constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_OKCANCEL = 0x01;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x02;
constexpr unsigned MB_YESNOCANCEL = 0x03;
constexpr unsigned MB_YESNO = 0x04;
constexpr unsigned MB_RETRYCANCEL = 0x05;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;

// Answers besides IDOK (1) and IDCANCEL (2).
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows the box and answers the button pressed; closing the box answers Cancel (No for a
// Yes/No box, OK for an OK box). Off the GUI thread the call waits for the GUI thread;
// when the box cannot be shown there (no application, parent gone) it answers as closed.
int ShowMessageBox(QWidget* parent, const QString& text, const QString& caption,
                   unsigned buttons = MB_OK);

// For a thread that the GUI thread may stop and join: the question is posted and the
// caller waits for the answer, or answers as closed as soon as *stop turns true.
int ShowMessageBoxUnless(const std::atomic<bool>& stop, QWidget* parent, const QString& text,
                         const QString& caption, unsigned buttons = MB_OK);

// A box that tells without waiting for an answer: shown as every box is, it
// stays open while the program goes on, and while it is open its text is
// brought up to date instead of a second box being shown. GUI thread only. Under the test seam every Show is
// recorded and answered at once, so the box is never open.
class LiveMessageBox {
 public:
  LiveMessageBox() = default;
  LiveMessageBox(const LiveMessageBox&) = delete;
  LiveMessageBox& operator=(const LiveMessageBox&) = delete;
  ~LiveMessageBox();

  // Shows the box with text, or gives the open one text and caption.
  void Show(QWidget* parent, const QString& text, const QString& caption, unsigned type = MB_OK);
  bool IsOpen() const;
  void Close();
  // Called once each time the box is closed (by the user or by Close).
  std::function<void()> onClosed;

 private:
  QPointer<QMessageBox> box_;
};

// The answer a closed box gives for the button set.
int ClosedBoxAnswer(unsigned buttons);

// Test seam: while a responder is set no box is shown; each box is recorded and
// answered by the responder (on the GUI thread). Null restores real boxes and
// clears the record.
struct MessageBoxRecord {
  QString text;
  QString caption;
  unsigned buttons = MB_OK;
};
using MessageBoxResponder = std::function<int(const MessageBoxRecord&)>;
void SetMessageBoxResponder(MessageBoxResponder responder);
// The boxes recorded since the responder was set, oldest first; the record is emptied.
std::vector<MessageBoxRecord> TakeMessageBoxRecords();

}  // namespace orva
