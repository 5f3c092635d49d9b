// Snapshots: the whole 720 x 542 picture saved as PNG, named by the local time.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include "media/render/layer_draw_dx.h"
#include "player/event_log.h"
#include "player/panel/file_player.h"

namespace orva::player {

namespace {

// "/YYYYMMDD-HHMMSSd.png" after the folder, with the terminator, fills the
// 260-byte name buffer.
constexpr size_t kNameBytes = 260;
constexpr size_t kNameTail = 21;

// The picture as PNG in the file; 0, or the errno of the failure. A file
// that could not be written whole is removed.
int SavePng(const QImage& picture, const std::string& path) {
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (picture.isNull() || !writer.write(picture.convertToFormat(QImage::Format_RGB32))) return EIO;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno ? errno : EIO;
  int error = 0;
  for (qsizetype done = 0; done < png.size();) {
    const ssize_t n = ::write(fd, png.constData() + done, static_cast<size_t>(png.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 && errno ? errno : ENOSPC;
      break;
    }
    done += n;
  }
  if (::close(fd) != 0 && !error) error = errno ? errno : EIO;
  if (error) ::unlink(path.c_str());
  return error;
}

// Where a snapshot should have gone, as the user knows it.
QString ShownPath(const std::string& path) {
  std::error_code ec;
  const auto full = std::filesystem::absolute(path, ec);
  return QString::fromLocal8Bit(ec ? path.c_str() : full.lexically_normal().c_str());
}

}  // namespace

bool TestFolderWritable(const std::string& folder, int* error) {
  if (error) *error = ENAMETOOLONG;
  if (folder.empty() || folder.size() + kNameTail + 1 > kNameBytes) return false;
  std::string name = folder;
  if (name.back() != '/') name += '/';
  name += "ReeXXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    if (error) *error = errno ? errno : EACCES;
    return false;
  }
  ::close(fd);
  ::unlink(name.c_str());
  if (error) *error = 0;
  return true;
}

bool CTavUIFilePlayer::ChooseSnapshotFolder(std::string* folder) {
  return host_ && host_->ChooseFolder(QString(), folder);
}

void CTavUIFilePlayer::SnapshotNotSaved(const std::string& where, int error) {
  const QString path = ShownPath(where);
  const QString why = QString::fromLocal8Bit(std::strerror(error));
  const QString text =
      chinese_ ? QString::fromUtf8("快照未儲存：無法寫入 %1（%2）。").arg(path, why)
               : QStringLiteral("The snapshot was not saved: %1 could not be written (%2).").arg(path, why);
  if (host_) host_->ShowMessage(text, QStringLiteral("Error!"));
}

void CTavUIFilePlayer::TakeSnapshot() {
  auto* surface = dynamic_cast<CLayerDrawDx*>(surface_);
  if (!surface) return;
  bool writable;
  if (askFolder_) {
    // The last save failed there (a full disk takes the folder test's empty
    // file): the user chooses again.
    writable = false;
  } else if (snapshotFolder_) {
    writable = TestFolderWritable(*snapshotFolder_);
    if (!writable) {
      // The chosen folder is gone or takes no files: the user chooses again,
      // until a folder is chosen; nothing goes elsewhere in silence.
      snapshotFolder_.reset();
      askFolder_ = true;
    }
  } else {
    writable = TestFolderWritable(".");
  }
  if (!writable) {
    std::string chosen;
    if (!ChooseSnapshotFolder(&chosen)) {
      snapshotFolder_.reset();  // cancelled: the user knows nothing was saved
      return;
    }
    int error = 0;
    if (!TestFolderWritable(chosen, &error)) {
      snapshotFolder_.reset();
      SnapshotNotSaved(chosen, error);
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
  QImage picture;
  surface->RenderToLayer(QString(), &picture);
  // The folder test makes an empty file, which a full disk still takes: the
  // save itself says whether the picture is there.
  if (const int error = SavePng(picture, name)) {
    snapshotFolder_.reset();
    askFolder_ = true;
    SnapshotNotSaved(name, error);
    return;
  }
  askFolder_ = false;
  if (EventLog::Enabled()) EventLog::Write("snapshot %s", name);
}

}  // namespace orva::player
