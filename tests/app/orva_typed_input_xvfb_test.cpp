// What an operator types into the real orva on a private X server is stored
// as typed or refused with a reason: account names and passwords the login
// cannot take, ports outside 1 to 65535, DVR fields longer than the store
// keeps. Names show as typed in the device list, an address that cannot be
// used is told across its tiles, and after a box or dialog closes the keys
// typed next reach the window underneath.
#include <signal.h>

#include <gtest/gtest.h>

#include <QPainter>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/accounts.h"
#include "config/credential_migration.h"
#include "config/tavqel_setting.h"
#include "controls/draw_html.h"
#include "media/wall/camera_tile.h"
#include "media/wall/channel_manager.h"
#include "platform/qt/ui_fonts.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_clipboard.h"
#include "tests/app/support/x_session.h"
#include "tests/platform/support/run_shell.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

const std::string kMainTitle = "QEL V1.15";

class TypedInputOnX : public OrvaOnXTest {
 protected:
  void StartOrva() {
    orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
    ASSERT_GT(orva, 0);
  }
  void CloseOrva() {
    kill(orva, SIGTERM);
    EXPECT_EQ(WaitExit(orva, 10s), 0);
    orva = -1;
  }
  // The shown window of this caption other than `besides` (a box captioned
  // as the dialog it belongs to); empty when none.
  std::string Box(const std::string& caption, const std::string& besides) {
    std::string out;
    if (x.XdoTool({"search", "--onlyvisible", "--name", "^" + caption + "$"}, &out) != 0) return {};
    std::istringstream ids(out);
    for (std::string id; std::getline(ids, id);)
      if (!id.empty() && id != besides) return id;
    return {};
  }
  // The text of the box that shows over the dialog, closed with Return once
  // read; empty when no box came.
  std::string ReadAndCloseBox(const std::string& caption, const std::string& dialog) {
    std::string box;
    if (!WaitFor([&] { return !(box = Box(caption, dialog)).empty(); }, 20s)) return {};
    const std::string text = CopyBoxText(x, box);
    x.XdoTool({"key", "Return"});
    EXPECT_TRUE(WaitFor([&] { return Box(caption, dialog).empty(); }, 10s)) << "the box stays";
    EXPECT_TRUE(KeyboardBackOn(dialog));
    return text;
  }
  // The X keyboard focus comes back to the window (which has it from the
  // moment the window over it is gone, but the two reach the X server apart).
  bool KeyboardBackOn(const std::string& window) {
    std::string focus;
    return WaitFor([&] { return x.XdoTool({"getwindowfocus"}, &focus) == 0 && focus.substr(0, focus.find('\n')) == window; },
                   10s);
  }
  // Replaces what the focused field holds by the text, the pointer away over
  // the wall, so the keys go where the keyboard focus is.
  void TypeOver(const std::string& text) {
    x.XdoTool({"mousemove", "100", "100"});  // --sync would wait when it is there already
    x.XdoTool({"key", "ctrl+a"});
    x.XdoTool({"type", "--delay", "2", text});
  }
  void TypeInto(QPoint field, const std::string& text) {
    Click(field);
    x.XdoTool({"key", "ctrl+a"});
    x.XdoTool({"type", "--delay", "2", text});
  }
  // What the field holds, copied through the clipboard.
  std::string FieldText(QPoint field) {
    Click(field);
    x.XdoTool({"key", "ctrl+a"});
    x.XdoTool({"key", "ctrl+c"});
    return ReadClipboard(x.Display(), 5s);
  }
  static std::string Tool(const std::string& args, int* status = nullptr) {
    return RunShell(std::string(ORVA_BIN_DIR) + "/orvaconfig " + args + " 2>/dev/null", status);
  }
  // Starts orva with the DVR "front" listed and opens the window of tool button k.
  void StartWith(int k, const std::string& title, std::string* dialog, QPoint* at) {
    ASSERT_EQ(profile.AddDvr("front", "127.0.0.1", 9, "admin", "", 4), 0);
    StartOrva();
    ASSERT_TRUE(WindowNamed(kMainTitle, 20s));
    ASSERT_TRUE(OpenFromToolRow(k, title, at, 30s, dialog)) << "no " << title;
  }
  // The login box: the name and password typed, Return. True when the
  // device list shows the profile's DVR after it, which it lists only once
  // the login let the account in.
  bool LogIn(const std::string& name, const std::string& password) {
    std::string login;
    QPoint at;
    if (!WaitFor([&] { return FindWindow("Login", &login, &at); }, 30s)) return false;
    if (!RowLines(x.Grab()).empty()) return false;
    TypeInto(at + QPoint(116 + 84, 18 + 12), name);
    TypeInto(at + QPoint(116 + 84, 52 + 12), password);
    x.XdoTool({"key", "Return"});
    return WaitFor([&] { return !RowLines(x.Grab()).empty(); }, 20s);
  }
  // The device list's rows end in grey lines across it (x W - 154 to about W - 32).
  static constexpr int kListLeft = W - 154, kListRight = W - 34;
  static std::vector<int> RowLines(const QImage& screen) {
    std::vector<int> lines;
    const QRgb grey = qRgb(160, 160, 160);
    for (int y = 0; y < screen.height() && screen.width() == W; ++y)
      if (screen.pixel(kListLeft + 4, y) == grey && screen.pixel((kListLeft + kListRight) / 2, y) == grey)
        lines.push_back(y);
    return lines;
  }

