/*
 * Fetches a version record over HTTP, compares it with the program's version, and brings in an
 * updater that is given its final name only once its Ed25519 signature has been verified.
 * FetchVersionRecord must succeed first, since its record supplies the host, port and path for
 * DownloadFile and FetchSignature. Requests go through Transfer, which hands the body to a sink
 * and looks at the stop and cancel flags while it runs. DownloadSignedUpdater joins the steps and
 * turns their flags into one outcome.
 */
#include "app/update/update_downloader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/util/registry_key.h"
#include "platform/text_codec.h"
#include "platform/trace.h"

namespace orva {

namespace {

// strtol with base 10 over a bounded text: white space, one sign, digits.
long NumberAt(std::string_view text, size_t pos) {
  // The copy gives strtol the terminating zero that a view lacks. The clamp matters because substr
  // throws when pos lies past the end; here that yields an empty text and so 0.
  std::string part(text.substr(std::min(pos, text.size())));
  return std::strtol(part.c_str(), nullptr, 10);
}

// Stops at n as well as at a zero, so a buffer filled to the last character needs no terminator.
std::u16string FieldOf(const char16_t* f, size_t n) {
  size_t len = 0;
  while (len < n && f[len]) ++len;
  return std::u16string(f, len);
}

void InitCurlOnce() {
  // Transfers can be made on several threads, and the global set-up must be finished once before
  // the first handle is made.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

UpdateService ReadUpdateService() {
  UpdateService s;
  CRegistryKey key;
  if (!key.Open(HKEY_CURRENT_USER, u"software", u"oRVA", u"Option")) return s;
  char16_t host[256] = {};
  key.GetString(u"UpdateHost", host, 256);
  s.host = ToUtf8(FieldOf(host, 256));
  const uint32_t port = key.GetDword(u"UpdatePort", 80);
  // Checked before the cast, which would otherwise wrap: 65616 would turn into 80. An unusable
  // port becomes 0, which Transfer::Get refuses.
  s.port = port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
  char16_t pem[2048] = {};
  key.GetString(u"UpdatePublicKey", pem, 2048);
  s.publicKeyPem = ToUtf8(FieldOf(pem, 2048));
  return s;
}

// The host is pasted into a URL, so a colon, slash or "@" must not get through and change its
// port, path or user part. 253 is the longest a DNS name can be.
bool IsValidUpdateHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-';
    if (!ok) return false;
  }
  return true;
}

bool IsValidUpdatePath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  // The unsigned type matters: as signed char, bytes from 0x80 up would be negative and be refused
  // as controls. Blanks and line ends would break the request line.
  for (unsigned char c : path)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

bool ParseVersionRecord(std::string_view text, VersionRecord* out) {
  if (text.find("TAVVersionCheck") == std::string_view::npos) return false;
  // Filled locally and moved out at the end, so *out stays untouched on every failure.
  VersionRecord r;
  r.major = static_cast<int>(NumberAt(text, 0));
  size_t comma = 0;
  // Each search starts behind the previous comma. "3,1,20,5" gives major 3 from the start of the
  // text, then minor 1, build 20 and revision 5.
  int* numbers[] = {&r.minor, &r.build, &r.revision};
  for (int* n : numbers) {
    comma = text.find(',', comma);
    if (comma == std::string_view::npos) return false;
    ++comma;
    *n = static_cast<int>(NumberAt(text, comma));
  }
  const size_t s1 = text.find(';');
  // A missing semicolon is passed on as npos, so the single test of s4 covers all four.
  const size_t s2 = s1 == std::string_view::npos ? s1 : text.find(';', s1 + 1);
  const size_t s3 = s2 == std::string_view::npos ? s2 : text.find(';', s2 + 1);
  const size_t s4 = s3 == std::string_view::npos ? s3 : text.find(';', s3 + 1);
  if (s4 == std::string_view::npos) return false;
  // The two characters after a semicolon are a line end; fields closer than that are none.
  if (s2 < s1 + 3 || s4 < s3 + 3) return false;
  // Skips the semicolon and its line end. With s1 at 10 the host begins at 13; s2 at 13 gives an
  // empty host, which the validity check below refuses.
  r.host = std::string(text.substr(s1 + 3, s2 - (s1 + 3)));
  r.path = std::string(text.substr(s3 + 3, s4 - (s3 + 3)));
  // The text is cut at the third semicolon so the number cannot run past its field; strtol itself
  // skips the line end before the digits. The range is tested while the value is still a long.
  const long port = NumberAt(text.substr(0, s3), s2 + 1);
  if (port < 1 || port > 65535) return false;
  r.port = static_cast<uint16_t>(port);
  if (!IsValidUpdateHost(r.host) || !IsValidUpdatePath(r.path)) return false;
  *out = std::move(r);
  return true;
}

bool IsNewerVersion(const VersionRecord& offered, const ProgramVersion& own) {
  // For an own version 2.1.5, an offered 2.1.6 or 3.1.0 is newer, but 3.2.0 is not, because its
  // minor number differs. The revision plays no part.
  if (offered.minor != own.b) return false;
  return offered.major > own.a || (offered.major == own.a && offered.build > own.c);
}

// ---- transfers ------------------------------------------------------------------------

// One HTTP GET with the limits, ended at once by stop or cancel.
struct Transfer {
  using Sink = std::function<bool(const char* data, size_t size)>;  // false ends the transfer

