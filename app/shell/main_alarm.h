// The main window's sensor and motion alarms: event lines, the buzzer, the
// enlarged cell and the pop-up of all alarmed cells with its restore.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/shell/neighbours.h"
#include "media/wall/channel_manager.h"
#include "platform/qt/window_messages.h"

namespace orva {

class AlarmSound;
class CTAVQELDlg;
struct ShellDvr;

class MainAlarms {
 public:
  explicit MainAlarms(CTAVQELDlg& dlg);
  ~MainAlarms();

  // The buzzer and the pop-up message (at initialisation).
  void Bind();
  // On the session's thread.
  void OnAlarmEvent(ShellDvr* from, int kind, int32_t value);
  // WM_ALARM_POPUP: 1 shows the alarmed cells, anything else restores the wall.
  void OnAlarmPopup(WPARAM wParam);
  // Housekeeping: the pop-up countdown runs down, then the wall is restored once.
  void AlarmCountdownTick();
  int PopupCountdown() const { return popupCountdown_; }
  bool CellAlarmed(int cell) const;
  // Alarms that started the buzzer.
  int BuzzerStarts() const { return buzzerStarts_; }
  AlarmSound* Buzzer() const { return buzzer_.get(); }
  // GUI thread: the operator chose a layout, page or tile while a pop-up
  // holds the wall; the restore gives back that choice.
  void ViewChosen();

 private:
  CTAVQELDlg& d_;
  std::array<std::atomic<uint8_t>, kDvrSlots> alarmFlags_{};
  bool popupShown_ = false;  // housekeeping worker only
  std::unique_ptr<AlarmSound> buzzer_;
  std::atomic<int> buzzerStarts_{0};
  std::atomic<int> popupCountdown_{0};
  // The operator's view the pop-up took (GUI thread), given back at its end.
  std::optional<CChannelManager::View> taken_;
  void TakeView();
};

}  // namespace orva
