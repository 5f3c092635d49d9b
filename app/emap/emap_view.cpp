/*
 * Shows the default map in place of the live wall: a picture with a child icon for each mark,
 * drawn by whether its DVR or camera counts as on line. The widget keeps the marks and their
 * online flags in two lists with matching indexes under one mutex, and an icon's tag is its index
 * there. The wall-side object creates the widget on first use, fills it from the map files, finds
 * each mark's DVR slot by address and port, and turns a double-click into wall calls. The widget
 * is placed before the picture is read, and marks are added before their states are refreshed.
 */
#include "app/emap/emap_view.h"

#include <QFile>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "app/emap/emap_editor.h"
#include "app/shell/startup.h"
#include "app/shell/main_layout.h"
#include "config/multi_language.h"
#include "config/setting_records.h"
#include "controls/static_drag_drop.h"
#include "media/wall/channel_manager.h"
#include "platform/qt/dialog_base.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/message_box.h"
#include "platform/trace.h"
#include "platform/text_codec.h"

namespace orva {

namespace {

constexpr uint32_t kIconDblClk = WM_USER + 21;

QString LangText(int id) { return QString::fromStdU16String(std::u16string(U16View(GetLangText(id)))); }

// A type other than camera gets the DVR pair, so a mark of an unknown type still has an icon.
int Picture(int type, bool online) {
  if (type == EMAP_MARK_TYPE_CAMERA) return online ? 382 : 383;
  return online ? 394 : 392;
}

}  // namespace

// Qt does not clear the background of an opaque widget, so paintEvent has to cover the whole
// rectangle, with or without a picture.
CTavQelEMapView::CTavQelEMapView(QWidget* parent) : MessageWindow<QWidget>(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

// The icons are also children of this widget. Deleting them here takes them off the child list, so
// the base destructor does not delete them again.
CTavQelEMapView::~CTavQelEMapView() { RemoveAllMarks(); }

QImage CTavQelEMapView::Icon(int id) {
  auto it = icons_.find(id);
  if (it == icons_.end()) it = icons_.emplace(id, EMapSkinPicture(id)).first;
  return it->second;
}

bool CTavQelEMapView::LoadMapImage(const QString& path, QString* whyOut) {
  // A picture larger than the window is read at the window's size.
  QString why;
  // size() is the widget's size at this moment, so the caller must have set the geometry already.
  const QImage img = ReadMapPictureToFit(path, size(), &why);
  if (img.isNull()) {
    ORVA_TRACE("e-map: picture %s not loaded: %s", path.toUtf8().constData(), why.toUtf8().constData());
    if (whyOut) *whyOut = why;
    return false;
  }
  picture_ = img;
  update();
  return true;
}

// Takes ownership of the mark and returns its index. The stored id is overwritten with that index,
// so the id from the map file is lost here. Positions scale from map space: x 360 in a window 778
// wide gives 360 * 778 / 720 = 389, before the edge limit.
int CTavQelEMapView::AddMark(std::unique_ptr<EMapMark> mark) {
  auto* icon = new CStaticDragDrop(this);
  icon->dragEnabled = false;
  icon->dropEnabled = false;
  icon->SetMessageId(UICB_DBLCLK, kIconDblClk);
  // A new mark starts with the offline picture, matching the false pushed to online_ below;
  // RefreshEMapStates corrects both.
  const QImage bitmap = Icon(Picture(mark->type, false));
  icon->SetPictureBitmap(bitmap);
  // Scaled to the window, and held inside it so a mark at the edge shows whole.
  icon->setGeometry(MarkIconEdge(mark->x * width() / 720, bitmap.width(), width()),
                    MarkIconEdge(mark->y * height() / 480, bitmap.height(), height()), bitmap.width(),
                    bitmap.height());
  icon->UpdateTransparencyMask();
  icon->installEventFilter(this);
  icon->show();
  mark->icon = icon;
  // Both lists grow under one lock, so another thread never sees a mark without its flag.
  std::lock_guard<std::mutex> g(lock_);
  marks_.push_back(std::move(mark));
  online_.push_back(false);
  const int position = static_cast<int>(marks_.size()) - 1;
  marks_.back()->id = position;
  icon->tag = position;
  return position;
}

// The lock is held until the icon is redrawn: RemoveAllMarks needs it to take the list, so it
// cannot delete the icon in between. Nothing called from here may take lock_ again, as the mutex
// is not recursive.
void CTavQelEMapView::SetMarkOnline(int position, bool online) {
  std::lock_guard<std::mutex> g(lock_);
  // The list may have been emptied since the position was taken.
  if (position < 0 || position >= static_cast<int>(marks_.size())) return;
  auto* icon = static_cast<CStaticDragDrop*>(marks_[position]->icon);
  if (online_[position] == online) return;  // shows so already
  online_[position] = online;
  if (!icon) return;
  icon->SetPictureBitmap(Icon(Picture(marks_[position]->type, online)));
  icon->UpdateTransparencyMask();
}

void CTavQelEMapView::RemoveAllMarks() {
  // The list is emptied under the lock but the icons are deleted after it is released, so an event
  // handler that runs during the deletion can still read the marks.
  std::vector<std::unique_ptr<EMapMark>> gone;
  {
    std::lock_guard<std::mutex> g(lock_);
    gone.swap(marks_);
    online_.clear();
  }
  for (auto& m : gone) delete m->icon;
}

int CTavQelEMapView::MarkCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(marks_.size());
}

// The copy can be used without the lock, but its icon pointer is valid only until the marks are
// removed.
bool CTavQelEMapView::GetMark(int position, EMapMark* out) const {
  std::lock_guard<std::mutex> g(lock_);
  if (position < 0 || position >= static_cast<int>(marks_.size())) return false;
  *out = *marks_[position];
  return true;
}

QWidget* CTavQelEMapView::IconAt(int position) const {
  EMapMark m;
  return GetMark(position, &m) ? m.icon : nullptr;
}

bool CTavQelEMapView::IconOnline(int position) const {
  std::lock_guard<std::mutex> g(lock_);
  return position >= 0 && position < static_cast<int>(online_.size()) && online_[position];
}

QString CTavQelEMapView::ToolTipText(int position) const {
  EMapMark m;
  if (!GetMark(position, &m)) return {};
  const QString name = QString::fromStdU16String(m.name);
  const QString address = QString::fromStdU16String(DecodeCodePage(m.address, kCodePageAnsi));
  // A camera "Gate" on channel 3 reads "Gate(address:port Channel:3)"; other types leave the
  // channel out.
  if (m.type == EMAP_MARK_TYPE_CAMERA)
    return QStringLiteral("%1(%2:%3 Channel:%4)").arg(name, address).arg(m.port).arg(m.channel);
  return QStringLiteral("%1(%2:%3)").arg(name, address).arg(m.port);
}

LRESULT CTavQelEMapView::OnMessage(uint32_t msg, WPARAM, LPARAM lParam) {
  if (msg == kIconDblClk) {
    EMapMark mark;
    // GetMark has released the lock before the callback runs, so the handler may call back into
    // the view. A position that is no longer in the list is ignored.
    if (GetMark(static_cast<int>(lParam), &mark) && onMarkDblClick) onMarkDblClick(mark);
  }
  return 0;
}

bool CTavQelEMapView::eventFilter(QObject* watched, QEvent* e) {
  if (auto* icon = qobject_cast<CStaticDragDrop*>(watched)) {
    if (e->type() == QEvent::ToolTip) {
      const QString text = ToolTipText(icon->tag);
      if (!text.isEmpty()) QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), text, icon);
      // Handled even when there is no text, so the icon's own tooltip handling does not run.
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

void CTavQelEMapView::mousePressEvent(QMouseEvent* e) { e->accept(); }
void CTavQelEMapView::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }

void CTavQelEMapView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (picture_.isNull()) p.fillRect(rect(), QColor(220, 220, 220));
  else p.drawImage(rect(), picture_);
}

