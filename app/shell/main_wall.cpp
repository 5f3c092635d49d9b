/*
 * Lays out the main window around the live frame and turns mouse and button input into changes of
 * the tile grid. Clicks on the frame's native window become main-window coordinates first and
 * canvas coordinates second, the space in which the grid finds its tiles. A change of layout, page
 * or shown channels leads to SendVideoChannels, so that the request follows what the cells show.
 * Slots, cells and camera names are shared with other threads under the main lock, and the last
 * part forwards the features' calls to the window's other members.
 */
#include "app/shell/main_wall.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

#include "app/shell/live_rules.h"
#include "app/shell/main_dlg.h"
#include "app/shell/main_layout.h"
#include "app/shell/main_record.h"
#include "app/shell/main_talk.h"
#include "app/shell/main_alarm.h"
#include "app/shell/shell_settings.h"
#include "controls/bmp_button.h"
#include "controls/html_list_ctrl.h"
#include "media/render/layer_draw_dx.h"
#include "media/wall/channel_manager.h"
#include "media/wall/live_wall_sink.h"
#include "media/widgets/mouse_focus.h"

namespace orva {

namespace {

// The canvas on which sound button positions are worked out when the surface is not Direct3D;
// PlaceSoundButtons sets it for the calculation and then puts the frame's size back.
constexpr int kCanvasWidth = 1440;
constexpr int kCanvasHeight = 960;

}  // namespace


namespace {
// The frame is a native window with its own origin, so the point goes through screen coordinates
// to reach the main widget's.
QPoint ToMain(QWindow* w, QWidget* main, QMouseEvent* e) {
  return main->mapFromGlobal(w->mapToGlobal(e->position().toPoint()));
}
}  // namespace

void LiveFrameWindow::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) owner_->Wall().OnWallLButtonDown(ToMain(this, owner_, e));
  else if (e->button() == Qt::RightButton) owner_->Wall().OnWallRButtonDown(ToMain(this, owner_, e));
}
void LiveFrameWindow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) owner_->Wall().OnWallLButtonUp(ToMain(this, owner_, e));
  else if (e->button() == Qt::RightButton)
    owner_->Wall().OnWallRButtonUp(ToMain(this, owner_, e), e->globalPosition().toPoint());
}
void LiveFrameWindow::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) owner_->Wall().OnWallLButtonDblClk(ToMain(this, owner_, e));
}
void LiveFrameWindow::mouseMoveEvent(QMouseEvent* e) { owner_->Wall().OnWallMouseMove(ToMain(this, owner_, e)); }
void LiveFrameWindow::exposeEvent(QExposeEvent*) {}

// ---- layout ------------------------------------------------------------------------------

void MainWall::SetPictures(const QImage& background, const QImage& strip) {
  backgroundPicture_ = background;
  stripPicture_ = strip;
  // On a screen smaller than that, the window fits the screen's available area.
  QSize room;
  // Without a screen, room stays an invalid size (-1 by -1).
  if (QScreen* screen = d_.screen()) room = screen->availableGeometry().size();
  d_.setMinimumSize(MainMinimumSizeFor(strip.size(), room));
}

QRect MainWall::FrameRect() const { return d_.frame_ ? d_.frame_->geometry() : QRect(); }

// Builds the picture that the buttons later copy their own backgrounds from: black, then the
// background stretched to the window, then the name strip.
void MainWall::ComposeBackground() {
  const QSize client = d_.size();
  background_ = QImage(client, QImage::Format_RGB32);
  // A new QImage holds undefined pixels, so it is filled even when a background picture will cover
  // it.
  background_.fill(Qt::black);
  QPainter p(&background_);
  if (!backgroundPicture_.isNull()) p.drawImage(QRect(QPoint(0, 0), client), backgroundPicture_);
  if (!stripPicture_.isNull()) {
    // White is transparent.
    QImage strip = stripPicture_.convertToFormat(QImage::Format_ARGB32);
    // Only exact white is cleared, whatever its alpha: 0xFFFFFFFF becomes 0, while 0xFFFFFFFE
    // stays opaque. The conversion to ARGB32 gives each pixel the alpha byte this needs.
    for (int y = 0; y < strip.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
      for (int x = 0; x < strip.width(); ++x)
        if ((line[x] & 0xFFFFFF) == 0xFFFFFF) line[x] = 0;
    }
    // Between the button rows, so that no button covers the name.
    const QRect place = NameStripRect(client, strip.size());
    if (!place.isEmpty()) p.drawImage(place, strip);
  }
}

