/*
 * Shows saved snapshot folders in one list and the pictures of the chosen folder in a second,
 * drawn as tiles on a preview surface. Choosing a set row rebuilds the tile grid from that folder,
 * and choosing a picture row switches between the whole grid and a single tile. The folder vector
 * and the set list are filled and cut together, so a row number is also an index into the vector.
 * A quiet flag is raised around the code's own list changes so that they do not act like a user's
 * choice. Surface, focus manager and grid exist between opening and closing, and the grid is built
 * on the other two.
 */
#include "app/local/snapshot_mng_dlg.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QListWidget>
#include <QPushButton>
#include <filesystem>

#include "app/local/record_listing.h"
#include "config/dialogs/group_dlg.h"
#include "core/util/ini_file.h"
#include "media/render/layer_draw_dib.h"
#include "media/wall/pic_channel.h"
#include "platform/text_codec.h"
#include "platform/xdg_paths.h"

namespace orva {

QString SnapshotSetText(const std::string& folderName) {
  // The marks go in from the back, so each insertion leaves the positions still to come unmoved.
  // "20140109-081530" becomes "20140109-0815:30", then "20140109-08:15:30", and the two slashes
  // follow. Only the length is tested, not whether the characters are digits.
  QString t = QString::fromStdString(folderName);
  if (t.size() < 13) return t;
  t.insert(13, QLatin1Char(':'));
  t.insert(11, QLatin1Char(':'));
  t.insert(6, QLatin1Char('/'));
  t.insert(4, QLatin1Char('/'));
  return t;
}

std::string SnapshotFolder() { return AppDataFolder() + "/Snapshot"; }

CTAVQELSnapshotMngDlg::CTAVQELSnapshotMngDlg(QWidget* parent) : CQelDialog(parent) {
  SetReopens(true);
  resize(1000, 530);
}

// A virtual call in a destructor stays in this class, so this runs the OnClosed below even if the
// dialog was not closed first.
CTAVQELSnapshotMngDlg::~CTAVQELSnapshotMngDlg() { OnClosed(); }

void CTAVQELSnapshotMngDlg::BuildControls() {
  setList_ = AddList(kSetList, QRect(10, 50, 240, 230));
  pictureList_ = AddList(kPictureList, QRect(10, 290, 240, 180));
  AddButton(kSaveButton, QRect(10, 480, 240, 26));
  preview_ = new CPreviewStatic(this);
  preview_->beforePaint = [this] { Present(); };
  connect(setList_, &QListWidget::currentRowChanged, this, [this](int row) {
    // Clearing, filling or cutting a list can change its current row; without this test such a
    // change would load a set or show a picture halfway through the update.
    if (!quiet_) LoadSet(row);
  });
  connect(pictureList_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (!quiet_) ShowPicture(row);
  });
  OnCommand(kSaveButton, [this](uint32_t) { OnSave(); });
  OnCommand(kDeleteButton, [this](uint32_t) { DeleteChosenSet(); });
}

// Builds the surface only if OnClosed has released it, then lists the set folders afresh. The
// picture size set here is provisional: the first paint replaces it through LayoutPreview.
void CTAVQELSnapshotMngDlg::OnOpen() {
  setWindowTitle(LangText(16));
  if (!surface_) {
    preview_->setGeometry(260, 25, 730, 490);
    preview_->picture = QImage(730, 490, QImage::Format_RGB32);
    preview_->picture.fill(QColor(128, 128, 128));
    surface_ = std::make_unique<CLayerDrawDib>();
    surface_->SetBackgroundColor(0x808080);
    surface_->Create(&preview_->picture);
    previewFocus_ = std::make_unique<CFocusManager>();
  }
  firstPaint_ = true;
  quiet_ = true;
  setList_->clear();
  pictureList_->clear();
  sets_.clear();
  const std::string root = SnapshotFolder();
  for (const std::string& name : ListSubfolders(root)) {
    // Pushed in the same step as the list item, which keeps row n and sets_[n] the same set.
    sets_.push_back(root + "/" + name);
    setList_->addItem(SnapshotSetText(name));
  }
  quiet_ = false;
  divide_ = 0;
  AddBitmapButton(kDeleteButton, QPoint(10, 10), 287, 285, 286, 284);
  GetDlgItem(kSaveButton)->setWindowTitle(LangText(60));
  if (auto* b = qobject_cast<QPushButton*>(GetDlgItem(kSaveButton))) b->setText(LangText(60));
}

void CTAVQELSnapshotMngDlg::OnClosed() {
  // The grid was created with plain pointers to the surface and the focus manager, so it is
  // destroyed before them.
  grid_.reset();
  previewFocus_.reset();
  surface_.reset();
  DeleteBitmapButtons();
  sets_.clear();
  divide_ = 0;
}

