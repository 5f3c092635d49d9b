// Windows of other parts of ORVA that the main window drives when they are
// plugged in. Each is optional: the main window runs without any of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QDialog;
class QWidget;

namespace orva {

struct DvrEntry;
class IAudioBackend;

// The relay window: told about connected DVRs and their relay states.
class IRelayWindow {
 public:
  virtual ~IRelayWindow() = default;
  virtual bool IsOpen() const = 0;
  virtual void OnDvrConnected(const DvrEntry& entry, int slot) = 0;
  virtual void OnRelayState(int slot, uint8_t states) = 0;
  virtual void ClearDvrs() = 0;
};

// The e-map view over the live frame.
class IEMapView {
 public:
  virtual ~IEMapView() = default;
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
};

// The neighbours every new main window gets (set before it is built).
ShellNeighbours& DefaultShellNeighbours();

}  // namespace orva
