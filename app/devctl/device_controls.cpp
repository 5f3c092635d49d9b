/*
 * Turns mouse clicks, menu choices and window messages into commands to a DVR session or changes
 * to the live wall. Init must run before any mouse call, since it creates the pad and toggles
 * those calls use. CellTarget turns a cell number into a DVR slot and channel. Sessions are used
 * under the wall's lock, and message boxes wait until it is released. The event and polling
 * windows are made on first use and published through atomics, because event lines and the polling
 * tick can come from other threads.
 */
#include "app/devctl/device_controls.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <mutex>

#include "app/devctl/device_messages.h"
#include "app/devctl/live_event_dlg.h"
#include "app/devctl/onframe_comp_mng.h"
#include "app/devctl/ptz_dlg.h"
#include "app/devctl/ptz_frame_ctrl.h"
#include "app/devctl/relay_dlg.h"
#include "config/dialogs/polling_dlg.h"
#include "config/setting_records.h"
#include "controls/bmp_button.h"
#include "core/device/dvr_session.h"
#include "core/protocol/packet.h"
#include "core/protocol/sysenv_schema.h"
#include "media/render/layer_draw_dx.h"
#include "media/wall/channel_manager.h"
#include "media/wall/live_wall_sink.h"
#include "platform/qt/dialog_base.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/message_box.h"

