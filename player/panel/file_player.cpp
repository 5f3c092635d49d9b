/*
 * Builds the player panel from layers, buttons and the disk controls, passes mouse input on to
 * them and turns clicks into commands. Clicks come back through DispatchPanelCommand, which serves
 * playback, view, open and audio commands itself and sends the rest to a table of hooks filled in
 * by the constructor. Jobs on other threads report through PostProgress, which keeps the newest
 * value for the GUI thread to paint. The destructor stops the jobs first, then deletes the
 * controls, then removes their layers from the surface.
 */
#include "player/panel/file_player.h"

#include "player/panel/avi_conversion.h"
#include "player/panel/disk_panes.h"

#include "media/widgets/skin_image.h"
#include "player/event_log.h"
#include "player/panel/panel_texts.h"

namespace orva::player {

namespace {

constexpr COLORREF kPanelGrey = 0x808080;
constexpr COLORREF kSurfaceGrey = 0x646464;  // RGB(100, 100, 100)
const char* const kStatusText = "RVW File Player V2.4.1.4378";
const char* const kTimeText = "0000/00/00 00:00:00";

// A missing picture measures 0 by 0, so the strip's layout can be worked out without testing each
// picture first.
int WidthOf(const Bitmap& b) { return b ? b->width() : 0; }
int HeightOf(const Bitmap& b) { return b ? b->height() : 0; }

}  // namespace

PanelPictures LoadPanelPictures() {
  PanelPictures p;
  p.module = ReelviewSkinModule();
  for (int i = 0; i < kPictureCount; ++i) {
    auto image = CResourceImage::LoadPng(kFirstPicture + i, p.module);
    // A picture that fails to load leaves a null entry and no gap, so the index stays the resource
    // id minus kFirstPicture for the others.
    p.bitmaps[i] = image ? image->GetHBitmap() : nullptr;
  }
  return p;
}

CTavUIFilePlayer::CTavUIFilePlayer() {
  // Just the hooks are set here; the controls need a surface and are made later by
  // CreatePanelControls.
  SetCommandHook(kCmdToAvi, &ConvertToAvi);
  InstallDiskPanes(this);
}

CTavUIFilePlayer::~CTavUIFilePlayer() {
  // Jobs first: their threads call into the panel, for instance through PostProgress, so they must
  // have ended before controls and layers are freed.
  StopStorageProbe();
  ReleasePlaybackPipeline();
  ReleaseAviObjects();
  // The controls were created on surface_ and given focus_ as their focus manager, so they are
  // deleted here while both still exist.
  for (auto& b : strip_) b.reset();
  for (auto& b : viewButtons_) b.reset();
  for (auto& b : audioButtons_) b.reset();
  for (auto& b : backupBoxes_) b.reset();
  for (auto* b : {&open_, &toAvi_, &dvrDisk_, &progressCancel_, &progressOk_, &diskPlay_, &diskBackup_,
                  &backup_, &startTime_, &endTime_, &folder_, &calculate_, &timeOk_, &timeCancel_})
    b->reset();
  delete calendar;
  calendar = nullptr;
  for (auto*& s : spinBoxes) {
    delete s;
    s = nullptr;
  }
  delete dayBar;
  dayBar = nullptr;
  // Without a surface CreatePanelControls returned before it made a layer, so there is nothing to
  // remove. A null in the list below is a layer that could not be created.
  if (surface_) {
    for (CMemDCLayer* l : std::initializer_list<CMemDCLayer*>{
             background_, stripLayer_, diskPane_, progressBox_, status_, progressBar_, progressText_,
             timePane_, startLabel_, endLabel_, backupFolderLabel_, freeSpaceLabel_, backupSizeLabel_})
      if (l) surface_->RemoveLayer(l, true);
  }
  // Released after the layers, because stripLayer_ had this bitmap selected.
  stripPicture_.reset();
}

// The description must point to a PanelPictures; the cast is unchecked. CreatePanelControls keeps
// the pointer and makes no copy, so the pictures must stay alive while the controls are being
// built.
int CTavUIFilePlayer::CreateWithImages(const void* description, int count, const RECT& rect,
                                       ILayerControl* surface, int level, int id, bool fromBitmaps) {
  return CreatePanelControls(static_cast<const PanelPictures*>(description), count, rect, surface, level,
                             id, fromBitmaps);
}

// An id outside 0 to kLastPanelCommand is ignored, and a second hook for an id replaces the first.
// A hook for a command that DispatchPanelCommand serves itself is not reached.
void CTavUIFilePlayer::SetCommandHook(int id, PanelCommandHook hook) {
  if (id >= 0 && id <= kLastPanelCommand) hooks_[id] = hook;
}

CGDIEngine* CTavUIFilePlayer::MakeTextLayer(int x, int y, int w, int h, int level, int fontHeight,
                                            bool visible) {
  auto engine = std::make_unique<CGDIEngine>(x, y, w, h, level);
  engine->CreateFont(fontHeight);
  engine->SetColorKey(0, true);
  engine->SetVisible(visible);
  // Taken before AddLayer, which may move the engine out of the unique_ptr. Callers get null when
  // the surface refuses the layer, and they must allow for it.
  CGDIEngine* raw = engine.get();
  return surface_->AddLayer(engine) ? raw : nullptr;
}

CMemDCLayer* CTavUIFilePlayer::MakePlainLayer(int x, int y, int w, int h, int level, COLORREF fill,
                                              bool visible) {
  CMemDCLayer* l = surface_->CreateLayer(x, y, w, h, level);
  if (!l) return nullptr;
  l->FillRect(l->GetRect(), fill);
  l->SetVisible(visible);
  return l;
}

std::unique_ptr<CTavUITextButton> CTavUIFilePlayer::MakeTextButton(int id, int x, int y, int w, int h,
                                                                    int level, int normal, int hover,
                                                                    int down, bool visible) {
  auto b = std::make_unique<CTavUITextButton>();
  // The parameters come as normal, hover, down, but the picture array wants hover, normal, down:
  // ids 208, 209, 210 are handed over as 209, 208, 210.
  const Bitmap pics[3] = {pictures_->Get(hover), pictures_->Get(normal), pictures_->Get(down)};
  // Static because the button description takes the flag by address, and that address then stays
  // valid after this function returns.
  static const bool kHasDown = true;
  ButtonImages d;
  d.bitmaps = pics;
  d.hasDownPicture = &kHasDown;
  d.module = pictures_->module;
  b->SetFocusManager(&focus_);
  b->CreateWithImages(&d, 3, RECT{x, y, x + w, y + h}, surface_, level, id, true);
  b->SetClickCallback(&CTavUIFilePlayer::DispatchPanelCommand, this);
  b->Show(visible);
  return b;
}

template <class Prepare>
std::unique_ptr<CTavUICheckBox> CTavUIFilePlayer::MakeImageCheckBox(const Bitmap* pics, int count,
                                                                    const RECT& r, int level, int id,
                                                                    Prepare&& prepare) {
  CheckBoxImages d;
  d.bitmaps = pics;
  d.count = count;
  d.module = pictures_->module;
  auto b = std::make_unique<CTavUICheckBox>();
  b->SetFocusManager(&focus_);
  // Runs before the box is created, so that creation already finds its mode, group or tag set.
  prepare(*b);
  b->CreateWithImages(&d, count, r, surface_, level, id, true);
  return b;
}

void CTavUIFilePlayer::DrawButtonText(CTavUITextButton* button, const QString& text) {
  if (!button || !button->GetCaptionLayer()) return;
  orva::CGDIEngine* caption = button->GetCaptionLayer();
  RECT r{0, 0, caption->GetWidth(), caption->GetHeight()};
  caption->DrawText(text, &r, 0xFFFFFF, kDtCenter | kDtVCenter | kDtSingleLine);
}

// Draws under the label's lock, as PaintProgress does. A label that could not be created is null
// and is skipped.
void CTavUIFilePlayer::DrawLabel(CGDIEngine* label, const QString& text) {
  if (!label) return;
  AutoLock g(label->GetLock());
  label->DrawText(text, kTextLeft, 0, 0, label->GetWidth(), label->GetHeight());
}

int CTavUIFilePlayer::CreatePanelControls(const PanelPictures* pictures, int count, const RECT& rect,
                                          ILayerControl* surface, int level, int id, bool fromBitmaps) {
  // An empty set is used when no pictures are given, so pictures_ can be followed below without a
  // null test.
  static const PanelPictures kNone{};
  pictures_ = pictures ? pictures : &kNone;
  surface_ = surface;
  rect_ = rect;
  id_ = id;
  if (!surface_) return id;
  // Levels are offsets from the caller's level and put each control above its pane: background 0,
  // strip 1 with its buttons at 2, disk pane 5, calendar 6, progress box 7 with its contents at 8,
  // time pane 10, spin boxes 12, day bar 13.
  const int L = level;

  // The calendar, with the program-wide description of its pictures.
  static const int kCalendarIds[CalendarSkin::kCount] = {
      213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223, 224, 225, 226, 227, 228, 229, 230, 231,
      232, 233, 234, 235, 236, 237, 238, 239, 240, 241, 242, 243, 244, 245, 246, 247, 248, 249};
  // Static because SetSharedSkin is given its address, which has to stay valid beyond this call.
  static CalendarSkin calendarSkin;
  calendarSkin.module = pictures_->module ? pictures_->module : ReelviewSkinModule();
  calendarSkin.type = kRtPng;
  calendarSkin.ids = kCalendarIds;
  CTavUICalendar::SetSharedSkin(&calendarSkin, false);
  calendar = new CTavUICalendar();
  calendar->SetFocusManager(&focus_);
  calendar->Create(RECT{240, 130, 480, 340}, surface_, L + 6, 0);

  // Hour, minute and second: two digits, arrow zones 21 pixels wide.
  spinPictures_[0] = pictures_->Get(250);
  spinPictures_[1] = pictures_->Get(251);
  spinSkin_ = SpinBoxImages{spinPictures_, nullptr, pictures_->module};
  // The skin applies to spin boxes created while it is set. It is withdrawn after the loop, so
  // boxes made elsewhere do not pick up this panel's pictures. The skin and its picture array are
  // members, which keeps the pointers valid.
  CTavUISpinBox::SetSharedSkin(&spinSkin_, true);
  const int spinMaxima[3] = {23, 59, 59};
  for (int i = 0; i < 3; ++i) {
    auto* box = new CTavUISpinBox();
    spinBoxes[i] = box;
    box->SetTwoDigits(true);
    box->SetButtonWidth(21);
    box->SetFocusManager(&focus_);
    // The boxes start at x 250, 360 and 470 and are 90 wide, which leaves gaps of 20 pixels
    // between them.
    const int x = 250 + 110 * i;
    box->Create(RECT{x, 185, x + 90, 209}, surface_, L + 12, 0);
    // SetSpins reads this range back to clamp the times it sets.
    box->SetRange(0, spinMaxima[i]);
  }
  CTavUISpinBox::SetSharedSkin(nullptr, false);

  // Time pane background with its colons.
  timePane_ = MakeTextLayer(70, 170, 580, 160, L + 10, 22, false);
  if (timePane_) {
    timePane_->SetTextMode(kTextGdi);
    timePane_->DrawBox(580, 160);
    // Positions count from the pane's left edge at 70, so the colons at 275 and 385 land at 345
    // and 455, inside the gaps between the spin boxes.
    timePane_->DrawText(QStringLiteral(":"), kTextLeft, 275, 15, 285, 42);
    timePane_->DrawText(QStringLiteral(":"), kTextLeft, 385, 15, 395, 42);
  }
  dayBar = new CTavUIDailyLogSlideBar();
  dayBar->SetFocusManager(&focus_);
  // From 80 to 640 is 560 pixels, the width behind kCellsPerPixel and the limit of 559 in
  // disk_panes.cpp; the three must change together.
  dayBar->Create(RECT{80, 238, 640, 268}, surface_, L + 13, 0);
  surface_->SetBackColor(kSurfaceGrey);

  background_ = MakePlainLayer(0, 480, 720, 62, L, kPanelGrey, true);

  // The strip: picture 129 widened by its middle column.
  const Bitmap strip = pictures_->Get(129);
  const Bitmap button = pictures_->Get(142);
  const Bitmap layoutButton = pictures_->Get(199);
  // The strip is seven buttons wide plus a cap at either end. For example, a picture 36 wide and
  // buttons of 32 give caps of 14, a width of 252 and an x of 468, so the first button begins at
  // 482, the fixed x used for the buttons below.
  stripCap_ = WidthOf(strip) / 2 - 4;
  stripWidth_ = 7 * WidthOf(button) + 2 * stripCap_;
  stripHeight_ = HeightOf(strip);
  stripX_ = 720 - stripWidth_;
  // Centres the strip on the layout buttons, counting from the panel's lower edge at 542: heights
  // of 45 and 36 give 542 - 4 - 36 = 502.
  stripY_ = 542 - (HeightOf(layoutButton) - HeightOf(strip)) / 2 - HeightOf(strip);
  stripInset_ = (HeightOf(strip) - HeightOf(button)) / 2;
  // A missing strip picture has height 0, so no layer is made and the buttons stand directly on
  // the background.
  if (stripWidth_ > 0 && stripHeight_ > 0) {
    stripLayer_ = surface_->CreateLayer(stripX_, stripY_, stripWidth_, stripHeight_, L + 1);
    if (stripLayer_) {
      stripLayer_->SetColorKey(0, true);
      stripLayer_->SetVisible(true);
    }
  }

  status_ = MakeTextLayer(0, 480, 600, 22, L + 3, 16, true);
  DrawLabel(status_, QString::fromLatin1(kStatusText));
  progressBar_ = MakeTextLayer(180, 200, 360, 22, L + 8, 20, false);
  if (progressBar_) progressBar_->SetTextMode(kTextGdi);
  diskPane_ = MakePlainLayer(35, 50, 660, 380, L + 5, kPanelGrey, false);
  // The progress box and its contents are created hidden; ShowProgressBox switches them together.
  progressBox_ = MakePlainLayer(130, 180, 460, 122, L + 7, kPanelGrey, false);
  progressText_ = MakeTextLayer(134, 230, 450, 22, L + 8, 20, false);
  DrawLabel(progressText_, QStringLiteral("File converting......"));
  progressCancel_ = MakeTextButton(kCmdProgressCancel, 480, 267, 80, 24, L + 8, 208, 209, 210, false);
  progressOk_ = MakeTextButton(kCmdProgressOk, 390, 267, 80, 24, L + 8, 208, 209, 210, false);
  DrawButtonText(progressCancel_.get(), QStringLiteral("Cancel"));
  DrawButtonText(progressOk_.get(), QStringLiteral("OK"));
  diskPlay_ = MakeTextButton(kCmdDiskPlay, 265, 180, 200, 24, L + 8, 208, 209, 210, false);
  diskBackup_ = MakeTextButton(kCmdDiskBackup, 265, 260, 200, 24, L + 8, 208, 209, 210, false);
  backup_ = MakeTextButton(kCmdBackup, 465, 340, 100, 24, L + 8, 208, 209, 210, false);

  if (strip && stripLayer_) {
    // Held in a member because the layer goes on using the selected bitmap after this function
    // returns.
    stripPicture_ = StretchBitmap3Slice(strip, RECT{0, 0, stripWidth_, stripHeight_}, 0);
    AutoLock g(stripLayer_->GetLock());
    stripLayer_->SelectGdiObject(stripPicture_);
    stripLayer_->SetChanged(true);
  }
  static const bool kHasDown = true;
  for (int i = 0; i < 7; ++i) {
    // Pictures come in threes from 130, passed in the same order as in MakeTextButton: button 1
    // gets 134, 133 and 135.
    const Bitmap pics[3] = {pictures_->Get(131 + 3 * i), pictures_->Get(130 + 3 * i),
                            pictures_->Get(132 + 3 * i)};
    ButtonImages d;
    d.bitmaps = pics;
    d.hasDownPicture = &kHasDown;
    d.module = pictures_->module;
    auto b = std::make_unique<CTavUIButton>();
    b->SetFocusManager(&focus_);
    const int x = 482 + 32 * i, y = 504;
    // The index doubles as the command id, so the order of the strip's buttons is the order of
    // commands 0 to 6.
    b->CreateWithImages(&d, 3, RECT{x, y, x + 32, y + 32}, surface_, L + 2, i, true);
    b->SetClickCallback(&CTavUIFilePlayer::DispatchPanelCommand, this);
    b->Show(true);
    strip_[i] = std::move(b);
  }
  auto makeRadio = [&](int cmd, const RECT& r, int selected, int hover, int unselected,
                       IGroupObject** group, bool visible) {
    const Bitmap pics[5] = {pictures_->Get(selected), pictures_->Get(unselected), nullptr,
                            pictures_->Get(hover), nullptr};
    // Boxes given the same group pointer form one set. The sixteen channels and the three layouts
    // share viewGroup_, while the audio buttons have their own group, so a choice of view leaves
    // the audio choice alone.
    auto b = MakeImageCheckBox(pics, 5, r, L + 2, cmd, [group](CTavUICheckBox& box) {
      box.SetCheckMode(false);
      box.SetGroup(group);
    });
    b->SetClickCallback(&CTavUIFilePlayer::DispatchPanelCommand, this);
    b->Show(visible);
    return b;
  };
  for (int i = 0; i < 16; ++i) {
    // Two rows of eight: the tenth button, i = 9, stands at x 35, y 520.
    const int x = 13 + 22 * (i % 8), y = i < 8 ? 499 : 520;
    viewButtons_[i] = makeRadio(kCmdChannel1 + i, RECT{x, y, x + 19, y + 19}, 151 + 3 * i, 152 + 3 * i,
                                153 + 3 * i, &viewGroup_, true);
  }
  for (int k = 0; k < 3; ++k) {
    const int x = 189 + 48 * k, y = 496;
    viewButtons_[16 + k] = makeRadio(kCmdLayout4 + k, RECT{x, y, x + 45, y + 45}, 199 + 3 * k,
                                     200 + 3 * k, 201 + 3 * k, &viewGroup_, true);
  }
  open_ = MakeTextButton(kCmdOpen, 334, 517, 60, 24, L + 2, 208, 209, 210, true);
  toAvi_ = MakeTextButton(kCmdToAvi, 398, 517, 65, 24, L + 2, 208, 209, 210, true);
  dvrDisk_ = MakeTextButton(kCmdDvrDisk, 334, 491, 130, 24, L + 2, 208, 209, 210, true);
  timeOk_ = MakeTextButton(kCmdTimeOk, 390, 300, 110, 24, L + 12, 208, 209, 210, false);
  timeCancel_ = MakeTextButton(kCmdTimeCancel, 510, 300, 110, 24, L + 12, 208, 209, 210, false);
  DrawButtonText(timeOk_.get(), QStringLiteral("OK"));
  DrawButtonText(timeCancel_.get(), QStringLiteral("Cancel"));
  for (int i = 0; i < 16; ++i)
    audioButtons_[i] = makeRadio(kCmdAudio1 + i, RECT{0, 0, 20, 22}, 211, 0, 212, &audioGroup_, false);
  startTime_ = MakeTextButton(kCmdStartTime, 492, 53, 200, 24, L + 8, 252, 253, 252, false);
  DrawButtonText(startTime_.get(), QString::fromLatin1(kTimeText));
  startLabel_ = MakeTextLayer(41, 53, 448, 24, L + 8, 20, false);
  endTime_ = MakeTextButton(kCmdEndTime, 492, 80, 200, 24, L + 8, 252, 253, 252, false);
  DrawButtonText(endTime_.get(), QString::fromLatin1(kTimeText));
  endLabel_ = MakeTextLayer(41, 80, 448, 24, L + 8, 20, false);
  for (int i = 0; i < 16; ++i) {
    const Bitmap pics[3] = {pictures_->Get(254), pictures_->Get(255), pictures_->Get(253)};
    const int x = 41 + 81 * (i % 8), y = i < 8 ? 107 : 140;
    // The sixteen boxes send the same command, which just withdraws the measured size; which of
    // them are ticked is read later by ChannelMask. They have no group, so several can be ticked
    // at once.
    auto b = MakeImageCheckBox(pics, 3, RECT{x, y, x + 24, y + 24}, L + 8, kCmdBackupChannel,
                               [](CTavUICheckBox& box) { box.SetTag(22); });
    // Boxes start ticked, so a backup takes every channel shown unless the user unticks some.
    b->OnSelectChange(true);
    // The number is padded to two places, giving "CH 1" and "CH16", so the captions are equally
    // long.
    const QString text = QString::asprintf("CH%2d", i + 1);
    b->SetText(pictures_->module, reinterpret_cast<const char16_t*>(text.utf16()), text.size());
    b->SetClickCallback(&CTavUIFilePlayer::DispatchPanelCommand, this);
    b->Show(false);
    backupBoxes_[i] = std::move(b);
  }
  backupFolderLabel_ = MakeTextLayer(41, 170, 510, 24, L + 10, 20, false);
  DrawLabel(backupFolderLabel_, QStringLiteral("Backup Location"));
  freeSpaceLabel_ = MakeTextLayer(41, 200, 510, 24, L + 10, 20, false);
  backupSizeLabel_ = MakeTextLayer(41, 230, 510, 24, L + 10, 20, false);
  DrawLabel(backupSizeLabel_, QStringLiteral("Backup Size : "));
  folder_ = MakeTextButton(kCmdFolder, 557, 170, 100, 24, L + 8, 208, 209, 210, false);
  calculate_ = MakeTextButton(kCmdCalculate, 557, 230, 100, 24, L + 8, 208, 209, 210, false);

  // Comes last because it writes on the buttons and labels made above.
  SelectPanelTexts(UserLanguageIsTraditionalChinese());
  return id;
}

// The language is stored first, since later texts are looked up by it. Texts 7 and 11 are not set
// here: they are the folder dialog's title and the size heading, which the disk panes fetch when
// needed.
void CTavUIFilePlayer::SelectPanelTexts(bool chinese) {
  chinese_ = chinese;
  DrawButtonText(open_.get(), PanelText(chinese, 0));
  DrawButtonText(toAvi_.get(), PanelText(chinese, 1));
  DrawButtonText(dvrDisk_.get(), PanelText(chinese, 2));
  DrawButtonText(diskPlay_.get(), PanelText(chinese, 3));
  DrawButtonText(diskBackup_.get(), PanelText(chinese, 4));
  DrawLabel(startLabel_, PanelText(chinese, 5));
  DrawLabel(endLabel_, PanelText(chinese, 6));
  DrawButtonText(folder_.get(), PanelText(chinese, 8));
  DrawButtonText(calculate_.get(), PanelText(chinese, 9));
  DrawLabel(freeSpaceLabel_, PanelText(chinese, 10));
  DrawButtonText(backup_.get(), PanelText(chinese, 12));
}

// Finds a text button by the command it sends. Ids without such a button give null, as does a
// button not yet created, so callers test the result.
CTavUITextButton* CTavUIFilePlayer::TextButton(int id) const {
  switch (id) {
    case kCmdOpen: return open_.get();
    case kCmdToAvi: return toAvi_.get();
    case kCmdDvrDisk: return dvrDisk_.get();
    case kCmdTimeOk: return timeOk_.get();
    case kCmdTimeCancel: return timeCancel_.get();
    case kCmdProgressOk: return progressOk_.get();
    case kCmdProgressCancel: return progressCancel_.get();
    case kCmdDiskPlay: return diskPlay_.get();
    case kCmdDiskBackup: return diskBackup_.get();
    case kCmdStartTime: return startTime_.get();
    case kCmdEndTime: return endTime_.get();
    case kCmdBackup: return backup_.get();
    case kCmdFolder: return folder_.get();
    case kCmdCalculate: return calculate_.get();
    default: return nullptr;
  }
}

void CTavUIFilePlayer::ShowProgressBox(bool on) {
  for (CMemDCLayer* l : {progressBox_, static_cast<CMemDCLayer*>(progressBar_),
                         static_cast<CMemDCLayer*>(progressText_)})
    if (l) {
      l->SetVisible(on);
      l->SetChanged(true);
    }
  if (progressCancel_) progressCancel_->Show(on);
  // OK stays hidden whether the box opens or closes; it is shown once a job has a result.
  if (progressOk_) progressOk_->Show(false);
  // Lets PaintProgress drop a value that arrives after the box was closed.
  progressOn_ = on;
}

void CTavUIFilePlayer::TellCutNotes() {
  if (cutNotes.empty()) return;
  QString text;
  for (const CutNaming& n : cutNotes) text += (text.isEmpty() ? "" : "\n") + CutNamingText(chinese_, n);
  // Cleared before the message goes up, so a further call while it is open does not show the same
  // notes again.
  cutNotes.clear();
  // The status line has room for the first note alone; the log and the message carry the full
  // list.
  DrawStatus(text.section(QLatin1Char('\n'), 0, 0));
  if (EventLog::Enabled()) EventLog::Write("status %s", text.toUtf8().constData());
  if (host_) host_->ShowMessage(text, QStringLiteral("Error!"));
}

void CTavUIFilePlayer::PostProgress(int percent, int textId) {
  // Text and percentage travel in one atomic value, so a paint cannot pair the text of one report
  // with the number of another. Text 14 at 50 percent is 14 * 65536 + 50 = 917554. Clamping keeps
  // the value from going negative, since -1 means nothing to paint.
  progress_ = (textId << 16) | (std::min(std::max(percent, 0), 100) & 0xFFFF);
  if (progressPosted_.exchange(true)) return;  // the paint on its way takes the newest
  if (host_) host_->RunOnGuiThread([this] { PaintProgress(); });
}

void CTavUIFilePlayer::PaintProgress() {
  // The flag is cleared before the value is taken. A report arriving in between then queues one
  // more paint, which may find -1 and return; in the opposite order its value could be left with
  // no paint coming.
  progressPosted_ = false;
  const int value = progress_.exchange(-1);
  if (value < 0 || !progressOn_) return;
  if (progressBar_) {
    AutoLock g(progressBar_->GetLock());
    progressBar_->DrawProgress(progressBar_->GetWidth(), progressBar_->GetHeight(), value & 0xFFFF);
  }
  if (progressText_) {
    AutoLock g(progressText_->GetLock());
    progressText_->DrawText(PanelText(chinese_, value >> 16), kTextLeft, 0, 0, progressText_->GetWidth(),
                            progressText_->GetHeight());
  }
}

void CTavUIFilePlayer::DrawStatus(const QString& text) {
  {
    // The lock covers the stored text alone and is released before drawing, so it is not held
    // while DrawLabel waits for the layer's lock.
    std::lock_guard<std::mutex> g(statusLock_);
    statusText_ = text;
  }
  DrawLabel(status_, text);
}

QString CTavUIFilePlayer::StatusText() const {
  // The text is copied under the lock, so the caller can keep its copy while another thread sets a
  // new status.
  std::lock_guard<std::mutex> g(statusLock_);
  return statusText_;
}

// Calls fn for each child that exists, in a fixed order, and no child can end the round early.
// Button presses and releases reach the day bar first; mouse moves reach it after the calendar.
template <class Fn>
void CTavUIFilePlayer::ForEachChild(bool dayBarFirst, Fn&& fn) {
  if (dayBarFirst && dayBar) fn(dayBar);
  for (auto& b : strip_)
    if (b) fn(b.get());
  for (auto* b : {folder_.get(), calculate_.get(), open_.get(), progressOk_.get(), progressCancel_.get(),
                  toAvi_.get(), dvrDisk_.get(), diskBackup_.get(), diskPlay_.get(), backup_.get(),
                  timeOk_.get(), timeCancel_.get(), startTime_.get(), endTime_.get()})
    if (b) fn(b);
  for (CGraphicComponent* s : spinBoxes)
    if (s) fn(s);
  // The calendar, x 240 to 480 and y 130 to 340, overlaps the time pane, x 70 to 650 and y 170 to
  // 330. Disabling it keeps a click on a spin box from also choosing a day.
  if (calendar && calendar->IsEnabled()) fn(calendar);
  if (!dayBarFirst && dayBar) fn(dayBar);
  for (auto& b : viewButtons_)
    if (b) fn(b.get());
  for (auto& b : audioButtons_)
    if (b) fn(b.get());
  for (auto& b : backupBoxes_)
    if (b) fn(b.get());
}

void CTavUIFilePlayer::OnMouseMove(int x, int y) {
  ForEachChild(false, [&](CGraphicComponent* c) { c->OnMouseMove(x, y); });
}

void CTavUIFilePlayer::OnLButtonDown(int x, int y) {
  ForEachChild(true, [&](CGraphicComponent* c) { c->OnLButtonDown(x, y); });
}

void CTavUIFilePlayer::OnLButtonUp(int x, int y) {
  ForEachChild(true, [&](CGraphicComponent* c) { c->OnLButtonUp(x, y); });
}

void CTavUIFilePlayer::OnMouseLeave() {
  if (dayBar) dayBar->OnMouseLeave();
}

void CTavUIFilePlayer::DispatchPanelCommand(void* context, int id) {
  // The controls hold a plain function pointer, so the panel comes back to this static method as
  // the context.
  auto* panel = static_cast<CTavUIFilePlayer*>(context);
  // The range test also protects the index into hooks_ further down.
  if (!panel || id < 0 || id > kLastPanelCommand) return;
  // The branches climb from low command ids to high, and each upper bound counts on the tests
  // before it, so their order is part of the logic.
  if (id == kCmdSnapshot) {
    panel->TakeSnapshot();
  } else if (id <= kCmdFastForward) {
    panel->Transport(id);
  } else if (id <= kCmdLayout16) {
    panel->ViewCommand(id);
  } else if (id == kCmdOpen) {
    panel->OpenRecordingFile();
  } else if (id <= kCmdAudio1 + 15) {
    // The button's distance from the first audio command becomes a single bit: the third button
    // gives 1 << 2 = 4. One channel is selected at a time, and without a decoder the click has no
    // effect here.
    if (panel->audioDecoder_) panel->audioDecoder_->SetChannelMask(static_cast<uint16_t>(1u << (id - kCmdAudio1)));
  } else if (id == kCmdProgressOk || id == kCmdProgressCancel) {
    // OK and Cancel leave the same way. Closing the box first makes PaintProgress drop late
    // reports. The notes come last, because releasing a cut backup is what adds them.
    panel->ShowProgressBox(false);
    panel->ReleaseAviObjects();
    panel->ReleasePlaybackPipeline();
    panel->TellCutNotes();
  } else if (panel->hooks_[id]) {
    panel->hooks_[id](panel, id);
  }
}

// Takes the same three steps the destructor begins with, but keeps the controls and layers, so the
// panel can go on being used.
void CTavUIFilePlayer::StopJobs() {
  StopStorageProbe();
  ReleasePlaybackPipeline();
  ReleaseAviObjects();
}

void CTavUIFilePlayer::ReleaseAviObjects() {
  // The file streamer's thread delivers into the converter: it goes first.
  ReleaseAviConversion(this);
}

// Hides the disk panes with their controls, and the audio buttons. Only visibility changes: the
// chosen folder, span and diskMode are kept, and the progress box is left to ShowProgressBox.
void CTavUIFilePlayer::HidePanes() {
  for (CMemDCLayer* l : {diskPane_, static_cast<CMemDCLayer*>(timePane_)})
    if (l) {
      l->SetVisible(false);
      l->SetChanged(true);
    }
  if (calendar) calendar->Show(false);
  for (auto* b : {diskPlay_.get(), diskBackup_.get(), timeOk_.get(), timeCancel_.get(), startTime_.get(),
                  endTime_.get(), folder_.get(), calculate_.get(), backup_.get()})
    if (b) b->Show(false);
  for (CGraphicComponent* s : spinBoxes)
    if (s) s->Show(false);
  if (dayBar) dayBar->Show(false);
  for (CGDIEngine* l : {startLabel_, endLabel_, backupFolderLabel_, freeSpaceLabel_, backupSizeLabel_})
    if (l) {
      l->SetVisible(false);
      l->SetChanged(true);
    }
  for (auto& b : backupBoxes_)
    if (b) b->Show(false);
  for (auto& b : audioButtons_)
    if (b) b->Show(false);
}

}  // namespace orva::player
