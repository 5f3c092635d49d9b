// wallview [--offscreen] [--seconds N] [--snapshot FILE.png]
//          [--layout 1|4|6|9|13|16|25|36|64] HOST:PORT:USER:PASSWORD ...
// Logs in to each DVR, streams its channels into the channel grid and shows
// the 1440 x 960 wall in a window (or, with --offscreen, without one). With
// --snapshot the composed wall is saved after N seconds (default 5), once
// every tile has shown a picture (60 s more at most), and the program ends; with --seconds alone it ends after N seconds.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include "core/net/splitter.h"
#include "media/render/layer_draw_dx.h"
#include "media/render/render_worker.h"
#include "media/wall/camera_tile.h"
#include "media/wall/channel_manager.h"
#include "media/wall/live_wall_sink.h"
#include "core/device/wall_dvr.h"

using namespace orva;

namespace {

// Logs in to the DVRs given as arguments, gives each channel a tile and shows the resulting wall
// in a window or saves it as a picture. Frames go from each DVR's streamer through the shared
// sink, which finds the tile by a key made of DVR slot and channel, into the grid; a render worker
// draws the surface the grid was created on. Qt's event loop handles the mouse and the timers
// meanwhile. Tiles and keys have to be in place before streaming starts, and the worker is stopped
// before the DVRs are disconnected.
constexpr int kCanvasWidth = 1440;
constexpr int kCanvasHeight = 960;
constexpr auto kLoginWait = std::chrono::seconds(15);

// Returns the exit status, so that main can print the reason and leave in one statement.
int Usage(const std::string& why) {
  std::fprintf(stderr,
               "wallview: %s\nusage: wallview [--offscreen] [--seconds N] [--snapshot FILE.png] "
               "[--layout 1|4|6|9|13|16|25|36|64] HOST:PORT:USER:PASSWORD ...\n",
               why.c_str());
  return 2;
}

struct DvrAddress {
  std::string host, user, password;
  uint16_t port = 0;
};

// HOST:PORT:USER:PASSWORD; the password may itself hold colons.
bool ParseAddress(const std::string& text, DvrAddress* out) {
  // Only the first three colons separate: "dvr:9000:admin:a:b" gives host dvr, port 9000, user
  // admin and password a:b. An empty host or user is refused, an empty password is accepted.
  const size_t a = text.find(':');
  if (a == std::string::npos || a == 0) return false;
  const size_t b = text.find(':', a + 1);
  if (b == std::string::npos) return false;
  const size_t c = text.find(':', b + 1);
  if (c == std::string::npos || c == b + 1) return false;
  const std::string port = text.substr(a + 1, b - a - 1);
  char* end = nullptr;
  const long p = std::strtol(port.c_str(), &end, 10);
  // The whole port text must be a number, so "80x" fails on *end. The range check keeps the cast
  // to uint16_t from losing bits, and out is written only after every check has passed.
  if (port.empty() || *end || p <= 0 || p > 65535) return false;
  out->host = text.substr(0, a);
  out->port = static_cast<uint16_t>(p);
  out->user = text.substr(b + 1, c - b - 1);
  out->password = text.substr(c + 1);
  return true;
}

// Accepts a whole decimal number from lo to hi, both included; "12x" and an empty text fail and
// leave *out as it was. A number too big for long comes back from strtol as the largest long,
// which the callers' limits refuse.
bool ParseCount(const char* s, long lo, long hi, long* out) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (end == s || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// One DVR on the wall, with where it is and which slot it feeds.
struct Dvr : WallDvr {
  DvrAddress address;
  int slot = 0;

 protected:
  void OnLost() override {
    std::fprintf(stderr, "wallview: %s:%u closed the connection\n", address.host.c_str(), address.port);
  }
};

// The wall's window: mouse input goes to the grid in canvas coordinates.
class WallWindow : public QWindow {
 public:
  // The grid is not owned and must outlive the window; main declares it first for that.
  explicit WallWindow(CChannelManager* grid) : grid_(grid) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) grid_->OnLButtonDown(X(e->position().x()), Y(e->position().y()));
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) grid_->ToggleSingleTileAt(X(e->position().x()), Y(e->position().y()));
  }
  void wheelEvent(QWheelEvent* e) override {
    const int delta = e->angleDelta().y();
    // Every vertical turn counts as one full notch, whatever its size: a delta of 15 is passed on
    // as 120. A purely sideways turn has delta 0 and is ignored.
    if (delta) grid_->OnMouseWheel(static_cast<int16_t>(delta > 0 ? 120 : -120), X(e->position().x()), Y(e->position().y()));
  }

 private:
  // Scales from the window's size to the canvas: in a window 720 wide, x 360 becomes 360 * 1440 /
  // 720 = 720. A width of 0 yields 0 instead of a division by zero.
  int X(double x) const { return width() > 0 ? static_cast<int>(x * kCanvasWidth / width()) : 0; }
  int Y(double y) const { return height() > 0 ? static_cast<int>(y * kCanvasHeight / height()) : 0; }
  CChannelManager* grid_;
};

