// rvw2avi: the player's AVI conversion without its window.
//
// Exit status: 0 converted (stamps out of place, and records whose second
// disagrees with their neighbours', passed over and told); 1 no
// recording to convert (missing, not a regular file or not a recording); 3
// the conversion failed (a file could not be written: the others made are
// renamed "...CHnn.cut.avi"; or no frame to convert) or stopped early at damage
// in the recording.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "core/protocol/packet.h"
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
  std::atomic<uint64_t> stoppedAt{0};
};

void OnDone(int, void* context) {
  auto* c = static_cast<Conversion*>(context);
  if (c->done) return;
  // Where the reading ended, then the files finished, on the streamer's thread.
  c->stoppedAt = c->streamer.position();
  c->closedOk = c->converter.Close();
  c->converter.SetSource(nullptr);
  c->done = true;
}

// Each new percentage once: a recording still being written keeps its
// reader waiting at the end without saying so again and again.
void OnProgress(int, void*, int percent) {
  static std::atomic<int> last{-1};
  if (last.exchange(percent) != percent) std::fprintf(stderr, "progress %d\n", percent);
}

std::string Format(uint32_t t) { return orva::FormatDvrTime(t, '-', ' '); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rvw2avi FILE.rvw\n");
    return 2;
  }
  const std::string path = argv[1];
  signal(SIGXFSZ, SIG_IGN);  // a file past the size limit is a write error, not the end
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
  struct stat st;
  // A FIFO, a directory or a device is no recording; it is not opened.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "rvw2avi: Can't open file! %s is not a regular file\n", path.c_str());
    return 1;
  }
  if (!c->streamer.Open(path) || ::stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "rvw2avi: Can't open file! %s\n", path.c_str());
    return 1;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  c->streamer.ScanFile();
  // As for playing: a file that does not begin with a recording header is no recording.
  if (!c->converter.headerSeen()) {
    std::fprintf(stderr, "rvw2avi: Can't open file! %s is not a recording\n", path.c_str());
    return 1;
  }
  // A header that declares no channel leaves no channel to convert, as the
  // player shows none.
  if (c->converter.videoChannels() == 0) {
    std::puts("AVI conversion failed!");
    std::fprintf(stderr, "rvw2avi: %s holds no frame to convert: its header declares no channel\n", path.c_str());
    return 3;
  }
  // No gap in a channel is padded beyond the recording's seconds.
  c->converter.SetRecordingSeconds(c->streamer.firstSecondMarker(), c->streamer.lastSecond());
  c->streamer.Start();
  CommandPtr play = MakeCommand(PBCMD_PLAY, 1, 1, 0);
  c->converter.Command(play);
  while (!c->done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  c->streamer.Stop();
  c->streamer.SetSink(nullptr);
  const auto names = c->converter.fileNames();
  for (const auto& n : names) std::printf("%s\n", n.c_str());
  if (!c->closedOk || c->converter.failed()) {
    std::puts("AVI conversion failed!");
    std::fprintf(stderr, "rvw2avi: cannot write %s\n", c->converter.failure().c_str());
    // The files listed hold only part of the recording: their names say so.
    if (!names.empty()) std::fprintf(stderr, "rvw2avi: the files listed hold only part of the recording\n");
    for (const auto& u : c->converter.unfinished())
      std::fprintf(stderr, "rvw2avi: left unfinished (neither renamed nor removed): %s\n", u.c_str());
    return 3;
  }
  // Reading stops at a damaged or cut record; what follows it is not converted.
  if (c->stoppedAt < size) {
    const uint32_t last = c->converter.lastSecond();
    std::puts("AVI conversion stopped early!");
    if (last) {
      std::fprintf(stderr, "rvw2avi: %s is damaged at byte %llu: the conversion stopped at %s, the last second converted\n",
                   path.c_str(), static_cast<unsigned long long>(c->stoppedAt.load()), Format(last).c_str());
    } else {
      std::fprintf(stderr, "rvw2avi: %s is damaged at byte %llu, before its first frame: nothing converted\n",
                   path.c_str(), static_cast<unsigned long long>(c->stoppedAt.load()));
    }
    return 3;
  }
  if (names.empty()) {
    std::puts("AVI conversion failed!");
    std::fprintf(stderr, "rvw2avi: %s holds no frame to convert\n", path.c_str());
    return 3;
  }
  // Records whose second disagreed with their neighbours' were left out.
  const CTavHi35xxFileStreamer::LeftOut leftOut = c->streamer.leftOut();
  if (leftOut.records) {
    std::puts("AVI converted; a damaged part was passed over!");
    std::fprintf(stderr,
                 "rvw2avi: %s: %llu damaged records left out (between %s and %s): their seconds disagree with "
                 "their neighbours'\n",
                 path.c_str(), static_cast<unsigned long long>(leftOut.records), Format(leftOut.first).c_str(),
                 Format(leftOut.last).c_str());
  }
  const CTavDVRAviConverter::DamagedStamps damaged = c->converter.damagedStamps();
  if (damaged.count) {
    if (!leftOut.records) std::puts("AVI converted; a damaged part was passed over!");
    std::fprintf(stderr,
                 "rvw2avi: %s: %u damaged time stamps passed over (%s, %s to %s): each frame or audio block "
                 "follows the one before it, no gap padded\n",
                 path.c_str(), damaged.count, ChannelNames(damaged.channels).c_str(), Format(damaged.first).c_str(),
                 Format(damaged.last).c_str());
  }
  // Seconds holding more pictures than a second can (one picture written
  // over and over) are damage: the pictures past that are not converted.
  const CTavDVRAviConverter::DamagedStamps overfull = c->converter.overfullSeconds();
  if (overfull.count) {
    if (!leftOut.records && !damaged.count) std::puts("AVI converted; a damaged part was passed over!");
    std::fprintf(stderr,
                 "rvw2avi: %s: %u pictures passed over (%s, %s to %s): more than one second can hold\n",
                 path.c_str(), overfull.count, ChannelNames(overfull.channels).c_str(), Format(overfull.first).c_str(),
                 Format(overfull.last).c_str());
  }
  if (leftOut.records || damaged.count || overfull.count) return 0;
  std::puts("AVI converted!");
  return 0;
}