  // watchCancel is false for the version record, so Cancel does not break that request off; the
  // flag stays set and ends the download that follows.
  Transfer(UpdateDownloader& owner, bool watchCancel) : owner(owner), watchCancel(watchCancel) {
    InitCurlOnce();
    curl = curl_easy_init();
  }
  ~Transfer() {
    if (curl) curl_easy_cleanup(curl);
  }

  // The status of the reply (0 when there was none); ok tells whether the body came whole.
  long Get(const std::string& host, uint16_t port, const std::string& path, Sink body, bool* ok) {
    *ok = false;
    if (!curl || !IsValidUpdateHost(host) || !IsValidUpdatePath(path) || port == 0) return 0;
    const std::string url = "http://" + host + ":" + std::to_string(port) + path;
    sink = std::move(body);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    // Keeps libcurl from using signals for its timeouts, which is needed when transfers run
    // outside the main thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A redirect is not followed: its 3xx status comes back to the caller, which takes nothing but
    // 200.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, owner.limits.connectSeconds);
    // Together with the next option this ends a transfer that stays below one byte a second for
    // stallSeconds. There is no limit on the total time, so a slow but steady download may finish.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, owner.limits.stallSeconds);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    // libcurl calls the progress function only when this is off. That call is how stop and cancel
    // are noticed while no data arrives.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    const CURLcode rc = curl_easy_perform(curl);
    result = rc;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A sink that returns false makes curl report a write error. Only when the sink set enough
    // first does that count as success.
    if (rc == CURLE_OK) {
      *ok = true;
    } else if (rc == CURLE_WRITE_ERROR && enough) {
      *ok = true;  // the sink had what it wanted
    } else {
      ORVA_TRACE("update request %s: %s", url.c_str(), curl_easy_strerror(rc));
    }
    return status;
  }

  // Content length of the reply, -1 when unknown.
  int64_t Length() const {
    curl_off_t n = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &n);
    return n;
  }
  // Also asked from inside the sinks: the status line has arrived before the first body byte, so
  // the body of an error reply can be turned away at once.
  long Status() const {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  bool Ended() const { return owner.Stopped() || (watchCancel && owner.Cancelled()); }

  // Returning 0 for a block that has bytes tells curl to abort with CURLE_WRITE_ERROR.
  static size_t OnWrite(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t n = size * count;
    if (t->Ended() || !t->sink(data, n)) return 0;
    return n;
  }
  // Any value other than 0 aborts the transfer.
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self)->Ended() ? 1 : 0;
  }

  UpdateDownloader& owner;
  bool watchCancel;
  CURL* curl = nullptr;
  Sink sink;
  bool enough = false;
  CURLcode result = CURLE_OK;
};

// stop is kept as a pointer and read during each transfer, so the flag must outlive this object.
// Null means it is never stopped.
UpdateDownloader::UpdateDownloader(UpdateService service, const std::atomic<bool>* stop)
    : service_(std::move(service)), stop_(stop) {}