// ---- the main window's e-map operations ----

EMapLiveView::~EMapLiveView() {
  // view_ is a QPointer: it is null if the parent dialog has already deleted the widget.
  if (view_) view_->RemoveAllMarks();
}

QWidget* EMapLiveView::LiveFrame() { return wall_ ? wall_->LiveFrame() : nullptr; }

void EMapLiveView::ShowEMap(bool show) {
  if (!wall_) return;
  CDialogBase* dlg = wall_->Window();
  if (!view_) {
    view_ = new CTavQelEMapView(dlg);
    view_->setGeometry(10, 10, 778, 586);
    view_->hide();
    dlg->BindControl(IDC_EMAP_VIEW, view_);
    view_->onMarkDblClick = [this](const EMapMark& m) { OnEMapMarkDblClk(m); };
  }
  QWidget* frame = LiveFrame();
  // Asked for the state it is already in, the map is only brought to the front again; picture and
  // marks are not reread.
  if (show == mapMode_) {
    if (show) {
      if (frame) frame->hide();
      view_->show();
      view_->raise();
      wall_->ShowDvrChannels(64);
    }
    return;
  }
  if (show) {
    // Set before the marks are loaded, because RefreshEMapStates does nothing while it is false
    // and the icons would stay offline.
    mapMode_ = true;
    if (frame) frame->hide();
    const std::u16string name = DefaultMapName();
    // Placed first, so the picture is read at the size it is shown.
    view_->setGeometry(frame ? frame->geometry() : wall_->FrameRect());
    const QString picturePath = QString::fromStdString(MapPicturePath(name));
    QString pictureWhy;
    // A picture file that does not exist counts as read: only one that is there and fails is
    // reported.
    const bool pictureRead = view_->LoadMapImage(picturePath, &pictureWhy) || !QFile::exists(picturePath);
    const MapFileContents map = ReadMapFile(MapXmlPath(name));
    if (map.problem != MapFileContents::kNone)
      ORVA_TRACE("e-map: map file %s not read: %s", MapXmlPath(name).c_str(), map.why.c_str());
    // The icons are placed with the view's drawing held, and a close asked
    // for meanwhile (SIGTERM) is not kept waiting.
    view_->setUpdatesEnabled(false);
    for (const MarkTexts& t : map.marks) {
      if (CloseRequested()) break;
      view_->AddMark(std::make_unique<EMapMark>(MarkFromTexts(t)));
    }
    view_->setUpdatesEnabled(true);
    view_->show();
    view_->raise();
    RefreshEMapStates();
    // What could not be read is said, as the editor says it.
    QStringList told;
    if (map.problem != MapFileContents::kNone) {
      const int text = map.problem == MapFileContents::kDamaged ? 9604 : 9605;
      told << LangText(text).arg(QString::fromStdString(MapXmlPath(name)), QString::fromStdString(map.why));
    }
    if (!pictureRead) told << LangText(9606).arg(picturePath, pictureWhy);
    // Both problems go into one box, after the map is on screen.
    if (!told.isEmpty() && !CloseRequested())
      ShowMessageBox(view_, told.join(QStringLiteral("\n\n")), LangText(184));
  } else {
    wall_->ShowDvrChannels(64);
    if (frame) frame->show();
    view_->hide();
    // The marks are dropped on leaving, so the next ShowEMap(true) reads the map file afresh.
    view_->RemoveAllMarks();
    mapMode_ = false;
  }
}