// Does nothing until both the surface and the grid exist, so an early resize during start-up is
// harmless.
void MainWall::LayoutPass() {
  if (!d_.surface_ || !d_.grid_) return;
  const QSize client = d_.size();
  // A window manager keeps the window at its minimum size; without one, the
  // window takes it back once resized below it.
  const QSize least = d_.minimumSize();
  if (d_.isWindow() && (client.width() < least.width() || client.height() < least.height())) {
    // The resize waits for the event loop instead of happening inside this pass, and measures
    // again because the size may have changed by then. Each side grows on its own: 800 by 900 with
    // a minimum of 1024 by 768 becomes 1024 by 900.
    QTimer::singleShot(0, &d_, [this] {
      const QSize now = d_.size(), want = now.expandedTo(d_.minimumSize());
      if (now != want) d_.resize(want);
    });
  }
  {
    std::lock_guard<MainLock> g(d_.lock_);
    // Must come before the button loop, since each button captures its piece of this picture at
    // its new place.
    ComposeBackground();
    // Buttons: layout row, tool row, page buttons, large buttons.
    for (const MainButton& b : MainButtons()) {
      MFCBmpButtonEx* button = d_.Button(b.id);
      if (!button) continue;
      button->move(ButtonPlace(b.id, client));
      button->CaptureParentBackground(background_);
    }
    d_.deviceList_->setGeometry(DeviceListRect(client));
    const QRect frame = LiveFrameRect(client);
    d_.frame_->setGeometry(frame);
    // Kept so that PlaceSoundButtons can restore the canvas to the frame's size.
    d_.frameClientW_ = frame.width();
    d_.frameClientH_ = frame.height();
    // Without Direct3D the canvas has the frame's size, one unit to a pixel; with it the canvas
    // keeps its own size and points are scaled.
    if (!d_.surface_->IsDirect3D()) d_.grid_->SetCanvasSize(frame.width(), frame.height(), true);
    if (d_.devctl_) d_.devctl_->PlaceDockedEvents();
  }
  d_.update();
  d_.grid_->DrawGrid(d_.grid_->GetDivision());
}

// ---- mouse and tooltips --------------------------------------------------------------------

void MainWall::MakeCameraTip() {
  cameraTipTimer_ = new QTimer(&d_);
  cameraTipTimer_->setSingleShot(true);
  // Each mouse move inside the frame restarts the timer, so the tip appears half a second after
  // the last move.
  cameraTipTimer_->setInterval(500);
  QObject::connect(cameraTipTimer_, &QTimer::timeout, &d_, [this] {
    // Checked again at the timeout, as the option, the tile or the name may have changed since the
    // timer started.
    if (cameraTooltip_ && cameraTipActive_ && !cameraTipText_.isEmpty() && FrameRect().contains(cameraTipPoint_))
      QToolTip::showText(d_.mapToGlobal(cameraTipPoint_), cameraTipText_, &d_);
  });
}

void MainWall::OnWallLButtonDown(QPoint p) {
  QPoint c;
  if (!d_.grid_ || !MapToCanvas(FrameRect(), QSize(d_.grid_->CanvasWidth(), d_.grid_->CanvasHeight()), p, &c)) return;
  // While an alarm popup counts down the grid gets no clicks, but the device control still does.
  // The grid takes canvas coordinates, the device control those of the main window.
  if (d_.alarms_->PopupCountdown() <= 0) d_.grid_->OnLButtonDown(c.x(), c.y());
  if (d_.devctl_) d_.devctl_->OnWallLButtonDown(p);
}

void MainWall::OnWallLButtonUp(QPoint p) {
  // Comes before the mapping test, because talk grabs the mouse and its release may land outside
  // the frame.
  d_.talking_->EndTalk();
  QPoint c;
  if (!d_.grid_ || !MapToCanvas(FrameRect(), QSize(d_.grid_->CanvasWidth(), d_.grid_->CanvasHeight()), p, &c)) return;
  if (d_.alarms_->PopupCountdown() <= 0) d_.grid_->OnLButtonUp(c.x(), c.y());
  if (d_.devctl_) d_.devctl_->OnWallLButtonUp(p);
}

void MainWall::OnWallRButtonDown(QPoint p) {
  if (d_.devctl_) d_.devctl_->OnWallRButtonDown(p);
}

void MainWall::OnWallRButtonUp(QPoint p, QPoint global) {
  if (d_.devctl_) d_.devctl_->OnWallRButtonUp(p, global);
}