int UpdateDownloader::FetchVersionRecord() {
  if (service_.host.empty()) return 0;
  Transfer t(*this, false);
  std::string text;
  bool ok = false;
  const long status = t.Get(service_.host, service_.port, kVersionRecordPath,
                            [&](const char* data, size_t n) {
                              if (t.Status() != 200) return false;
                              // Reaching the maximum ends the transfer, so text is shorter than it
                              // on entry and the subtraction cannot wrap. With 500 bytes held and
                              // 100 arriving, 12 are taken, enough is set, and Get reports
                              // success.
                              text.append(data, std::min(n, kVersionRecordMax - text.size()));
                              if (text.size() < kVersionRecordMax) return true;
                              t.enough = true;
                              return false;
                            },
                            &ok);
  if (!ok || status != 200 || text.empty()) return 0;
  VersionRecord r;
  if (!ParseVersionRecord(text, &r)) return 0;
  // Replaced only after a full parse, so a failed fetch leaves the earlier record in place.
  record_ = std::move(r);
  return 1;
}

int UpdateDownloader::DownloadFile(int fd, const std::function<void(int)>& progress, int64_t maxSize) {
  // Each download has a record of its own, so a Cancel pressed before it began still counts.
  Transfer t(*this, true);
  int64_t total = 0;
  int lastPercent = 0;
  bool writeFailed = false;
  bool ok = false;
  tooLarge_ = false;
  cutShort_ = false;
  const long status = t.Get(record_.host, record_.port, record_.path,
                            [&](const char* data, size_t n) {
                              if (t.Status() != 200) return false;
                              const int64_t size = t.Length();
                              // Past the limit or past what the server announced: no more is taken.
                              const int64_t bound = size >= 0 ? std::min(size, maxSize) : maxSize;
                              // Tested before anything of the block is written. If 1000 bytes are
                              // announced and 900 are written, a block of 200 is refused whole.
                              // With no announced size only maxSize bounds the file.
                              if (size > maxSize || total + static_cast<int64_t>(n) > bound) {
                                tooLarge_ = true;
                                return false;
                              }
                              // Written in 1500-byte steps, each looking at Cancel first.
                              for (size_t at = 0; at < n; at += kDownloadStep) {
                                if (t.Ended()) return false;
                                const size_t step = std::min(kDownloadStep, n - at);
                                size_t done = 0;
                                // write may take fewer bytes than asked, so it goes on from done.
                                // An interrupted call is repeated; any other failure, or no
                                // progress at all, ends the download.
                                while (done < step) {
                                  const ssize_t w = write(fd, data + at + done, step - done);
                                  if (w < 0 && errno == EINTR) continue;
                                  if (w <= 0) {
                                    writeFailed = true;
                                    return false;
                                  }
                                  done += static_cast<size_t>(w);
                                }
                                total += static_cast<int64_t>(step);
                                if (size > 0) {
                                  const int percent = static_cast<int>(total * 100 / size);
                                  // Reports only a rise, so 0 is never sent and no value comes
                                  // twice. Of 60000 bytes, the first 1500 give 2 and 3000 give 5.
                                  if (percent > lastPercent) {
                                    lastPercent = percent;
                                    if (progress) progress(percent);
                                  }
                                }
                              }
                              return true;
                            },
                            &ok);
  // The server closed before all it announced had come.
  const int64_t announced = t.Length();
  // Either curl saw the early end itself, or the transfer passed as complete with fewer bytes than
  // announced. The other causes are ruled out first, so a cancelled download is not called cut
  // short.
  cutShort_ = status == 200 && !writeFailed && !tooLarge_ && !Cancelled() && !Stopped() &&
              (t.result == CURLE_PARTIAL_FILE || (ok && announced >= 0 && total < announced));
  if (cutShort_) {
    ORVA_TRACE("update: the server sent %lld of %lld bytes", static_cast<long long>(total),
               static_cast<long long>(announced));
    return 0;
  }
  return ok && status == 200 && !writeFailed && !tooLarge_ && !Cancelled() && !Stopped() ? 1 : 0;
}

bool UpdateDownloader::FetchSignature(std::string* signature) {
  signature->clear();
  Transfer t(*this, true);
  bool ok = false;
  const long status = t.Get(record_.host, record_.port, record_.path + ".sig",
                            [&](const char* data, size_t n) {
                              // One byte too many ends the transfer without setting enough, so ok
                              // stays false and an overlong signature is refused, not truncated.
                              if (t.Status() != 200 || signature->size() + n > kSignatureSize) return false;
                              signature->append(data, n);
                              return true;
                            },
                            &ok);
  return ok && status == 200 && signature->size() == kSignatureSize;
}

