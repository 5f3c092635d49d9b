// reelview [PATH]: plays a .rvw recording and the recordings beside it.
// The arguments joined by one blank are the recording to play at start.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <QApplication>

#include "platform/launcher.h"
#include "platform/qt/close_signals.h"
#include "platform/qt/display_loss.h"
#include "player/event_log.h"
#include "player/shell/player_window.h"

using namespace orva::player;

namespace {

// Qt ends the program on a fatal message (no display, no platform plugin):
// the window cannot be made, which is an error, not a normal end.
void OnQtMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "reelview: cannot make the window\n");
    std::_Exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The process started ends when the player does, even when a read of
  // storage that hangs keeps the player's process from ending.
  orva::RunBehindLauncher();
  // SIGTERM, SIGINT, SIGHUP and SIGQUIT close the window as its close box
  // does (from the first line on).
  orva::CatchCloseSignals();
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) path += ' ';
    path += argv[i];
  }
  std::vector<ScriptStep> script;
  bool scripted = false;
  if (const char* file = std::getenv("REELVIEW_SCRIPT"); file && *file) {
    std::ifstream in(file);
    if (!in) {
      std::fprintf(stderr, "reelview: cannot read the script %s\n", file);
      return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> errors;
    script = ParseScript(text.str(), &errors);
    for (const std::string& e : errors) std::fprintf(stderr, "reelview: script %s\n", e.c_str());
    scripted = true;
  }
  EventLog::OpenFromEnvironment();
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);  // a file past the size limit is a write error, not the end
  qInstallMessageHandler(OnQtMessage);
  QApplication app(argc, argv);
  qInstallMessageHandler(nullptr);
  CPlayerWindow window(path, std::move(script), scripted);
  window.show();
  if (!window.handle()) {
    std::fprintf(stderr, "reelview: cannot make the window\n");
    return 1;
  }
  const auto closeSignals = orva::WatchCloseSignals([&window] { window.CloseFromOutside(); });
  // The display's end (a logout, a killed X server) closes as SIGTERM does.
  orva::CatchDisplayLoss([&window] { window.CloseOnDisplayLoss(); });
  return app.exec();
}