void MainWall::OnWallLButtonDblClk(QPoint p) {
  if (!d_.grid_) return;
  // With the e-map shown and a single tile on the wall, the double click goes to the e-map alone
  // and the layout stays.
  if (d_.neighbours_.emap && d_.neighbours_.emap->IsShown() && d_.grid_->GetDivision() == 1) {
    d_.neighbours_.emap->ShowEMap(true);
    return;
  }
  QPoint c;
  if (MapDoubleClick(FrameRect(), QSize(d_.grid_->CanvasWidth(), d_.grid_->CanvasHeight()), p, &c))
    d_.grid_->ToggleSingleTileAt(c.x(), c.y());
  if (d_.alarms_) d_.alarms_->ViewChosen();
  // The toggle moved the tiles, so the sound buttons are placed again before the new channels are
  // requested.
  PlaceSoundButtons(d_.soundControl_);
  d_.slotsPart_->SendVideoChannels();
  std::lock_guard<MainLock> g(d_.lock_);
  if (d_.neighbours_.ptz) {
    // The PTZ controls follow the selected tile only in the single-tile layout.
    if (d_.grid_->GetDivision() == 1) d_.neighbours_.ptz->UpdateFor(d_.grid_->GetSelectedTile());
    else d_.neighbours_.ptz->Hide();
  }
}

void MainWall::OnWallMouseMove(QPoint p) {
  // A control that still has the mouse focus loses it once the mouse is over the wall, unless the
  // focus is locked.
  if (d_.focus_ && d_.focus_->owner && !d_.focus_->locked) {
    d_.focus_->owner->OnFocusChange(false);
    d_.focus_->owner = nullptr;
  }
  UpdateCameraTip(p);
}

void MainWall::UpdateCameraTip(QPoint p) {
  cameraTipPoint_ = p;
  const QRect client = FrameRect();  // the frame has no border: its client area
  bool active = false;
  if (cameraTooltip_ && d_.grid_ && client.contains(p) && client.width() > 0 && client.height() > 0) {
    // Scales from frame to canvas: on a frame 720 wide with a canvas of 1440, a point 100 from the
    // left edge becomes x 200. The size test above keeps the division from meeting zero.
    const int x = (p.x() - client.left()) * d_.grid_->CanvasWidth() / client.width();
    const int y = (p.y() - client.top()) * d_.grid_->CanvasHeight() / client.height();
    const int tile = d_.grid_->TileFromPoint(x, y);
    // The range test also guards the index into the camera names.
    if (tile >= 0 && tile < kWallTiles) {
      active = true;
      QString name;
      {
        std::lock_guard<MainLock> g(d_.lock_);
        name = d_.cameraNames_[tile];
      }
      if (name != cameraTipText_) {
        cameraTipText_ = name;
        // A tip already shown follows the new tile at once.
        if (QToolTip::isVisible()) {
          if (name.isEmpty()) QToolTip::hideText();
          else QToolTip::showText(d_.mapToGlobal(p), name, &d_);
        }
      }
    }
  }
  // Needs the state of the previous move, so cameraTipActive_ is updated only after this test.
  if (!active && cameraTooltip_ && cameraTipActive_) QToolTip::hideText();
  cameraTipActive_ = active;
  if (cameraTipTimer_ && client.contains(p)) cameraTipTimer_->start();
  else if (cameraTipTimer_) cameraTipTimer_->stop();
}

// Texts are cut to 79 characters. Page buttons count from 1, so the button at IDC_PAGE_FIRST + 2
// reads as page 3; an unknown button, or one without a text number, gives an empty string.
QString MainWall::ToolTipText(int id) const {
  if (id == IDC_LIVE_FRAME) return shell::CameraName(0, 0).left(79);
  if (id >= IDC_PAGE_FIRST && id <= IDC_PAGE_LAST)
    return QString("%1 %2").arg(d_.Text(20)).arg(id - IDC_PAGE_FIRST + 1).left(79);
  if (id == IDC_RECORD_ALL) return d_.Text(d_.recorder_->RecordingAll() ? 5 : 4).left(79);
  const MainButton* b = FindMainButton(id);
  return b && b->tooltipText ? d_.Text(b->tooltipText).left(79) : QString();
}

// ---- layout and page buttons, what the cells show ---------------------------------------------