  ShellProfile profile;
};

// Accounts and Options refuses a 150-character user name and a 200-character
// password with the reason; after each box the keys typed next go into the
// dialog's field. What is then stored logs in through the login box.
TEST_F(TypedInputOnX, AccountsRefuseWhatTheLoginCannotTakeAndTheKeysAfterTheBoxReachTheDialog) {
  const std::string title = "Accounts and Options";
  std::string dialog;
  QPoint at;
  StartWith(0, title, &dialog, &at);
  if (HasFatalFailure()) return;
  const QPoint add = at + QPoint(16 + 16, 10 + 14), name = at + QPoint(306 + 133, 34 + 11),
               password = at + QPoint(306 + 133, 62 + 11), ok = at + QPoint(412 + 42, 418 + 13);
  Click(add);
  TypeInto(name, std::string(150, 'u'));
  TypeInto(password, "pw");
  Click(ok);
  std::string text = ReadAndCloseBox(title, dialog);
  EXPECT_NE(text.find("The user name can have at most 127 characters"), std::string::npos) << text;
  TypeOver("operator");
  TypeInto(password, std::string(200, 'p'));
  Click(ok);
  text = ReadAndCloseBox(title, dialog);
  EXPECT_NE(text.find("The password can have at most 127 characters"), std::string::npos) << text;
  TypeOver("night-shift");
  Click(ok);
  ASSERT_TRUE(WaitFor([&] { return ShownWindow(title).empty(); }, 20s)) << "OK did not close the dialog";
  int status = -1;
  EXPECT_EQ(Tool("--login operator night-shift", &status), "0\n");
  EXPECT_EQ(status, 0);
  CloseOrva();

  profile.SetLoginEnable(1);
  StartOrva();
  EXPECT_TRUE(LogIn("operator", "night-shift")) << "the login box did not let the account in";
  CloseOrva();
}

