// The ports between the main window and the other parts of ORVA: the windows
// it drives when they are plugged in (each optional: the main window runs
// without any of them), and what those parts may use of the main window.
#pragma once

#include <QPoint>
#include <QRect>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/shell/main_lock.h"

class QDialog;
class QWidget;

namespace orva {

struct DvrEntry;
class CChannelManager;
class CDialogBase;
class CFocusManager;
class CLayerDrawDx;
class CLiveWallSink;
class CTavDVRHi35xx;
class IAudioBackend;
class MFCBmpButtonEx;

// DVR slots of the main window (one connection each).
constexpr int kDvrSlots = 64;

// The main window as its features see it: the window, its lock, the wall and
// the slots. GUI thread, but for the slot queries (each takes the lock).
class IShellWall {
 public:
  virtual ~IShellWall() = default;
  virtual CDialogBase* Window() const = 0;
  // The live-view frame (control 1010) and its place in the window.
  virtual QWidget* LiveFrame() const = 0;
  virtual QRect FrameRect() const = 0;
  virtual MFCBmpButtonEx* Button(int id) const = 0;
  virtual MainLock& Lock() const = 0;
  virtual CLayerDrawDx* Surface() const = 0;
  virtual CFocusManager* FocusManager() const = 0;
  virtual CChannelManager* Grid() const = 0;
  virtual CLiveWallSink* Cells() const = 0;

  virtual bool SlotHasEntry(int slot) const = 0;
  // A copy of the slot's DVR entry; false for an empty slot.
  virtual bool SlotEntry(int slot, DvrEntry* out) const = 0;
  virtual CTavDVRHi35xx* SlotSession(int slot) const = 0;
  // Logged in to the slot's DVR and not lost since (false while it connects).
  virtual bool SlotConnected(int slot) const = 0;
  virtual uint8_t SlotUserIndex(int slot) const = 0;
  virtual int ReconnectEntry(int slot) const = 0;
  // The cell that shows the slot's channel, or -1.
  virtual int FindCell(int slot, int channel) const = 0;

  // The wall: the channel requests, the sound buttons, one DVR's channels
  // (kDvrSlots: every DVR's again) and the page.
  virtual void SendVideoChannels() = 0;
  virtual void PlaceSoundButtons(bool show) = 0;
  virtual void ShowDvrChannels(int index) = 0;
  virtual void ShowWallPage(int page) = 0;

