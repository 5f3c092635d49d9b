// dvrprobe --host H --port P --user U --password W ACTION
//   --info                               print the DVR's identity as one JSON object
//   --record SECONDS --channels MASK --out DIR
//                                        record live video and audio into .rvw files
//   --backup START END --out DIR         copy a range of DVR time into .rvw files
// Exit status: 0 done, 1 connection, login or settings read failed, 2 bad
// arguments, 3 recording or backup failed. Reasons go to standard error as one
// line. DVRPROBE_STALL_MS (for tests) shortens the backup's stall limit (and
// its slow window, four times it). A recording takes the live stream as ORVA
// records it, after the session's live guard; what the guard left out is told
// on standard error ("left out N packet(s) ...") and the run still ends 0. A
// backup prints "received N kB" as the bytes come (each 256 kB at most once a
// second) beside its "progress N%".
#include <json/json.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <thread>
#include <memory>
#include <mutex>
#include <string>

#include "core/stream/backup_link.h"
#include "core/device/dvr_session.h"
#include "core/net/splitter.h"
#include "core/protocol/packet.h"
#include "core/stream/backup_streamer.h"
#include "core/stream/dvr_file_recorder.h"
#include "core/stream/recording_format.h"
#include "platform/text_codec.h"

using namespace orva;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitLogin = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 3;
// kConnectWait limits the connect alone and kLoginWait the time from there until the settings are
// read. kStreamWait serves twice: for the first media packet of a recording and for a silence in
// the middle of it.
constexpr auto kConnectWait = std::chrono::seconds(5);
constexpr auto kLoginWait = std::chrono::seconds(10);
constexpr auto kStreamWait = std::chrono::seconds(10);

// Returns the status, so that a caller can print and leave in one statement. Fail works the same
// way.
int Usage(const std::string& why) {
  std::fprintf(stderr,
               "dvrprobe: %s\nusage: dvrprobe --host H --port P --user U --password W "
               "(--info | --record SECONDS --channels MASK --out DIR | --backup START END --out DIR)\n",
               why.c_str());
  return kExitUsage;
}

int Fail(int code, const std::string& why) {
  std::fprintf(stderr, "dvrprobe: %s\n", why.c_str());
  return code;
}

// Accepts decimal, 0x and leading-zero octal, so 010 is 8. Null is refused, which lets callers
// pass an argument that may not exist. *out is written only on success.
bool ParseUnsigned(const char* s, unsigned long long max, unsigned long long* out) {
  // strtoull would take a minus sign and wrap the value round, so "-1" has to be stopped here.
  if (!s || !*s || *s == '-') return false;
  char* end = nullptr;
  // strtoull reports overflow through errno but does not clear it on success, so an older error
  // would be mistaken for one of its own.
  errno = 0;
  const unsigned long long v = std::strtoull(s, &end, 0);
  if (*end || errno || v > max) return false;
  *out = v;
  return true;
}

const char* BackupReason(int result) {
  switch (result) {
    case BACKUP_CONNECT_FAILED: return "backup failed: cannot connect";
    case BACKUP_LOGIN_REFUSED: return "backup failed: login refused";
    case BACKUP_CONNECTION_LOST: return "backup failed: connection closed before the end";
    case BACKUP_STALLED: return "backup failed: no data from the DVR";
    case BACKUP_TOO_SLOW: return "backup failed: the DVR sent too slowly (under 1 kB/s over the slow window)";
    case BACKUP_REPEATED: return "backup failed: the DVR sent the same second over and over";
    case BACKUP_WRITE_FAILED: return "backup failed: cannot write the recording";
    case BACKUP_NO_DATA: return "backup failed: the DVR has no recording in the range";
    case BACKUP_EMPTY_RANGE: return "backup failed: the range holds no second";
    case BACKUP_DAMAGED: return "backup failed: the data from the DVR arrived damaged";
    default: return "backup failed";
  }
}

