// Remote playback by event: the events a DVR logged on a day, narrowed by the
// event filter, each played from its time with a double-click.
#pragma once

#include <vector>

#include "app/playback/playback_lists.h"
#include "app/playback/remote_playback_base.h"

class QListWidget;
class QTreeWidget;

namespace orva {

// The filter's dialog: one checked row per kind and per channel.
class CTAVQELEventFilter : public CQelDialog, public IHi35xxEventFilter {
  Q_OBJECT

 public:
  static constexpr int IDD = 262;
  static constexpr int kList = 1085;
  static constexpr uint32_t kFilterChanged = WM_USER + 3;

  explicit CTAVQELEventFilter(QWidget* parent = nullptr);
  QListWidget* List() const { return list_; }

 protected:
  void BuildControls() override;
  void OnOpen() override;
  void OnOK() override;

 private:
  QListWidget* list_ = nullptr;
};

class CTAVQELDVREventPlaybackDlg : public CRemotePlaybackDlg {
  Q_OBJECT

 public:
  static constexpr int IDD = 261;
  static constexpr int kVideoArea = 1081, kEventList = 1084, kSpeedLabel = 1129, kBackup = 1243,
                       kFilterButton = 1300;

  explicit CTAVQELDVREventPlaybackDlg(QWidget* parent = nullptr);
  ~CTAVQELDVREventPlaybackDlg() override;

  QTreeWidget* EventList() const { return events_; }
  CTAVQELEventFilter* Filter() const { return filter_; }
  bool HasList() const { return !list_.empty(); }
  // Plays from the last selected row's event.
  void PlayFromEvent();
  void FillList();

 protected:
  void BuildOwnControls(const QRect& videoArea) override;
  void OnOpen() override;
  void RequestAfterLoad() override;
  void OnFetched(int kind, NetBuffer buffer, uint32_t length) override;
  void OnDaySelected(const QDate& date) override;
  void ForgetDvr() override;
  void ApplyOwnTexts() override;

 private:
  QTreeWidget* events_ = nullptr;
  CTAVQELEventFilter* filter_ = nullptr;  // a child of the dialog
  std::vector<uint8_t> list_;             // the event file, empty when none is held
};

}  // namespace orva
