/*
 * Takes one DVR connection from login to teardown. A session must exist before StartStreamer and
 * RequestLive, which use it directly. Unless the caller supplies its own callback, session events
 * reach OnEvent, which sets the login flags under m_ and wakes WaitLogin. Disconnect undoes it all
 * in an order that keeps link threads off freed objects.
 */
#include "core/device/wall_dvr.h"

#include "core/device/dvr_events.h"
#include "core/net/splitter.h"
#include "core/protocol/packet.h"

namespace orva {

void WallDvr::MakeSession(int deviceId, const std::string& user, const std::string& password,
                          DvrEventCallback fn, void* context) {
  Disconnect();
  session_ = std::make_unique<CTavDVRHi35xx>();
  session_->SetValue(deviceId);
  session_->SetLogin(user, password);
  // With the caller's own callback OnEvent is not called, so this session's events do not wake
  // WaitLogin.
  if (fn) session_->SetEventCallback(fn, context);
  else session_->SetEventCallback(&WallDvr::OnEvent, this);
}

bool WallDvr::Connect(const std::string& host, uint16_t port, const std::string& user,
                      const std::string& password) {
  MakeSession(0, user, password);
  return ConnectSession(host, port);
}

bool WallDvr::ConnectSession(const std::string& host, uint16_t port) {
  if (session_ && session_->Connect(host.c_str(), port)) return true;
  // Marks the login as ended, so a WaitLogin that follows returns at once instead of sitting out
  // its limit.
  std::lock_guard<std::mutex> g(m_);
  closed_ = true;
  return false;
}

WallDvr::Login WallDvr::WaitLogin(std::chrono::seconds limit) {
  std::unique_lock<std::mutex> l(m_);
  cv_.wait_for(l, limit, [&] { return loaded_ || closed_; });
  // Tested first: a connection that loaded and then dropped still counts as loaded.
  if (loaded_) return Login::kLoaded;
  if (closeValue_ == kConnectionRefused) return Login::kRefused;
  // A login the session itself gave up on was not closed by the DVR.
  return closed_ && closeValue_ != kConnectionTimedOut ? Login::kClosed : Login::kTimedOut;
}

void WallDvr::StartStreamer(int owner, StreamerFrameSink sink, void* context, const uint8_t* names,
                            size_t namesLength) {
  streamer_ = std::make_unique<CTavDVRStreamer>();
  streamer_->SetOwnerIndex(owner);
  streamer_->SetSource(session_.get());
  if (names) streamer_->SetChannelNames(names, namesLength);
  streamer_->SetFrameSink(sink, context);
  streamer_->Start();
  // Attached last, so the first sample finds the streamer started and its frame sink set.
  session_->SetSink(streamer_.get());
}

void WallDvr::RequestLive(uint32_t mask) {
  session_->SendCommand(cmd::TA_CMDPKG_SETAUDIOCHANNELS, 0, 0, 0);
  session_->SendCommand(cmd::TA_CMDPKG_SETSTREAMMODE, kStreamModeLive, 0, 0);
  session_->SendCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 0, 0, static_cast<int32_t>(mask));
}

void WallDvr::Disconnect() {
  if (!session_) return;
  if (session_->IsRecording()) session_->StopRecord();
  // Cleared before the links close, so that closing them is not taken for a lost connection.
  session_->SetEventCallback(nullptr, nullptr);
  session_->GetSplitter()->CloseLinks();
  // Waits for a delivery still running on a link thread; only then can the streamer be deleted.
  session_->SetSink(nullptr);
  if (streamer_) streamer_->SetSource(nullptr);
  streamer_.reset();
  session_.reset();
}

void WallDvr::OnEvent(int, void* context, int kind, const void*, int32_t, int32_t value) {
  auto* d = static_cast<WallDvr*>(context);
  std::lock_guard<std::mutex> g(d->m_);
  if (kind == DVR_EVT_SYSENVLOADED) {
    d->loaded_ = true;
  } else if (kind == DVR_EVT_CONNECTION) {
    // Only the first close after loading is a loss; one during login shows in WaitLogin's result.
    if (!d->closed_ && d->loaded_) d->OnLost();
    d->closed_ = true;
    d->closeValue_ = value;
  } else {
    return;
  }
  d->cv_.notify_all();
}

}  // namespace orva
