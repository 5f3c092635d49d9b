/*
 * Runs push-to-talk on the device list. A press on a row's image finds that row's connected DVR
 * and enables an audio chain, the DVR's acceptance then opens the microphone from the session's
 * thread, and the release of the button takes it all down. The chain sends through a small session
 * object whose own mutex guards the DVR pointer, so it can outlive the connection.
 */
#include "app/shell/main_talk.h"

#include "app/shell/main_dlg.h"
#include "app/shell/main_layout.h"
#include "app/shell/shell_settings.h"
#include "app/shell/talk_session.h"
#include "controls/html_list_ctrl.h"
#include "core/device/dvr_session.h"
#include "media/audio/talk_audio_chain.h"
#include "platform/qt/message_box.h"

namespace orva {

namespace {
constexpr int kTextNoMicrophone = 9985;
}  // namespace

// Without a DVR or its session the command is dropped and the caller is not told.
void ShellTalkSession::SendCommand(uint16_t code, uint8_t subCode, uint8_t result, int32_t param,
                                   const void* payload, uint32_t payloadLength) {
  std::lock_guard<std::mutex> g(lock_);
  if (dvr_ && dvr_->Session()) dvr_->Session()->SendCommand(code, subCode, result, param, payload, payloadLength);
}

void ShellTalkSession::SendPacket(const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> g(lock_);
  if (dvr_ && dvr_->Session()) dvr_->Session()->SendPacket(data, length);
}

// Waits for a send in progress, since sends hold the same mutex; once this returns, no send here
// still uses the DVR.
void ShellTalkSession::Detach() {
  std::lock_guard<std::mutex> g(lock_);
  dvr_ = nullptr;
}

ShellDvr* ShellTalkSession::Dvr() const {
  std::lock_guard<std::mutex> g(lock_);
  return dvr_;
}

MainTalk::MainTalk(CTAVQELDlg& dlg) : d_(dlg) {}

MainTalk::~MainTalk() = default;

void MainTalk::Bind() {
  d_.OnNotify(IDC_DEVICE_LIST, HTMLLIST_ITEMIMAGECLICK, [this](NMHDR* h) {
    OnTalkPress(reinterpret_cast<HTMLListNotify*>(h)->id);
    return LRESULT(0);
  });
  d_.OnNotify(IDC_DEVICE_LIST, HTMLLIST_LBUTTONUP, [this](NMHDR*) {
    EndTalk();
    return LRESULT(0);
  });
}

void MainTalk::OnTalkPress(int row) {
  HTMLLIST_ITEM* item = d_.deviceList_ ? d_.deviceList_->GetItem(row) : nullptr;
  if (!item || (item->imageIndex != 1 && item->imageIndex != 2)) return;
  std::lock_guard<MainLock> g(d_.lock_);
  // The row's own DVR, connected; without one no talk starts.
  ShellDvr* dvr = nullptr;
  for (MainSlot& slot : d_.slots_) {
    if (slot.listRow == row && slot.dvr && slot.dvr->linkUp && slot.dvr->Session()) {
      dvr = slot.dvr.get();
      break;
    }
  }
  if (!dvr) return;
  // Image 2 marks the row in talk; EndTalk looks for it to put image 1 back.
  if (item->imageIndex == 1) d_.deviceList_->SetItemImage(row, 2);
  if (talkActive_) return;
  if (!talk_) {
    talkSession_ = std::make_unique<ShellTalkSession>(dvr);
    talk_ = std::make_unique<TalkAudioChain>(talkSession_.get(), d_.neighbours_.audio);
    talk_->Enable(true);  // the microphone opens when the DVR accepts
  }
  d_.grabMouse();
  talkActive_ = true;
}

void MainTalk::EndTalk() {
  // Releases also come from the wall and the list when nobody talks; they stop here.
  if (!talkActive_) return;
  {
    std::lock_guard<MainLock> g(d_.lock_);
    if (talk_ && talk_->IsOn()) talk_->Enable(false);
    // The chain holds a raw pointer to the session object, so the chain goes first.
    talk_.reset();
    talkSession_.reset();
  }
  d_.releaseMouse();
  talkActive_ = false;
  if (!d_.deviceList_) return;
  for (int r = 0; r < d_.deviceList_->GetItemCount(); ++r) {
    HTMLLIST_ITEM* it = d_.deviceList_->GetItem(r);
    if (it && it->imageIndex == 2) d_.deviceList_->SetItemImage(r, 1);
  }
}

// On the session's thread: the DVR accepted, the microphone opens.
void MainTalk::OnTalkAck(ShellDvr* from, int32_t value) {
  if (value == 0 || !d_.slotsPart_->LockUnlessClosing(nullptr)) return;
  QString dvrName;
  {
    std::lock_guard<MainLock> g(d_.lock_, std::adopt_lock);
    // OpenCapture is tried last, once the answer is known to belong to the current talk; when it
    // succeeds nothing remains to be done.
    if (!talkActive_ || !talk_ || !talkSession_ || talkSession_->Dvr() != from || talk_->OpenCapture()) return;
    const int s = from->slot;
    if (s >= 0 && s < kDvrSlots && d_.slots_[s].entry)
      dvrName = QString::fromStdU16String(shell::Field(d_.slots_[s].entry->Name, std::size(d_.slots_[s].entry->Name)));
  }
  // No microphone: talk ends, and the operator is told why (after the lock:
  // the end of talk takes it).
  CTAVQELDlg* self = &d_;
  // Queued to the window's thread, because EndTalk changes widgets and releases the mouse.
  QMetaObject::invokeMethod(
      self,
      [this, self, dvrName] {
        EndTalk();
        ShowMessageBox(self, self->Text(kTextNoMicrophone).arg(dvrName), QStringLiteral("Error"), MB_ICONERROR);
      },
      Qt::QueuedConnection);
}

void MainTalk::DetachTalk(ShellDvr* dvr) {
  // Talk stays active, with the mouse grabbed, until the button is released; only its sends stop.
  if (talkSession_ && talkSession_->Dvr() == dvr) talkSession_->Detach();
}

}  // namespace orva
