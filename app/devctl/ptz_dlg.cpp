/*
 * Turns presses on picture buttons into 8-byte camera commands and posts them to a receiver
 * window. BuildControls makes the lasting controls and binds their handlers; OnOpen resets speed
 * and record and creates the picture buttons, which OnClosed deletes again. A button's mouse
 * message arrives in OnButtonNotify, which reads both number boxes, fills the record and posts it
 * packed in wParam. The channel counts from 1 in the box and in channel_.
 */
#include "app/devctl/ptz_dlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "app/devctl/device_messages.h"
#include "app/devctl/spin_arrows.h"
#include "platform/qt/message_box.h"

namespace orva {

namespace {

struct PtzButtonPlace {
  int id, normal, pressed, hover;
  int x;           // from the left, or from the speed spin's right edge
  bool fromSpin;
  int row;         // -1: channel box bottom + 5; 0..2: speed spin bottom + 10 + 28 row
};

// With the rectangles set in BuildControls the channel box ends at y 30 and the speed arrows at x
// 104, y 62, so button 11 stands at (114, 35) and button 27 at (76, 128).
constexpr PtzButtonPlace kPlaces[] = {
    {10, 344, 346, 345, 20, false, -1},  {11, 335, 337, 336, 10, true, -1},
    {12, 326, 328, 327, 38, true, -1},   {13, 323, 325, 324, 108, false, 0},
    {14, 347, 349, 348, 108, false, 1},  {15, 350, 352, 351, 136, false, 1},
    {16, 341, 343, 342, 108, false, 2},  {17, 338, 340, 339, 136, false, 2},
    {18, 329, 331, 330, 164, false, 2},  {19, 332, 334, 333, 192, false, 2},
    {20, 299, 300, 301, 20, false, 0},   {21, 302, 303, 304, 48, false, 0},
    {22, 305, 306, 307, 76, false, 0},   {23, 308, 309, 310, 20, false, 1},
    {24, 311, 312, 313, 76, false, 1},   {25, 314, 315, 316, 20, false, 2},
    {26, 317, 318, 319, 48, false, 2},   {27, 320, 321, 322, 76, false, 2},
};

// The speed box also carries the preset number: the DVR's record has one byte
// for it, so only 0..255 can be sent; anything else is refused, never wrapped
// into another preset. A wall cell outside 1..64 is refused alike.
int PtzTypedNumber(const QString& text, int low, int high) {
  bool ok = false;
  // toInt clears ok for empty text and for a number too big for an int, so both end as -1, which
  // neither accepted range contains.
  const int n = text.trimmed().toInt(&ok);
  return ok && n >= low && n <= high ? n : -1;
}

// The box owns its validator. The pattern keeps out signs and letters but not a high number such
// as 999, so the range is still checked when the text is used.
QLineEdit* NumberBox(QLineEdit* box, int maxLength) {
  box->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), box));
  box->setMaxLength(maxLength);
  return box;
}

}  // namespace

CTAVQELPtzCtrlDlg::CTAVQELPtzCtrlDlg(QWidget* parent, QObject* receiver)
    : CQelDialog(parent), receiver_(receiver) {
  SetReopens(true);
  resize(240, 168);
}

// Looked up at each post: the receiver given at construction, else the parent, else the main
// window. receiver_ is a plain pointer, so that object must outlive the dialog.
QObject* CTAVQELPtzCtrlDlg::Receiver() const {
  if (receiver_) return receiver_;
  return parentWidget() ? static_cast<QObject*>(parentWidget()) : GetAppMainWindow();
}

void CTAVQELPtzCtrlDlg::BuildControls() {
  NumberBox(AddEdit(kChannelBox, QRect(20, 8, 36, 22)), 2);
  BindControl(kChannelSpin, new SpinArrows(this, [this](int d) { Spin(kChannelSpin, d); }));
  GetDlgItem(kChannelSpin)->setGeometry(56, 8, 16, 22);
  AddButton(kDisplay, QRect(80, 8, 64, 22));
  NumberBox(AddEdit(kSpeedBox, QRect(52, 40, 36, 22)), 3);
  BindControl(kSpeedSpin, new SpinArrows(this, [this](int d) { Spin(kSpeedSpin, d); }));
  GetDlgItem(kSpeedSpin)->setGeometry(88, 40, 16, 22);
  AddLabel(kSpeedLabel, QRect(172, 40, 60, 22));

  OnCommand(kDisplay, [this](uint32_t) {
    const int channel = PtzTypedNumber(GetDlgItemText(kChannelBox), 1, kMaxChannel);
    if (channel < 0) {
      ShowMessageBox(this, LangText(10802).arg(GetDlgItemText(kChannelBox)).arg(kMaxChannel), LangText(92),
                     MB_ICONWARNING);
      return;
    }
    // Taken over only after the range check. The posted cell counts from 0, so a typed 5 goes out
    // as 4.
    channel_ = channel;
    PostMessage(Receiver(), WM_SELECT_CELL, static_cast<WPARAM>(channel_ - 1));
  });
  OnMessageId(WM_BUTTON_NOTIFY, [this](WPARAM w, LPARAM l) {
    OnButtonNotify(static_cast<int>(w), static_cast<int>(l));
    return LRESULT(0);
  });
}