// The pop-up seconds and the recycle size store what their fields show, or
// are refused with the reason: a minus sign does not go in, 99,999,999,999 GB
// shows cut to the field's ten digits and is refused, an emptied field is
// refused, and 1 GB is raised to the 3 GB floor with a word. The store read
// back with orvaconfig --reg-dump, as the dialog shows it when it opens again.
TEST_F(TypedInputOnX, AccountsNumberFieldsStoreWhatTheyShowOrRefuseIt) {
  const std::string title = "Accounts and Options";
  std::string dialog;
  QPoint at;
  StartWith(0, title, &dialog, &at);
  if (HasFatalFailure()) return;
  const QPoint seconds = at + QPoint(334 + 25, 336 + 11), gigabytes = at + QPoint(290 + 30, 420 + 11),
               ok = at + QPoint(412 + 42, 418 + 13);
  // The value of Account\NAME or Option\NAME in the store, as a number.
  auto stored = [&](const std::string& key, const std::string& name) -> long {
    const std::string dump = Tool("--reg-dump");
    const std::string head = "software\\oRVA\\" + key + "\t" + name + "\t4\t";
    const size_t found = dump.find(head);
    if (found == std::string::npos) return -1;
    const std::string hex = dump.substr(found + head.size(), 8);
    long value = 0;
    for (int i = 3; i >= 0; --i) value = value * 256 + std::stol(hex.substr(i * 2, 2), nullptr, 16);
    return value;
  };
  const long secondsBefore = stored("Account", "SensorPopupTime");
  const long gigabytesBefore = stored("Option", "RecCycleEnSize");

  Click(seconds);
  x.XdoTool({"key", "ctrl+a", "minus", "5"});
  EXPECT_EQ(FieldText(seconds), "5");
  TypeInto(gigabytes, "99999999999");
  EXPECT_EQ(FieldText(gigabytes), "9999999999");
  Click(ok);
  std::string text = ReadAndCloseBox(title, dialog);
  EXPECT_NE(text.find("The cyclic recording size must be a whole number of gigabytes from 3 to 4294967295."),
            std::string::npos) << text;
  EXPECT_EQ(stored("Account", "SensorPopupTime"), secondsBefore);
  EXPECT_EQ(stored("Option", "RecCycleEnSize"), gigabytesBefore);

  // Typed again until the field shows it: the keys typed as the focus comes
  // back from the box may reach the field before its text is selected.
  ASSERT_TRUE(WaitFor([&] {
    TypeInto(gigabytes, "1");
    return FieldText(gigabytes) == "1";
  }, 20s));
  // Emptied: the box that follows tells it was.
  Click(seconds);
  x.XdoTool({"key", "ctrl+a", "BackSpace"});
  Click(ok);
  text = ReadAndCloseBox(title, dialog);
  EXPECT_NE(text.find("The pop-up time must be a whole number of seconds from 0 to 2147483647."), std::string::npos)
      << text;
  EXPECT_EQ(stored("Account", "SensorPopupTime"), secondsBefore);

  // The last box tells and the dialog closes with OK after it.
  ASSERT_TRUE(WaitFor([&] {
    TypeInto(seconds, "5");
    return FieldText(seconds) == "5";
  }, 20s));
  Click(ok);
  std::string box;
  ASSERT_TRUE(WaitFor([&] { return !(box = Box(title, dialog)).empty(); }, 20s)) << "no box";
  text = CopyBoxText(x, box);
  EXPECT_NE(text.find("The cyclic recording size is at least 3 GB, so 3 GB is stored."), std::string::npos) << text;
  x.XdoTool({"key", "Return"});
  ASSERT_TRUE(WaitFor([&] { return ShownWindow(title).empty(); }, 20s)) << "OK did not close the dialog";
  EXPECT_EQ(stored("Account", "SensorPopupTime"), 5);
  EXPECT_EQ(stored("Option", "RecCycleEnSize"), 3);
  ASSERT_TRUE(OpenFromToolRow(0, title, &at, 30s, &dialog)) << "the dialog did not open again";
  EXPECT_EQ(FieldText(at + QPoint(334 + 25, 336 + 11)), "5");
  EXPECT_EQ(FieldText(at + QPoint(290 + 30, 420 + 11)), "3");
  CloseOrva();
}

