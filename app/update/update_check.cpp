/*
 * Runs an update from settings to a started updater, as a thin layer over the downloader. Each
 * call reads the service settings afresh, so a changed host or key counts from the next call.
 * RunUpdater fetches the version record, downloads and verifies the updater, starts it, and only
 * then asks the window to close. Cancel works through current_, which lock_ guards and which is
 * set only while RunUpdater is under way.
 */
#include "app/update/update_check.h"

#include "platform/xdg_paths.h"

namespace orva {

bool UpdateCheck::HasUpdateHost() { return !ReadUpdateService().host.empty(); }

bool UpdateCheck::IsNewerVersionAvailable(const std::atomic<bool>* stop) {
  return orva::IsNewerVersionAvailable(ReadUpdateService(), GetProgramVersion(), stop, limits);
}

bool UpdateCheck::RunUpdater(IUpdateHost* host, const std::atomic<bool>* stop) {
  auto downloader = std::make_shared<UpdateDownloader>(ReadUpdateService(), stop);
  downloader->limits = limits;
  {
    // The lock covers only the pointer, not the transfer, so Cancel never waits for a download to
    // end.
    std::lock_guard<std::mutex> g(lock_);
    current_ = downloader;
  }
  auto done = [&](bool result) {
    std::lock_guard<std::mutex> g(lock_);
    current_.reset();
    return result;
  };
  if (!downloader->FetchVersionRecord()) return done(false);
  host->ShowProgress(true);
  std::string path;
  const UpdateOutcome outcome = DownloadSignedUpdater(
      *downloader, PrivateTempFolder(), [host](int percent) { host->PostDownloadRate(percent); }, &path);
  host->ShowProgress(false);
  // kCancelled and kNoRecord fall to default and end without a text.
  switch (outcome) {
    case UpdateOutcome::kNoKey: host->TellOperator(kTextUpdateNoKey); return done(false);
    case UpdateOutcome::kBadSignature: host->TellOperator(kTextUpdateBadSignature); return done(false);
    case UpdateOutcome::kTooLarge: host->TellOperator(kTextUpdateTooLarge); return done(false);
    case UpdateOutcome::kCutShort: host->TellOperator(kTextUpdateCutShort); return done(false);
    case UpdateOutcome::kFailed: host->TellOperator(kTextUpdateFailed); return done(false);
    case UpdateOutcome::kReady: break;
    default: return done(false);
  }
  // The window began closing meanwhile: nothing is started.
  if (stop && *stop) return done(false);
  if (!StartUpdaterProcess(path)) return done(false);
  host->RequestClose();
  return done(true);
}

void UpdateCheck::Cancel() {
  std::lock_guard<std::mutex> g(lock_);
  if (current_) current_->Cancel();
}

}  // namespace orva