namespace orva {

namespace {

// Size of the rectangle the pad is created with. Mouse points are scaled to the pad's own size by
// ToPad, so the window can have another size.
constexpr int kSurfaceWidth = 1440;
constexpr int kSurfaceHeight = 960;
constexpr int kPadLevel = 8;
// Both ends are inclusive. These buttons are hidden while the docked event window is shown, and
// the first one's x sets that window's left edge.
constexpr int kToolbarFirst = 1200, kToolbarLast = 1209;
// "The DVR "%1" is not connected. ..."
constexpr int kTextRelayNotConnected = 10810;
const QString kAppName = QStringLiteral("ORVA");

// A cell's DVR slot and channel; false for an empty cell.
bool CellTarget(CLiveWallSink* cells, int cell, int* slot, int* channel) {
  // Both outputs may already be written when the result is false, so callers must not use them
  // then.
  if (!cells || cell < 0 || cell >= kWallTiles) return false;
  // The high 16 bits hold the slot plus one, the low 16 bits the channel: 0x00030002 is slot 2,
  // channel 2. The added one keeps slot 0, channel 0 (0x00010000) apart from an empty cell's 0.
  const uint32_t key = cells->GetTileKey(cell);
  if (key == 0) return false;
  *slot = static_cast<int>(key >> 16) - 1;
  *channel = static_cast<int>(key & 0xFFFF);
  // A nonzero key whose high half is 0 gives slot -1 and is refused here.
  return *slot >= 0 && *slot < kDvrSlots;
}

}  // namespace

// Takes the first layout that is large enough: 10 channels give 16 cells, 64 give 64. Zero or less
// gives 1, and 65 comes back as 65.
int LayoutForChannelCount(int n) {
  for (int cells : {1, 4, 9, 16, 25, 36, 64})
    if (n <= cells) return cells;
  return n;
}

// Init is a separate step after construction and plugs this object into the neighbours, so they
// must not use it after the returned pointer is gone.
std::unique_ptr<IWallControls> MakeDeviceControls(IShellWall& wall, ShellNeighbours* neighbours) {
  auto controls = std::make_unique<DeviceControls>(wall);
  controls->Init(neighbours);
  return controls;
}

DeviceControls::DeviceControls(IShellWall& wall) : QObject(wall.Window()), wall_(&wall), main_(wall.Window()) {}

// Each atomic is set to null before its window is deleted, so a load made after that finds null
// and not the old address. The menu sits in a QPointer, which is already null if Qt has deleted
// it.
DeviceControls::~DeviceControls() {
  delete menu_.data();
  delete docked_.exchange(nullptr);
  delete floating_.exchange(nullptr);
  delete polling_.exchange(nullptr);
  relayDlg_.reset();
  ptzDlg_.reset();
  toggles_.reset();
  pad_.reset();
}

// The pad and toggles come first because the message handlers and the sound neighbour refer to
// them.
void DeviceControls::Init(ShellNeighbours* n) {
  CLayerDrawDx* surface = wall_->Surface();
  pad_ = std::make_unique<CTavPtzFrameCtrl>();
  pad_->Create(RECT{0, 0, kSurfaceWidth, kSurfaceHeight}, surface, kPadLevel, 0);
  pad_->SetReceiver(main_);
  toggles_ = std::make_unique<CTavQELOnFrameCompMng>();
  // The first picture number is for the listening state, the second for the silent one.
  toggles_->Init(wall_->FocusManager(), surface, 293, 294);
  toggles_->SetReceiver(main_, WM_ONFRAME_COMPONENT);

  // The record travels packed in WPARAM. The cell in LPARAM counts from 1, unlike the cell of
  // WM_ONFRAME_COMPONENT below.
  main_->OnMessageId(WM_PTZ_ACTION, [this](WPARAM w, LPARAM l) {
    OnPtzAction(PtzControlRecord::Unpack(w), static_cast<int>(l));
    return LRESULT(0);
  });
  main_->OnMessageId(WM_SELECT_CELL, [this](WPARAM w, LPARAM) {
    OnSelectCell(static_cast<int>(w));
    return LRESULT(0);
  });
  main_->OnMessageId(WM_PTZ_SET_CHANNEL, [this](WPARAM w, LPARAM) {
    OnPtzSetChannel(static_cast<int>(w));
    return LRESULT(0);
  });
  // A negative slot stays negative through these casts and is refused by OnRelayCommand.
  main_->OnMessageId(WM_RELAY_COMMAND, [this](WPARAM w, LPARAM l) {
    OnRelayCommand(static_cast<int>(static_cast<intptr_t>(w)), static_cast<int>(l));
    return LRESULT(0);
  });
  main_->OnMessageId(WM_ONFRAME_COMPONENT, [this](WPARAM w, LPARAM l) {
    OnFrameComponent(static_cast<int>(w), static_cast<int>(l));
    return LRESULT(0);
  });
  main_->OnMessageId(WM_LIVE_EVENT_COMMAND, [this](WPARAM w, LPARAM) {
    OnLiveEventCommand(static_cast<int>(w));
    return LRESULT(0);
  });
  main_->OnMessageId(WM_POLLING_MODE, [this](WPARAM w, LPARAM l) {
    OnPollingMode(static_cast<int>(w), static_cast<int>(l));
    return LRESULT(0);
  });

  // A slot already filled is left alone, so another implementation must be plugged in before Init
  // runs.
  if (!n->relay) n->relay = this;
  if (!n->ptz) n->ptz = this;
  if (!n->polling) n->polling = this;
  if (!n->sound) n->sound = toggles_.get();
  if (!n->liveEvents) n->liveEvents = this;
}

// ---- mouse ----------------------------------------------------------------------------

QPoint DeviceControls::ToPad(QPoint p) const {
  // Maps a client point to pad units. With a frame 720 wide starting at x 10 and a pad 1440 wide,
  // x 370 becomes 360 * 1440 / 720 = 720.
  const QRect f = wall_->FrameRect();
  // An empty frame would mean dividing by zero, so the point becomes (0, 0).
  if (f.width() <= 0 || f.height() <= 0) return {};
  // Multiplying before dividing keeps the precision that integer division would lose.
  return QPoint((p.x() - f.left()) * pad_->Width() / f.width(), (p.y() - f.top()) * pad_->Height() / f.height());
}

// The toggles get the click whether or not the pad is up. An open PTZ dialog then follows the
// selected tile, whose index counts from 0 while the dialog's channel counts from 1.
void DeviceControls::OnWallLButtonDown(QPoint p) {
  const QPoint s = ToPad(p);
  toggles_->OnLButtonDown(s.x(), s.y());
  if (ptzDlg_ && ptzDlg_->isVisible() && wall_->Grid()) ptzDlg_->SetChannel(wall_->Grid()->GetSelectedTile() + 1);
  if (pad_->IsVisible()) pad_->OnLButtonDown(s.x(), s.y());
}

void DeviceControls::OnWallLButtonUp(QPoint p) {
  const QPoint s = ToPad(p);
  toggles_->OnLButtonUp(s.x(), s.y());
  if (pad_->IsVisible()) pad_->OnLButtonUp(s.x(), s.y());
}

void DeviceControls::OnWallRButtonDown(QPoint p) {
  if (!pad_->IsVisible()) return;
  const QPoint s = ToPad(p);
  pad_->OnRButtonDown(s.x(), s.y());
}

// The right button belongs to the pad while it is visible, so the menu can open only when the pad
// is hidden.
void DeviceControls::OnWallRButtonUp(QPoint p, QPoint global) {
  if (pad_->IsVisible()) {
    const QPoint s = ToPad(p);
    pad_->OnRButtonUp(s.x(), s.y());
    return;
  }
  // The previous menu is kept after it closes and goes away here, so at most one exists.
  delete menu_.data();
  const QRect f = wall_->FrameRect();
  // The comparisons are strict: a point on the frame's edge opens no menu, and neither does any
  // point when the frame is empty.
  if (!(p.x() > f.left() && p.x() < f.left() + f.width() && p.y() > f.top() && p.y() < f.top() + f.height())) return;

  auto* menu = new QMenu(main_);
  menu->setObjectName("MainFramePopup");
  // Keeps the menu alive after it closes, so LiveMenu() can still be read.
  menu->setAttribute(Qt::WA_DeleteOnClose, false);
  auto item = [this](QMenu* m, int id, int text, bool checkable, bool checked) {
    QAction* a = m->addAction(LangText(text));
    a->setData(id);
    a->setCheckable(checkable);
    a->setChecked(checked);
    // setChecked does not emit triggered, so setting the check mark above runs no command.
    connect(a, &QAction::triggered, this, [this, id] { OnMenuCommand(id); });
  };
  item(menu, ID_FULL_SCREEN, FullScreen() ? 88 : 87, false, false);
  item(menu, ID_SOUND_CTRL, 89, true, wall_->SoundControl());
  item(menu, ID_PTZ_CONTROL, 92, false, false);
  QMenu* names = menu->addMenu(LangText(125));
  item(names, ID_TOOL_TIP, 130, true, tooltip_ != 0);
  item(names, ID_CAMERA_NAME, 131, true, wall_->CameraNameOnVideo());
  item(menu, ID_RELAY_CONTROL, 128, false, false);
  QMenu* polling = menu->addMenu(LangText(132));
  item(polling, ID_POLLING_BY_DVR, 161, true, pollingMode_ == 1);
  item(polling, ID_POLLING_BY_SCREEN, 162, true, pollingMode_ == 2);
  item(menu, ID_LIVE_EVENT, 139, false, false);
  menu_ = menu;
  // popup returns at once while the menu is still open, which is why menu_ has to hold it beyond
  // this call.
  menu->popup(global);
}

bool DeviceControls::LeaveFullScreen() {
  // fullScreen_ doubles as the state flag: an empty rectangle means the window is not in full
  // screen.
  if (fullScreen_.IsEmpty()) return false;
  // The orva:: prefix is needed because the member of the same name hides the free function.
  orva::LeaveFullScreen(fullScreen_, main_);
  return true;
}

// ---- menu --------------------------------------------------------------------------------

void DeviceControls::OnMenuCommand(int id) {
  switch (id) {
    case ID_FULL_SCREEN: ToggleFullScreen(); break;
    case ID_SOUND_CTRL:
      // The flag is flipped first, so the next line places the buttons by the new value.
      wall_->SetSoundControl(!wall_->SoundControl());
      wall_->PlaceSoundButtons(wall_->SoundControl());
      break;
    case ID_PTZ_CONTROL: OpenPtzDialog(); break;
    // Flips between 0 and -1, so test the flag against 0 and never against 1.
    case ID_TOOL_TIP: tooltip_ = ~tooltip_; break;
    case ID_CAMERA_NAME: ToggleCameraNames(); break;
    case ID_RELAY_CONTROL: OpenRelayDialog(); break;
    // Mode 1 steps through DVR slots, mode 2 through wall pages, and 0 means polling is off.
    case ID_POLLING_BY_DVR: StartPolling(1); break;
    case ID_POLLING_BY_SCREEN: StartPolling(2); break;
    case ID_LIVE_EVENT: ToggleLiveEvent(); break;
    default: break;
  }
}

void DeviceControls::ToggleFullScreen() {
  if (fullScreen_.IsEmpty()) EnterFullScreen(fullScreen_, main_, wall_->LiveFrame());
  else orva::LeaveFullScreen(fullScreen_, main_);
}

void DeviceControls::ToggleCameraNames() {
  const bool on = !wall_->CameraNameOnVideo();
  wall_->SetCameraNameOnVideo(on);
  if (CChannelManager* grid = wall_->Grid())
    for (int t = 0; t < grid->GetTileCount(); ++t) grid->ShowTileText(t, on, true);
}

// ---- PTZ ------------------------------------------------------------------------------------

void DeviceControls::OpenPtzDialog() {
  // Made on first use and kept. Later calls show the same dialog again, on the tile selected by
  // then.
  if (!ptzDlg_) ptzDlg_ = std::make_unique<CTAVQELPtzCtrlDlg>(main_, main_);
  if (ptzDlg_->isVisible()) return;
  if (wall_->Grid()) ptzDlg_->SetChannel(wall_->Grid()->GetSelectedTile() + 1);
  ptzDlg_->show();
  ptzDlg_->raise();
}

void DeviceControls::ShowNoRight() { ShowMessageBox(main_, LangText(129), kAppName, MB_OK); }

// Sends one pad or dialog action to the DVR behind the cell. Byte 5 of the record is 0 when a
// button is released; other actions give up at once if the lock is taken, so the GUI does not wait
// for them.
void DeviceControls::OnPtzAction(PtzControlRecord r, int cell) {
  const bool release = r[5] == 0;
  MainLock& lock = wall_->Lock();
  // A release is never dropped: a dropped one would leave the camera moving.
  if (release) lock.lock();
  else if (!lock.try_lock()) return;
  bool denied = false;
  {
    // Takes over the lock acquired above, so each early return below also releases it.
    std::lock_guard<MainLock> g(lock, std::adopt_lock);
    int slot = -1, ch = 0;
    // The message counts cells from 1, CellTarget from 0.
    if (!CellTarget(wall_->Cells(), cell - 1, &slot, &ch)) return;
    CTavDVRHi35xx* session = wall_->SlotSession(slot);
    if (!session) return;
    if (!DvrUserHasRight(*session, wall_->SlotUserIndex(slot), kRightPtz)) {
      // A release without the right stays silent, so one press and release shows a single box and
      // not two.
      denied = !release;
    } else {
      // Bytes 2 to 4 are overwritten with the channel's settings from the session, so whatever the
      // sender put there is not used.
      r[2] = ChannelParamByte(*session, sysenv::kPtz1, ch);
      r[3] = ChannelParamByte(*session, sysenv::kPtz3, ch);
      r[4] = ChannelParamByte(*session, sysenv::kPtz2, ch);
      session->SendCommand(cmd::TA_CMDPKG_PTZCTRL, 0, 0, 0, r.bytes.data(), static_cast<uint32_t>(r.bytes.size()));
    }
  }
  // Shown after the scope above has ended, so the lock is not held while the box is up.
  if (denied) ShowNoRight();
}

// Shows one tile alone. The sound buttons and the channels sent follow the new layout, so they
// come after ShowSingleTile. An index outside the grid changes nothing.
void DeviceControls::OnSelectCell(int index) {
  CChannelManager* grid = wall_->Grid();
  if (!grid || index < 0 || index >= grid->GetTileCount()) return;
  grid->ShowSingleTile(index);
  wall_->PlaceSoundButtons(wall_->SoundControl());
  wall_->SendVideoChannels();
  // One tile alone: the pad comes up when its camera has PTZ, as after a double click.
  UpdateFor(index);
}

void DeviceControls::OnPtzSetChannel(int index) {
  if (CChannelManager* grid = wall_->Grid()) grid->SelectTile(index);
  // The pad's target counts from 1, the grid's tiles from 0.
  pad_->SetTargetCell(index + 1);
}

void DeviceControls::Hide() { pad_->Show(false); }

// Decides under the lock whether the pad may appear: the tile needs a session, the channel's PTZ
// flag must be 1 and the user must hold the PTZ right. If one is missing the pad is hidden.
void DeviceControls::UpdateFor(int tile) {
  std::lock_guard<MainLock> g(wall_->Lock());
  int slot = -1, ch = 0;
  CTavDVRHi35xx* session = nullptr;
  if (CellTarget(wall_->Cells(), tile, &slot, &ch)) session = wall_->SlotSession(slot);
  if (!session) {
    pad_->Show(false);
    return;
  }
  // Set before Show, so the pad does not come up still aimed at the previous cell.
  pad_->SetTargetCell(tile + 1);
  const bool ptz = ChannelParamByte(*session, sysenv::kPtzFlag, ch) == 1;
  pad_->Show(ptz && DvrUserHasRight(*session, wall_->SlotUserIndex(slot), kRightPtz));
}

// ---- relays --------------------------------------------------------------------------------

QString DeviceControls::SlotName(int slot) const {
  DvrEntry e{};
  if (!wall_->SlotEntry(slot, &e)) return {};
  // A name can fill the whole array without a terminating zero, so the count also stops at the
  // array's end.
  size_t n = 0;
  while (n < std::size(e.Name) && e.Name[n]) ++n;
  return QString::fromUtf16(e.Name, static_cast<qsizetype>(n));
}

void DeviceControls::OpenRelayDialog() {
  if (!relayDlg_) relayDlg_ = std::make_unique<CTAVQELRelayCtrlDlg>(main_, main_);
  if (relayDlg_->isVisible()) return;
  // The list is rebuilt at each opening. Each name carries its slot number because empty slots are
  // left out, so a list position is not a slot.
  std::vector<CTAVQELRelayCtrlDlg::DvrName> names;
  for (int s = 0; s < kDvrSlots; ++s)
    if (wall_->SlotHasEntry(s)) names.push_back({s, SlotName(s)});
  relayDlg_->SetDvrNames(std::move(names));
  relayDlg_->show();
  relayDlg_->raise();
}

void DeviceControls::OnRelayCommand(int slot, int output) {
  if (slot < 0 || slot >= kDvrSlots || output < 0 || output > 3) return;
  // The outcome is noted under the lock, and the boxes appear once it is released.
  bool denied = false, notConnected = false;
  QString name;
  {
    std::lock_guard<MainLock> g(wall_->Lock());
    // A DVR still connecting has no rights read yet: it is not connected, not refused.
    if (!wall_->SlotConnected(slot)) {
      if (!wall_->SlotHasEntry(slot)) return;  // it left the wall
      notConnected = true;
      name = SlotName(slot);
    } else if (CTavDVRHi35xx* session = wall_->SlotSession(slot);
               DvrUserHasRight(*session, wall_->SlotUserIndex(slot), kRightRelay)) {
      session->SendCommand(cmd::TA_CMDPKG_B3CMD, 0, 0, output);
    } else {
      denied = true;
    }
  }
  if (notConnected) ShowMessageBox(main_, LangText(kTextRelayNotConnected).arg(name), kAppName, MB_OK);
  if (denied) ShowNoRight();
}

// Tests for created buttons, not for visibility.
bool DeviceControls::IsOpen() const { return relayDlg_ && relayDlg_->ButtonsCreated(); }

// Ignored until the buttons exist; OpenRelayDialog collects the names itself when it opens.
void DeviceControls::OnDvrConnected(const DvrEntry& entry, int slot) {
  if (!IsOpen()) return;
  size_t n = 0;
  while (n < std::size(entry.Name) && entry.Name[n]) ++n;
  relayDlg_->AddDvrName(slot, QString::fromUtf16(entry.Name, static_cast<qsizetype>(n)));
}

void DeviceControls::OnRelayState(int slot, uint8_t states) {
  if (IsOpen()) relayDlg_->ShowRelayState(slot, states);
}

// Checks just for the dialog object and not IsOpen(), so the entries go even when there are no
// buttons yet.
void DeviceControls::ClearDvrs() {
  if (relayDlg_) relayDlg_->RemoveAllDvrs();
}

void DeviceControls::OnDvrRemoved(int slot) {
  if (relayDlg_) relayDlg_->RemoveDvr(slot);
}

// ---- live audio ---------------------------------------------------------------------------

void DeviceControls::OnFrameComponent(int cell, int on) {
  // Starts or stops live audio for one cell, which here counts from 0.
  CLiveWallSink* cells = wall_->Cells();
  int slot = -1, ch = 0;
  if (!CellTarget(cells, cell, &slot, &ch)) return;
  std::lock_guard<MainLock> g(wall_->Lock());
  CTavDVRHi35xx* session = wall_->SlotSession(slot);
  if (!session) return;
  cells->EnsureAudioChain();
  // While all channels record, the DVR keeps sending the audio recorded.
  const bool recording = wall_->RecordingAll();
  // The set of channels the DVR must keep sending for the recording, or 0 when nothing records.
  // Stopping live audio falls back to this set.
  const auto recorded = static_cast<int32_t>(recording ? wall_->RecordedAudio(slot) : 0);
  if (on == 0) {
    session->SendCommand(cmd::TA_CMDPKG_SETAUDIOCHANNELS, 0, 0, recorded);
    cells->SetLiveAudio(false, slot, ch);
    listening_ = false;
  } else {
    // Live audio is switched on here before the DVR is asked, so sound that arrives right after
    // the command finds it on.
    cells->SetLiveAudio(true, slot, ch);
    // One bit per channel: channel 3 alone is 1 << 3 = 8.
    session->SendCommand(cmd::TA_CMDPKG_SETAUDIOCHANNELS, 0, 0, recording ? recorded : static_cast<int32_t>(1u << ch));
    listening_ = true;
  }
}

// ---- live events ---------------------------------------------------------------------------

void DeviceControls::AddEventLine(const QString& text) {
  // Lines are dropped until ToggleLiveEvent has made the windows. The docked one is published
  // first, so a line arriving between the two stores reaches it alone.
  CTavQELLiveEvtDlg* docked = docked_.load();
  if (!docked) return;
  // Escaped once here for both windows, so callers must pass plain text that is not yet escaped.
  const QString row = text.toHtmlEscaped();
  docked->AddLine(row);
  if (CTavQELLiveEvtDlg* floating = floating_.load()) floating->AddLine(row);
}

// Opens the docked window, or closes whichever of the two is showing. Both are made on the first
// call, so lines collect in each from then on.
void DeviceControls::ToggleLiveEvent() {
  const QRect f = wall_->FrameRect();
  MFCBmpButtonEx* first = wall_->Button(kToolbarFirst);
  const int L = first ? first->x() : f.left() + 10;
  const int right = f.left() + f.width(), bottom = f.top() + f.height();
  // The window starts 10 left of the first button and ends 10 right of the frame. With L 20 and
  // the frame ending at 1000, W is 1000 and the window spans 10 to 1010.
  const int W = right - L + 20;
  const int H = main_->height() - bottom - 2;
  if (!docked_.load()) {
    auto* d = new CTavQELLiveEvtDlg(main_, false, main_);
    d->SetTimestamp(true);
    // The height is what remains under the frame and can be negative in a low window, hence the
    // minimum of 1.
    d->setGeometry(L - 10, bottom + 2, W, std::max(H, 1));
    // Stored last, because another thread may call AddLine as soon as the pointer is visible and
    // would read the timestamp flag.
    docked_ = d;
  }
  if (!floating_.load()) {
    auto* d = new CTavQELLiveEvtDlg(main_, true, main_);
    d->SetTimestamp(true);
    // Used for centring when Qt reports no primary screen. A width of 800 then gives x = 960 - 400
    // = 560.
    QSize screen(1920, 1080);
    if (QScreen* s = QGuiApplication::primaryScreen()) screen = s->size();
    d->setGeometry(screen.width() / 2 - W / 2, screen.height() / 2 - H / 2, W, std::max(H, 1));
    floating_ = d;
  }
  docked_.load()->SetCaption(LangText(139));
  floating_.load()->SetCaption(LangText(139));
  auto toolbar = [this](bool show) {
    for (int id = kToolbarFirst; id <= kToolbarLast; ++id)
      if (MFCBmpButtonEx* b = wall_->Button(id)) b->setVisible(show);
  };
  if (!liveEvent_) {
    docked_.load()->show();
    docked_.load()->raise();
    toolbar(false);
    liveEvent_ = true;
  } else {
    docked_.load()->hide();
    // Either window may be the visible one, since undocking leaves liveEvent_ true.
    floating_.load()->hide();
    toolbar(true);
    liveEvent_ = false;
  }
}

// Undocking and docking swap the windows but leave liveEvent_ alone, so the next menu choice
// closes the one on show.
void DeviceControls::OnLiveEventCommand(int command) {
  CTavQELLiveEvtDlg* docked = docked_.load();
  CTavQELLiveEvtDlg* floating = floating_.load();
  if (!docked || !floating) return;
  auto toolbar = [this](bool show) {
    for (int id = kToolbarFirst; id <= kToolbarLast; ++id)
      if (MFCBmpButtonEx* b = wall_->Button(id)) b->setVisible(show);
  };
  switch (command) {
    case 1:
      docked->hide();
      toolbar(true);
      floating->show();
      floating->raise();
      break;
    case 2:
      docked->show();
      docked->raise();
      toolbar(false);
      floating->hide();
      break;
    case 0:
      docked->hide();
      toolbar(true);
      floating->hide();
      // Without this the next menu choice would hide the windows again instead of opening the
      // docked one.
      liveEvent_ = false;
      break;
    default: break;
  }
}

void DeviceControls::PlaceDockedEvents() {
  CTavQELLiveEvtDlg* docked = docked_.load();
  if (!docked || !docked->isVisible()) return;
  const QRect f = wall_->FrameRect();
  MFCBmpButtonEx* first = wall_->Button(kToolbarFirst);
  // The same geometry as in ToggleLiveEvent; change both together or the window jumps at the next
  // layout pass.
  const int L = first ? first->x() : f.left() + 10;
  const int bottom = f.top() + f.height();
  docked->setGeometry(L - 10, bottom + 2, f.left() + f.width() - L + 20, std::max(main_->height() - bottom - 2, 1));
}

// ---- polling -------------------------------------------------------------------------------

void DeviceControls::StartPolling(int mode) {
  // Opens the polling dialog at the first position of the chosen mode. Stepping starts when the
  // dialog's run state becomes 1.
  CTavQELDvrPollingDlg* dlg = polling_.load();
  if (!dlg) {
    dlg = new CTavQELDvrPollingDlg(main_);
    dlg->setModal(false);
    polling_ = dlg;
  }
  if (mode == 1) {
    if (wall_->SlotHasEntry(0)) dlg->SetPosition(0, SlotName(0));
  } else {
    dlg->SetPosition(0, QStringLiteral("Page 1"));
  }
  dlg->show();
  // Cleared before the mode is stored, since PollingTick may count on another thread once the mode
  // is not 0.
  pollingSeconds_ = 0;
  pollingMode_ = mode;
}

void DeviceControls::SetPollingChecked(bool on) {
  if (CTavQELDvrPollingDlg* dlg = polling_.load()) dlg->SetRunState(on ? 1 : 0);
}

void DeviceControls::GoToDvr(int slot) {
  if (CTavQELDvrPollingDlg* dlg = polling_.load()) dlg->SetPosition(slot, SlotName(slot));
  wall_->ShowDvrChannels(slot);
}

void DeviceControls::GoToPage(int page) {
  // Pages count from 0, their label from 1: page 2 reads "Page 3".
  if (CTavQELDvrPollingDlg* dlg = polling_.load()) dlg->SetPosition(page, QString("Page %1").arg(page + 1));
  wall_->ShowWallPage(page);
}

// Moves on from position q. By DVR it returns to slot 0 when the next slot has no entry or q is
// 63; by page it wraps after the last, so with 3 pages page 2 leads to page 0.
void DeviceControls::StepNext(int q) {
  if (pollingMode_ == 1) {
    if (q < 63 && wall_->SlotHasEntry(q + 1)) GoToDvr(q + 1);
    else if (wall_->SlotHasEntry(0)) GoToDvr(0);
  } else if (pollingMode_ == 2) {
    const int pages = wall_->Grid() ? wall_->Grid()->GetPageCount() : 1;
    GoToPage(q + 1 < pages ? q + 1 : 0);
  }
}

void DeviceControls::StepPrevious(int q) {
  if (pollingMode_ == 1) {
    if (q > 0) {
      if (wall_->SlotHasEntry(q - 1)) GoToDvr(q - 1);
    } else {
      // Going back from slot 0 searches downwards for the highest slot with an entry. Slot 0
      // itself is left out, so with no other DVR nothing changes.
      for (int s = 63; s >= 1; --s) {
        if (wall_->SlotHasEntry(s)) {
          GoToDvr(s);
          break;
        }
      }
    }
  } else if (pollingMode_ == 2) {
    const int pages = wall_->Grid() ? wall_->Grid()->GetPageCount() : 1;
    // The max keeps the page at 0 if the grid reports no pages.
    GoToPage(q > 0 ? q - 1 : std::max(pages - 1, 0));
  }
}

void DeviceControls::OnPollingMode(int code, int q) {
  switch (code) {
    case 0:
      SetPollingChecked(false);
      // kDvrSlots is one past the last slot, so it names no single DVR. The mode has to be tested
      // before it is cleared below.
      if (pollingMode_ == 1) wall_->ShowDvrChannels(kDvrSlots);
      pollingMode_ = 0;
      break;
    case 1:
      if (pollingMode_ == 1) wall_->ShowDvrChannels(kDvrSlots);
      break;
    case 2:
      // Resuming keeps the play button checked and steps once.
      SetPollingChecked(true);
      // Gives the DVR or page shown next a full interval before the tick moves on.
      pollingSeconds_ = 0;
      StepNext(q);
      break;
    case 3:
      // Stepping by hand clears the run state, and PollingTick does nothing until it is 1 again.
      SetPollingChecked(false);
      StepPrevious(q);
      break;
    case 4:
      SetPollingChecked(false);
      StepNext(q);
      break;
    default: break;
  }
  // The steps above can change which tiles are shown, so the sound buttons are placed again.
  wall_->PlaceSoundButtons(wall_->SoundControl());
}

void DeviceControls::PollingTick() {
  CTavQELDvrPollingDlg* dlg = polling_.load();
  // Any pause clears the count, so a resumed run waits a full interval.
  if (!dlg || pollingMode_ == 0 || dlg->GetRunState() != 1) {
    pollingSeconds_ = 0;
    return;
  }
  const int interval = dlg->GetInterval();
  // With an interval of 5, four calls return here and the fifth steps. An interval of 0 or less
  // never steps.
  if (interval <= 0 || ++pollingSeconds_ < interval) return;
  pollingSeconds_ = 0;
  RunOnGuiThread([this] {
    CTavQELDvrPollingDlg* d = polling_.load();
    // Checked again because the user may have stopped polling before this runs on the GUI thread.
    // The position is also read only now, so a step made by hand in between counts.
    if (!d || pollingMode_ == 0 || d->GetRunState() != 1) return;
    StepNext(d->GetPosition());
    wall_->PlaceSoundButtons(wall_->SoundControl());
  }, this);
}

// Follows the dialog's run state, not pollingMode_: a paused poll still has a mode but is not
// running.
bool DeviceControls::Running() const {
  CTavQELDvrPollingDlg* dlg = polling_.load();
  return dlg && dlg->GetRunState() == 1;
}

int DeviceControls::IntervalSeconds() const {
  CTavQELDvrPollingDlg* dlg = polling_.load();
  return dlg ? dlg->GetInterval() : 0;
}

// Updates the dialog's text and position alone; the wall is not moved.
void DeviceControls::ShowStep(const std::u16string& name, int position) {
  if (CTavQELDvrPollingDlg* dlg = polling_.load()) dlg->SetPosition(position, QString::fromStdU16String(name));
}

// Ends the two control dialogs as if cancelled and hides the polling dialog. All three objects
// stay and can be shown again.
void DeviceControls::Close() {
  if (ptzDlg_ && ptzDlg_->isVisible()) ptzDlg_->EndDialog(IDCANCEL);
  if (relayDlg_ && relayDlg_->isVisible()) relayDlg_->EndDialog(IDCANCEL);
  if (CTavQELDvrPollingDlg* dlg = polling_.load(); dlg && dlg->isVisible()) dlg->hide();
}

}  // namespace orva
