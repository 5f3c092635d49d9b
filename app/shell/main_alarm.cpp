/*
 * Turns a DVR's alarm bits into event lines, a sound and a changed wall, and later puts the wall
 * back. OnAlarmEvent marks the matching tiles under the main lock, hands the window work to the
 * GUI thread and starts a countdown. AlarmCountdownTick lowers it on the housekeeping worker and
 * posts the restore when it has run out. The tile flags and the countdown are atomic because these
 * threads share them, while the saved view belongs to the GUI thread alone.
 */
#include "app/shell/main_alarm.h"

#include <algorithm>
#include <vector>

#include "app/shell/alarm_rules.h"
#include "app/shell/main_dlg.h"
#include "app/shell/main_layout.h"
#include "app/shell/main_wall.h"
#include "app/shell/shell_settings.h"
#include "core/device/dvr_events.h"
#include "media/audio/alarm_sound.h"
#include "media/audio/wave_resource.h"
#include "media/wall/channel_manager.h"
#include "media/wall/live_wall_sink.h"
#include "platform/qt/gui_thread.h"

namespace orva {

MainAlarms::MainAlarms(CTAVQELDlg& dlg) : d_(dlg) {}

// Defined here because the header only declares AlarmSound, and unique_ptr needs the complete type
// to delete it.
MainAlarms::~MainAlarms() = default;

// Must run before the first alarm is handled, since OnAlarmEvent uses buzzer_ without a null
// check; the main window calls it before it starts the workers.
void MainAlarms::Bind() {
  buzzer_ = std::make_unique<AlarmSound>(d_.neighbours_.audio);
  d_.OnMessageId(WM_ALARM_POPUP, [this](WPARAM w, LPARAM) {
    OnAlarmPopup(w);
    return LRESULT(0);
  });
}

bool MainAlarms::CellAlarmed(int cell) const {
  return cell >= 0 && cell < kDvrSlots && alarmFlags_[cell] != 0;
}

// On the session's thread. The options are read at each alarm.
void MainAlarms::OnAlarmEvent(ShellDvr* from, int kind, int32_t value) {
  if (value == 0) return;
  const bool sensor = kind == DVR_EVT_SENSORALARM;
  CTAVQELSetting* store = d_.setting_.get();
  const int mode = store->GetValue(SETTING_POPUP_MODE, 0, 0, nullptr);
  const int wanted = store->GetValue(sensor ? SETTING_SENSOR_POPUP : SETTING_MOTION_POPUP, 0, 0, nullptr);
  const int seconds = std::max(store->GetValue(SETTING_SENSOR_POPUP_TIME, 0, 0, nullptr), 0);
  const int buzzer = store->GetValue(SETTING_BUZZER_ALARM, 0, 0, nullptr);
  if (wanted == 0) return;

  std::vector<std::u16string> lines;
  std::vector<int> matched;
  {
    if (!d_.slotsPart_->LockUnlessClosing(nullptr)) return;
    // The lock is already held at this point; the guard only adopts it so that each way out
    // releases it.
    std::lock_guard<MainLock> g(d_.lock_, std::adopt_lock);
    const int s = from->slot;
    // The slot may have been emptied or given to another DVR since the event was raised; such an
    // event is dropped.
    if (d_.slots_[s].dvr.get() != from || !d_.slots_[s].entry) return;
    const DvrEntry& entry = *d_.slots_[s].entry;
    const std::u16string name = shell::Field(entry.Name, std::size(entry.Name));
    const int channels = std::clamp(entry.Channel, 0, 32);
    const int tiles = std::min(d_.grid_->GetTileCount(), kWallTiles);
    for (int n = 0; n < channels; ++n) {
      // Each bit is one channel or sensor: value 5 stands for indexes 0 and 2. The cast keeps the
      // shift unsigned for bit 31.
      if (!(static_cast<uint32_t>(value) >> n & 1u)) continue;
      lines.push_back(AlarmLine(name, sensor, n));
      // Indexes 16 to 31 get an event line but are not looked up on the wall.
      if (n >= 16) continue;
      const uint32_t key = CLiveWallSink::MakeKey(s, n);
      for (int t = 0; t < tiles; ++t) {
        if (d_.cells_->GetTileKey(t) != key) continue;
        alarmFlags_[t] = 1;
        matched.push_back(t);
      }
    }
  }

  // Lines, the enlarged cell and the sound buttons go to the GUI thread, in
  // order with the pop-up messages.
  ILiveEventSink* events = d_.neighbours_.liveEvents;
  const int s = from->slot;
  // Only one tile can be enlarged, so the last match wins; -1 means none.
  const int enlarge = mode == 0 && !matched.empty() ? matched.back() : -1;
  const bool place = !matched.empty();
  if ((events && !lines.empty()) || enlarge >= 0 || place) {
    RunOnGuiThread([this, events, lines, enlarge, place, s, from] {
      if (events)
        for (const std::u16string& line : lines) events->AddLine(line);
      {
        std::lock_guard<MainLock> g(d_.lock_);
        // The DVR may have gone by the time this runs, so the pointer is only compared, not
        // followed. The lock ends with this block, before the grid is touched.
        if (d_.closing_ || d_.slots_[s].dvr.get() != from) return;
      }
      if (enlarge >= 0) {
        TakeView();
        d_.grid_->ShowSingleTile(enlarge);
      }
      if (place) d_.wall_->PlaceSoundButtons(d_.soundControl_);
    }, &d_);
  }
  // The sound needs a matched tile, but the countdown below restarts even without one.
  if (buzzer && !matched.empty()) {
    buzzer_->SetSeconds(seconds);
    if (buzzer_->PlayResource(kAlarmWaveResource)) ++buzzerStarts_;
  }
  // Stored before the message is posted, because OnAlarmPopup shows cells only while the countdown
  // is above 0. A new alarm replaces the time left, and a setting of 0 therefore shows no pop-up.
  popupCountdown_ = seconds;
  if (mode == 1) PostMessage(&d_, WM_ALARM_POPUP, 1);
}

void MainAlarms::OnAlarmPopup(WPARAM wParam) {
  if (!d_.grid_) return;
  const int tiles = std::min(d_.grid_->GetTileCount(), kWallTiles);
  if (wParam == 1) {
    if (popupCountdown_ > 0) {
      std::vector<int> alarmed;
      for (int t = 0; t < tiles; ++t)
        if (alarmFlags_[t]) alarmed.push_back(t);
      if (alarmed.empty()) return;
      // The view has to be saved before the calls below change the grid, or the restore would
      // bring back the pop-up itself.
      TakeView();
      for (int t = 0; t < tiles; ++t) d_.grid_->ShowTileText(t, false, false);
      if (d_.neighbours_.sound)
        for (int j = 0; j < kWallTiles; ++j) d_.neighbours_.sound->ShowButton(j, false, 0, 0);
      if (alarmed.size() == 1) {
        d_.grid_->ShowSingleTile(alarmed[0]);
        d_.grid_->ShowTileText(alarmed[0], d_.cameraNameOnVideo_, true);
      } else {
        const int layout = PopupLayout(static_cast<int>(alarmed.size()));
        d_.grid_->SetSplit(layout);
        for (int t = 0; t < tiles; ++t) d_.grid_->ShowTile(t, alarmFlags_[t] != 0);
        for (size_t i = 0; i < alarmed.size(); ++i) {
          // Alarmed tiles close up from the first position: tiles 3 and 10 go to positions 0 and
          // 1.
          d_.grid_->PlaceTile(alarmed[i], static_cast<int>(i));
          if (d_.soundControl_ && d_.neighbours_.sound) {
            int x = 0, y = 0;
            d_.grid_->GetSlotOrigin(layout, static_cast<int>(i), &x, &y);
            d_.neighbours_.sound->ShowButton(alarmed[i], true, x, y);
          }
        }
      }
    }
    d_.slotsPart_->SendVideoChannels();
    return;
  }
  // The restore: the view the operator had (an enlarged camera stays enlarged).
  for (auto& f : alarmFlags_) f = 0;
  // Without a saved view, as when no tile matched the alarm, the wall returns to the saved layout
  // and page.
  if (taken_) {
    d_.grid_->RestoreView(*taken_);
    taken_.reset();
  } else {
    d_.grid_->SetSplit(d_.savedLayout_);
    d_.grid_->ShowPage(d_.savedPage_, false);
  }
  d_.wall_->PlaceSoundButtons(d_.soundControl_);
  d_.slotsPart_->SendVideoChannels();
}

void MainAlarms::TakeView() {
  // A further alarm during a pop-up must not replace the operator's view with the pop-up's.
  if (!taken_) taken_ = d_.grid_->SaveView();
}

void MainAlarms::ViewChosen() {
  // Does nothing when no view is held, so an ordinary choice leaves no stale view for a later
  // restore.
  if (taken_) taken_ = d_.grid_->SaveView();
}

// Housekeeping: the countdown runs down, then the wall is restored once.
void MainAlarms::AlarmCountdownTick() {
  int c = popupCountdown_.load();
  // A failed exchange reloads c, so a countdown restarted by an alarm meanwhile is not
  // overwritten: if 30 replaces 4, the next try stores 29.
  while (c > 0 && !popupCountdown_.compare_exchange_weak(c, c - 1)) {
  }
  // c is the value before the decrement. From 2, two ticks count down to 0 and the third posts the
  // restore.
  if (c > 0) {
    popupShown_ = true;
  } else if (popupShown_) {
    popupShown_ = false;
    PostMessage(&d_, WM_ALARM_POPUP, 0);
  }
}

}  // namespace orva
