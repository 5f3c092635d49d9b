/*
 * Turns button presses into command records for the sink and keeps the speed that the label shows.
 * OnButton maps a control id to an action; the action sets speed_ and calls Send, which converts
 * the relative time, or SendDvr, which builds the record and then runs the notify function.
 * Without a sink the actions return early and speed_ stays unchanged.
 */
#include "app/playback/playback_bar.h"

#include "app/playback/playback_time.h"
#include "config/dialogs/qel_dialog.h"
#include "controls/bmp_button.h"
#include "media/widgets/skin_image.h"

namespace orva {

namespace {

struct BarButton {
  int up, down, focus, tooltip;
};
// The position is the button's place in the row and its offset from kFirstId, so OnButton's cases
// have to follow the same order.
constexpr BarButton kBar[CTAVQELPlaybackBar::kButtons] = {
    {145, 144, 256, 124},  // rewind
    {149, 148, 258, 122},  // step backward
    {147, 146, 257, 120},  // reverse play
    {151, 150, 259, 119},  // stop
    {139, 137, 138, 118},  // play
    {143, 142, 255, 121},  // step forward
    {141, 140, 254, 123},  // fast forward
};

QImage Picture(int id) {
  Bitmap b = LoadBitmapResource(OrvaSkinModule(), id);
  return b ? *b : QImage();
}

}  // namespace

CTAVQELPlaybackBar::CTAVQELPlaybackBar() = default;

CTAVQELPlaybackBar::~CTAVQELPlaybackBar() {
  for (auto*& b : buttons_) {
    delete b;
    b = nullptr;
  }
}

int CTAVQELPlaybackBar::TooltipText(int k) { return k >= 0 && k < kButtons ? kBar[k].tooltip : 0; }

// Call once per bar: buttons_ is filled without deleting earlier entries. Button 4, play, lands at
// x + 128 with id 1042.
void CTAVQELPlaybackBar::CreateButtons(int x, int y, QWidget* parent, CFocusManager* focus) {
  for (int k = 0; k < kButtons; ++k) {
    auto* b = new MFCBmpButtonEx;
    b->SetFocusManager(focus);
    b->CreateButton(QRect(x + 32 * k, y, 32, 32), parent, kFirstId + k);
    b->LoadBitmaps(Picture(kBar[k].up), Picture(kBar[k].down), Picture(kBar[k].focus));
    b->setToolTip(LangText(kBar[k].tooltip));
    b->show();
    b->Invalidate();
    buttons_[k] = b;
  }
  speed_ = 1;
}

void CTAVQELPlaybackBar::SetTimeSource(TimeSource fn, void* context) {
  timeSource_ = fn;
  timeContext_ = context;
}

void CTAVQELPlaybackBar::SetNotify(Notify fn, void* context) {
  notify_ = fn;
  notifyContext_ = context;
}

// The record crosses into the session: its time becomes a DVR time here.
void CTAVQELPlaybackBar::Send(int command, int speed, int direction, int32_t time) {
  SendDvr(command, speed, direction, ToDvrTime(time, PlaybackNow()));
}

// Callers test sink_ first, as it is used unchecked here. The notify comes last and finds speed_
// already updated.
void CTAVQELPlaybackBar::SendDvr(int command, int speed, int direction, uint32_t dvrTime) {
  CommandPtr c = MakeCommand(command, speed, direction, dvrTime);
  sink_->Command(c);  // a refused record is freed with c
  if (notify_) notify_(notifyContext_);
}

// Goes from any forward speed to -2, then doubles down to -64 and starts over at -2. The sign
// stays in speed_; the record gets the positive factor with direction 0.
void CTAVQELPlaybackBar::Rewind() {
  if (!sink_) return;
  switch (speed_) {
    case -2: speed_ = -4; break;
    case -4: speed_ = -8; break;
    case -8: speed_ = -16; break;
    case -16: speed_ = -32; break;
    case -32: speed_ = -64; break;
    default: speed_ = -2; break;
  }
  Send(PBCMD_SPEED, -speed_, 0, Now());
}

void CTAVQELPlaybackBar::StepBackward() {
  if (!sink_) return;
  speed_ = 1;
  Send(PBCMD_STEP, 1, 0, Now());
}

void CTAVQELPlaybackBar::ReversePlay() {
  if (!sink_) return;
  speed_ = 1;
  Send(PBCMD_SPEED, 1, 0, Now());
}

void CTAVQELPlaybackBar::Stop() {
  if (!sink_) return;
  speed_ = 1;
  Send(PBCMD_STOP, 0, 0, 0);
}

void CTAVQELPlaybackBar::StepForward() {
  if (!sink_) return;
  speed_ = 1;
  Send(PBCMD_STEP, 1, 1, 0);
}

// Runs 2, 4, up to 64; the next press makes 128, which falls back to 2. Coming from a rewind speed
// such as -8 it starts at 2.
void CTAVQELPlaybackBar::FastForward() {
  if (!sink_) return;
  speed_ = speed_ <= 0 ? 2 : speed_ * 2;
  if (speed_ > 64) speed_ = 2;
  Send(PBCMD_SPEED, speed_, 1, 0);
}

void CTAVQELPlaybackBar::PlayAt(int32_t time) {
  if (!sink_) return;
  speed_ = 1;
  Send(PBCMD_PLAY, 1, 1, time ? time : Now());
}

void CTAVQELPlaybackBar::PlayAtDvr(uint32_t dvrTime) {
  if (!dvrTime) {
    PlayAt(0);
    return;
  }
  if (!sink_) return;
  speed_ = 1;
  SendDvr(PBCMD_PLAY, 1, 1, dvrTime);
}

// An id below kFirstId gives a negative case number and ends in the default.
bool CTAVQELPlaybackBar::OnButton(int id) {
  switch (id - kFirstId) {
    case 0: Rewind(); return true;
    case 1: StepBackward(); return true;
    case 2: ReversePlay(); return true;
    case 3: Stop(); return true;
    case 4: PlayAt(0); return true;
    case 5: StepForward(); return true;
    case 6: FastForward(); return true;
    default: return false;
  }
}

}  // namespace orva
