// rvw2avi: the player's AVI conversion without its window.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/stream/hi35xx_file_streamer.h"
#include "player/view/avi_export.h"

using namespace orva;
using namespace orva::player;

namespace {

struct Conversion {
  CTavHi35xxFileStreamer streamer;
  CTavDVRAviConverter converter;
  std::atomic<bool> done{false};
  std::atomic<bool> closedOk{true};
};

void OnDone(int, void* context) {
  auto* c = static_cast<Conversion*>(context);
  if (c->done) return;
  // Finishes every file, on the streamer's thread.
  c->closedOk = c->converter.Close();
  c->converter.SetSource(nullptr);
  c->done = true;
}

void OnProgress(int, void*, int percent) { std::fprintf(stderr, "progress %d\n", percent); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rvw2avi FILE.rvw\n");
    return 2;
  }
  const std::string path = argv[1];
  auto c = std::make_unique<Conversion>();
  c->streamer.SetEndCallback(&OnDone, c.get());
  c->streamer.SetProgressCallback(&OnProgress, c.get());
  c->streamer.SetSink(&c->converter);
  c->converter.SetSource(&c->streamer);
  // Named before the open: the header records name the files.
  if (!c->converter.SetBaseName(path)) {
    std::fprintf(stderr, "rvw2avi: %s: the name is too long for the AVI files\n", path.c_str());
    std::puts("AVI conversion failed!");
    return 3;
  }
  if (!c->streamer.Open(path)) {
    std::fprintf(stderr, "rvw2avi: Can't open file! %s\n", path.c_str());
    return 3;
  }
  c->streamer.ScanFile();
  c->streamer.Start();
  CommandPtr play = MakeCommand(PBCMD_PLAY, 1, 1, 0);
  c->converter.Command(play);
  while (!c->done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  c->streamer.Stop();
  c->streamer.SetSink(nullptr);
  for (const auto& n : c->converter.fileNames()) std::printf("%s\n", n.c_str());
  if (!c->closedOk || c->converter.failed()) {
    std::puts("AVI conversion failed!");
    return 3;
  }
  std::puts("AVI converted!");
  return 0;
}