// A 32-byte name entry as UTF-8: UTF-16LE as recordings carry them, or
// 8-bit text from DVRs that send their names that way.
std::string ChannelName(const uint8_t* entry) {
  std::string out;
  // Stays true only if every odd byte is zero. "CAM1" in 8-bit text has 'A' at byte 1 and is read
  // as 8-bit; the same name in UTF-16LE has zeros there.
  bool wide = true;
  for (int i = 1; i < 32; i += 2) wide = wide && entry[i] == 0;
  if (!wide) {
    // An 8-bit name may fill all 32 bytes without a terminating zero, hence both limits.
    for (int i = 0; i < 32 && entry[i]; ++i) out += static_cast<char>(entry[i]);
    return out;
  }
  return ToUtf8(FromUtf16Le(entry, 32));
}

// What the session and the stream tell the main thread.
struct State {
  // Guards every field below. The callbacks write them on other threads and signal cv, except for
  // lastPacket, which the recording loop looks at on its own timer.
  std::mutex m;
  std::condition_variable cv;
  bool loaded = false;
  bool loadedOk = false;
  int loadFailure = 0;
  bool closed = false;
  int closeValue = 0;
  bool haveSize = false;
  uint32_t backupSize = 0;
  // 0 means the backup has not ended; RunBackup waits for any other value.
  int backupResult = 0;
  // Starts below the valid range so that a first report of 0 % is printed.
  int lastPercent = -1;
  // Borrowed from the WatchedBackup that holds it, which sets and clears it under m. Whoever holds
  // m may therefore use it after a null check.
  const CTavDVRBackupStreamer* backup = nullptr;
  // Live recording.
  bool recordingOpen = false;
  Clock::time_point recordingSince;
  Clock::time_point lastPacket = Clock::now();
  int writeError = 0;
};

// Stores what the waiting main thread needs and wakes it. Other kinds of event return early and
// wake nobody.
void OnEvent(int, void* context, int kind, const void* data, int32_t length, int32_t value) {
  auto* st = static_cast<State*>(context);
  std::lock_guard<std::mutex> g(st->m);
  if (kind == DVR_EVT_SYSENVLOADED) {
    if (st->loaded) return;  // the first settings read decides
    st->loaded = true;
    st->loadedOk = DvrEventNumber(data) == 1;
    st->loadFailure = value;
  } else if (kind == DVR_EVT_CONNECTION) {
    st->closed = true;
    st->closeValue = value;
  } else if (kind == DVR_EVT_BACKUPSIZE) {
    st->haveSize = true;
    // The size arrives in a signed field. The cast brings back values above 2^31: 3000000000 comes
    // in as -1294967296.
    st->backupSize = static_cast<uint32_t>(length);
  } else {
    return;
  }
  st->cv.notify_all();
}

void OnProgress(int, void* context, int state, int32_t value) {
  if (state != kProgressBackup) return;
  auto* st = static_cast<State*>(context);
  bool print;
  {
    // The decision is made under the lock and the printing is done after it, so slow output does
    // not hold up the other threads. Negative values and repeats are dropped.
    std::lock_guard<std::mutex> g(st->m);
    print = value >= 0 && value != st->lastPercent;
    if (print) st->lastPercent = value;
  }
  if (print) std::fprintf(stderr, "progress %d%%\n", value);
}

