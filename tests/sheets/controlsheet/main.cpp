// Renders the window controls in their states into one PNG: controlsheet <out.png>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <cstdio>

#include "controls/bmp_button.h"
#include "controls/html_list_ctrl.h"
#include "controls/muti_tree_ctrl.h"
#include "controls/num_spin_ctrl.h"
#include "controls/static_drag_drop.h"
#include "controls/x_list_ctrl.h"
#include "platform/qt/ui_fonts.h"

using namespace orva;

namespace {

// The size matches the 96 by 28 buttons made in main. The outline is inset by 1, so a pen 1.5 wide
// covers x from 0.25 to 95.75 and is not cut off at the border.
QImage ButtonPicture(QColor face, QColor edge, const QString& text) {
  QImage img(96, 28, QImage::Format_RGB32);
  img.fill(QColor(192, 192, 192));  // transparent key
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(face);
  p.setPen(QPen(edge, 1.5));
  p.drawRoundedRect(QRectF(1, 1, 94, 26), 8, 8);
  p.setFont(DialogFont(12, 700));
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, 96, 28), Qt::AlignCenter, text);
  return img;
}

// The parent owns the label. No size is set: Qt fits the label to its text when the sheet is first
// shown, so captions have to be made before that.
QLabel* Caption(const QString& text, QWidget* parent, QPoint at) {
  auto* l = new QLabel(text, parent);
  l->setFont(DialogFont(12, 700));
  l->move(at);
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: controlsheet <out.png>\n");
    return 2;
  }
  QApplication app(argc, argv);
  app.setFont(DialogFont(12));
  // Declared after app, so the sheet and the child widgets it owns are destroyed while the
  // application still exists.
  QWidget sheet;
  sheet.resize(760, 560);
  sheet.setAutoFillBackground(true);
  QPalette pal = sheet.palette();
  pal.setColor(QPalette::Window, QColor(220, 220, 220));
  sheet.setPalette(pal);

  // Bitmap buttons: normal, focus, pressed (latched), disabled.
  Caption("Bitmap buttons", &sheet, {16, 10});
  // Static, because the buttons are given its address and it must outlive the sheet that holds
  // them.
  static CFocusManager focus;
  const QImage normal = ButtonPicture(QColor(70, 110, 160), QColor(40, 60, 90), "Normal");
  const char* names[] = {"Normal", "Focus", "Latched", "Disabled"};
  for (int i = 0; i < 4; ++i) {
    auto* b = new MFCBmpButtonEx;
    b->SetFocusManager(&focus);
    b->CreateButton(QRect(16 + i * 104, 34, 96, 28), &sheet, 1000 + i);
    // The four pictures of one button carry the same label and differ in colour, so the colour
    // shows which of them is being drawn.
    b->LoadBitmaps(ButtonPicture(QColor(70, 110, 160), QColor(40, 60, 90), names[i]),
                   ButtonPicture(QColor(40, 70, 110), QColor(20, 30, 50), names[i]),
                   ButtonPicture(QColor(95, 150, 215), QColor(40, 60, 90), names[i]),
                   ButtonPicture(QColor(150, 150, 150), QColor(110, 110, 110), names[i]));
    // One state for each button: index 0 is left as created, and 3 uses Qt's own enabled flag.
    if (i == 1) b->SetFocus();
    if (i == 2) b->SetLatched(true);
    if (i == 3) b->setEnabled(false);
  }

  // Numeric spin with its buddy.
  Caption("Numeric spin", &sheet, {450, 10});
  auto* edit = new QLineEdit(&sheet);
  edit->setGeometry(450, 34, 60, 24);
  auto* spin = new CNumSpinCtrl(&sheet);
  spin->setGeometry(510, 34, 16, 24);
  spin->SetBuddy(edit);
  spin->decimals = 0;
  // The range is set before the position, so 2024 already lies within 2000 to 2037.
  spin->SetRangeAndDelta(2000, 2037, 1);
  spin->SetPos(2024);
  // Takes one step from 2024 through the step handler, so the value shown comes from stepping and
  // not from SetPos alone.
  spin->OnDeltaPos(1);

  // HTML list, newest first.
  Caption("HTML list", &sheet, {16, 76});
  auto* list = new CHTMLListCtrl(&sheet);
  list->Create(QRect(16, 100, 350, 200), &sheet);
  // The list control gets a pointer to this container, hence static storage. Index 0 is the green
  // dot, index 1 the red one.
  static QList<QPixmap> images;
  for (QColor c : {QColor(60, 170, 80), QColor(200, 60, 50)}) {
    QPixmap pm(14, 14);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(c);
    p.setPen(c.darker());
    p.drawEllipse(1, 1, 12, 12);
    images << pm;
  }
  list->SetImageList(&images);
  list->SetListStyle(HTMLLIST_STYLE_GRIDLINES | HTMLLIST_STYLE_IMAGES);
  list->AddItem("<b>Front door</b> DVR 192.168.1.20 <font color=#008000>online</font>");
  list->AddItem("<b>Warehouse</b> <font color=#C00000>disconnected</font>");
  // Longer than the 350 pixel list on purpose, to show wrapping together with italic and
  // underlined text.
  list->AddItem("<b>Lobby</b> recording <i>4 channels</i>, motion on <u>channel 3</u> and a long line that wraps");
  // Index 1 is the middle of three items, so it is the disconnected one whichever end new items
  // are added at, and the red dot fits it.
  list->GetItem(1)->imageIndex = 1;
  list->SetItemImage(1, 1);
  list->setFocus();

  // Tri-state tree.
  Caption("Tri-state tree", &sheet, {390, 76});
  auto* tree = new CMfcMutiTreeCtrl(&sheet, 1100);
  tree->setGeometry(390, 100, 350, 200);
  auto* dvr1 = tree->InsertItem("Front door");
  // Camera 2 stays unchecked, which gives the first DVR two checked children out of three.
  for (int i = 1; i <= 3; ++i) tree->SetCheck(tree->InsertItem(QString("Camera %1").arg(i), dvr1), i != 2);
  // The mixed state is set by hand, after the children, to match them.
  tree->SetItemStateImage(dvr1, kStatePartial);
  auto* dvr2 = tree->InsertItem("Warehouse");
  for (int i = 1; i <= 2; ++i) tree->SetCheck(tree->InsertItem(QString("Camera %1").arg(i), dvr2), true);
  tree->SetCheck(dvr2, true);
  // Has neither children nor a check call, so it shows the state an item starts with.
  tree->InsertItem("Lobby");
  tree->expandAll();

  // Cell list with flat header, one filled and one empty.
  Caption("Cell list", &sheet, {16, 316});
  auto* xl = new CXListCtrl(&sheet);
  xl->setGeometry(16, 340, 350, 200);
  const char* heads[] = {"ID", "Name", "Type", "Channel"};
  // The widths add up to 60 + 140 + 60 + 60 = 320 and fit the 350 pixel list without scrolling
  // sideways.
  for (int c = 0; c < 4; ++c) xl->InsertColumn(c, heads[c], c == 0 ? Qt::AlignRight : Qt::AlignLeft, c == 1 ? 140 : 60);
  const char* rows[][4] = {{"1", "Front door", "DVR", "-"}, {"2", "Gate camera", "Camera", "3"}, {"3", "Loading bay", "Camera", "7"}};
  for (int r = 0; r < 3; ++r) {
    // InsertItem fills column 0 and the inner loop the rest. Row 1 gets a background of its own;
    // the selection further down is on row 2, so the two can be seen apart.
    xl->InsertItem(r, rows[r][0], xl->windowTextColor, r == 1 ? 0xE0F0FF : xl->windowColor);
    for (int c = 1; c < 4; ++c) xl->SetItemText(r, c, rows[r][c]);
  }
  xl->SetSelected(2, true);
  // Has columns but no rows, to show how the control paints its header and empty area.
  auto* empty = new CXListCtrl(&sheet);
  empty->setGeometry(390, 340, 200, 200);
  empty->InsertColumn(0, "Mark", Qt::AlignLeft, 100);
  empty->InsertColumn(1, "Type", Qt::AlignLeft, 80);

  // Picture control with its transparent key colour.
  Caption("Picture", &sheet, {610, 316});
  auto* pic = new CStaticDragDrop(&sheet);
  pic->setGeometry(610, 340, 43, 43);
  // The same size as the control, so no scaling is involved. The corners outside the circle keep
  // the white fill.
  QImage mark(43, 43, QImage::Format_RGB32);
  mark.fill(Qt::white);
  {
    // The block ends the painter before the image is handed to the control.
    QPainter p(&mark);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(220, 120, 30));
    p.setPen(QPen(QColor(120, 60, 10), 2));
    p.drawEllipse(6, 6, 31, 31);
  }
  pic->SetPictureBitmap(mark);
  // Comes after the picture is set, as the mask belongs to that picture.
  pic->UpdateTransparencyMask();

  sheet.show();
  // Pending show, layout and paint events are handled before the sheet is grabbed.
  app.processEvents();
  const QImage shot = sheet.grab().toImage();
  if (!shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
