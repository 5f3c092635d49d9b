// The main window's wall: the layout pass, the mouse on the wall, the
// camera-name tooltip, the layout and page buttons and which channels the
// cells show. It is also the port through which the features use the window.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <QWindow>

#include "app/shell/neighbours.h"

class QTimer;

namespace orva {

class CTAVQELDlg;

// The live-view frame: the surface's window; its mouse goes to the main window.
class LiveFrameWindow : public QWindow {
 public:
  explicit LiveFrameWindow(CTAVQELDlg* owner) : owner_(owner) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void exposeEvent(QExposeEvent* e) override;

 private:
  CTAVQELDlg* owner_;
};

class MainWall : public IShellWall {
 public:
  explicit MainWall(CTAVQELDlg& dlg) : d_(dlg) {}

  // Places every control for the window's size and composes the background.
  void LayoutPass();
  const QImage& Background() const { return background_; }
  // The pictures of the background and the name strip (skin bitmaps 206, 207).
  void SetPictures(const QImage& background, const QImage& strip);
  // Mouse (client coordinates of the main window).
  void OnWallLButtonDown(QPoint p);
  void OnWallLButtonUp(QPoint p);
  void OnWallLButtonDblClk(QPoint p);
  void OnWallMouseMove(QPoint p);
  void OnWallRButtonDown(QPoint p);
  void OnWallRButtonUp(QPoint p, QPoint global);

  void OnLayoutButton(int cells);
  // Tiles of connected DVRs whose channel stopped bringing pictures go back
  // to the empty tile they showed before their first picture (housekeeping).
  void ForgetStillPictures();

  // The camera-name tooltip: the option (toggled by the wall's menu), and what
  // its tool shows now (active, text). The timer shows it once the mouse rests.
  void MakeCameraTip();
  void ToggleCameraNameTooltip() { cameraTooltip_ = ~cameraTooltip_; }
  bool CameraNameTooltipOn() const { return cameraTooltip_ != 0; }
  bool CameraTipActive() const { return cameraTipActive_; }
  QString CameraTipText() const { return cameraTipText_; }
  // The framework's tooltip text of a child control (empty: none).
  QString ToolTipText(int id) const;

  // IShellWall
  CDialogBase* Window() const override;
  QWidget* LiveFrame() const override;
  QRect FrameRect() const override;
  MFCBmpButtonEx* Button(int id) const override;
  MainLock& Lock() const override;
  CLayerDrawDx* Surface() const override;
  CFocusManager* FocusManager() const override;
  CChannelManager* Grid() const override;
  CLiveWallSink* Cells() const override;
  bool SlotHasEntry(int slot) const override;
  bool SlotEntry(int slot, DvrEntry* out) const override;
  CTavDVRHi35xx* SlotSession(int slot) const override;
  bool SlotConnected(int slot) const override;
  uint8_t SlotUserIndex(int slot) const override;
  int ReconnectEntry(int slot) const override;
  int FindCell(int slot, int channel) const override;
  void SendVideoChannels() override;
  void PlaceSoundButtons(bool show) override;
  void ShowDvrChannels(int index) override;
  void ShowWallPage(int page) override;
  bool SoundControl() const override;
  void SetSoundControl(bool on) override;
  bool CameraNameOnVideo() const override;
  void SetCameraNameOnVideo(bool on) override;
  bool RecordingAll() const override;
  uint32_t RecordedAudio(int slot) const override;

 private:
  void ComposeBackground();
  void UpdateCameraTip(QPoint p);

  CTAVQELDlg& d_;
  QImage background_;
  QImage backgroundPicture_, stripPicture_;
  int cameraTooltip_ = 0;  // inverted bitwise by the menu; on when nonzero
  bool cameraTipActive_ = false;
  QString cameraTipText_ = QStringLiteral("frame");
  QTimer* cameraTipTimer_ = nullptr;
  QPoint cameraTipPoint_;
};

}  // namespace orva