bool IsNewerVersionAvailable(const UpdateService& service, const ProgramVersion& own,
                             const std::atomic<bool>* stop, const TransferLimits& limits) {
  // This downloader is local, so only stop can end the check early; no Cancel reaches it.
  UpdateDownloader d(service, stop);
  d.limits = limits;
  if (!d.FetchVersionRecord()) return false;
  return IsNewerVersion(d.Record(), own);
}

bool VerifyUpdateSignature(const std::string& publicKeyPem, std::string_view data, std::string_view signature) {
  if (publicKeyPem.empty() || signature.size() != kSignatureSize) return false;
  // The BIO reads the PEM text in place, so publicKeyPem has to stay alive until the key has been
  // parsed.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())),
                                                &BIO_free);
  if (!bio) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                          &EVP_PKEY_free);
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing. It therefore takes the whole message
  // in one call and cannot be fed in pieces, which is why the file is mapped as one block.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means a match; 0 is a wrong signature and negative values are errors, so comparing with
  // 1 turns both into false.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

namespace {

// Checks the signature over the file's bytes as mapped from the file, never
// copied into memory of our own.
bool VerifyFileSignature(const std::string& key, int fd, const std::string& signature) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 0) return false;
  // mmap refuses a length of 0, so an empty file is checked as empty data.
  if (st.st_size == 0) return VerifyUpdateSignature(key, std::string_view(), signature);
  void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return false;
  madvise(map, static_cast<size_t>(st.st_size), MADV_SEQUENTIAL);
  const bool good = VerifyUpdateSignature(
      key, std::string_view(static_cast<const char*>(map), static_cast<size_t>(st.st_size)), signature);
  munmap(map, static_cast<size_t>(st.st_size));
  return good;
}

}  // namespace

UpdateOutcome DownloadSignedUpdater(UpdateDownloader& downloader, const std::string& folder,
                                    const std::function<void(int)>& progress, std::string* path,
                                    int64_t maxSize) {
  path->clear();
  if (folder.empty()) return UpdateOutcome::kFailed;
  // The temporary file lies in the target folder so that the later rename stays within one file
  // system and replaces the name in a single step. mkostemp writes the chosen letters over the Xs
  // in temp.
  std::string temp = folder + "/" + kUpdaterName + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return UpdateOutcome::kFailed;
  // Every failure after the file is made must leave through here, or the descriptor and the
  // temporary file stay behind.
  auto fail = [&](UpdateOutcome why) {
    close(fd);
    unlink(temp.c_str());
    return why;
  };
  if (!downloader.DownloadFile(fd, progress, maxSize)) {
    if (downloader.TooLarge()) return fail(UpdateOutcome::kTooLarge);
    if (downloader.CutShort()) return fail(UpdateOutcome::kCutShort);
    return fail(downloader.Cancelled() || downloader.Stopped() ? UpdateOutcome::kCancelled : UpdateOutcome::kFailed);
  }
  const std::string& key = downloader.Service().publicKeyPem;
  if (key.empty()) return fail(UpdateOutcome::kNoKey);
  std::string signature;
  if (!downloader.FetchSignature(&signature))
    return fail(downloader.Cancelled() || downloader.Stopped() ? UpdateOutcome::kCancelled
                                                               : UpdateOutcome::kBadSignature);
  if (!VerifyFileSignature(key, fd, signature)) return fail(UpdateOutcome::kBadSignature);
  const std::string final = folder + "/" + kUpdaterName;
  // The mode is set before the rename, so the file is already executable when it appears under its
  // final name. An updater left there earlier is replaced.
  if (fchmod(fd, 0700) != 0 || rename(temp.c_str(), final.c_str()) != 0) return fail(UpdateOutcome::kFailed);
  // Must come before the updater is started: Linux refuses to execute a file that is still open
  // for writing.
  close(fd);
  *path = final;
  return UpdateOutcome::kReady;
}

bool StartUpdaterProcess(const std::string& path) {
  // The program itself, no shell and no arguments; detached from this process.
  qint64 pid = 0;
  if (QProcess::startDetached(QString::fromStdString(path), {}, QString(), &pid)) return true;
  ORVA_TRACE("update: cannot start %s: %s", path.c_str(), std::strerror(errno));
  return false;
}

}  // namespace orva