// The session's backup streamer, watched for how it ends.
class WatchedBackup : public IDvrBackupLink {
 public:
  // Registers the inner streamer so that RunBackup can read its byte count while the backup runs.
  explicit WatchedBackup(State* st) : st_(st) {
    {
      std::lock_guard<std::mutex> g(st_->m);
      st_->backup = &inner_;
    }
    if (const char* ms = std::getenv("DVRPROBE_STALL_MS"))
      if (std::atoi(ms) > 0) inner_.SetStallTimeout(static_cast<uint32_t>(std::atoi(ms)));
  }
  void SetProgressCallback(BackupProgressCallback fn, void* context) override {
    inner_.SetProgressCallback(fn, context);
  }
  void SetFinishCallback(BackupFinishCallback fn, void* context) override {
    // The session's callback is kept here and Finished takes its place, so the end of the backup
    // passes through this class before it reaches the session.
    fn_ = fn;
    ctx_ = context;
    inner_.SetFinishCallback(&WatchedBackup::Finished, this);
  }
  void SetChannelMask(uint32_t mask) override { inner_.SetChannelMask(mask); }
  void SetLogin(const std::string& user, const std::string& password) override {
    inner_.SetLogin(user, password);
  }
  void SetFolder(const std::string& folder) override { inner_.SetFolder(folder); }
  void PrepareBackup(uint32_t start, uint32_t end, uint32_t size) override {
    inner_.PrepareBackup(start, end, size);
  }
  bool Connect(const char* address, uint16_t port) override {
    const bool ok = inner_.Connect(address, port);
    // A failed connect is reported as an end, so RunBackup finds a reason when StartBackup returns
    // false. The inner result is preferred; without one, the general connect failure stands in.
    if (!ok) Finished(this, inner_.Result() ? inner_.Result() : BACKUP_CONNECT_FAILED);
    return ok;
  }
  void Stop() override { inner_.Stop(); }
  ~WatchedBackup() override {
    std::lock_guard<std::mutex> g(st_->m);
    // This body runs before inner_ is destroyed, so the pointer is cleared while it is still
    // valid. The comparison leaves alone a streamer that another WatchedBackup registered since.
    if (st_->backup == &inner_) st_->backup = nullptr;
  }

 private:
  static void Finished(void* self, int result) {
    auto* w = static_cast<WatchedBackup*>(self);
    // The session is told first and without the lock, because its handling may raise an event, and
    // OnEvent locks the same mutex. RunBackup wakes only afterwards.
    if (w->fn_) w->fn_(w->ctx_, result);
    std::lock_guard<std::mutex> g(w->st_->m);
    // The first result stands, so a later report, such as one caused by stopping, does not hide
    // the real reason.
    if (w->st_->backupResult == 0) w->st_->backupResult = result;
    w->st_->cv.notify_all();
  }

  State* st_;
  CTavDVRBackupStreamer inner_;
  BackupFinishCallback fn_ = nullptr;
  void* ctx_ = nullptr;
};

// The live recording: a sink of the session's links that opens its file with
// the first media packet and writes that packet first, after the header block.
class Recording : public IMediaFilter {
 public:
  Recording(State* st, std::string folder) : st_(st), folder_(std::move(folder)) {
    type = MEDIA_FILTER_SINK;
    acceptMask = MEDIA_STREAM_PACKET;
    recorder_.SetRollLength(kLiveRollLength);
    recorder_.SetRollOverCallback(&Recording::OnRollOver, this);
    recorder_.SetWriteErrorCallback(&Recording::OnWriteError, this);
  }
  // Has to be called before the session gets this sink: Open reads these copies on the data link's
  // thread without a lock.
  void SetHeader(const std::array<uint8_t, 16>& qfh, const std::array<uint8_t, 12>& qciHead,
                 const std::array<uint8_t, 512>& names, size_t namesLength) {
    qfh_ = qfh;
    qciHead_ = qciHead;
    names_ = names;
    namesLength_ = namesLength;
  }

  // Runs on the data link's thread.
  bool Receive(SamplePtr& sample, int mediaType) override {
    if (mediaType != MEDIA_STREAM_PACKET || !sample || !sample->data || sample->length < 8)
      return false;
    {
      std::lock_guard<std::mutex> g(st_->m);
      // Any packet of sufficient length counts as a sign of life, even one that is not written
      // because the file is not open yet.
      st_->lastPacket = Clock::now();
    }
    if (!open_) {
      const int kind = GetPacketKind(sample->data);
      // Until a video or audio packet comes, everything else is refused. After a failed open all
      // packets are refused, so the open is not tried again with each one.
      if (failed_ || (kind != PKT_QVR && kind != PKT_QAR) || sample->length < kMediaHeaderSize)
        return false;
      if (!Open(GetLe32(sample->data + 16))) {
        failed_ = true;
        // EIO stands in when the recorder gives no error number, since 0 in writeError would read
        // as no error.
        OnWriteError(this, recorder_.lastError() ? recorder_.lastError() : EIO);
        return false;
      }
      open_ = true;
      // The lock ends with this block. The recorder's Receive below may call back into
      // OnWriteError, which locks the same mutex.
      std::lock_guard<std::mutex> g(st_->m);
      st_->recordingOpen = true;
      st_->recordingSince = Clock::now();
      st_->cv.notify_all();
    }
    return recorder_.Receive(sample, mediaType);
  }
  void Close() { recorder_.Close(); }
  int lastError() const { return recorder_.lastError(); }