void MainWall::PlaceSoundButtons(bool show) {
  if (!d_.neighbours_.sound) return;
  ISoundButtons* sound = d_.neighbours_.sound;
  if (!show) {
    for (int j = 0; j < kWallTiles; ++j) sound->ShowButton(j, false, 0, 0);
    return;
  }
  const bool gdi = !d_.surface_->IsDirect3D();
  // Origins must be worked out on the fixed canvas, not on the frame's size; the end of the method
  // reverses this, so no return may be added in between.
  if (gdi) d_.grid_->SetCanvasSize(kCanvasWidth, kCanvasHeight, false);
  const int layout = d_.grid_->GetDivision();
  const int perPage = CChannelManager::CellsOf(layout);
  for (int j = 0; j < std::min(d_.grid_->GetTileCount(), kWallTiles); ++j) {
    if (d_.grid_->IsSlotShown(d_.grid_->GetSlotOfTile(j))) {
      int x = 0, y = 0;
      // The grid wants the cell within the page: with four cells a page, tile 6 on page 1 is cell
      // 6 - 1 * 4 = 2.
      d_.grid_->GetSlotOrigin(layout, j - d_.grid_->GetPage() * perPage, &x, &y);
      sound->ShowButton(j, true, x, y);
    } else {
      sound->ShowButton(j, false, 0, 0);
    }
  }
  if (gdi) d_.grid_->SetCanvasSize(d_.frameClientW_, d_.frameClientH_, false);
}

void MainWall::OnLayoutButton(int cells) {
  if (d_.neighbours_.emap) d_.neighbours_.emap->ShowEMap(false);
  d_.grid_->SetSplit(cells);
  // A new split starts on page 0, and the disabled page button marks the current page.
  for (int k = 0; k < 16; ++k)
    if (MFCBmpButtonEx* b = d_.Button(IDC_PAGE_FIRST + k)) b->setEnabled(k != 0);
  PlaceSoundButtons(d_.soundControl_);
  // Read back from the grid, so what is saved is the layout it really took.
  d_.savedLayout_ = d_.grid_->GetDivision();
  d_.savedPage_ = d_.grid_->GetPage();
  if (d_.alarms_) d_.alarms_->ViewChosen();
  if (d_.neighbours_.ptz) d_.neighbours_.ptz->Hide();
  d_.slotsPart_->SendVideoChannels();
}

void MainWall::ShowWallPage(int k) {
  const int layoutOnEntry = d_.grid_->GetDivision();
  // A page beyond the last is ignored, though the PTZ controls are still updated below. Choosing
  // the current page again moves nothing, but still saves it and requests the channels.
  if (k < d_.grid_->GetPageCount()) {
    if (k != d_.grid_->GetPage()) {
      d_.grid_->ShowPage(k, false);
      for (int i = 0; i < 16; ++i)
        if (MFCBmpButtonEx* b = d_.Button(IDC_PAGE_FIRST + i)) b->setEnabled(i != k);
      PlaceSoundButtons(d_.soundControl_);
    }
    d_.savedPage_ = d_.grid_->GetPage();
    if (d_.alarms_) d_.alarms_->ViewChosen();
    d_.slotsPart_->SendVideoChannels();
  }
  if (d_.neighbours_.ptz) {
    if (layoutOnEntry == 1) d_.neighbours_.ptz->UpdateFor(d_.grid_->GetSelectedTile());
    else d_.neighbours_.ptz->Hide();
  }
}

// An index equal to kDvrSlots fills the wall from all DVRs and keeps the layout; a smaller one
// shows a single DVR and picks a layout to fit its channels.
void MainWall::ShowDvrChannels(int index) {
  {
    std::lock_guard<MainLock> g(d_.lock_);
    if (index == kDvrSlots) {
      // Key 0 means a free cell, so all cells are freed before the search below fills them.
      for (int t = 0; t < kWallTiles; ++t) d_.cells_->SetTileKey(t, 0);
      for (int s = 0; s < kDvrSlots; ++s) {
        const MainSlot& slot = d_.slots_[s];
        if (!slot.dvr || !slot.entry) continue;
        for (int n = 0; n < std::min(slot.entry->Channel, 16); ++n) {
          if (!(slot.channelMask >> n & 1u)) continue;
          // Takes the first free cell; once the wall is full, further channels get none. If slot 0
          // has four channels and mask 0b101, its channels 0 and 2 take cells 0 and 1, and the
          // next DVR begins at cell 2.
          for (int t = 0; t < kWallTiles; ++t) {
            if (d_.cells_->GetTileKey(t)) continue;
            d_.cells_->SetTileKey(t, CLiveWallSink::MakeKey(s, n));
            break;
          }
        }
      }
    } else {
      // Leaves the whole method, so a wrong index or an empty slot changes neither the cells nor
      // the requested channels.
      if (index < 0 || index >= kDvrSlots || !d_.slots_[index].dvr) return;
      const MainSlot& slot = d_.slots_[index];
      for (int t = 0; t < kWallTiles; ++t) d_.cells_->SetTileKey(t, 0);
      d_.grid_->ClearTiles(0xFFFF);
      int c = 0;
      if (slot.entry) {
        for (int n = 0; n < std::min(slot.entry->Channel, 16); ++n)
          if (slot.channelMask >> n & 1u) d_.cells_->SetTileKey(c++, CLiveWallSink::MakeKey(index, n));
      }
      // Picks the smallest of these layouts that holds the channels: 3 give a split of 4 with
      // tiles 0 to 2 shown and tile 3 hidden. With no channel the layout stays and all tiles are
      // hidden.
      if (c == 1) d_.grid_->ShowSingleTile(0);
      else if (c >= 2 && c <= 4) d_.grid_->SetSplit(4);
      else if (c >= 5 && c <= 8) d_.grid_->SetSplit(8);
      else if (c >= 9) d_.grid_->SetSplit(16);
      for (int t = 0; t < kWallTiles && t < d_.grid_->GetTileCount(); ++t) d_.grid_->ShowTile(t, t < c);
    }
  }
  // Requested after the block above has released the lock.
  d_.slotsPart_->SendVideoChannels();
}