// Smallest wall layout that holds the channels.
int StartLayout(int channels) {
  // The sizes must stay in rising order, as the first that fits is taken: 10 channels get 16.
  // Layouts 6 and 13 come only from --layout.
  for (int l : {1, 4, 9, 16, 25, 36, 64})
    if (channels <= l) return l;
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  bool offscreen = false;
  // -1 means not given, since 0 is a valid value; for layout below, 0 means not given.
  long seconds = -1;
  long layout = 0;
  std::string snapshot;
  std::vector<DvrAddress> addresses;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--offscreen") {
      offscreen = true;
    } else if (opt == "--seconds" || opt == "--snapshot" || opt == "--layout") {
      if (i + 1 >= argc) return Usage("missing value for " + opt);
      const char* v = argv[++i];
      if (opt == "--seconds") {
        if (!ParseCount(v, 0, 86400, &seconds)) return Usage("--seconds takes 0 to 86400");
      } else if (opt == "--snapshot") {
        snapshot = v;
        if (snapshot.empty()) return Usage("--snapshot needs a file name");
      } else {
        // The range alone would let through numbers such as 5, for which CellsOf returns 0.
        if (!ParseCount(v, 1, 64, &layout) || CChannelManager::CellsOf(static_cast<int>(layout)) == 0)
          return Usage("--layout takes 1, 4, 6, 9, 13, 16, 25, 36 or 64");
      }
    } else if (opt.rfind("--", 0) == 0) {
      return Usage("unknown option " + opt);
    } else {
      DvrAddress a;
      if (!ParseAddress(opt, &a)) return Usage("bad DVR " + opt + " (HOST:PORT:USER:PASSWORD)");
      addresses.push_back(a);
    }
  }
  if (addresses.empty()) return Usage("give at least one DVR");
  // Each DVR takes the sink slot of its place among the arguments, so there cannot be more DVRs
  // than slots.
  if (addresses.size() > static_cast<size_t>(CLiveWallSink::kSlots)) return Usage("at most 64 DVRs");
  if (!snapshot.empty() && seconds < 0) seconds = 5;

  // Qt picks its platform plugin while QApplication is constructed, so this has to come first.
  if (offscreen) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Writing to a connection the DVR has closed then returns an error instead of ending the
  // program.
  signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);

  CLayerDrawDx surface(offscreen);
  CChannelManager grid;
  CLiveWallSink sink(&grid);
  std::unique_ptr<WallWindow> window;
  if (!offscreen) {
    window = std::make_unique<WallWindow>(&grid);
    window->setTitle("wallview");
    window->resize(kCanvasWidth, kCanvasHeight);
  }
  surface.Create(window.get(), kCanvasWidth, kCanvasHeight);
  if (!grid.Create(&surface, nullptr)) {
    std::fprintf(stderr, "wallview: the surface refused the wall's layers\n");
    return 1;
  }
  // The split stays at 64 while tiles are created; the layout to show is set once their number is
  // known.
  grid.SetSplit(64);

  // Log in to every DVR at once, then wait for their settings.
  std::vector<std::unique_ptr<Dvr>> dvrs;
  for (size_t i = 0; i < addresses.size(); ++i) {
    auto d = std::make_unique<Dvr>();
    d->address = addresses[i];
    d->slot = static_cast<int>(i);
    // A DVR that cannot be reached is reported but kept in the list, so the login wait and the
    // final disconnect cover it too.
    if (!d->Connect(d->address.host, d->address.port, d->address.user, d->address.password))
      std::fprintf(stderr, "wallview: cannot connect to %s:%u\n", d->address.host.c_str(), d->address.port);
    dvrs.push_back(std::move(d));
  }
  int tiles = 0;
  for (auto& d : dvrs) {
    // All connections were begun above, so the logins proceed side by side while this loop waits
    // for one after another. A DVR that fails here takes no tiles, and the next one's follow
    // without a gap.
    const WallDvr::Login login = d->WaitLogin(kLoginWait);
    if (login != WallDvr::Login::kLoaded) {
      std::fprintf(stderr, "wallview: %s:%u: %s\n", d->address.host.c_str(), d->address.port,
                   login == WallDvr::Login::kRefused ? "login refused"
                   : login == WallDvr::Login::kClosed ? "connection closed during login"
                                                      : "login timed out");
      continue;
    }
    const int channels = std::clamp(d->Session()->DeviceInfo().GetChannelCount(), 0, 16);
    uint32_t mask = 0;
    // Tile numbers run on across DVRs while ch restarts: after a DVR with 4 channels the next
    // begins at tile 4. The mask gets a bit only for channels that have a tile, so those 4 give
    // binary 1111. A refused tile leaves the number unused for the next DVR.
    for (int ch = 0; ch < channels && tiles < kWallTiles; ++ch, ++tiles) {
      if (!grid.CreateTile(tiles)) {
        std::fprintf(stderr, "wallview: the surface refused tile %d\n", tiles + 1);
        break;
      }
      sink.SetTileKey(tiles, CLiveWallSink::MakeKey(d->slot, ch));
      grid.ShowTileText(tiles, true, false);
      mask |= 1u << ch;
    }
    size_t namesLength = 0;
    const auto names = d->Session()->DeviceInfo().GetChannelNames(&namesLength);
    // The streamer is started before live video is requested, so that arriving frames already have
    // somewhere to go.
    d->StartStreamer(d->slot, &CLiveWallSink::FrameSink, &sink, names.data(), namesLength);
    d->RequestLive(mask);
  }
  if (tiles == 0) {
    std::fprintf(stderr, "wallview: no DVR to show\n");
    for (auto& d : dvrs) d->Session()->GetSplitter()->CloseLinks();
    return 1;
  }
  grid.SetSplit(layout ? static_cast<int>(layout) : StartLayout(tiles));

  // The render worker presents the wall every 33 ms; window size changes and
  // the snapshot run on it between passes.
  RECT client{0, 0, kCanvasWidth, kCanvasHeight};
  // Once started, the worker alone touches client: the resize handlers post their change to it, so
  // no lock is needed. Both surface and client are declared earlier and so outlive it.
  CRenderWorker render;
  render.Start([&] { surface.Render(client); });
  if (window) {
    // A width of 0 is raised to 1, which keeps the rectangle from becoming empty.
    QObject::connect(window.get(), &QWindow::widthChanged,
                     [&](int w) { render.Post([&client, w] { client.right = std::max(w, 1); }); });
    QObject::connect(window.get(), &QWindow::heightChanged,
                     [&](int h) { render.Post([&client, h] { client.bottom = std::max(h, 1); }); });
    window->show();
  }

  // Only a snapshot that cannot be written changes this; a DVR that failed to log in does not, as
  // long as some tile was made.
  int result = 0;
  auto saveSnapshot = [&] {
    bool ok = false;
    // ok is read right after, which relies on Call returning only when the worker has run the
    // lambda.
    render.Call([&] { ok = surface.RenderToLayer(QString::fromStdString(snapshot)); });
    if (!ok) {
      std::fprintf(stderr, "wallview: cannot write %s\n", snapshot.c_str());
      result = 1;
    }
  };
  // A snapshot waits past the N seconds for every tile's first picture (a
  // busy machine decodes late), 60 s at most.
  QTimer settle;
  auto allPainted = [&] {
    for (int t = 0; t < tiles; ++t)
      if (const CCameraSetting* tile = grid.GetTile(t); tile && tile->PaintedFrames() == 0) return false;
    return true;
  };
  if (seconds >= 0) {
    QTimer::singleShot(static_cast<int>(seconds * 1000), [&] {
      if (snapshot.empty()) {
        app.quit();
        return;
      }
      // The 60 s begin after the N seconds: with N = 5 the snapshot is taken about 65 s after the
      // start of the event loop at the latest. The deadline is captured by value because this
      // scope ends before the timer fires.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      QObject::connect(&settle, &QTimer::timeout, [&, until] {
        if (!allPainted() && std::chrono::steady_clock::now() < until) return;
        // Stopped first, so that the snapshot is taken once.
        settle.stop();
        saveSnapshot();
        app.quit();
      });
      settle.start(50);
    });
  }
  // With --seconds 0 and a snapshot the event loop never runs, so the wall is saved at once
  // without waiting for first pictures. Without a snapshot, 0 still enters the loop and the timer
  // ends it.
  if (seconds != 0 || snapshot.empty()) app.exec();
  else saveSnapshot();

  // Drawing ends first, while the surface, the grid and the tiles all still exist.
  render.Stop();
  for (auto& d : dvrs) d->Disconnect();
  return result;
}