 private:
  // Creates the first file and each one after a roll-over with the same header data. The path is
  // printed and flushed at once, so a reader of a pipe learns of the file while it is being
  // written.
  bool Open(uint32_t second) {
    std::string path;
    const bool ok = recorder_.CreateInFolder(folder_, second, qfh_.data(), qciHead_.data(),
                                             names_.data(), static_cast<uint32_t>(namesLength_),
                                             &path);
    if (ok) std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    return ok;
  }
  // Called when the recorder wants its next file. If that cannot be created, it counts as a write
  // error and ends the recording.
  static void OnRollOver(void* self, uint32_t second) {
    auto* r = static_cast<Recording*>(self);
    if (!r->Open(second)) OnWriteError(self, r->recorder_.lastError() ? r->recorder_.lastError() : EIO);
  }
  static void OnWriteError(void* self, int error) {
    auto* r = static_cast<Recording*>(self);
    std::lock_guard<std::mutex> g(r->st_->m);
    // Keeps the first error, as later ones are often only its consequences.
    if (!r->st_->writeError) r->st_->writeError = error;
    r->st_->cv.notify_all();
  }

  State* st_;
  const std::string folder_;
  CTavDVRFileRecorder recorder_;
  std::array<uint8_t, 16> qfh_{};
  std::array<uint8_t, 12> qciHead_{};
  std::array<uint8_t, 512> names_{};
  size_t namesLength_ = 0;
  bool open_ = false;    // data link thread only
  bool failed_ = false;  // data link thread only
};

int RunInfo(CTavDVRHi35xx& session) {
  const CDvrDeviceInfo& info = session.DeviceInfo();
  Json::Value out(Json::objectValue);
  const auto v = info.GetVersion();
  const auto text = info.GetText(1);
  out["firmware"] = text ? *text
                         : std::to_string(v[0]) + "." + std::to_string(v[1]) + "." +
                               std::to_string(v[2]) + "." + std::to_string(v[3]);
  out["protocolLevel"] = info.GetProtocolLevel();
  out["channels"] = info.GetChannelCount();
  out["maxChannels"] = info.GetMaxChannels();
  size_t length = 0;
  const auto names = info.GetChannelNames(&length);
  Json::Value list(Json::arrayValue);
  // Limited to the whole 32-byte entries present: 100 bytes of names give three, even if the DVR
  // reports four channels.
  const int count = std::min<int>(info.GetChannelCount(), static_cast<int>(length / 32));
  for (int i = 0; i < count; ++i) list.append(ChannelName(names.data() + 32 * i));
  out["channelNames"] = list;
  Json::StreamWriterBuilder b;
  // An empty indentation puts the whole object on one line.
  b["indentation"] = "";
  std::cout << Json::writeString(b, out) << std::endl;
  return kExitOk;
}

// The channels of mask that the session's user may see, or a reason why none.
bool CheckChannels(CTavDVRHi35xx& session, uint32_t mask, std::string* why) {
  // CutChannels returns the part of the mask the user may see; one channel left is enough to go
  // on.
  if (session.CutChannels(mask) != 0) return true;
  const std::string user = session.GetUserName();
  // Asks again with the full mask to tell a user without any channel from one who asked for the
  // wrong ones.
  if (session.CutChannels(0xFFFF) == 0)
    *why = "user " + user + " has no channel on this DVR";
  else
    *why = "user " + user + " may see none of the channels asked for";
  return false;
}

