// The update check: the version record of the update service, the comparison
// with the program's own version, and the download of the signed updater.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/shell/startup.h"

namespace orva {

// Where the version record is asked for, and the key that signs updaters.
struct UpdateService {
  std::string host;          // empty: no check
  uint16_t port = 80;
  std::string publicKeyPem;  // Ed25519, PEM
};

// "Option" values "UpdateHost", "UpdatePort" (80) and "UpdatePublicKey".
UpdateService ReadUpdateService();

constexpr char kVersionRecordPath[] = "/UpdateData/QELVersionLinux64.dat";
constexpr char kUpdaterName[] = "TAVQelUpdate";
constexpr size_t kVersionRecordMax = 512;
constexpr size_t kDownloadStep = 1500;
constexpr size_t kSignatureSize = 64;
// Largest updater taken; a larger one is refused while it streams in.
constexpr int64_t kMaxUpdaterSize = int64_t{256} << 20;

struct VersionRecord {
  int major = 0, minor = 0, build = 0, revision = 0;
  std::string host;
  uint16_t port = 80;
  std::string path;
};

// Reads a version record; false when the text is none (no marker, a missing
// comma or semicolon, fields too close together) or names an unusable host,
// port or path.
bool ParseVersionRecord(std::string_view text, VersionRecord* out);
// Host names: letters, digits, "." and "-". Paths: from "/", no blanks or controls.
bool IsValidUpdateHost(std::string_view host);
bool IsValidUpdatePath(std::string_view path);
// Same minor number and a higher major, or the same major and a higher build.
bool IsNewerVersion(const VersionRecord& offered, const ProgramVersion& own);

// The time limits of every request.
struct TransferLimits {
  long connectSeconds = 10;
  long stallSeconds = 30;  // without a byte
};

// One check and one download.
class UpdateDownloader {
 public:
  // stop: ends any request at once when it turns true (the window closes).
  explicit UpdateDownloader(UpdateService service, const std::atomic<bool>* stop = nullptr);

  // 1: the record's version, host, port and path are read; 0: failure.
  int FetchVersionRecord();
  // The record's updater streamed into an open file, in steps of at most 1500
  // bytes; percent (1 to 100, rising) goes to progress when the size is known.
  // A reply announcing more than maxSize bytes, or bringing more than maxSize
  // or than it announced, is refused (TooLarge()); one that ends before its
  // announced size fails (CutShort()). 1 on success, 0 on failure, refusal,
  // cancel or stop.
  int DownloadFile(int fd, const std::function<void(int percent)>& progress,
                   int64_t maxSize = kMaxUpdaterSize);
  bool TooLarge() const { return tooLarge_; }
  // The last download ended before the size its reply announced.
  bool CutShort() const { return cutShort_; }
  // The updater's signature: path + ".sig" on the same host, 64 bytes.
  bool FetchSignature(std::string* signature);

  // The progress window's Cancel: the download ends at its next step.
  void Cancel() { cancel_ = true; }
  bool Cancelled() const { return cancel_; }
  bool Stopped() const { return stop_ && stop_->load(); }

  const VersionRecord& Record() const { return record_; }
  const UpdateService& Service() const { return service_; }
  TransferLimits limits;

 private:
  UpdateService service_;
  const std::atomic<bool>* stop_;
  std::atomic<bool> cancel_{false};
  bool tooLarge_ = false;
  bool cutShort_ = false;
  VersionRecord record_;
};

// A fresh record compared with the program's version; false on any failure.
bool IsNewerVersionAvailable(const UpdateService& service, const ProgramVersion& own,
                             const std::atomic<bool>* stop = nullptr,
                             const TransferLimits& limits = {});

// True when signature is a good Ed25519 signature of data under the PEM key.
bool VerifyUpdateSignature(const std::string& publicKeyPem, std::string_view data,
                           std::string_view signature);

enum class UpdateOutcome {
  kReady,          // verified and renamed; path names it
  kNoRecord,       // the version record could not be had
  kFailed,         // download failed (or the file could not be made)
  kTooLarge,       // past the size limit or the announced size: deleted, not run
  kCutShort,       // the server closed before the announced size: deleted, not run
  kCancelled,      // Cancel or stop
  kNoKey,          // no public key set: deleted, not run
  kBadSignature,   // missing or wrong signature: deleted, not run
};

// Downloads the record's updater to a temporary name in folder, checks its
// signature and only then renames it to folder/TAVQelUpdate (mode 0700).
// Whatever fails leaves no file behind. The updater is never held in memory.
UpdateOutcome DownloadSignedUpdater(UpdateDownloader& downloader, const std::string& folder,
                                    const std::function<void(int percent)>& progress,
                                    std::string* path, int64_t maxSize = kMaxUpdaterSize);

// Starts the updater as a new process without a shell. False when it cannot start.
bool StartUpdaterProcess(const std::string& path);

}  // namespace orva