// Compares address bytes in the code page the mark keeps them in, and the port. The first matching
// slot wins; -1 means no slot has this DVR.
int EMapLiveView::SlotOf(const EMapMark& mark, IShellWall* wall) const {
  for (int s = 0; s < kDvrSlots; ++s) {
    DvrEntry e;
    if (!wall->SlotEntry(s, &e)) continue;
    if (EncodeCodePage(U16View(e.Address), kCodePageAnsi, 255) == mark.address && e.Port == mark.port) return s;
  }
  return -1;
}

void EMapLiveView::RefreshEMapStates() {
  // Icons change on the GUI thread only.
  if (!IsGuiThread()) {
    RunOnGuiThread([this] { RefreshEMapStates(); }, view_);
    return;
  }
  IShellWall* wall = wall_;
  if (!mapMode_ || !view_ || !wall) return;
  const int count = view_->MarkCount();
  for (int i = 0; i < count; ++i) {
    EMapMark m;
    // The list may have shrunk since it was counted.
    if (!view_->GetMark(i, &m)) break;
    bool online = false;
    const int slot = SlotOf(m, wall);
    if (slot >= 0) {
      // A mark without a slot stays offline. A camera also needs a cell on the wall; mark channels
      // count from 1 and cells are looked up from 0, so channel 3 is asked for as 2.
      online = wall->ReconnectEntry(slot) == -1;
      if (m.type == EMAP_MARK_TYPE_CAMERA) online = online && wall->FindCell(slot, m.channel - 1) >= 0;
    }
    view_->SetMarkOnline(i, online);
  }
}

void EMapLiveView::RemoveAllMarks() {
  // mapMode_ is left alone: a map on screen stays there, without icons.
  if (view_) view_->RemoveAllMarks();
}

void EMapLiveView::OnEMapMarkDblClk(const EMapMark& mark) {
  IShellWall* wall = wall_;
  if (!wall) return;
  const int slot = SlotOf(mark, wall);
  if (slot < 0) return;
  if (mark.type == EMAP_MARK_TYPE_DVR) {
    wall->ShowDvrChannels(slot);
  } else if (mark.type == EMAP_MARK_TYPE_CAMERA) {
    const int cell = wall->FindCell(slot, mark.channel - 1);
    if (cell < 0) return;
    // As the wall's own double-click: the cell alone, then the channel requests.
    wall->Grid()->ShowSingleTile(cell);
    wall->SendVideoChannels();
    wall->Window()->update();
  } else {
    return;
  }
  // Only the widget is hidden; mapMode_ stays true and the marks are kept. IsShown() still answers
  // true, and ShowEMap(true) brings the same map back by its short path.
  if (QWidget* frame = LiveFrame()) frame->show();
  if (view_) view_->hide();
}

}  // namespace orva

#include "app/emap/emap_factory.h"

namespace orva {

IEMapView* ProgramEMapView() {
  // Built on the first call and shared by all callers, who must not delete it.
  static EMapLiveView view;
  return &view;
}

}  // namespace orva
