// emaptool list | dump NAME | serve PORT [--map NAME]: the stored e-maps as the
// readers see them, and the online map's page server with a map's marks.
#include <pthread.h>
#include <signal.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/emap/emap_file.h"
#include "app/emap/emap_web_map.h"
#include "app/emap/emap_web_server.h"
#include "platform/qt/window_messages.h"
#include "platform/text_codec.h"

using namespace orva;

namespace {

int Usage() {
  std::fprintf(stderr, "usage: emaptool list | dump NAME | serve PORT [--map NAME]\n");
  return 2;
}

// False, with the file and the reason on stderr, when a map file that is there was not read.
bool MapFileRead(const MapFileContents& map, const std::string& path) {
  if (map.problem == MapFileContents::kNone) return true;
  std::fprintf(stderr, "emaptool: map file %s %s: %s\n", path.c_str(),
               map.problem == MapFileContents::kDamaged ? "is damaged" : "cannot be read", map.why.c_str());
  return false;
}

// Prints one line per message the server posts.
class MessagePrinter : public QObject, public IMessageHandler {
 public:
  // The ids come from RegisterWindowMessage at run time and are kept in statics after the first
  // call. They are not constants, so the choice is an if chain and not a switch.
  LRESULT HandleMessage(uint32_t msg, WPARAM wParam, LPARAM) override {
    static const uint32_t click = RegisterWindowMessage(QStringLiteral("WM_GMAP_LBUTTON_CLICK"));
    static const uint32_t markClick = RegisterWindowMessage(QStringLiteral("WM_GMAPMARK_LBUTTON_CLICK"));
    static const uint32_t markDblClick = RegisterWindowMessage(QStringLiteral("WM_GMAPMARK_LBUTTON_DBCLICK"));
    if (msg == click) {
      // A map click carries a heap object in wParam. The unique_ptr takes it over and frees it
      // when the branch ends. The two mark messages carry the number itself.
      std::unique_ptr<EMapWebClick> c(reinterpret_cast<EMapWebClick*>(wParam));
      std::printf("WM_GMAP_LBUTTON_CLICK %f %f\n", c->latitude, c->longitude);
    } else if (msg == markClick) {
      std::printf("WM_GMAPMARK_LBUTTON_CLICK %d\n", static_cast<int>(wParam));
    } else if (msg == markDblClick) {
      std::printf("WM_GMAPMARK_LBUTTON_DBCLICK %d\n", static_cast<int>(wParam));
    }
    // Into a pipe stdout is block buffered, and without the flush a reading program would see the
    // clicks late.
    std::fflush(stdout);
    return 0;
  }

 protected:
  // Posted messages arrive as Qt events. QObject::event sees just the ones DispatchMessageEvent
  // did not take.
  bool event(QEvent* e) override { return DispatchMessageEvent(this, e) || QObject::event(e); }
};

int Serve(int argc, char** argv) {
  char* end = nullptr;
  // "80x" leaves end at the x and is refused. An empty argument needs its own test, since strtol
  // gives 0 and end is at the terminator.
  const long port = std::strtol(argv[2], &end, 10);
  if (*argv[2] == 0 || *end != 0 || port < 0 || port > 65535) return Usage();
  std::string mapName;
  if (argc == 5) {
    if (std::strcmp(argv[3], "--map") != 0) return Usage();
    mapName = argv[4];
  } else if (argc != 3) {
    return Usage();
  }
  // SIGTERM and SIGINT end the run through one waiting thread.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  // Blocked before Qt and the server can start threads, because a new thread inherits the mask. An
  // unblocked thread would take the signal's default action and end the process without
  // server.Stop().
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  QCoreApplication app(argc, argv);
  // On Unix the QCoreApplication constructor takes the locale from the environment. This must
  // follow it, or %f could print a decimal comma.
  std::setlocale(LC_NUMERIC, "C");
  MessagePrinter printer;
  EMapWebServer server;
  if (!mapName.empty()) {
    const std::u16string name = FromUtf8(mapName);
    if (!IsValidMapName(name)) {
      std::fprintf(stderr, "emaptool: bad map name\n");
      return 1;
    }
    const MapFileContents map = ReadMapFile(MapXmlPath(name));
    if (!MapFileRead(map, MapXmlPath(name))) return 1;
    // Loaded before Start, so no page request can come ahead of the marks.
    LoadOnlineMarks(server, map);
  }
  if (!server.Start(&printer, static_cast<uint16_t>(port))) {
    std::fprintf(stderr, "emaptool: cannot listen on 127.0.0.1:%ld\n", port);
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u\n", server.Port());
  std::fflush(stdout);
  std::thread waiter([&stops] {
    int sig = 0;
    sigwait(&stops, &sig);
    // Queued, so quit runs in the main thread's event loop. A signal that comes before exec()
    // waits in the queue.
    QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
  });
  waiter.detach();
  app.exec();
  server.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  if (cmd == "list" && argc == 2) {
    for (const std::u16string& title : ListMapTitles()) std::printf("%s\n", ToUtf8(title).c_str());
    return 0;
  }
  if (cmd == "dump" && argc == 3) {
    const std::u16string name = FromUtf8(argv[2]);
    std::error_code error;
    // The name is checked before a path is made from it. The error_code overload returns false on
    // a file system error where the other would throw.
    if (!IsValidMapName(name) || !std::filesystem::is_regular_file(MapXmlPath(name), error)) {
      std::fprintf(stderr, "emaptool: no map %s\n", argv[2]);
      return 1;
    }
    MapFileContents map = ReadMapFile(MapXmlPath(name));
    if (!MapFileRead(map, MapXmlPath(name))) return 1;
    std::printf("MapType=%s\n", ToUtf8(map.mapType).c_str());
    for (const MarkTexts& t : map.marks) {
      // The marks are printed after conversion, so the output shows the numbers and not the stored
      // texts.
      EMapMark m = MarkFromTexts(t);
      std::printf("%d\t%s\t%u\t%u\t%d\t%s\t%u\t%d\n", m.id, ToUtf8(m.name).c_str(), m.x, m.y, m.type,
                  m.address.c_str(), m.port, m.channel);
    }
    return 0;
  }
  if (cmd == "serve" && argc >= 3) return Serve(argc, argv);
  return Usage();
}