void CTAVQELPtzCtrlDlg::OnOpen() {
  // An opening starts with nothing held and an empty record; channel_ is kept from the last use or
  // from SetChannel.
  pressed_ = false;
  speed_ = 0;
  record_ = {};
  SetDlgItemText(kChannelBox, QString::number(channel_));
  SetDlgItemText(kSpeedBox, QString::number(speed_));
  setWindowTitle(LangText(92));
  SetDlgItemText(kSpeedLabel, LangText(93));
  SetDlgItemText(kDisplay, LangText(94));

  const QRect channelBox = GetDlgItem(kChannelBox)->geometry();
  const QRect spin = GetDlgItem(kSpeedSpin)->geometry();
  const int channelBottom = channelBox.y() + channelBox.height();
  // Sums of position and size, because QRect::right() and bottom() lie one pixel short of the
  // outer edge.
  const int spinRight = spin.x() + spin.width(), spinBottom = spin.y() + spin.height();
  for (const PtzButtonPlace& p : kPlaces) {
    const int x = p.fromSpin ? spinRight + p.x : p.x;
    const int y = p.row < 0 ? channelBottom + 5 : spinBottom + 10 + 28 * p.row;
    MFCBmpButtonEx* b = AddBitmapButton(p.id, QPoint(x, y), p.normal, p.pressed, p.hover, p.normal);
    b->notifyMessage = WM_BUTTON_NOTIFY;
    b->show();
  }
}

void CTAVQELPtzCtrlDlg::OnClosed() { DeleteBitmapButtons(); }

MFCBmpButtonEx* CTAVQELPtzCtrlDlg::PtzButton(int id) const {
  return qobject_cast<MFCBmpButtonEx*>(GetDlgItem(id));
}

void CTAVQELPtzCtrlDlg::SetChannel(int channel) {
  channel_ = channel;
  if (GetDlgItem(kChannelBox)) SetDlgItemText(kChannelBox, QString::number(channel));
}

// Subtracting the delta makes the up arrow (-1) count upwards. Both numbers wrap: channel 64 goes
// up to 1 and 1 goes down to 64, speed 255 goes up to 0 and 0 down to 255. Only a channel step is
// posted; the speed waits in its box for the next button.
void CTAVQELPtzCtrlDlg::Spin(int id, int delta) {
  if (id == kChannelSpin) {
    channel_ -= delta;
    if (channel_ > kMaxChannel) channel_ = 1;
    if (channel_ < 1) channel_ = kMaxChannel;
    SetDlgItemText(kChannelBox, QString::number(channel_));
    PostMessage(Receiver(), WM_PTZ_SET_CHANNEL, static_cast<WPARAM>(channel_ - 1));
  } else if (id == kSpeedSpin) {
    speed_ -= delta;
    if (speed_ > 255) speed_ = 0;
    if (speed_ < 0) speed_ = 255;
    SetDlgItemText(kSpeedBox, QString::number(speed_));
  }
}

void CTAVQELPtzCtrlDlg::OnButtonNotify(int id, int mouseMessage) {
  if (mouseMessage == kMouseLeftDown) {
    pressed_ = true;
    // Byte 5 is set before the boxes are checked, so the record follows the button even when
    // nothing is sent.
    record_[5] = 1;
  } else if (mouseMessage == kMouseLeftUp) {
    pressed_ = false;
    record_[5] = 0;
  }
  const int speed = PtzTypedNumber(GetDlgItemText(kSpeedBox), 0, 255);
  const int channel = PtzTypedNumber(GetDlgItemText(kChannelBox), 1, kMaxChannel);
  if (speed < 0 || channel < 0) {
    // Told once, on the press; the release and right clicks send nothing.
    if (mouseMessage == kMouseLeftDown) {
      const QString text = speed < 0 ? LangText(10801).arg(GetDlgItemText(kSpeedBox))
                                     : LangText(10802).arg(GetDlgItemText(kChannelBox)).arg(kMaxChannel);
      ShowMessageBox(this, text, LangText(92), MB_ICONWARNING);
    }
    return;
  }
  record_[1] = static_cast<uint8_t>(speed);
  const int action = PtzActionOfButton(id);
  if (action >= 0) record_[0] = static_cast<uint8_t>(action);
  // Holding button 21 at speed 100 on channel 5 posts action 11, speed 100 and pressed 1, with 5
  // in lParam. The channel goes out counted from 1 here, unlike the cell messages above.
  PostMessage(Receiver(), WM_PTZ_ACTION, record_.Pack(), channel);
}

}  // namespace orva