  // Options of the wall's menu, and whether record all is on.
  virtual bool SoundControl() const = 0;
  virtual void SetSoundControl(bool on) = 0;
  virtual bool CameraNameOnVideo() const = 0;
  virtual void SetCameraNameOnVideo(bool on) = 0;
  virtual bool RecordingAll() const = 0;
  // The audio a slot's DVR is asked for while every channel is recorded.
  virtual uint32_t RecordedAudio(int slot) const = 0;
};

// The controls that lie on the wall (PTZ pad, cell toggles, context menu, live
// events, polling): the main window hands them its mouse, Esc, layout passes
// and the housekeeping tick.
class IWallControls {
 public:
  virtual ~IWallControls() = default;
  // Mouse on the wall, in the main window's client coordinates.
  virtual void OnWallLButtonDown(QPoint p) = 0;
  virtual void OnWallLButtonUp(QPoint p) = 0;
  virtual void OnWallRButtonDown(QPoint p) = 0;
  virtual void OnWallRButtonUp(QPoint p, QPoint global) = 0;
  // Esc: true when it left full screen.
  virtual bool LeaveFullScreen() = 0;
  virtual void PlaceDockedEvents() = 0;
  // Housekeeping thread, once a second.
  virtual void PollingTick() = 0;
};

// The relay window: told about connected DVRs and their relay states.
class IRelayWindow {
 public:
  virtual ~IRelayWindow() = default;
  virtual bool IsOpen() const = 0;
  virtual void OnDvrConnected(const DvrEntry& entry, int slot) = 0;
  virtual void OnRelayState(int slot, uint8_t states) = 0;
  virtual void ClearDvrs() = 0;
  // The slot's DVR left the DVR list: it leaves the window's lists.
  virtual void OnDvrRemoved(int slot) = 0;
};

// The e-map view over the live frame.
class IEMapView {
 public:
  virtual ~IEMapView() = default;
  // The main window to serve (null: none any more).
  virtual void Attach(IShellWall* wall) = 0;
  virtual bool IsShown() const = 0;
  virtual void ShowEMap(bool show) = 0;
  virtual void RefreshEMapStates() = 0;
  virtual void RemoveAllMarks() = 0;
};

// The per-cell sound buttons on the wall.
class ISoundButtons {
 public:
  virtual ~ISoundButtons() = default;
  virtual void ShowButton(int cell, bool show, int x, int y) = 0;
  virtual void DropActiveAndHideAll() = 0;
};

// The polling window: its run button, interval field and position.
class IPollingWindow {
 public:
  virtual ~IPollingWindow() = default;
  virtual bool Running() const = 0;
  virtual int IntervalSeconds() const = 0;
  virtual void ShowStep(const std::u16string& name, int position) = 0;
  virtual void Close() = 0;
};

// What the update download drives of the main window; callable from any thread,
// none of them waits for the GUI thread.
class IUpdateHost {
 public:
  virtual ~IUpdateHost() = default;
  // The progress window: shown at 0 with its caption and Cancel, or closed.
  virtual void ShowProgress(bool show) = 0;
  // "WM_NETUPDATEAPP_DOWNLOAD_RATE" (percent) to the main window.
  virtual void PostDownloadRate(int percent) = 0;
  // A message box with that language text; the caller goes on at once.
  virtual void TellOperator(int text) = 0;
  // Posts the close of the main window.
  virtual void RequestClose() = 0;
};

// The update check of the update worker. stop ends any request at once.
class IUpdateCheck {
 public:
  virtual ~IUpdateCheck() = default;
  // False when no update host is set: there is nothing to ask.
  virtual bool HasUpdateHost() = 0;
  virtual bool IsNewerVersionAvailable(const std::atomic<bool>* stop) = 0;
  // Fetches the record again, downloads the updater with the progress window,
  // starts it when it checks out and closes the main window.
  virtual bool RunUpdater(IUpdateHost* host, const std::atomic<bool>* stop) = 0;
  // The progress window's Cancel: the running download ends at its next step.
  virtual void Cancel() = 0;
};

// The on-video PTZ control.
class IPtzOverlay {
 public:
  virtual ~IPtzOverlay() = default;
  virtual void Hide() = 0;
  // Shows the control for the selected tile when the DVR allows it.
  virtual void UpdateFor(int tile) = 0;
};

// The live-event windows (docked and floating): alarm lines. Called on the GUI
// thread; adds the line to the docked window when it exists, and to the
// floating one as well when that exists too.
class ILiveEventSink {
 public:
  virtual ~ILiveEventSink() = default;
  virtual void AddLine(const std::u16string& line) = 0;
};

// What other parts plug into the main window. Member dialogs are made on first
// use by button id and kept for the whole run.
struct ShellNeighbours {
  // The login dialog: runs modally and gives the entered name and password
  // (empty when it was cancelled). Without it the entered texts are empty.
  std::function<void(QWidget* parent, std::u16string* name, std::u16string* password)> login;
  std::map<int, std::function<std::unique_ptr<QDialog>(QWidget* parent)>> memberDialogs;
  IRelayWindow* relay = nullptr;
  IEMapView* emap = nullptr;
  ISoundButtons* sound = nullptr;
  IPollingWindow* polling = nullptr;
  IUpdateCheck* update = nullptr;
  IPtzOverlay* ptz = nullptr;
  ILiveEventSink* liveEvents = nullptr;
  // The sound device of the buzzer, of talk and of the live audio (null: the system's).
  IAudioBackend* audio = nullptr;
  // Makes the wall's controls once the wall exists; they may fill the
  // neighbours above that nobody else plugged in.
  std::function<std::unique_ptr<IWallControls>(IShellWall& wall, ShellNeighbours* neighbours)> wallControls;
};

// The neighbours every new main window gets (set before it is built).
ShellNeighbours& DefaultShellNeighbours();

}  // namespace orva
