// Snapshots: the whole 720 x 542 picture saved as PNG, named by the local time.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "media/render/layer_draw_dx.h"
#include "player/event_log.h"
#include "player/panel/file_player.h"

namespace orva::player {

namespace {

// "/YYYYMMDD-HHMMSSd.png" after the folder, with the terminator, fills the
// 260-byte name buffer.
constexpr size_t kNameBytes = 260;
constexpr size_t kNameTail = 21;

}  // namespace

bool TestFolderWritable(const std::string& folder) {
  if (folder.empty() || folder.size() + kNameTail + 1 > kNameBytes) return false;
  std::string name = folder;
  if (name.back() != '/') name += '/';
  name += "ReeXXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(name.c_str());
  return true;
}

bool CTavUIFilePlayer::ChooseSnapshotFolder(std::string* folder) {
  return host_ && host_->ChooseFolder(QString(), folder);
}

void CTavUIFilePlayer::TakeSnapshot() {
  auto* surface = dynamic_cast<CLayerDrawDx*>(surface_);
  if (!surface) return;
  bool writable;
  if (snapshotFolder_) {
    writable = TestFolderWritable(*snapshotFolder_);
    if (!writable) snapshotFolder_.reset();
  } else {
    writable = TestFolderWritable(".");
  }
  if (!writable) {
    std::string chosen;
    if (!ChooseSnapshotFolder(&chosen) || !TestFolderWritable(chosen)) {
      snapshotFolder_.reset();
      return;
    }
    snapshotFolder_ = chosen;
  }
  snapshotDigit_ = (snapshotDigit_ + 1) % 8;
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char name[kNameBytes + 32];
  std::snprintf(name, sizeof name, "%s/%04d%02d%02d-%02d%02d%02d%1d.png",
                snapshotFolder_ ? snapshotFolder_->c_str() : ".", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, snapshotDigit_);
  if (EventLog::Enabled()) EventLog::Write("snapshot %s", name);
  // A failed save is silent.
  surface->RenderToLayer(QString::fromLocal8Bit(name));
}

}  // namespace orva::player