// Records for the given seconds of this machine's monotonic clock, counted
// from the packet that opened the recording: the DVR's own clock may stand
// still, run backwards or jump.
int RunRecord(CTavDVRHi35xx& session, State& st, uint32_t seconds, uint32_t mask,
              const std::string& folder) {
  std::string why;
  if (!CheckChannels(session, mask, &why)) return Fail(kExitFailed, why);
  Recording rec(&st, folder);
  size_t namesLength = 0;
  const auto names = session.DeviceInfo().GetChannelNames(&namesLength);
  rec.SetHeader(session.FileHeaderTemplate(), session.ChannelInfoHead(), names, namesLength);
  // The session's sink: what passes its live guard, as ORVA records it.
  session.SetPreview(false);
  // The sink is in place before the commands below ask for the stream, so the packets that open it
  // are not lost.
  session.SetSink(&rec);
  session.SendCommand(cmd::TA_CMDPKG_SETAUDIOCHANNELS, 0, 0, static_cast<int32_t>(mask));
  session.SendCommand(cmd::TA_CMDPKG_SETSTREAMMODE, kStreamModeLive, 0, 0);
  session.SendCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 0, 0, static_cast<int32_t>(mask));

  int code = kExitOk;
  {
    std::unique_lock<std::mutex> l(st.m);
    const auto asked = Clock::now();
    for (;;) {
      // Wakes on a signal or after 50 ms. The time limits below come without a signal, so every
      // condition is checked on each round and an early wake-up does no harm.
      st.cv.wait_for(l, std::chrono::milliseconds(50));
      const auto now = Clock::now();
      if (st.writeError) {
        code = kExitFailed;
        why = std::string("recording failed: ") + std::strerror(st.writeError);
        break;
      }
      if (st.closed) {
        code = kExitFailed;
        why = st.recordingOpen ? "connection closed while recording" : "connection closed";
        break;
      }
      if (!st.recordingOpen) {
        if (now - asked > kStreamWait) {
          code = kExitFailed;
          why = "no video from the DVR";
          break;
        }
        continue;
      }
      // Checked before the silence, so a recording whose time is up ends well even if the stream
      // has just stopped. With --record 5 the ten seconds of silence cannot be reached at all.
      if (now - st.recordingSince >= std::chrono::seconds(seconds)) break;
      if (now - st.lastPacket > kStreamWait) {
        code = kExitFailed;
        why = "the stream stopped";
        break;
      }
    }
  }
  // Detached before the file is closed, so that no further packets are directed to a recorder that
  // is closing.
  session.SetSink(nullptr);
  rec.Close();
  const LiveDamageCounts damage = session.StreamDamage();
  if (damage.Total() > 0) {
    // The texts go by position and must keep the order of the counters in damage.of. Counts of 2,
    // 0, 1, 0, 0 give "2 that do not hold together, 1 larger than a picture of their size".
    static const char* const kWhat[] = {"that do not hold together", "of a channel the DVR does not have",
                                        "larger than a picture of their size", "beyond what a camera sends in a second",
                                        "whose time lies far from the stream's"};
    std::string told;
    for (size_t i = 0; i < damage.of.size() && i < std::size(kWhat); ++i)
      if (damage.of[i]) told += (told.empty() ? "" : ", ") + std::to_string(damage.of[i]) + " " + kWhat[i];
    std::fprintf(stderr, "dvrprobe: left out packet(s) no camera sends: %s\n", told.c_str());
  }
  if (session.ClockSetFrom() != session.ClockSetTo())
    std::fprintf(stderr, "dvrprobe: the DVR's clock was set from %u to %u; followed\n", session.ClockSetFrom(),
                 session.ClockSetTo());
  // Comes after the notes on damage and clock, so a failed recording reports those as well.
  if (code != kExitOk) return Fail(code, why);
  return kExitOk;
}

