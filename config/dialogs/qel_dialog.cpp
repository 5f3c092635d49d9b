/*
 * Gives the configuration dialogs their look, their controls and their life cycle. The first
 * initialization builds the controls once and opens the dialog; for dialogs that reopen, done()
 * ends the open state and the next show event opens them again, so OnOpen and OnClosed alternate.
 * The Add helpers create child widgets and bind them to ids, through which derived dialogs find
 * them. Bitmap buttons share one focus manager that holds the hovered button as a raw pointer, so
 * they are detached from it before they are deleted.
 */
#include "config/dialogs/qel_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "config/dialogs/store_access.h"
#include "config/tavqel_setting.h"
#include "core/util/text_util.h"
#include "platform/qt/message_box.h"
#include "media/widgets/skin_image.h"
#include "platform/qt/ui_fonts.h"

namespace orva {

QString LangText(int id) {
  // The text sits in a per-thread buffer that the next lookup overwrites; the QString is a copy,
  // so several results can be held at once.
  const char16_t* text = GetLangText(id);
  return text ? QString::fromUtf16(text) : QString();
}

int ShowTextBox(QWidget* parent, int textId, int captionId, unsigned buttons) {
  // Zero and negative numbers other than kCaptionError give an empty caption.
  const QString caption = captionId > 0 ? LangText(captionId)
                          : captionId == kCaptionError ? QStringLiteral("Error")
                                                       : QString();
  return ShowMessageBox(parent, LangText(textId), caption, buttons);
}

CQelDialog::CQelDialog(QWidget* parent) : CDialogBase(parent), focus_(std::make_unique<CFocusManager>()) {
  setFont(DialogFont(12));
  setMouseTracking(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(kDialogGrey, kDialogGrey, kDialogGrey));
  setPalette(pal);
  setAutoFillBackground(true);
}

// The buttons hold a raw pointer to focus_, which is destroyed only after this body has run.
CQelDialog::~CQelDialog() { DeleteBitmapButtons(); }

bool CQelDialog::OnInitDialog() {
  BuildControls();
  built_ = true;
  // Set before the show event arrives, so that the first show does not run OnOpen a second time.
  open_ = true;
  OnOpen();
  return true;
}

void CQelDialog::showEvent(QShowEvent* e) {
  if (reopens_ && built_ && !open_) {
    open_ = true;
    OnOpen();
  }
  CDialogBase::showEvent(e);
}

void CQelDialog::done(int result) {
  // The window leaves the screen, and its modal state ends, before what it
  // opened is freed: a click just after the close reaches the window below it
  // however long the freeing (render threads, video windows) takes.
  const bool closing = reopens_ && open_;
  // Cleared before the base call, so a nested or repeated done() finds the dialog closed and
  // OnClosed runs once per opening.
  if (closing) open_ = false;
  CDialogBase::done(result);
  if (closing) OnClosed();
}

QLabel* CQelDialog::AddLabel(int id, const QRect& r) {
  auto* w = new QLabel(this);
  w->setGeometry(r);
  // Id 0 marks a fixed label that is never looked up, so it gets no binding.
  if (id) BindControl(id, w);
  return w;
}

QLineEdit* CQelDialog::AddEdit(int id, const QRect& r) {
  auto* w = new QLineEdit(this);
  w->setGeometry(r);
  BindControl(id, w);
  return w;
}

QPushButton* CQelDialog::AddButton(int id, const QRect& r) {
  auto* w = new QPushButton(this);
  w->setGeometry(r);
  // Push buttons in a dialog are auto-default in Qt and would answer Enter when focused; a dialog
  // that wants a default button sets it itself.
  w->setAutoDefault(false);
  BindControl(id, w);
  return w;
}

QCheckBox* CQelDialog::AddCheck(int id, const QRect& r) {
  auto* w = new QCheckBox(this);
  w->setGeometry(r);
  BindControl(id, w);
  return w;
}

QComboBox* CQelDialog::AddCombo(int id, const QRect& r) {
  auto* w = new QComboBox(this);
  w->setGeometry(r);
  BindControl(id, w);
  return w;
}

QListWidget* CQelDialog::AddList(int id, const QRect& r) {
  auto* w = new QListWidget(this);
  w->setGeometry(r);
  BindControl(id, w);
  return w;
}

QGroupBox* CQelDialog::AddGroupBox(int id, const QRect& r) {
  auto* w = new QGroupBox(this);
  w->setGeometry(r);
  // Goes behind its siblings, so the frame does not cover controls created before it.
  w->lower();
  BindControl(id, w);
  return w;
}

MFCBmpButtonEx* CQelDialog::AddBitmapButton(int id, QPoint topLeft, int normal, int pressed,
                                            int focus, int disabled) {
  auto picture = [](int n) {
    if (n == 0) return QImage();
    Bitmap b = LoadBitmapResource(OrvaSkinModule(), n);
    return b ? *b : QImage();
  };
  auto* b = new MFCBmpButtonEx;
  b->SetFocusManager(focus_.get());
  const QImage first = picture(normal);
  // A missing normal picture still leaves a button that can be clicked, 32 by 28 pixels.
  b->CreateButton(QRect(topLeft, first.isNull() ? QSize(32, 28) : first.size()), this, id);
  b->LoadBitmaps(first, picture(pressed), picture(focus), picture(disabled));
  bitmapButtons_.push_back(b);
  return b;
}

void CQelDialog::DeleteBitmapButtons() {
  for (MFCBmpButtonEx* b : bitmapButtons_) {
    // The manager must forget the button first, or a later mouse move would call OnFocusChange on
    // a deleted object.
    if (focus_ && focus_->owner == b) focus_->owner = nullptr;
    b->SetFocusManager(nullptr);
    // The id is released only if it still leads to this button; another control may have been
    // bound to it since.
    if (GetDlgItem(b->buttonId) == b) BindControl(b->buttonId, nullptr);
    b->hide();
    // Deletion waits for the event loop, so a button whose own click handler led here stays valid
    // until that handler returns.
    b->deleteLater();
  }
  bitmapButtons_.clear();
}

void CQelDialog::mouseMoveEvent(QMouseEvent* e) {
  // Over the background (not a move a button passed on): the hovered button loses its
  // hover look.
  if (focus_ && focus_->owner && !focus_->locked && !childAt(e->position().toPoint())) {
    focus_->owner->OnFocusChange(false);
    focus_->owner = nullptr;
  }
  CDialogBase::mouseMoveEvent(e);
}

void CQelDialog::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.fillRect(rect(), QColor(kDialogGrey, kDialogGrey, kDialogGrey));
}

bool CQelDialog::TakeNameField(int id, int captionId, QString* name) {
  std::u16string text = GetDlgItemText(id).toStdU16String();
  if (!TakeNameLineBreaks(&text)) {
    ShowMessageBox(this, LangText(9795), captionId > 0 ? LangText(captionId) : QStringLiteral("Error"), MB_ICONERROR);
    if (QWidget* edit = GetDlgItem(id)) edit->setFocus();
    return false;
  }
  *name = QString::fromStdU16String(text);
  // QLineEdit::setText moves the cursor to the end, so the field is rewritten only when a line
  // break was taken off.
  if (*name != GetDlgItemText(id)) SetDlgItemText(id, *name);
  return true;
}

void CQelDialog::ShowKeptField(int id, const char16_t* field, int capacity) {
  const QString kept = FieldText(field, capacity);
  // An unchanged text is left alone, which keeps the user's cursor where it was.
  if (kept != GetDlgItemText(id)) SetDlgItemText(id, kept);
}

}  // namespace orva