void MainWall::ForgetStillPictures() {
  // A busy lock waits for the next tick.
  if (!d_.grid_ || !d_.lock_.try_lock()) return;
  std::lock_guard<MainLock> g(d_.lock_, std::adopt_lock);
  // One bit for each connected slot: slots 0 and 3 give 0b1001. Tiles of a lost connection are
  // left out, so the message written across them stays.
  uint64_t owners = 0;
  for (int s = 0; s < kDvrSlots; ++s)
    if (d_.slots_[s].dvr && d_.slots_[s].dvr->linkUp) owners |= uint64_t{1} << s;
  // Under the lock: a connection's end, which writes across the tiles, waits.
  const uint64_t still = d_.cells_->TakeStillTiles(owners, GetTickCount64(), CLiveWallSink::kStillPictureMs);
  if (still) d_.grid_->ForgetPictures(still);
}

// ---- the port of the features ---------------------------------------------------------------

CDialogBase* MainWall::Window() const { return &d_; }
QWidget* MainWall::LiveFrame() const { return d_.frame_; }
MFCBmpButtonEx* MainWall::Button(int id) const { return d_.Button(id); }
MainLock& MainWall::Lock() const { return d_.lock_; }
// The pointers handed out here stay owned by the window, and are null while the object does not
// exist.
CLayerDrawDx* MainWall::Surface() const { return d_.surface_.get(); }
CFocusManager* MainWall::FocusManager() const { return d_.focus_.get(); }
CChannelManager* MainWall::Grid() const { return d_.grid_.get(); }
CLiveWallSink* MainWall::Cells() const { return d_.cells_.get(); }
bool MainWall::SlotHasEntry(int slot) const { return d_.slotsPart_->SlotHasEntry(slot); }
bool MainWall::SlotEntry(int slot, DvrEntry* out) const { return d_.slotsPart_->SlotEntry(slot, out); }
CTavDVRHi35xx* MainWall::SlotSession(int slot) const { return d_.slotsPart_->SlotSession(slot); }
bool MainWall::SlotConnected(int slot) const { return d_.slotsPart_->SlotConnected(slot); }
uint8_t MainWall::SlotUserIndex(int slot) const { return d_.slotsPart_->SlotUserIndex(slot); }
int MainWall::ReconnectEntry(int slot) const { return d_.slotsPart_->ReconnectEntry(slot); }
int MainWall::FindCell(int slot, int channel) const { return d_.slotsPart_->FindCell(slot, channel); }
void MainWall::SendVideoChannels() { d_.slotsPart_->SendVideoChannels(); }
bool MainWall::SoundControl() const { return d_.soundControl_; }
// Stores the option only; the buttons change at the next PlaceSoundButtons.
void MainWall::SetSoundControl(bool on) { d_.soundControl_ = on; }
bool MainWall::CameraNameOnVideo() const { return d_.cameraNameOnVideo_; }
void MainWall::SetCameraNameOnVideo(bool on) { d_.cameraNameOnVideo_ = on; }
bool MainWall::RecordingAll() const { return d_.recorder_->RecordingAll(); }
// Reads the slot directly and takes no lock, so the caller must hold the main lock. A slot out of
// range gives an empty mask.
uint32_t MainWall::RecordedAudio(int slot) const {
  return slot >= 0 && slot < kDvrSlots ? RecordAllAudioMask(d_.slots_[slot]) : 0;
}

}  // namespace orva