// An account stored with a 150-character name and a 200-character password
// before the limit held still logs in through the login box.
TEST_F(TypedInputOnX, AnAccountStoredLongerBeforeLogsInThroughTheLoginBox) {
  ASSERT_EQ(profile.AddDvr("front", "127.0.0.1", 9, "admin", "", 4), 0);
  profile.SetLoginEnable(1);
  const std::string name(150, 'u'), password(200, 'p');
  {
    // Written as the accounts dialog wrote it before.
    CTAVQELSetting store;
    MigrateStoredCredentials(store);
    store.LoadCipherKey();
    AccountRecord records[2] = {};
    store.GetValue(SETTING_ACCOUNT, 0, 0, &records[0]);
    for (size_t i = 0; i < name.size(); ++i) records[1].Name[i] = static_cast<char16_t>(name[i]);
    for (size_t i = 0; i < password.size(); ++i) records[1].Password[i] = static_cast<char16_t>(password[i]);
    records[1].Option = 1;
    store.SetValue(SETTING_ACCOUNT, 0, 1, static_cast<const void*>(&records[1]));
    store.SetValue(SETTING_ACCOUNT_COUNT, 0, 0, 2);
    store.SetValue(SETTING_ACCOUNT_CHECK, 0, 0, static_cast<int>(StoredCheck(records, 2, 1)));
  }
  int status = -1;
  ASSERT_EQ(Tool("--login " + name + " " + password, &status), "1\n");
  StartOrva();
  EXPECT_TRUE(LogIn(name, password)) << "the login box did not let the account in";
  CloseOrva();
}

// The DVR list refuses ports 0, 65536 and 70000 with the reason and stores
// nothing; its name and address fields take what the store keeps, and that
// is stored as shown. After each box, and after the Camera Names dialog,
// the keys reach the list again. Cancel leaves no copy beside the settings.
TEST_F(TypedInputOnX, DvrListRefusesPortsOutOfRangeAndTakesWhatTheStoreKeeps) {
  const std::string title = "DVR Settings";
  std::string dialog;
  QPoint at;
  StartWith(1, title, &dialog, &at);
  if (HasFatalFailure()) return;
  auto field = [&](int i) { return at + QPoint(336 + 98, 36 + i * 32 + 12); };
  const std::string listed = Tool("--dvr-list");
  ASSERT_NE(listed.find("\"port\" : 9"), std::string::npos) << listed;
  // After each box the port field has the keyboard again.
  Click(field(2));
  for (const char* port : {"0", "65536", "70000"}) {
    TypeOver(port);
    x.XdoTool({"key", "Return"});  // OK
    const std::string text = ReadAndCloseBox(title, dialog);
    EXPECT_NE(text.find("The port must be a number from 1 to 65535."), std::string::npos) << port << ": " << text;
    EXPECT_EQ(Tool("--dvr-list"), listed) << port;
  }
  // A dialog over the list: once it closes, a key goes to the list again
  // (Space presses its Camera Names button, which has the focus, anew).
  Click(at + QPoint(222 + 155, 294 + 14));
  for (int round = 0; round < 2; ++round) {
    std::string cameras;
    QPoint camerasAt;
    ASSERT_TRUE(WaitFor([&] { return FindWindow("Camera Names", &cameras, &camerasAt); }, 20s)) << "round " << round;
    x.XdoTool({"windowfocus", "--sync", cameras});
    x.XdoTool({"key", "Escape"});
    ASSERT_TRUE(WaitFor([&] { return ShownWindow("Camera Names").empty(); }, 10s));
    EXPECT_TRUE(KeyboardBackOn(dialog)) << "round " << round;
    x.XdoTool({"mousemove", "100", "100"});
    if (round == 0) x.XdoTool({"key", "space"});
  }
  TypeInto(field(0), std::string(200, 'n'));
  TypeInto(field(1), std::string(300, 'a'));
  TypeInto(field(2), "8000");
  EXPECT_EQ(FieldText(field(0)), std::string(127, 'n'));
  EXPECT_EQ(FieldText(field(1)), std::string(254, 'a'));
  x.XdoTool({"key", "Return"});
  ASSERT_TRUE(WaitFor([&] { return ShownWindow(title).empty(); }, 20s)) << "OK did not close the DVR list";
  const std::string stored = Tool("--dvr-list");
  EXPECT_NE(stored.find("\"name\" : \"" + std::string(127, 'n') + "\""), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"address\" : \"" + std::string(254, 'a') + "\""), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"port\" : 8000"), std::string::npos) << stored;

  ASSERT_TRUE(OpenFromToolRow(1, title, &at, 30s, &dialog)) << "no DVR list";
  Click(at + QPoint(458 + 43, 372 + 13));
  ASSERT_TRUE(WaitFor([&] { return ShownWindow(title).empty(); }, 20s)) << "Cancel did not close the DVR list";
  EXPECT_FALSE(std::filesystem::exists(profile.folder() + "/config/oRVA/DVRSettingTemp.ini"));
  EXPECT_EQ(Tool("--dvr-list"), stored);
  CloseOrva();
}

