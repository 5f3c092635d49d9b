/*
 * Builds QMessageBox boxes from Windows-style type bits and translates the pressed button back
 * into an ID answer. Blocking boxes end in ShowOnGuiThread, reached directly, by a blocking call
 * or by a queued one, while LiveMessageBox shows its box and returns at once. Both ask
 * AnsweredBySeam first, so a responder takes the place of the window. The responder and the
 * records are shared between threads under one lock.
 */
#include "platform/qt/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QShortcut>
#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/qt/focus_return.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/ui_fonts.h"
#include "platform/trace.h"

namespace orva {

namespace {

std::mutex& SeamLock() {
  static std::mutex m;
  return m;
}
MessageBoxResponder& Responder() {
  static MessageBoxResponder r;
  return r;
}
std::vector<MessageBoxRecord>& Records() {
  static std::vector<MessageBoxRecord> r;
  return r;
}

// The low four bits pick the buttons and the next four the icon: 0x24 gives Yes and No here and
// the question icon in IconOf. An unknown set gets a single OK.
QMessageBox::StandardButtons ButtonsOf(unsigned type) {
  switch (type & 0x0F) {
    case MB_OKCANCEL: return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_ABORTRETRYIGNORE: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case MB_YESNOCANCEL: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MB_YESNO: return QMessageBox::Yes | QMessageBox::No;
    case MB_RETRYCANCEL: return QMessageBox::Retry | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
  }
}

int AnswerOf(int button, unsigned type) {
  switch (button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Abort: return IDABORT;
    case QMessageBox::Retry: return IDRETRY;
    case QMessageBox::Ignore: return IDIGNORE;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return ClosedBoxAnswer(type);
  }
}

QMessageBox::Icon IconOf(unsigned type) {
  switch (type & 0xF0) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

// The font, the escape button and Ctrl+C of every box.
void DressBox(QMessageBox& box, unsigned type) {
  box.setFont(DialogFont(12));
  // Ctrl+C copies the caption, the text and the buttons, as a Windows box does.
  auto* copy = new QShortcut(QKeySequence::Copy, &box);
  QMessageBox* b = &box;
  QObject::connect(copy, &QShortcut::activated, &box, [b] {
    const QString line = QStringLiteral("---------------------------\n");
    QString buttons;
    // text() returns a copy, so removing the '&' that marks the shortcut letter leaves the button
    // itself unchanged.
    for (QAbstractButton* button : b->buttons()) buttons += button->text().remove(QLatin1Char('&')) + QStringLiteral("   ");
    QGuiApplication::clipboard()->setText(line + b->windowTitle() + QLatin1Char('\n') + line + b->text() +
                                          QLatin1Char('\n') + line + buttons + QLatin1Char('\n') + line);
  });
  const QMessageBox::StandardButtons set = ButtonsOf(type);
  // Escape and the window's close control act as this button, which keeps the result in step with
  // ClosedBoxAnswer: Cancel where there is one, else No, else a lone OK. Abort/Retry/Ignore
  // matches none of these and is left to Qt.
  if (set & QMessageBox::Cancel) box.setEscapeButton(QMessageBox::Cancel);
  else if (set & QMessageBox::No) box.setEscapeButton(QMessageBox::No);
  else if (set == QMessageBox::Ok) box.setEscapeButton(QMessageBox::Ok);
}

// Under the test seam: records the box and answers it; false when there is no seam.
bool AnsweredBySeam(const QString& text, const QString& caption, unsigned type, int* answer) {
  // The responder is copied under the lock and called after its release, so it may itself show a
  // box or set another responder without deadlock. The record is added in the same hold that reads
  // the responder, so none can slip in after SetMessageBoxResponder has cleared the list.
  MessageBoxResponder responder;
  {
    std::lock_guard<std::mutex> g(SeamLock());
    responder = Responder();
    if (responder) Records().push_back({text, caption, type});
  }
  if (!responder) return false;
  *answer = responder({text, caption, type});
  return true;
}

// On the GUI thread.
int ShowOnGuiThread(QWidget* parent, const QString& text, const QString& caption, unsigned type) {
  int answer = 0;
  if (AnsweredBySeam(text, caption, type, &answer)) return answer;
  // Widgets need a QApplication; under a plain QCoreApplication, or none, the box counts as
  // closed.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return ClosedBoxAnswer(type);
  ORVA_TRACE("box %s / %s", text.toUtf8().constData(), caption.toUtf8().constData());
  InstallFocusReturn();
  QMessageBox box(IconOf(type), caption, text, ButtonsOf(type), parent);
  DressBox(box, type);
  return AnswerOf(box.exec(), type);
}

}  // namespace

// The known sets that reach the default all have a Cancel button.
int ClosedBoxAnswer(unsigned buttons) {
  switch (buttons & 0x0F) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDCANCEL;
  }
}

int ShowMessageBox(QWidget* parent, const QString& text, const QString& caption, unsigned buttons) {
  if (IsGuiThread()) return ShowOnGuiThread(parent, text, caption, buttons);
  // The parent may be deleted while the call waits its turn. The box is then answered as closed
  // instead of being shown without a parent.
  QPointer<QWidget> guard(parent);
  const bool hasParent = parent != nullptr;
  return CallOnGuiThread(
      [=] {
        if (hasParent && !guard) return ClosedBoxAnswer(buttons);
        return ShowOnGuiThread(guard.data(), text, caption, buttons);
      },
      ClosedBoxAnswer(buttons));
}

int ShowMessageBoxUnless(const std::atomic<bool>& stop, QWidget* parent, const QString& text,
                         const QString& caption, unsigned buttons) {
  if (IsGuiThread()) return ShowOnGuiThread(parent, text, caption, buttons);
  if (stop.load()) return ClosedBoxAnswer(buttons);
  // Shared between the waiting caller and the queued call. The caller may leave on stop while the
  // call is still queued or its box is open, so a late finish must still find the lock and the
  // value alive.
  struct Answer {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
    int value = 0;
  };
  auto answer = std::make_shared<Answer>();
  QPointer<QWidget> guard(parent);
  const bool hasParent = parent != nullptr;
  auto finish = [answer](int v) {
    std::lock_guard<std::mutex> g(answer->lock);
    answer->done = true;
    answer->value = v;
    answer->cv.notify_all();
  };
  // Without an application RunOnGuiThread drops the call, finish never runs and the loop below
  // would wait until stop.
  if (!QCoreApplication::instance()) return ClosedBoxAnswer(buttons);
  RunOnGuiThread([=] {
    if (hasParent && !guard) {
      finish(ClosedBoxAnswer(buttons));
      return;
    }
    finish(ShowOnGuiThread(guard.data(), text, caption, buttons));
  });
  std::unique_lock<std::mutex> g(answer->lock);
  // Nothing signals cv when stop changes, so it is looked at about every 20 ms. An answer that is
  // already there wins over stop, because done is tested first.
  while (!answer->done) {
    if (stop.load()) return ClosedBoxAnswer(buttons);
    answer->cv.wait_for(g, std::chrono::milliseconds(20));
  }
  return answer->value;
}

LiveMessageBox::~LiveMessageBox() {
  // Cleared first, so that closing the box here does not call back into an owner that is being
  // destroyed.
  onClosed = nullptr;
  Close();
}

void LiveMessageBox::Show(QWidget* parent, const QString& text, const QString& caption, unsigned type) {
  int answer = 0;
  if (AnsweredBySeam(text, caption, type, &answer)) {
    if (onClosed) onClosed();
    return;
  }
  // An open box takes only the new text and caption; its icon, buttons and parent stay those of
  // the first Show.
  if (box_) {
    if (box_->text() != text) box_->setText(text);
    if (box_->windowTitle() != caption) box_->setWindowTitle(caption);
    ORVA_TRACE("box brought up to date: %s / %s", text.toUtf8().constData(), caption.toUtf8().constData());
    return;
  }
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  ORVA_TRACE("box %s / %s", text.toUtf8().constData(), caption.toUtf8().constData());
  InstallFocusReturn();
  auto* box = new QMessageBox(IconOf(type), caption, text, ButtonsOf(type), parent);
  DressBox(*box, type);
  // The box deletes itself after closing; box_ only watches it and must not delete it.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  // box_ is cleared before onClosed runs, since the closed box is not deleted yet. The callback
  // thus sees IsOpen() false, and a Show from inside it opens a new box.
  QObject::connect(box, &QDialog::finished, box, [this, box] {
    if (box_ == box) box_.clear();
    if (onClosed) onClosed();
  });
  box_ = box;
  box->show();
}

bool LiveMessageBox::IsOpen() const { return !box_.isNull(); }

void LiveMessageBox::Close() {
  if (QMessageBox* box = box_.data()) box->close();
}

void SetMessageBoxResponder(MessageBoxResponder responder) {
  std::lock_guard<std::mutex> g(SeamLock());
  Responder() = std::move(responder);
  if (!Responder()) Records().clear();
}

std::vector<MessageBoxRecord> TakeMessageBoxRecords() {
  std::lock_guard<std::mutex> g(SeamLock());
  std::vector<MessageBoxRecord> out;
  out.swap(Records());
  return out;
}

}  // namespace orva
