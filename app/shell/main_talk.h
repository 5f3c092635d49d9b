// Talk: the operator holds the mouse on a connected DVR's row image and speaks
// to that DVR until the left button is released anywhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace orva {

class CTAVQELDlg;
class ShellTalkSession;
class TalkAudioChain;
struct ShellDvr;

class MainTalk {
 public:
  explicit MainTalk(CTAVQELDlg& dlg);
  ~MainTalk();

  // The device list's image press and button release (at initialisation).
  void Bind();
  // The image of a device-list row was pressed: talk to that row's DVR.
  void OnTalkPress(int row);
  // A left button release: talk ends.
  void EndTalk();
  bool TalkActive() const { return talkActive_; }
  // On the session's thread: the DVR accepted, the microphone opens.
  void OnTalkAck(ShellDvr* from, int32_t value);
  // Talk's session leaves with the connection; the lock is held.
  void DetachTalk(ShellDvr* dvr);

 private:
  CTAVQELDlg& d_;
  std::unique_ptr<ShellTalkSession> talkSession_;  // under the lock
  std::unique_ptr<TalkAudioChain> talk_;           // under the lock
  std::atomic<bool> talkActive_{false};
};

}  // namespace orva
