// The PTZ dialog: a wall cell, a speed and eighteen buttons that move the cell's
// camera while they are held. Modeless; the wall stays usable.
#pragma once

#include "app/devctl/ptz_record.h"
#include "config/dialogs/qel_dialog.h"

namespace orva {

class CTAVQELPtzCtrlDlg : public CQelDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 297;
  static constexpr int kChannelBox = 1120, kChannelSpin = 1121, kSpeedLabel = 1122, kSpeedBox = 1123,
                       kSpeedSpin = 1124, kDisplay = 1063;
  static constexpr int kFirstButton = 10, kLastButton = 27;
  static constexpr int kMaxChannel = 64;

  // receiver: the main window (the parent when null).
  explicit CTAVQELPtzCtrlDlg(QWidget* parent = nullptr, QObject* receiver = nullptr);

  // The wall cell, from 1; shown in the channel box when the window exists.
  void SetChannel(int channel);
  int Channel() const { return channel_; }
  int Speed() const { return speed_; }
  // The up-down controls (delta -1 is the up arrow).
  void Spin(int id, int delta);
  const PtzControlRecord& Record() const { return record_; }
  MFCBmpButtonEx* PtzButton(int id) const;

 protected:
  void BuildControls() override;
  void OnOpen() override;
  void OnClosed() override;

 private:
  void OnButtonNotify(int id, int mouseMessage);
  QObject* Receiver() const;

  QObject* receiver_;
  int channel_ = 1;
  int speed_ = 0;
  bool pressed_ = false;
  PtzControlRecord record_;
};

}  // namespace orva
