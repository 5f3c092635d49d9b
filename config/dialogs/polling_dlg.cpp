/*
 * Two small windows that report to their parent, or to the main window, by posted messages. The
 * polling window keeps position, run state and interval; its buttons change the run state first
 * and then post a command with the position. The progress window shows a percentage and posts a
 * registered message on Cancel. Values that other threads touch are atomics, and the widgets that
 * show them are updated on the GUI thread.
 */
#include "config/dialogs/polling_dlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <algorithm>

#include "platform/qt/gui_thread.h"

namespace orva {

namespace {
QObject* MessageTarget(QWidget* self) {
  return self->parentWidget() ? self->parentWidget() : GetAppMainWindow();
}
}  // namespace

CTavQELDvrPollingDlg::CTavQELDvrPollingDlg(QWidget* parent) : CQelDialog(parent) {
  resize(392, 60);
}

void CTavQELDvrPollingDlg::BuildControls() {
  setWindowTitle(LangText(132));
  auto* text = AddEdit(kTextId, QRect(88, 18, 160, 24));
  text->setReadOnly(true);
  auto* seconds = AddEdit(kSecondsId, QRect(290, 18, 44, 24));
  seconds->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), seconds));
  seconds->setMaxLength(3);
  AddLabel(kUnitId, QRect(340, 18, 48, 24))->setText(LangText(9100));
  // The places given here are provisional; PlaceButtons sets them from the text field, which must
  // exist by then.
  run_ = AddBitmapButton(kRunId, QPoint(0, 0), 139, 137, 138, 0);
  previous_ = AddBitmapButton(kPreviousId, QPoint(0, 0), 149, 148, 258, 0);
  next_ = AddBitmapButton(kNextId, QPoint(0, 0), 143, 142, 255, 0);
  PlaceButtons();
  SetRunState(1);
  connect(seconds, &QLineEdit::textChanged, this, [this] { ReadInterval(); });
  // Setting the text fires textChanged, so the interval is 10 before the user types.
  seconds->setText(QStringLiteral("10"));
  ReadInterval();

  OnCommand(kRunId, [this](uint32_t) {
    if (running_.load() == 1) {
      // The state changes before the message is posted, so a receiver that calls GetRunState finds
      // the new value.
      SetRunState(0);
      Post(kPollingPause);
    } else {
      SetRunState(1);
      Post(kPollingResume);
    }
  });
  OnCommand(kPreviousId, [this](uint32_t) { Post(kPollingPrevious); });
  OnCommand(kNextId, [this](uint32_t) { Post(kPollingNext); });
  // The close box and Esc: stop and hide.
  OnCommand(IDCANCEL, [this](uint32_t) {
    SetRunState(0);
    Post(kPollingStop);
    EndDialog(IDCANCEL);
  });
}

void CTavQELDvrPollingDlg::Post(int command) {
  PostMessage(MessageTarget(this), WM_POLLING_MODE, static_cast<WPARAM>(command), position_);
}

void CTavQELDvrPollingDlg::SetPosition(int position, const QString& text) {
  // The text field exists only after BuildControls has run, so this must come before the text is
  // set.
  EnsureInitialized();
  position_ = position;
  SetDlgItemText(kTextId, text);
}

void CTavQELDvrPollingDlg::SetRunState(int state) {
  running_ = state;
  if (!IsGuiThread()) {
    // The lambda reads running_ when it runs instead of capturing state, so after two quick calls
    // the button ends up showing the later one.
    RunOnGuiThread([this] { if (run_) run_->SetLatched(running_.load() == 1); }, this);
    return;
  }
  if (run_) run_->SetLatched(state == 1);
}

void CTavQELDvrPollingDlg::ReadInterval() {
  // The validator admits digits only and the length limit is 3, so the result lies between 0 and
  // 999; an empty field gives 0.
  const QString t = GetDlgItemText(kSecondsId).left(4);
  interval_ = t.isEmpty() ? 0 : t.toInt();
}

void CTavQELDvrPollingDlg::PlaceButtons() {
  QWidget* field = GetDlgItem(kTextId);
  if (!field) return;
  const QRect r = field->geometry();
  // QRect::right() would be one pixel less than x + width. For the field at (88, 18), 160 wide,
  // the buttons land at x = 16, 52 and 252, with y = 14.
  const int right = r.x() + r.width();
  if (run_) run_->move(r.left() - 72, r.top() - 4);
  if (previous_) previous_->move(r.left() - 36, r.top() - 4);
  if (next_) next_->move(right + 4, r.top() - 4);
}

void CTavQELDvrPollingDlg::paintEvent(QPaintEvent* e) {
  // Placing again at each paint keeps the buttons beside the field if it has moved.
  PlaceButtons();
  CQelDialog::paintEvent(e);
}

CTavProgressDlg::CTavProgressDlg(QWidget* parent) : CQelDialog(parent) { resize(320, 92); }

void CTavProgressDlg::BuildControls() {
  auto* bar = new QProgressBar(this);
  bar->setGeometry(16, 16, 288, 22);
  bar->setRange(0, 100);
  bar->setValue(pos_.load());  // 0 unless a worker moved it before the window was made
  BindControl(kBarId, bar);
  AddButton(IDCANCEL, QRect(224, 52, 80, 26))->setText(LangText(24));
  OnCommand(IDCANCEL, [this](uint32_t) {
    PostMessage(MessageTarget(this), RegisterWindowMessage(QStringLiteral("WM_PROGRESSDLG_CANCEL_PROCESS")));
    EndDialog(IDCANCEL);
  });
  hide();
}

void CTavProgressDlg::SetPos(int percent) {
  // The value is stored before the GUI call. If the bar does not exist yet the cast gives null and
  // nothing is drawn, but BuildControls later starts the bar from pos_.
  pos_ = std::clamp(percent, 0, 100);
  RunOnGuiThread(
      [this] {
        if (auto* bar = qobject_cast<QProgressBar*>(GetDlgItem(kBarId))) bar->setValue(pos_.load());
      },
      this);
}

}  // namespace orva
