// The polling window: the current DVR or page of the wall's automatic cycling, with
// run/pause, previous and next, and the seconds per step. Modeless; closing hides it.
#pragma once

#include <atomic>

#include "config/dialogs/qel_dialog.h"

namespace orva {

// wParam of WM_POLLING_MODE.
enum PollingCommand { kPollingStop = 0, kPollingPause = 1, kPollingResume = 2,
                      kPollingPrevious = 3, kPollingNext = 4 };

class CTavQELDvrPollingDlg : public CQelDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 363;
  static constexpr int kTextId = 1179, kSecondsId = 1181, kUnitId = 1182;
  static constexpr int kRunId = 1400, kPreviousId = 1401, kNextId = 1402;

  explicit CTavQELDvrPollingDlg(QWidget* parent = nullptr);

  // GUI thread: the position the buttons report and the text of the DVR or page.
  void SetPosition(int position, const QString& text);
  int GetPosition() const { return position_; }
  // Any thread: the run state (1 running) and the seconds per step (0 when empty).
  void SetRunState(int state);
  int GetRunState() const { return running_.load(); }
  int GetInterval() const { return interval_.load(); }

 protected:
  void BuildControls() override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void Post(int command);
  void PlaceButtons();
  void ReadInterval();

  MFCBmpButtonEx* run_ = nullptr;
  MFCBmpButtonEx* previous_ = nullptr;
  MFCBmpButtonEx* next_ = nullptr;
  int position_ = 0;
  std::atomic<int> running_{0};
  std::atomic<int> interval_{0};
};

// The progress window: a bar from 0 to 100 and Cancel. Modeless, hidden at the start.
class CTavProgressDlg : public CQelDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 373;
  static constexpr int kBarId = 1188;

  explicit CTavProgressDlg(QWidget* parent = nullptr);

  // Any thread: moves the bar (0 to 100).
  void SetPos(int percent);
  int GetPos() const { return pos_.load(); }

 protected:
  void BuildControls() override;

 private:
  std::atomic<int> pos_{0};
};

}  // namespace orva
