// Remote playback by time: a DVR's recordings played from an hour of a day
// that the calendar marks as holding recordings.
#pragma once

#include <vector>

#include "app/playback/playback_lists.h"
#include "app/playback/remote_playback_base.h"

class QLineEdit;
class QSpinBox;
class QTreeWidget;

namespace orva {

class CTAVQELDVRTimePlaybackDlg : public CRemotePlaybackDlg {
  Q_OBJECT

 public:
  static constexpr int IDD = 260;
  static constexpr int kVideoArea = 1070, kHourList = 1074, kMinuteEdit = 1077, kSecondEdit = 1078,
                       kMinuteUpDown = 1079, kSecondUpDown = 1080, kPlayAt = 1081, kMinuteLabel = 1090,
                       kSecondLabel = 1091, kSpeedLabel = 1128, kBackup = 1406;

  explicit CTAVQELDVRTimePlaybackDlg(QWidget* parent = nullptr);
  ~CTAVQELDVRTimePlaybackDlg() override;

  QTreeWidget* HourList() const { return hours_; }
  const std::vector<uint32_t>& DayMap() const { return map_; }
  // Plays from the selected hour: at the full hour, or with the edits' minute
  // and second (the play-at button).
  void PlayFromHour(bool withEdits);
  // An up-down press on the minute or second edit.
  void OnUpDown(int editId, int delta);

 protected:
  void BuildOwnControls(const QRect& videoArea) override;
  void RequestAfterLoad() override;
  void OnFetched(int kind, NetBuffer buffer, uint32_t length) override;
  void OnDaySelected(const QDate& date) override;
  void ForgetDvr() override;
  void ApplyOwnTexts() override;

 private:
  void FillHours();

  QTreeWidget* hours_ = nullptr;
  QLineEdit* minute_ = nullptr;
  QLineEdit* second_ = nullptr;
  std::vector<uint32_t> map_;  // kDaySlots slots, or empty
};

}  // namespace orva
