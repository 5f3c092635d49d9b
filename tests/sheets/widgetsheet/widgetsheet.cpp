// Draws every skinned widget in its states through a real drawing surface
// and puts the results on one sheet. Run offscreen: widgetsheet OUT.png
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "media/render/layer_draw_dib.h"
#include "media/widgets/skin_image.h"
#include "media/widgets/ui_button.h"
#include "media/widgets/ui_check_box.h"
#include "player/disk/calendar.h"
#include "player/disk/daily_log_bar.h"
#include "player/disk/spin_box.h"

using namespace orva;

namespace {

const QColor kSheet(0x10, 0x13, 0x17);
const QColor kLabel(0xB8, 0xC2, 0xCC);
constexpr COLORREF kPlayerPanel = 0x646464;  // RGB(100,100,100): the player's surface
// COLORREF holds red in the lowest byte, so this is RGB(23, 27, 33) and the next value is RGB(50,
// 70, 90). The QColor constants above take red first.
constexpr COLORREF kDarkPanel = 0x211B17;    // the main window's panel
constexpr COLORREF kVideo = 0x5A4632;        // a video picture under the toggles

// Push buttons use the first three states; check boxes skip Down and use the two checked ones.
enum class State { Normal, Hover, Down, Checked, CheckedHover };

const char* Name(State s) {
  switch (s) {
    case State::Normal: return "normal";
    case State::Hover: return "hover";
    case State::Down: return "down";
    case State::Checked: return "selected";
    case State::CheckedHover: return "selected + hover";
  }
  // Reached only with a value outside the enumerators. The switch has no default, so a compiler
  // can warn when a new state is not handled.
  return "";
}

// Keeps the widgets and their focus managers alive until the surface is drawn.
struct Cell {
  CLayerDrawDib& surface;
  // shared_ptr<void> remembers the deleter of the real type, so widgets of different classes and
  // focus managers can share one list.
  std::vector<std::shared_ptr<void>> keep;
  // The raw pointer stays valid as long as the cell does; widgets that should share focus must be
  // given the same one.
  CFocusManager* NewFocus() {
    auto f = std::make_shared<CFocusManager>();
    keep.push_back(f);
    return f.get();
  }
  template <class T>
  T* Keep(std::shared_ptr<T> p) {
    keep.push_back(p);
    return p.get();
  }
};

// Builds one picture: a fresh surface of full size is filled by the callback, rendered into
// target, and cut down to w by h. Widgets must therefore be placed from the top left corner, and
// anything outside w by h is lost.
QImage Compose(int w, int h, COLORREF background, const std::function<void(Cell&)>& build) {
  QImage target(CLayerDrawDib::kWidth, CLayerDrawDib::kHeight, QImage::Format_RGB32);
  CLayerDrawDib surface;
  // The surface draws into target through this pointer. As target is declared first, it is
  // destroyed after the surface.
  surface.Create(&target);
  surface.SetBackgroundColor(background);
  {
    // The inner scope destroys the widgets after rendering but before the surface they were
    // created on.
    Cell cell{surface, {}};
    build(cell);
    surface.Render(RECT{0, 0, CLayerDrawDib::kWidth, CLayerDrawDib::kHeight});
  }
  return target.copy(0, 0, w, h);
}

// Brings a widget into a state with the mouse events a user would cause. Down sends a move and
// then a press without a release. Checked gets no event here, since CheckBox sets the selection
// itself.
void Drive(IMouseEventObject& widget, State s, int x, int y) {
  if (s != State::Normal && s != State::Checked) widget.OnMouseMove(x, y);
  if (s == State::Down) widget.OnLButtonDown(x, y);
}

// The ids are passed as focus, normal, down, and the tables in main keep that order. A downId of 0
// switches the flag for a pressed picture off.
CTavUIButton* Button(Cell& c, const ResourceModule* module, ResourceType type, int focusId,
                     int normalId, int downId, const RECT& r, State s) {
  auto b = std::make_shared<CTavUIButton>();
  const int ids[3] = {focusId, normalId, downId};
  bool down = downId != 0;
  ButtonImages d{ids, nullptr, type, &down, module};
  // The widget is created on the surface, gets its focus manager and is shown before Drive sends
  // it mouse events.
  b->CreateWithImages(&d, 3, r, &c.surface, 4, 1, false);
  b->SetFocusManager(c.NewFocus());
  b->Show(true);
  // The middle of the button: RECT{22, 8, 54, 40} gives (38, 24).
  Drive(*b, s, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  return c.Keep(b);
}

// Like Button, but with a tag and a caption layer, and always with the pressed picture flag on.
CTavUITextButton* TextButton(Cell& c, const QString& text, const RECT& r, State s,
                             const ResourceModule* module, int focusId, int normalId, int downId) {
  auto b = std::make_shared<CTavUITextButton>();
  b->SetTag(16);
  const int ids[3] = {focusId, normalId, downId};
  bool down = true;
  ButtonImages d{ids, nullptr, kRtPng, &down, module};
  b->CreateWithImages(&d, 4, r, &c.surface, 4, 1, false);
  b->SetFocusManager(c.NewFocus());
  // The caption is drawn in coordinates of its own layer, so the rectangle starts at 0: a button
  // from 74 to 139 gives a width of 65.
  RECT tr{0, 0, r.Width(), r.Height()};
  b->GetCaptionLayer()->DrawText(text, &tr, 0xFFFFFF, 1);
  b->Show(true);
  Drive(*b, s, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  return c.Keep(b);
}

// The id list may have two, three or four entries, and its length goes along as count. It is taken
// by value so that data() points to storage that lasts through the creation.
CTavUICheckBox* CheckBox(Cell& c, const ResourceModule* module, ResourceType type,
                         std::vector<int> ids, const RECT& r, State s, const char16_t* caption) {
  auto b = std::make_shared<CTavUICheckBox>();
  // The tag is set only for a box with a caption, and before the creation, in the same order as in
  // TextButton.
  if (caption) b->SetTag(16);
  CheckBoxImages d;
  d.ids = ids.data();
  d.count = static_cast<int>(ids.size());
  d.resourceType = type;
  d.module = module;
  b->CreateWithImages(&d, 3, r, &c.surface, 4, 1, false);
  b->SetFocusManager(c.NewFocus());
  if (caption) b->SetText(module, caption, -1);
  b->Show(true);
  // The selection comes before the mouse move, so that hovering meets a box that is already
  // selected.
  if (s == State::Checked || s == State::CheckedHover) b->OnSelectChange(true);
  Drive(*b, s, r.left + 2, r.top + 2);
  return c.Keep(b);
}

// A day file of 20-byte records: whole minutes recorded from `from` to `to`.
void AddMinutes(std::vector<uint8_t>& file, int from, int to) {
  for (int m = from; m < to; ++m) {
    uint8_t r[20] = {'T', 'A'};
    // A record is stamped with the last second of its minute. The base is a multiple of 86400, so
    // m is the minute of the day: m = 480 (08:00) adds 28800 + 59.
    const uint32_t t = 1325376000u + m * 60 + 59;
    // Stores the stamp in little-endian order and sets the bits of both 32-bit second masks, which
    // marks the whole minute as recorded. The day files of the disk generator use the same
    // positions.
    for (int i = 0; i < 4; ++i) {
      r[4 + i] = static_cast<uint8_t>(t >> (8 * i));
      r[8 + i] = r[12 + i] = 0xFF;
    }
    r[19] = 'V';
    file.insert(file.end(), r, r + 20);
  }
}

// The time pane's three boxes as the panel makes them, shifted to (x, y).
void SpinBoxes(Cell& c, int x, int y, int focused, bool twoDigits) {
  // Static, like the skin that points to it, so the addresses handed to the boxes stay valid after
  // this function returns.
  static const int ids[2] = {250, 251};
  static const player::SpinBoxImages skin{nullptr, ids, ReelviewSkinModule()};
  // One manager for the three boxes, where the other helpers create one per widget, so they form a
  // single focus group.
  auto* focus = c.NewFocus();
  const int values[3] = {7, 30, 5}, maxima[3] = {23, 59, 59};
  for (int i = 0; i < 3; ++i) {
    auto box = std::make_shared<player::CTavUISpinBox>();
    box->SetTwoDigits(twoDigits);
    box->SetButtonWidth(21);
    // Boxes are 90 wide and 110 apart: with x = 8 they cover 8 to 98, 118 to 208 and 228 to 318,
    // inside a cell of 330.
    const RECT r{x + 110 * i, y, x + 110 * i + 90, y + 24};
    box->CreateWithImages(&skin, 2, r, &c.surface, 4, i, false);
    box->SetFocusManager(focus);
    // The range goes first, so that the value is set against the right maximum.
    box->SetRange(0, maxima[i]);
    box->SetValue(values[i], false);
    box->Show(true);
    // Hovers over the middle of the box. A focused index of -1 matches none and leaves the three
    // in their normal state.
    if (i == focused) box->OnMouseMove(r.left + 45, r.top + 12);
    c.Keep(box);
  }
}

struct Sheet {
  // Fixed working size. Drawing past the edge is clipped, and main cuts the unused height off at
  // the end, so a longer sheet needs a larger height here.
  QImage image{1200, 1800, QImage::Format_RGB32};
  QPainter painter;
  // Top of the current row. Title and Next move it down; Put leaves it alone, so several cells can
  // stand side by side.
  int y = 20;

  Sheet() {
    image.fill(kSheet);
    // The painter stays active on the image for the life of the sheet, until main ends it before
    // saving.
    painter.begin(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    QFont f("Liberation Sans");
    f.setBold(true);
    f.setPixelSize(20);
    painter.setFont(f);
    painter.setPen(QColor(0xDD, 0xE4, 0xEC));
    painter.drawText(20, y + 18, "ORVA / Reelview skinned widgets");
    y += 40;
  }
  void Title(const QString& text) {
    QFont f("Liberation Sans");
    f.setBold(true);
    f.setPixelSize(14);
    painter.setFont(f);
    painter.setPen(QColor(0x2F, 0x9B, 0xFF));
    painter.drawText(20, y + 12, text);
    y += 22;
  }
  // Draws the frame one pixel outside the cell, so that it covers none of the picture, and the
  // label on a baseline 14 pixels below it.
  void Put(int x, const QImage& cell, const QString& label) {
    painter.setPen(QColor(0x2A, 0x30, 0x38));
    painter.drawRect(x - 1, y - 1, cell.width() + 1, cell.height() + 1);
    painter.drawImage(x, y, cell);
    QFont f("Liberation Sans");
    f.setPixelSize(11);
    painter.setFont(f);
    painter.setPen(kLabel);
    painter.drawText(x, y + cell.height() + 14, label);
  }
  // The 26 pixels hold the label and a gap. For a 48 pixel row y grows by 74, which leaves 12
  // below the label's baseline.
  void Next(int height) { y += height + 26; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: widgetsheet OUT.png\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  Sheet sheet;
  const ResourceModule* player = ReelviewSkinModule();
  const ResourceModule* orva = OrvaSkinModule();
  const State pushStates[] = {State::Normal, State::Hover, State::Down};
  const State boxStates[] = {State::Normal, State::Hover, State::Checked, State::CheckedHover};

  sheet.Title("Player transport strip: CTavUIButton on the widened strip picture");
  for (int k = 0; k < 3; ++k) {
    const State s = pushStates[k];
    sheet.Put(20 + k * 290, Compose(268, 48, kPlayerPanel, [&](Cell& c) {
      // The strip picture goes in with 3 as the last argument and the buttons with 4, so that the
      // buttons lie over it.
      CMemDCLayer* bg = c.surface.CreateLayer(8, 6, 252, 36, 3);
      bg->SelectGdiObject(StretchPngResource3Slice(player, 129, RECT{0, 0, 252, 36}, 0));
      bg->SetColorKey(0, true);
      bg->SetVisible(true);
      for (int i = 0; i < 7; ++i) {
        // Three consecutive ids per button: for i = 2 the normal picture is 136, focus 137 and
        // pressed 138, at x = 86.
        const int x = 22 + 32 * i;
        Button(c, player, kRtPng, 131 + 3 * i, 130 + 3 * i, 132 + 3 * i, RECT{x, 8, x + 32, 40}, s);
      }
    }), Name(s));
  }
  sheet.Next(48);

  sheet.Title("Player channel and layout buttons: CTavUICheckBox in a radio group");
  for (int k = 0; k < 4; ++k) {
    const State s = boxStates[k];
    if (s == State::Hover) continue;  // hover shows only while selected
    // With hover left out, k = 0, 2 and 3 become the columns 0, 1 and 2, at x = 20, 400 and 780.
    sheet.Put(20 + (k == 0 ? 0 : k - 1) * 380, Compose(360, 100, kPlayerPanel, [&](Cell& c) {
      for (int i = 0; i < 16; ++i) {
        // Eight buttons in a row: i = 8 starts the second one at x = 8, y = 30.
        const int x = 8 + 22 * (i % 8), y = 8 + 22 * (i / 8);
        // The third of the four entries is 0, meaning no picture. The channels use ids 151 to 198
        // and the layout buttons go on from 199.
        CheckBox(c, player, kRtPng, {151 + 3 * i, 153 + 3 * i, 0, 152 + 3 * i}, RECT{x, y, x + 19, y + 19},
                 s, nullptr);
      }
      for (int l = 0; l < 3; ++l) {
        const int x = 190 + 52 * l;
        CheckBox(c, player, kRtPng, {199 + 3 * l, 201 + 3 * l, 0, 200 + 3 * l}, RECT{x, 8, x + 45, 53}, s,
                 nullptr);
      }
    }), Name(s));
  }
  sheet.Next(100);

  sheet.Title("Player text buttons: CTavUITextButton, pictures stretched by their middle column");
  for (int k = 0; k < 3; ++k) {
    const State s = pushStates[k];
    sheet.Put(20 + k * 290, Compose(268, 100, kPlayerPanel, [&](Cell& c) {
      TextButton(c, "Open", RECT{8, 8, 68, 32}, s, player, 209, 208, 210);
      TextButton(c, "ToAVI", RECT{74, 8, 139, 32}, s, player, 209, 208, 210);
      TextButton(c, "DVR DISK", RECT{8, 38, 138, 62}, s, player, 209, 208, 210);
      // The normal and pressed ids are the same, so this one looks different only when hovered.
      TextButton(c, "0000/00/00 00:00:00", RECT{8, 68, 208, 92}, s, player, 253, 252, 252);
    }), Name(s));
  }
  sheet.Next(100);

  sheet.Title("Check boxes: backup channels with captions, player audio, live-view sound toggles");
  for (int k = 0; k < 4; ++k) {
    const State s = boxStates[k];
    sheet.Put(20 + k * 290, Compose(268, 72, kPlayerPanel, [&](Cell& c) {
      CheckBox(c, player, kRtPng, {254, 255, 253}, RECT{8, 8, 32, 32}, s, u"CH 1");
      CheckBox(c, player, kRtPng, {211, 212}, RECT{8, 42, 28, 64}, s, nullptr);
      // A flat layer placed under the sound toggle, to show how its picture looks over video.
      CMemDCLayer* video = c.surface.CreateLayer(120, 0, 148, 72, 1);
      video->FillRect(RECT{0, 0, 148, 72}, kVideo);
      video->SetVisible(true);
      CheckBox(c, orva, kRtBitmap, {293, 294}, RECT{130, 8, 150, 30}, s, nullptr);
    }), Name(s));
  }
  sheet.Next(72);

  sheet.Title("Main window toolbar pictures (normal, hover, pressed)");
  for (int k = 0; k < 3; ++k) {
    const State s = pushStates[k];
    sheet.Put(20 + k * 390, Compose(370, 150, kDarkPanel, [&](Cell& c) {
      const int layout[][3] = {{153, 154, 152}, {156, 157, 155}, {162, 163, 161}, {370, 369, 371},
                               {201, 202, 200}, {204, 205, 203}, {389, 388, 390}};
      for (int i = 0; i < 7; ++i)
        Button(c, orva, kRtBitmap, layout[i][0], layout[i][1], layout[i][2],
               RECT{6 + 50 * i, 6, 52 + 50 * i, 46}, s);
      const int tools[][3] = {{289, 288, 290}, {212, 213, 211}, {215, 216, 214}, {209, 210, 208},
                              {218, 219, 217}, {227, 228, 226}, {221, 222, 220}};
      for (int i = 0; i < 7; ++i)
        Button(c, orva, kRtBitmap, tools[i][0], tools[i][1], tools[i][2],
               RECT{6 + 50 * i, 52, 52 + 50 * i, 98}, s);
      const int more[][3] = {{224, 225, 223}, {357, 356, 358}, {233, 234, 232}};
      for (int i = 0; i < 3; ++i)
        Button(c, orva, kRtBitmap, more[i][0], more[i][1], more[i][2],
               RECT{6 + 50 * i, 104, 52 + 50 * i, 150}, s);
      const int large[][3] = {{239, 240, 238}, {247, 248, 246}};
      for (int i = 0; i < 2; ++i)
        Button(c, orva, kRtBitmap, large[i][0], large[i][1], large[i][2],
               RECT{160 + 58 * i, 110, 214 + 58 * i, 142}, s);
      // These ids follow another pattern: for i = 1 the focus picture is 265, the normal one 167
      // and the pressed one 166.
      for (int i = 0; i < 3; ++i)
        Button(c, orva, kRtBitmap, 264 + i, 165 + 2 * i, 164 + 2 * i,
               RECT{280 + 26 * (i % 3), 115, 302 + 26 * (i % 3), 137}, s);
    }), Name(s));
  }
  sheet.Next(150);

  sheet.Title("PTZ pad pictures (normal, hover, pressed)");
  for (int k = 0; k < 3; ++k) {
    const State s = pushStates[k];
    // The three colour bytes are equal, so the byte order of COLORREF does not matter here.
    sheet.Put(20 + k * 390, Compose(370, 72, 0xDCDCDC, [&](Cell& c) {
      const int ptz[][3] = {{301, 299, 300}, {304, 302, 303}, {307, 305, 306}, {310, 308, 309},
                            {313, 311, 312}, {316, 314, 315}, {319, 317, 318}, {322, 320, 321},
                            {324, 323, 325}, {348, 347, 349}, {351, 350, 352}, {342, 341, 343},
                            {339, 338, 340}, {330, 329, 331}, {333, 332, 334}, {345, 344, 346},
                            {336, 335, 337}, {327, 326, 328}};
      // Two rows of nine: i = 10 is column 1 of the second row, at (38, 38).
      for (int i = 0; i < 18; ++i)
        Button(c, orva, kRtBitmap, ptz[i][0], ptz[i][1], ptz[i][2],
               RECT{6 + 32 * (i % 9), 6 + 32 * (i / 9), 34 + 32 * (i % 9), 34 + 32 * (i / 9)}, s);
    }), Name(s));
  }
  sheet.Next(72);

  sheet.Title("Calendar and spin box pictures, device list images, name strip");
  sheet.Put(20, Compose(600, 232, kPlayerPanel, [&](Cell& c) {
    // Places a picture in a layer of exactly its own size, with 0 as the transparent colour.
    auto put = [&](int id, int x, int y) {
      Bitmap b = SkinPicture(player, id);
      CMemDCLayer* l = c.surface.CreateLayer(x, y, b->width(), b->height(), 3);
      l->SelectGdiObject(b);
      l->SetColorKey(0, true);
      l->SetVisible(true);
    };
    put(213, 8, 8);
    put(251, 40, 21);
    put(250, 130, 21);
    for (int d = 1; d <= 31; ++d) {
      // The offset puts day 1 into column 2 of the first row, at (82, 70), and day 31 into column
      // 4 of the fifth.
      const int col = (d + 1) % 7, row = (d + 1) / 7;
      const int x = 20 + col * 31, y = 70 + row * 23;
      // Days 6, 9 and 12 lie in one row, at its left end, in the middle and at its right end, and
      // each gets a different frame picture. The frame is placed before the number so that the
      // number is drawn later.
      if (d == 9) put(215, x, y);
      if (col == 0 && d == 6) put(214, x, y);
      if (col == 6 && d == 12) put(216, x, y);
      put(218 + d, x, y);
    }
    put(251, 270, 20);
    put(250, 360, 20);
    for (int i = 0; i < 3; ++i) {
      Bitmap b = SkinPicture(orva, 365 + i);
      CMemDCLayer* l = c.surface.CreateLayer(270 + 26 * i, 60, 20, 22, 3);
      l->SelectGdiObject(b);
      l->SetVisible(true);
    }
    Bitmap strip = SkinPicture(orva, 207);
    CMemDCLayer* l = c.surface.CreateLayer(270, 100, 450, 64, 3);
    l->SelectGdiObject(strip);
    // White is the transparent colour of this picture, unlike the 0 used for the others.
    l->SetColorKey(0xFFFFFF, true);
    l->SetVisible(true);
  }), "calendar 213-249, spin fields 250/251, device list 365-367, strip 207");
  sheet.Next(232);

  sheet.Title("Reelview disk panes: CTavUISpinBox (hour, minute, second), two digits and one");
  sheet.Put(20, Compose(330, 40, kPlayerPanel, [&](Cell& c) { SpinBoxes(c, 8, 8, -1, true); }),
            "normal, two digits");
  sheet.Put(370, Compose(330, 40, kPlayerPanel, [&](Cell& c) { SpinBoxes(c, 8, 8, 1, true); }),
            "minute hovered (focus picture)");
  sheet.Put(720, Compose(330, 40, kPlayerPanel, [&](Cell& c) { SpinBoxes(c, 8, 8, -1, false); }),
            "one digit");
  sheet.Next(40);

  sheet.Title("Reelview disk panes: CTavUIDailyLogSlideBar, recorded columns and the cursor");
  std::vector<uint8_t> day;
  // Two long recordings and one of five minutes, which shows how narrow a short one becomes.
  // Together they make 90 + 5 + 300 = 395 records.
  AddMinutes(day, 8 * 60, 9 * 60 + 30);
  AddMinutes(day, 13 * 60, 13 * 60 + 5);
  AddMinutes(day, 18 * 60, 23 * 60);
  const char* barStates[] = {"normal (cursor on the first recorded column)", "focused",
                             "dragged past the right end"};
  for (int k = 0; k < 3; ++k) {
    // Two bars fit in a row, so the third goes back to the left edge after the call of Next at the
    // end of the loop body.
    sheet.Put(20 + (k % 2) * 590, Compose(576, 62, kPlayerPanel, [&](Cell& c) {
      auto bar = std::make_shared<player::CTavUIDailyLogSlideBar>();
      bar->Create(RECT{8, 16, 568, 46}, &c.surface, 4, 0);
      bar->SetFocusManager(c.NewFocus());
      bar->SetDayLog(day.data(), day.size(), 0);
      bar->Show(true);
      if (k >= 1) bar->OnMouseMove(200, 30);
      // Presses inside the bar and moves to x = 700, beyond its right edge at 568, without a
      // release, so the bar has to limit the cursor itself.
      if (k == 2) {
        bar->OnLButtonDown(300, 30);
        bar->OnMouseMove(700, 30);
      }
      c.Keep(bar);
    }), barStates[k]);
    if (k == 1) sheet.Next(62);
  }
  sheet.Next(62);

  sheet.Title("Reelview disk panes: CTavUICalendar (February 2012, recorded days framed)");
  // Fills the skin's id table with consecutive ids from 213, in the order of the pictures in the
  // resources.
  int calendarIds[player::CalendarSkin::kCount];
  for (int i = 0; i < player::CalendarSkin::kCount; ++i) calendarIds[i] = 213 + i;
  player::CalendarSkin calendarSkin;
  calendarSkin.module = player;
  calendarSkin.ids = calendarIds;
  const char* calendarStates[] = {"normal", "day 15 hovered", "year box hovered", "September 2012"};
  for (int k = 0; k < 4; ++k) {
    sheet.Put(20 + k * 290, Compose(256, 226, kPlayerPanel, [&](Cell& c) {
      auto cal = std::make_shared<player::CTavUICalendar>();
      // The skin is a static setting of the class. It is set just before Create and cleared right
      // after, so it does not go on pointing at the locals of main.
      player::CTavUICalendar::SetSharedSkin(&calendarSkin, false);
      cal->SetTag(16);
      cal->Create(RECT{8, 8, 248, 218}, &c.surface, 4, 0);
      player::CTavUICalendar::SetSharedSkin(nullptr, false);
      cal->SetFocusManager(c.NewFocus());
      if (k == 3) cal->SetMonth(9, 2012);
      else cal->SetMonth(2, 2012);
      cal->Show(true);
      // The masks mark runs of days as well as gaps: bits 24 to 29 for September, and bits 1 to 3,
      // 12 to 15 and 22 to 23 for February.
      cal->SetMarkedDays(k == 3 ? 0x3F000000u : 0x00C0F00Eu);
      if (k == 1) {
        // Asked for after SetMonth, because the cell of a day depends on the month shown.
        const RECT r = cal->GetDayRect(15);
        cal->OnMouseMove((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      }
      // Sheet coordinates (84, 33); the two leading 8s are the calendar's own corner.
      if (k == 2) cal->OnMouseMove(8 + 32 + 44, 8 + 13 + 12);
      c.Keep(cal);
    }), calendarStates[k]);
  }
  sheet.Next(226);

  // Painting must end before the image is copied and saved.
  sheet.painter.end();
  const QImage out = sheet.image.copy(0, 0, sheet.image.width(), sheet.y + 10);
  if (!out.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "widgetsheet: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