// Reads the grid's division from the set's Snapshot.ini and puts the folder's pictures into the
// tiles. The picture list is emptied even for a row that is out of range, such as the -1 of a
// cleared list.
void CTAVQELSnapshotMngDlg::LoadSet(int index) {
  quiet_ = true;
  pictureList_->clear();
  quiet_ = false;
  if (index < 0 || index >= static_cast<int>(sets_.size()) || !surface_) return;
  const std::string& folder = sets_[index];
  divide_ = ReadIniInt(FromUtf8(folder + "/Snapshot.ini").c_str(), u"View", u"Divide");
  if (divide_ <= 0) {
    divide_ = 0;
    return;
  }
  // The value comes from a file, so it is capped before it drives the number of tiles made.
  divide_ = std::min(divide_, CTAVPicChannel::kTiles);
  // Released by itself first: a plain assignment would build the new grid while the old one still
  // existed on the same surface.
  grid_.reset();
  grid_ = std::make_unique<CTAVPicChannel>();
  grid_->Create(surface_.get(), previewFocus_.get(), 720, 480);
  for (int j = 0; j < divide_; ++j) grid_->CreateTile(j);
  quiet_ = true;
  // Row 0 stands for the whole grid, so the pictures start at row 1; ShowPicture relies on this
  // shift.
  pictureList_->addItem(LangText(41));
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (e.is_directory(ec) || e.path().filename() == "Snapshot.ini") continue;
    files.push_back(e.path().filename().string());
  }
  // A directory is read in no fixed order; sorting the names gives every picture the same tile
  // each time.
  std::sort(files.begin(), files.end());
  int t = 0;
  for (const std::string& f : files) {
    if (t >= kMaxPictures) break;
    // Read by content: pictures written as PNG under .bmp names load too.
    QImageReader reader(QString::fromStdString(folder + "/" + f));
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    if (!image.isNull())
      grid_->SetTileBitmap(t, std::make_shared<QImage>(image.convertToFormat(QImage::Format_RGB32)));
    // A picture that cannot be read still takes its row and its number, so row t + 1 goes on
    // meaning tile t. The width of 2 pads the number: t = 0 gives " 1", t = 11 gives "12".
    pictureList_->addItem(QStringLiteral("%1%2").arg(LangText(42)).arg(t + 1, 2));
    ++t;
  }
  quiet_ = false;
  grid_->SetSplit(divide_);
  preview_->update();
}

void CTAVQELSnapshotMngDlg::ShowPicture(int item) {
  if (!grid_ || item < 0) return;
  if (item == 0) grid_->SetSplit(divide_);
  else grid_->ShowSingle(item - 1);
  preview_->update();
}

void CTAVQELSnapshotMngDlg::DeleteChosenSet() {
  const int s = setList_->currentRow();
  if (s < 0 || s >= static_cast<int>(sets_.size())) return;
  std::error_code ec;
  // remove_all removes links themselves, never what they name.
  std::filesystem::remove_all(sets_[s], ec);
  sets_.erase(sets_.begin() + s);
  quiet_ = true;
  // takeItem hands the item over to the caller, so it is deleted here.
  delete setList_->takeItem(s);
  quiet_ = false;
  if (sets_.empty()) return;
  // The row above becomes the choice, or the new first row: deleting row 2 picks 1, deleting row 0
  // picks 0.
  const int next = s > 0 ? s - 1 : 0;
  quiet_ = true;
  setList_->setCurrentRow(next);
  quiet_ = false;
  // Called directly, as the row change above was silenced by quiet_.
  LoadSet(next);
}

bool CTAVQELSnapshotMngDlg::SaveShownPicture(const QString& path) {
  if (!surface_ || pictureList_->currentRow() < 0) return false;
  // Renders again first, so that the composition read below is up to date even if no paint has
  // come since the last choice.
  Present();
  CMemDCLayer* composition = surface_->GetComposition();
  if (!composition || !composition->GetImage()) return false;
  const QImage shown = composition->GetImage()->convertToFormat(QImage::Format_RGB32);
  const bool bmp = QFileInfo(path).suffix().compare(QLatin1String("bmp"), Qt::CaseInsensitive) == 0;
  QImageWriter writer(path, bmp ? "bmp" : "png");
  return writer.write(shown);
}

void CTAVQELSnapshotMngDlg::OnSave() {
  if (pictureList_->currentRow() < 0) return;
  const QString path = QFileDialog::getSaveFileName(this, QString(), QString(), QStringLiteral("BMP (*.bmp)"));
  if (path.isEmpty()) return;
  SaveShownPicture(QFileInfo(path).suffix().isEmpty() ? path + QStringLiteral(".bmp") : path);
}

// Fits the preview to the space right of the picture list. With the list where BuildControls puts
// it and a dialog 1000 wide, right is 250, so the preview is 730 by 200 at (260, 270). The lower
// limit of 1 keeps the image valid in a narrow dialog. The caller must attach the surface to the
// new picture.
void CTAVQELSnapshotMngDlg::LayoutPreview() {
  const int right = pictureList_->x() + pictureList_->width();
  const int w = std::max(1, width() - right - 20);
  const int h = std::max(1, pictureList_->height() + 20);
  preview_->setGeometry(right + 10, pictureList_->y() - 20, w, h);
  preview_->picture = QImage(w, h, QImage::Format_RGB32);
  preview_->picture.fill(QColor(128, 128, 128));
}

void CTAVQELSnapshotMngDlg::Present() {
  if (surface_) surface_->Render(RECT{0, 0, preview_->picture.width(), preview_->picture.height()});
}

void CTAVQELSnapshotMngDlg::paintEvent(QPaintEvent* e) {
  if (firstPaint_ && surface_) {
    firstPaint_ = false;
    LayoutPreview();
    // The surface draws onto the new picture.
    surface_->Create(&preview_->picture);
  }
  CQelDialog::paintEvent(e);
}

}  // namespace orva
