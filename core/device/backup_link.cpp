/*
 * Hands out backup links from a replaceable factory, or a CTavDVRBackupStreamer when none is set.
 * The factory is copied under the lock and run outside it, so it may itself call
 * SetBackupLinkFactory.
 */
#include "core/device/backup_link.h"

#include <mutex>

#include "core/stream/backup_streamer.h"

namespace orva {

namespace {
std::mutex& FactoryLock() {
  static std::mutex m;
  return m;
}
BackupLinkFactory& Factory() {
  static BackupLinkFactory f;
  return f;
}
}  // namespace

void SetBackupLinkFactory(BackupLinkFactory factory) {
  std::lock_guard<std::mutex> g(FactoryLock());
  Factory() = std::move(factory);
}

std::unique_ptr<IDvrBackupLink> MakeBackupLink() {
  BackupLinkFactory f;
  {
    std::lock_guard<std::mutex> g(FactoryLock());
    f = Factory();
  }
  if (f) return f();
  return std::make_unique<CTavDVRBackupStreamer>();
}

}  // namespace orva
