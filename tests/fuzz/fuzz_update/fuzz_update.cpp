// The update service's answers: a version record of arbitrary bytes (read as
// the update check reads it, and compared with the program's version), and
// an updater with its signature checked against a key. Byte 0 steers; then
// the record (with its 16-bit length in front), then 64 bytes of signature
// and the updater's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/update/update_downloader.h"
#include "tests/fuzz/fuzz_common.h"

using namespace orva;

namespace {

using fuzz::Check;

// A public key of the kind the setting holds (Ed25519); its private key was
// thrown away when it was made.
constexpr char kKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEA+zwaO1eGHsYAZvM/195FfKFnvn5Js0+1qlxoLBLThu8=\n"
    "-----END PUBLIC KEY-----\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t steer = data[0];
  fuzz::Parts parts(data + 1, size - 1);
  const uint8_t *record, *rest;
  size_t recordSize, restSize;
  if (!parts.Next(&record, &recordSize)) return 0;
  parts.Next(&rest, &restSize, true);
  // The check reads at most the record's limit.
  const std::string_view text(reinterpret_cast<const char*>(record), std::min(recordSize, kVersionRecordMax));
  VersionRecord r;
  if (ParseVersionRecord(text, &r)) {
    // What it names is something a request can be made of.
    Check(IsValidUpdateHost(r.host) && IsValidUpdatePath(r.path) && r.port >= 1);
    ProgramVersion own{steer & 3, steer >> 2 & 3, steer >> 4, 0};
    IsNewerVersion(r, own);
  }
  if (restSize >= kSignatureSize) {
    const std::string_view signature(reinterpret_cast<const char*>(rest), kSignatureSize);
    const std::string_view updater(reinterpret_cast<const char*>(rest) + kSignatureSize, restSize - kSignatureSize);
    // Nobody holds the private key of kKey: no such pair checks out.
    Check(!VerifyUpdateSignature(kKey, updater, signature));
    Check(!VerifyUpdateSignature(std::string(updater), updater, signature));
  }
  return 0;
}