// Text of the device list: dark on white.
bool Ink(QRgb p) { return qGray(p) < 200; }
QRect InkBox(const QImage& image, const QRect& area) {
  QRect box;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (Ink(image.pixel(x, y))) box |= QRect(x, y, 1, 1);
  return box;
}

// A DVR and a group named with quotes and slashes: the device list shows the
// name as typed, as the list's text painter draws it alone.
TEST_F(TypedInputOnX, TheDeviceListShowsNamesAsTyped) {
  const std::string name = "Cam \"front\" / back\\door";
  ASSERT_EQ(profile.AddDvr(name, "127.0.0.1", 9, "admin", "", 4), 0);
  ASSERT_EQ(profile.AddGroupOfAll(name), 0);
  StartOrva();
  ASSERT_TRUE(WindowNamed(kMainTitle, 20s));

  // The painter alone: the name on white in the list's font, not cut.
  QImage drawn(600, 40, QImage::Format_RGB32);
  drawn.fill(Qt::white);
  {
    QPainter p(&drawn);
    p.setFont(DialogFont(11, 400));
    p.setPen(Qt::black);
    QRect box(10, 5, 580, 30);
    DrawHTML(&p, QString::fromStdString(name), -1, &box, DT_SINGLELINE);
  }
  const QRect drawnInk = InkBox(drawn, drawn.rect());
  ASSERT_FALSE(drawnInk.isEmpty());

  const int left = kListLeft, right = kListRight;
  std::vector<int> lines;
  QImage screen;
  ASSERT_TRUE(WaitFor([&] {
    screen = x.Grab();
    lines = RowLines(screen);
    return lines.size() >= 2;
  }, 20s)) << "no rows";
  const int step = lines[1] - lines[0];
  // The group row has no picture: its ink is the text; the DVR row's text starts there too.
  const QRect groupRow(QPoint(left + 2, lines[0] + 2), QPoint(right - 2, lines[1] - 2));
  const QRect groupInk = InkBox(screen, groupRow);
  ASSERT_FALSE(groupInk.isEmpty());
  const QRect dvrRow(QPoint(groupInk.left() - 2, lines[0] - step + 2), QPoint(right - 2, lines[0] - 2));
  for (const auto& [what, ink] : {std::pair{"DVR", InkBox(screen, dvrRow)}, std::pair{"group", groupInk}}) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_EQ(ink.height(), drawnInk.height());
    // Where the row's text is cut with an ellipsis, what comes before it.
    const bool cut = ink.width() < drawnInk.width();
    const int width = cut ? ink.width() - 16 : drawnInk.width();
    ASSERT_GT(width, drawnInk.width() / 2) << "too little of the name shows";
    int differing = 0;
    for (int dy = 0; dy < drawnInk.height(); ++dy)
      for (int dx = 0; dx < width; ++dx) {
        const QRgb s = screen.pixel(ink.left() + dx, ink.top() + dy), d = drawn.pixel(drawnInk.left() + dx, drawnInk.top() + dy);
        differing += std::abs(qGray(s) - qGray(d)) > 48;
      }
    EXPECT_EQ(differing, 0) << "of " << width << " x " << drawnInk.height() << " pixels";
  }
  CloseOrva();
}

