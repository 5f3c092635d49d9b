/*
 * Supplies the concrete backup streamer, so callers need only the interface.
 */
#include "core/stream/backup_link.h"

#include "core/stream/backup_streamer.h"

namespace orva {

std::unique_ptr<IDvrBackupLink> MakeBackupLink() {
  return std::make_unique<CTavDVRBackupStreamer>();
}

}  // namespace orva
