// An e-map picture of arbitrary bytes read as the editor reads it (at the
// map's size) or as the view does (at its own size, or shrunk to a window it
// does not fit). A picture read has the size asked for; one not read has its
// reason. Byte 0 steers the reading; the rest is the file's bytes.
#include <limits.h>
#include <unistd.h>

#include <QImage>
#include <QtGlobal>
#include <QSize>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/emap/emap_file.h"
#include "app/emap/emap_picture.h"
#include "config/multi_language.h"
#include "config/tavqel_setting.h"
#include "tests/fuzz/fuzz_common.h"

using namespace orva;

using fuzz::Check;

namespace {

// Under the fuzzer's memory limit: the product's own bound is larger than
// what a fuzzing process is given.
constexpr qint64 kFuzzPictureMBytes = 96;

}  // namespace

// The reasons are the language file's texts: the settings store of a private
// profile, with the language files built beside this program.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char self[PATH_MAX] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) std::abort();
  std::string install(self);
  install.erase(install.rfind('/') + 1);
  fuzz::UseScratchEnvironment(install);
  PublishSettingStore(new CTAVQELSetting);
  // The decoders' complaints about damaged data: many, and no finding.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t steer = data[0];
  const std::string path = fuzz::ScratchFolder() + "/Map.bmp";
  fuzz::WriteFile(path, data + 1, size - 1);
  const QString file = QString::fromStdString(path);
  QString why;
  QImage picture;
  const QSize map(kEMapWidth, kEMapHeight);
  switch (steer % 4) {
    case 0:  // the editor
      picture = ReadMapPicture(file, map, &why, kFuzzPictureMBytes);
      Check(picture.isNull() || picture.size() == map);
      break;
    case 1:  // the view at its own size
      picture = ReadMapPicture(file, QSize(), &why, kFuzzPictureMBytes);
      break;
    default: {  // the view in a window
      const QSize window = steer % 4 == 2 ? QSize(640, 480) : QSize(7, 5);
      picture = ReadMapPictureToFit(file, window, &why, kFuzzPictureMBytes);
      break;
    }
  }
  if (picture.isNull()) {
    // Refused, always with its reason.
    Check(!why.trimmed().isEmpty());
  } else {
    Check(picture.width() > 0 && picture.height() > 0);
    Check(static_cast<qint64>(picture.sizeInBytes()) <= kFuzzPictureMBytes * 1024 * 1024);
  }
  return 0;
}
