// The update check that the main window's update worker runs: the service
// from the settings, the program's own version, the signed updater.
#pragma once

#include <memory>
#include <mutex>

#include "app/shell/neighbours.h"
#include "app/update/update_downloader.h"

namespace orva {

// Texts told to the operator when an updater is not run.
constexpr int kTextUpdateBadSignature = 9400;
constexpr int kTextUpdateNoKey = 9401;
constexpr int kTextUpdateTooLarge = 9412;
constexpr int kTextUpdateCutShort = 9570;
constexpr int kTextUpdateFailed = 9571;

class UpdateCheck : public IUpdateCheck {
 public:
  bool HasUpdateHost() override;
  bool IsNewerVersionAvailable(const std::atomic<bool>* stop) override;
  bool RunUpdater(IUpdateHost* host, const std::atomic<bool>* stop) override;
  void Cancel() override;

  TransferLimits limits;

 private:
  std::mutex lock_;
  std::shared_ptr<UpdateDownloader> current_;  // the download under way
};

}  // namespace orva