// The cell of wall position p in the 16-cell layout, on the screen.
QRect Cell16(int p) {
  const double fw = (W - 166 - 10) / 4.0, fh = (H - 96 - 10) / 4.0;
  return QRect(QPoint(10 + static_cast<int>(p % 4 * fw), 10 + static_cast<int>(p / 4 * fh)),
               QPoint(10 + static_cast<int>((p % 4 + 1) * fw) - 1, 10 + static_cast<int>((p / 4 + 1) * fh) - 1));
}

// How well the cell's ink matches the tile's painter drawing the text alone,
// brought to the same box: the share of each's ink that has the other's
// within a pixel, the smaller of the two (1 alike, 0 nothing in common).
double TileMatch(const QImage& screen, const QRect& cell, const QString& text, bool mirrored = false) {
  const auto ink = [](QRgb c) { return qRed(c) > 128; };  // light text on the blue
  const auto inkBox = [&](const QImage& image, const QRect& area) {
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        if (ink(image.pixel(x, y))) box |= QRect(x, y, 1, 1);
    return box;
  };
  QImage drawn(cell.size(), QImage::Format_RGB32);
  ComposeTileMessage(drawn, text, kTileMessageColour, 0xFFFFFF);
  const QRect seenBox = inkBox(screen, cell.adjusted(2, 2, -2, -2));
  const QRect drawnBox = inkBox(drawn, drawn.rect());
  if (seenBox.isEmpty() || drawnBox.isEmpty()) return 0;
  const QImage seen = screen.copy(seenBox);
  const QImage want = drawn.copy(drawnBox).mirrored(mirrored, false).scaled(seenBox.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const auto near = [&](const QImage& image, int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (image.rect().contains(x + dx, y + dy) && ink(image.pixel(x + dx, y + dy))) return true;
    return false;
  };
  int seenInk = 0, seenMet = 0, wantInk = 0, wantMet = 0;
  for (int y = 0; y < seen.height(); ++y)
    for (int x = 0; x < seen.width(); ++x) {
      if (ink(seen.pixel(x, y))) ++seenInk, seenMet += near(want, x, y);
      if (ink(want.pixel(x, y))) ++wantInk, wantMet += near(seen, x, y);
    }
  return std::min(seenInk ? double(seenMet) / seenInk : 0, wantInk ? double(wantMet) / wantInk : 0);
}

// An IPv6 address, a host name that does not resolve and a P2P identifier
// without a key-query service: each DVR's tiles name its address and the
// reason, as the tiles tell an ended connection.
TEST_F(TypedInputOnX, AnAddressThatCannotBeUsedIsToldAcrossItsTiles) {
  const struct {
    const char* address;
    QString told;
  } dvrs[] = {{"fe80::1", "fe80::1: this form of address is not supported"},
              {"nosuch.invalid", "nosuch.invalid: the name does not resolve"},
              {"ABCD123456", "ABCD123456: no P2P key-query service is set"}};
  for (const auto& d : dvrs) ASSERT_EQ(profile.AddDvr(d.address, d.address, 80, "admin", "", 4), 0);
  ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
  profile.SetAutoConnect(1);
  StartOrva();
  std::string why;
  const bool told = WaitFor([&] {
    const QImage screen = x.Grab();
    if (screen.size() != QSize(W, H)) return false;
    for (int t = 0; t < 12; ++t) {
      // Far better than the same words mirrored, or another text.
      const double match = TileMatch(screen, Cell16(t), dvrs[t / 4].told);
      const double mirrored = TileMatch(screen, Cell16(t), dvrs[t / 4].told, true);
      if (match < 0.65 || match < mirrored + 0.15) {
        why = "tile " + std::to_string(t) + " matches the painter's text by " + std::to_string(match) +
              ", mirrored by " + std::to_string(mirrored);
        return false;
      }
    }
    return true;
  }, 30s);
  EXPECT_TRUE(told) << why;
  if (!told) x.Grab().save(QString::fromStdString(std::string(::testing::TempDir()) + "typed_input_tiles.png"));
  CloseOrva();
}

}  // namespace
}  // namespace orva::testing