int RunBackup(CTavDVRHi35xx& session, State& st, uint32_t start, uint32_t end,
              const std::string& folder) {
  std::string why;
  if (!CheckChannels(session, 0xFFFF, &why)) return Fail(kExitFailed, why);
  // Start and end go in as little-endian words at offsets 4 and 8; the first four bytes stay zero.
  uint8_t range[12] = {};
  PutLe32(range + 4, start);
  PutLe32(range + 8, end);
  session.SendCommand(cmd::TA_CMDPKG_QUERYBACKUPSIZE, 0, 0, 0xFFFF, range, sizeof range);
  uint32_t size = 0;
  {
    std::unique_lock<std::mutex> l(st.m);
    // An answer that does not come in time is no failure: the size stays 0 and the backup is
    // started with that.
    st.cv.wait_for(l, std::chrono::seconds(5), [&] { return st.haveSize || st.closed; });
    size = st.backupSize;
  }
  session.SetProgressCallback(&OnProgress, &st);
  if (!session.StartBackup(start, end, folder, size)) {
    std::lock_guard<std::mutex> g(st.m);
    // WatchedBackup has noted the reason if the connect failed; otherwise only the general message
    // is left.
    return Fail(kExitFailed, st.backupResult ? BackupReason(st.backupResult) : "cannot start the backup");
  }
  int result;
  {
    // The bytes as they come: a slow line's progress below 1 %.
    uint64_t told = 0;
    std::unique_lock<std::mutex> l(st.m);
    // wait_for gives false after each second without a result, which sets the pace of these lines;
    // a result ends the loop at once.
    while (!st.cv.wait_for(l, std::chrono::seconds(1), [&] { return st.backupResult != 0; })) {
      const uint64_t kb = st.backup ? st.backup->BytesReceived() / 1024 : 0;
      // Measured from the last printed value: after a line at 300 kB, 500 prints nothing and 560
      // does.
      if (kb >= told + 256) {
        told = kb;
        std::fprintf(stderr, "received %llu kB\n", static_cast<unsigned long long>(kb));
      }
    }
    result = st.backupResult;
  }
  // Called with the lock released, because the destructor of WatchedBackup locks the same mutex
  // should the session drop its link here.
  session.StopBackup();
  if (result != BACKUP_DONE) return Fail(kExitFailed, BackupReason(result));
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host, user, password, out, action;
  unsigned long long port = 0, seconds = 0, mask = 0, start = 0, end = 0;
  bool havePort = false, haveUser = false, havePassword = false, haveMask = false;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    // Looks ahead without moving i and gives null past the end. An option whose value is missing
    // therefore matches no branch and ends in the last one as incomplete.
    auto value = [&](int ahead) -> const char* { return i + ahead < argc ? argv[i + ahead] : nullptr; };
    if (opt == "--host" && value(1)) {
      host = argv[++i];
    } else if (opt == "--port" && value(1)) {
      if (!ParseUnsigned(argv[++i], 65535, &port) || port == 0) return Usage("bad --port");
      havePort = true;
    } else if (opt == "--user" && value(1)) {
      user = argv[++i];
      haveUser = true;
    } else if (opt == "--password" && value(1)) {
      password = argv[++i];
      havePassword = true;
    } else if (opt == "--out" && value(1)) {
      out = argv[++i];
    } else if (opt == "--channels" && value(1)) {
      if (!ParseUnsigned(argv[++i], 0xFFFF, &mask) || mask == 0) return Usage("--channels takes a mask of 1 to 0xFFFF");
      haveMask = true;
    } else if (opt == "--info" || opt == "--record" || opt == "--backup") {
      if (!action.empty()) return Usage("give one action");
      action = opt;
      if (opt == "--record") {
        // The value may be null here; ParseUnsigned refuses that. Zero seconds are refused as
        // well.
        if (!ParseUnsigned(value(1), 0xFFFFFFFF, &seconds) || seconds == 0) return Usage("--record takes SECONDS");
        ++i;
      } else if (opt == "--backup") {
        if (!ParseUnsigned(value(1), 0xFFFFFFFF, &start) || !ParseUnsigned(value(2), 0xFFFFFFFF, &end))
          return Usage("--backup takes START END");
        if (end <= start) return Usage("--backup needs START before END");
        i += 2;
      }
    } else {
      return Usage("unknown or incomplete option " + opt);
    }
  }
  // User and password are tested by flag and not by content, so an empty password can be given on
  // purpose.
  if (host.empty() || !havePort || !haveUser || !havePassword) return Usage("--host, --port, --user and --password are needed");
  if (action.empty()) return Usage("give one action");
  if (action == "--record" && !haveMask) return Usage("--record needs --channels");
  if (action != "--info" && out.empty()) return Usage(action + " needs --out");

  // Writing to a connection the DVR has closed would otherwise end the process; this way the write
  // returns an error.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);  // an over-large file is a write error, not the end

  // Done before connecting, so an unusable folder is reported without a login to the DVR.
  if (!out.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    if (ec || !std::filesystem::is_directory(out, ec))
      return Fail(kExitFailed, "cannot use " + out + " as the output folder: " +
                                   (ec ? ec.message() : "not a folder"));
  }

  // Declared before the session and so destroyed after it: the event callback and each
  // WatchedBackup hold a pointer to it.
  State st;
  SessionOptions options;
  options.backupLinkFactory = [&st] { return std::make_unique<WatchedBackup>(&st); };
  auto session = std::make_unique<CTavDVRHi35xx>(std::move(options));
  session->SetLogin(user, password);
  // Set before Connect, as the login's events may come while it is still running.
  session->SetEventCallback(&OnEvent, &st);
  const std::string where = host + ":" + std::to_string(port);
  {
    // A host that never answers holds the connect; give up on it in time.
    auto connecting = std::async(std::launch::async, [&] {
      return session->Connect(host.c_str(), static_cast<uint16_t>(port));
    });
    if (connecting.wait_for(kConnectWait) != std::future_status::ready) {
      // Closing the links makes the blocked connect return. The wait is needed because that thread
      // still uses the session and the host name.
      session->GetSplitter()->CloseLinks();
      connecting.wait();
      session->SetEventCallback(nullptr, nullptr);
      return Fail(kExitLogin, "cannot reach " + where);
    }
    if (!connecting.get()) {
      session->GetSplitter()->CloseLinks();
      return Fail(kExitLogin, "cannot connect to " + where);
    }
  }
  {
    std::unique_lock<std::mutex> l(st.m);
    // Either event ends the wait. If both have come, the settings read counts and the close is
    // left to the action to notice.
    if (!st.cv.wait_for(l, kLoginWait, [&] { return st.loaded || st.closed; })) {
      // Closing the links may raise a connection event, and OnEvent would then wait for the lock
      // held here.
      l.unlock();
      session->GetSplitter()->CloseLinks();
      return Fail(kExitLogin, "login timed out");
    }
    if (!st.loaded) {
      // Copied while the lock is held, since closing the links could change the value before the
      // message is chosen.
      const int v = st.closeValue;
      l.unlock();
      session->GetSplitter()->CloseLinks();
      return Fail(kExitLogin, v == kConnectionRefused    ? "login refused"
                              : v == kConnectionTimedOut ? "login timed out"
                                                         : "connection closed during login");
    }
    if (!st.loadedOk) {
      const int reason = st.loadFailure;
      l.unlock();
      session->SetEventCallback(nullptr, nullptr);
      session->GetSplitter()->CloseLinks();
      return Fail(kExitLogin, std::string("settings read failed: ") + SysEnvLoadFailureText(reason));
    }
  }

  int code;
  if (action == "--info") {
    code = RunInfo(*session);
  } else if (action == "--record") {
    code = RunRecord(*session, st, static_cast<uint32_t>(seconds), static_cast<uint32_t>(mask), out);
  } else {
    code = RunBackup(*session, st, static_cast<uint32_t>(start), static_cast<uint32_t>(end), out);
  }
  // Events are turned off before the links close, so this ordinary end is not taken for a lost
  // connection. The session goes last, while the state it points to still exists.
  session->SetEventCallback(nullptr, nullptr);
  session->GetSplitter()->CloseLinks();
  session.reset();
  return code;
}
