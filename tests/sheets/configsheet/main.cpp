// configsheet OUT.png [--language 0|1]
// Renders every configuration dialog with sample data onto one picture, in one language,
// from the settings of the environment (seeded with orvaconfig). Nothing is stored: every
// dialog is cancelled, and the language is chosen for this run only.
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "config/dialogs/account_dlg.h"
#include "config/dialogs/dvr_setting_dlg.h"
#include "config/dialogs/group_dlg.h"
#include "config/dialogs/login_dlg.h"
#include "config/dialogs/polling_dlg.h"
#include "config/dialogs/store_access.h"
#include "config/tavqel_setting.h"
#include "controls/muti_tree_ctrl.h"
#include "media/widgets/skin_image.h"
#include "platform/qt/message_box.h"
#include "platform/qt/ui_fonts.h"

using namespace orva;

namespace {

// The picture is a finished copy, so a shot stays valid after the dialog it came from is changed
// or destroyed.
struct Shot {
  QString title;
  QPixmap picture;
};

// QWidget::grab renders the widget into a pixmap even if it was never shown, so most dialogs here
// need no show(). A note goes after the window title, for example "Title  (paused)", to tell two
// shots of one dialog apart.
Shot Grab(QWidget* w, const QString& note = {}) {
  w->ensurePolished();
  QString title = w->windowTitle();
  if (!note.isEmpty()) title += QStringLiteral("  (%1)").arg(note);
  return {title, w->grab()};
}

// The account dialog's bitmap pictures in their four states.
Shot ButtonStrip() {
  // Two rows of 36 pixels plus 8 make the strip 80 high; the fourth picture of a row starts at x =
  // 8 + 3 * 44 = 140.
  QImage strip(340, 2 * 36 + 8, QImage::Format_RGB32);
  strip.fill(QColor(220, 220, 220));
  QPainter p(&strip);
  // The ids are in the order that the caption below names the states. A picture that does not load
  // leaves its place grey and the others keep their positions.
  const int ids[2][4] = {{283, 281, 282, 280}, {287, 285, 286, 284}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c)
      if (Bitmap b = LoadBitmapResource(OrvaSkinModule(), ids[r][c])) p.drawImage(8 + c * 44, 8 + r * 36, *b);
  // The painter has to let go of the image before it is converted to a pixmap.
  p.end();
  return {QStringLiteral("add / delete: normal, pressed, focus, disabled"), QPixmap::fromImage(strip)};
}

// Works in two passes: the first finds a place for each shot and so the height of the sheet, the
// second draws, since the image cannot be allocated before the height is known.
QImage Compose(const std::vector<Shot>& shots, int width) {
  const int gap = 16, head = 22;
  QFont font = DialogFont(13, 600);
  // Shelf packing, row by row.
  struct Place { int x, y; };
  std::vector<Place> places;
  int x = gap, y = gap, rowHeight = 0;
  for (const Shot& s : shots) {
    const int w = s.picture.width(), h = s.picture.height() + head;
    // At width 2100, a picture 700 wide at x = 1448 would need 2164 and moves to the next row. The
    // test x > gap keeps a picture wider than the whole sheet from leaving an empty row above it.
    if (x + w + gap > width && x > gap) {
      x = gap;
      y += rowHeight + gap;
      rowHeight = 0;
    }
    places.push_back({x, y});
    x += w + gap;
    rowHeight = std::max(rowHeight, h);
  }
  // The last row was not yet added to y, so its height is added here.
  QImage sheet(width, y + rowHeight + gap, QImage::Format_RGB32);
  sheet.fill(QColor(90, 96, 104));
  QPainter p(&sheet);
  p.setFont(font);
  for (size_t i = 0; i < shots.size(); ++i) {
    p.setPen(Qt::white);
    // The title may run 200 pixels past its picture, which lets a narrow picture have a long
    // title.
    p.drawText(QRect(places[i].x, places[i].y, shots[i].picture.width() + 200, head - 4),
               Qt::AlignLeft | Qt::AlignVCenter, shots[i].title);
    p.drawPixmap(places[i].x, places[i].y + head, shots[i].picture);
  }
  return sheet;
}

int Usage() {
  std::fprintf(stderr, "usage: configsheet OUT.png [--language 0|1]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin while QApplication is constructed, so the variable must be set
  // before that. A value from the caller is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Arguments are checked before QApplication exists, so a wrong call ends with code 2 without
  // starting Qt.
  if (argc != 2 && argc != 4) return Usage();
  int language = 0;
  if (argc == 4) {
    if (std::strcmp(argv[2], "--language") != 0) return Usage();
    if (std::strcmp(argv[3], "0") == 0) language = 0;
    else if (std::strcmp(argv[3], "1") == 0) language = 1;
    else return Usage();
  }
  QApplication app(argc, argv);
  SetMessageBoxResponder([](const MessageBoxRecord&) { return IDOK; });

  CTAVQELSetting store;
  if (!store.HasAccountKey()) store.WriteDefaultAccounts();
  store.LoadCipherKey();
  // The argument may be valid and the installation still offer fewer languages; that ends with
  // code 1, unlike a usage error.
  if (language >= store.GetLanguageCount()) {
    std::fprintf(stderr, "configsheet: no language %d in %s\n", language, qPrintable(InstallFolder()));
    return 1;
  }
  // The qualified name calls the base class function directly, even if the setting class overrides
  // it.
  store.IMultiLanguage::SetLanguage(language);  // this run only
  // This is a pointer to a local object. It is withdrawn before both of the returns that follow.
  PublishSettingStore(&store);

  std::vector<Shot> shots;

  {  // Accounts: the second account selected with some rights; then the administrator.
    CTAVQELAccountDlg dlg;
    dlg.EnsureInitialized();
    auto* list = qobject_cast<QListWidget*>(dlg.GetDlgItem(CTAVQELAccountDlg::kAccountList));
    // Row 1 is selected next, so a list with a single account gets another one first.
    if (list->count() < 2) dlg.ClickControl(CTAVQELAccountDlg::kAddButton);
    list->setCurrentRow(1);
    auto* rights = qobject_cast<QListWidget*>(dlg.GetDlgItem(CTAVQELAccountDlg::kRightsList));
    // The rights list needs at least six rows here, because item() gives null for a row that does
    // not exist.
    for (int r : {1, 2, 5}) rights->item(r)->setCheckState(Qt::Checked);
    shots.push_back(Grab(&dlg, QStringLiteral("second account")));
    list->setCurrentRow(0);
    shots.push_back(Grab(&dlg, QStringLiteral("administrator")));
    dlg.reject();
  }
  shots.push_back(ButtonStrip());

  {  // DVR list and camera names.
    CTAVQELDVRSettingDlg dlg;
    dlg.EnsureInitialized();
    shots.push_back(Grab(&dlg));
    CTAVQELCamNameSetDlg* cams = dlg.CameraDialog();
    // The camera dialog works on this copy, not on the names held by the DVR dialog. Without a
    // first DVR the block keeps its initial content.
    CameraNameBlock block;
    if (const CameraNameBlock* names = dlg.Names(0)) block = *names;
    cams->SetBlock(&block);
    cams->EnsureInitialized();
    // Samples fill only the empty fields, so names from the settings stay visible. The edit ids
    // count up from kFirstEdit.
    const char* samples[] = {"大門入口", "Lobby", "停車場 B1", "Loading dock", "後門", "Cashier 2"};
    for (int c = 0; c < 6; ++c)
      if (cams->GetDlgItemText(CTAVQELCamNameSetDlg::kFirstEdit + c).isEmpty())
        cams->SetDlgItemText(CTAVQELCamNameSetDlg::kFirstEdit + c, QString::fromUtf8(samples[c]));
    shots.push_back(Grab(cams));
    // The block dies at the end of this scope, before dlg, so the camera dialog must not keep its
    // address.
    cams->SetBlock(nullptr);
    dlg.reject();
  }

  {  // Groups with nine chosen cameras, and the camera selection with a partly checked DVR.
    CTAVQELGroupDlg dlg;
    dlg.EnsureInitialized();
    auto* groups = qobject_cast<QListWidget*>(dlg.GetDlgItem(CTAVQELGroupDlg::kGroupList));
    if (groups->count() == 0) dlg.ClickControl(CTAVQELGroupDlg::kAddButton);
    groups->setCurrentRow(0);
    // Cameras are taken DVR by DVR until nine are chosen. With 4 channels on the first and 16 on
    // the second, the masks become 0xF and 0x1F, which leaves the second DVR partly checked.
    ChannelMasks masks{};
    int left = 9;
    const int dvrs = std::min(StoreGetInt(SETTING_DVR_COUNT), kMaxDvrNumbers);
    for (int p = 0; p < dvrs && left > 0; ++p) {
      DvrEntry d{};
      StoreGet(SETTING_DVR, 0, p, &d);
      for (int c = 0; c < d.Channel && c < 16 && left > 0; ++c, --left) masks[p] |= 1u << c;
    }
    CTAVQELSelectCamera* sel = dlg.CameraSelection();
    sel->SetMasks(masks.data());
    sel->EnsureInitialized();
    sel->resize(360, 480);
    shots.push_back(Grab(sel));
    // The selection is pictured before OK is clicked, and the group dialog after it, so that the
    // second picture has the cameras in it.
    sel->ClickControl(IDOK);  // the group takes the cameras
    dlg.resize(960, 620);
    dlg.show();
    // Lets the resize and show events run, so the grab sees the layout at the new size.
    app.processEvents();
    shots.push_back(Grab(&dlg));
    dlg.reject();
  }

  {  // Login.
    CTAVQELLoginDlg dlg;
    dlg.EnsureInitialized();
    dlg.SetDlgItemText(CTAVQELLoginDlg::kNameId, QStringLiteral("admin"));
    shots.push_back(Grab(&dlg));
  }

  {  // Polling, running and paused; progress at 40%.
    CTavQELDvrPollingDlg running, paused;
    running.EnsureInitialized();
    paused.EnsureInitialized();
    running.SetPosition(0, QStringLiteral("Lobby DVR"));
    paused.SetPosition(1, QStringLiteral("Page 2"));
    paused.SetRunState(0);
    running.show();
    paused.show();
    app.processEvents();
    shots.push_back(Grab(&running, QStringLiteral("running")));
    shots.push_back(Grab(&paused, QStringLiteral("paused")));
    running.hide();
    paused.hide();
    CTavProgressDlg progress;
    progress.EnsureInitialized();
    progress.SetPos(40);
    shots.push_back(Grab(&progress, QStringLiteral("40%")));
  }

  // Withdrawn only after the last dialog is gone, and before the store itself is destroyed.
  PublishSettingStore(nullptr);
  const QImage sheet = Compose(shots, 2100);
  if (!sheet.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "configsheet: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
