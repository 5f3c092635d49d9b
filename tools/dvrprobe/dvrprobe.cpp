// dvrprobe --host H --port P --user U --password W ACTION
//   --info                               print the DVR's identity as one JSON object
//   --record SECONDS --channels MASK --out DIR
//                                        record live video and audio into .rvw files
//   --backup START END --out DIR         copy a range of DVR time into .rvw files
// Exit status: 0 done, 1 connection or login failed, 2 bad arguments,
// 3 recording or backup failed. Reasons go to standard error as one line.
#include <json/json.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "core/device/backup_link.h"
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
constexpr auto kLoginWait = std::chrono::seconds(10);
constexpr auto kStreamWait = std::chrono::seconds(10);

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

bool ParseUnsigned(const char* s, unsigned long long max, unsigned long long* out) {
  if (!s || !*s || *s == '-') return false;
  char* end = nullptr;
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
    case BACKUP_WRITE_FAILED: return "backup failed: cannot write the recording";
    default: return "backup failed";
  }
}

// A 32-byte name entry as UTF-8: UTF-16LE as recordings carry them, or
// 8-bit text from DVRs that send their names that way.
std::string ChannelName(const uint8_t* entry) {
  std::string out;
  bool wide = true;
  for (int i = 1; i < 32; i += 2) wide = wide && entry[i] == 0;
  if (!wide) {
    for (int i = 0; i < 32 && entry[i]; ++i) out += static_cast<char>(entry[i]);
    return out;
  }
  return ToUtf8(FromUtf16Le(entry, 32));
}

// What the session and the stream tell the main thread.
struct State {
  std::mutex m;
  std::condition_variable cv;
  bool loaded = false;
  bool closed = false;
  int closeValue = 0;
  bool haveSize = false;
  uint32_t backupSize = 0;
  int backupResult = 0;
  int lastPercent = -1;
  // Stream.
  bool haveVideo = false;
  uint32_t firstSecond = 0, lastSecond = 0;
  Clock::time_point lastPacket = Clock::now();
  int writeError = 0;
};

void OnEvent(int, void* context, int kind, const void*, int32_t length, int32_t value) {
  auto* st = static_cast<State*>(context);
  std::lock_guard<std::mutex> g(st->m);
  if (kind == DVR_EVT_SYSENVLOADED) {
    st->loaded = true;
  } else if (kind == DVR_EVT_CONNECTION) {
    st->closed = true;
    st->closeValue = value;
  } else if (kind == DVR_EVT_BACKUPSIZE) {
    st->haveSize = true;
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
    std::lock_guard<std::mutex> g(st->m);
    print = value >= 0 && value != st->lastPercent;
    if (print) st->lastPercent = value;
  }
  if (print) std::fprintf(stderr, "progress %d%%\n", value);
}

// The session's media sink: notes the stream's seconds, takes nothing.
class StreamWatch : public IMediaFilter {
 public:
  explicit StreamWatch(State* st) : st_(st) {
    type = MEDIA_FILTER_SINK;
    acceptMask = MEDIA_STREAM_PACKET;
  }
  bool Receive(SamplePtr& sample, int mediaType) override {
    if (!sample || sample->length < kMediaHeaderSize) return false;
    const int kind = GetPacketKind(sample->data);
    if (kind != PKT_QVR && kind != PKT_QAR) return false;
    const uint32_t second = GetLe32(sample->data + 16);
    std::lock_guard<std::mutex> g(st_->m);
    st_->lastPacket = Clock::now();
    if (kind == PKT_QVR) {
      if (!st_->haveVideo) {
        st_->haveVideo = true;
        st_->firstSecond = st_->lastSecond = second;
      } else if (second > st_->lastSecond) {
        st_->lastSecond = second;
      }
    }
    st_->cv.notify_all();
    return false;
  }

 private:
  State* st_;
};

// The session's backup streamer, watched for how it ends.
class WatchedBackup : public IDvrBackupLink {
 public:
  explicit WatchedBackup(State* st) : st_(st) {}
  void SetProgressCallback(BackupProgressCallback fn, void* context) override {
    inner_.SetProgressCallback(fn, context);
  }
  void SetFinishCallback(BackupFinishCallback fn, void* context) override {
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
    if (!ok) Finished(this, inner_.Result() ? inner_.Result() : BACKUP_CONNECT_FAILED);
    return ok;
  }
  void Stop() override { inner_.Stop(); }

 private:
  static void Finished(void* self, int result) {
    auto* w = static_cast<WatchedBackup*>(self);
    if (w->fn_) w->fn_(w->ctx_, result);
    std::lock_guard<std::mutex> g(w->st_->m);
    if (w->st_->backupResult == 0) w->st_->backupResult = result;
    w->st_->cv.notify_all();
  }

  State* st_;
  CTavDVRBackupStreamer inner_;
  BackupFinishCallback fn_ = nullptr;
  void* ctx_ = nullptr;
};

struct Recording {
  CTavDVRFileRecorder recorder;
  std::string folder;
  std::array<uint8_t, 16> qfh{};
  std::array<uint8_t, 12> qciHead{};
  std::array<uint8_t, 512> names{};
  size_t namesLength = 0;
  State* st = nullptr;

  bool Open(uint32_t second) {
    std::string path;
    const bool ok = recorder.CreateInFolder(folder, second, qfh.data(), qciHead.data(), names.data(),
                                            static_cast<uint32_t>(namesLength), &path);
    if (ok) std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    return ok;
  }
  static void OnRollOver(void* self, uint32_t second) {
    auto* r = static_cast<Recording*>(self);
    if (!r->Open(second)) OnWriteError(self, r->recorder.lastError() ? r->recorder.lastError() : EIO);
  }
  static void OnWriteError(void* self, int error) {
    auto* r = static_cast<Recording*>(self);
    std::lock_guard<std::mutex> g(r->st->m);
    if (!r->st->writeError) r->st->writeError = error;
    r->st->cv.notify_all();
  }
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
  const int count = std::min<int>(info.GetChannelCount(), static_cast<int>(length / 32));
  for (int i = 0; i < count; ++i) list.append(ChannelName(names.data() + 32 * i));
  out["channelNames"] = list;
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  std::cout << Json::writeString(b, out) << std::endl;
  return kExitOk;
}

int RunRecord(CTavDVRHi35xx& session, State& st, uint32_t seconds, uint32_t mask,
              const std::string& folder) {
  StreamWatch watch(&st);
  session.SetSink(&watch);
  session.SendCommand(cmd::TA_CMDPKG_SETAUDIOCHANNELS, 0, 0, static_cast<int32_t>(mask));
  session.SendCommand(cmd::TA_CMDPKG_SETSTREAMMODE, kStreamModeLive, 0, 0);
  session.SendCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 0, 0, static_cast<int32_t>(mask));

  Recording rec;
  rec.st = &st;
  rec.folder = folder;
  rec.qfh = session.FileHeaderTemplate();
  rec.qciHead = session.ChannelInfoHead();
  rec.names = session.DeviceInfo().GetChannelNames(&rec.namesLength);
  rec.recorder.SetRollLength(kLiveRollLength);
  rec.recorder.SetRollOverCallback(&Recording::OnRollOver, &rec);
  rec.recorder.SetWriteErrorCallback(&Recording::OnWriteError, &rec);

  int code = kExitOk;
  std::string why;
  {
    std::unique_lock<std::mutex> l(st.m);
    if (!st.cv.wait_for(l, kStreamWait, [&] { return st.haveVideo || st.closed; }) || st.closed) {
      session.SetSink(nullptr);
      return Fail(kExitFailed, st.closed ? "connection closed" : "no video from the DVR");
    }
    const uint32_t first = st.lastSecond;
    l.unlock();
    if (!rec.Open(first)) {
      session.SetSink(nullptr);
      return Fail(kExitFailed, std::string("cannot create a recording in ") + folder + ": " +
                                   std::strerror(rec.recorder.lastError()));
    }
    session.GetSplitter()->AddSink(&rec.recorder, true);
    l.lock();
    st.firstSecond = first;
    for (;;) {
      st.cv.wait_for(l, std::chrono::milliseconds(200));
      if (st.writeError) {
        code = kExitFailed;
        why = std::string("recording failed: ") + std::strerror(st.writeError);
        break;
      }
      if (st.closed) {
        code = kExitFailed;
        why = "connection closed while recording";
        break;
      }
      if (Clock::now() - st.lastPacket > kStreamWait) {
        code = kExitFailed;
        why = "the stream stopped";
        break;
      }
      // Stop once the second after the last one asked for has begun, so that
      // the recorder has closed every asked second with its seek point.
      if (st.lastSecond - st.firstSecond > seconds) break;
    }
  }
  session.GetSplitter()->RemoveSink(&rec.recorder, true);
  session.SetSink(nullptr);
  rec.recorder.Close();
  if (code != kExitOk) return Fail(code, why);
  return kExitOk;
}

int RunBackup(CTavDVRHi35xx& session, State& st, uint32_t start, uint32_t end,
              const std::string& folder) {
  uint8_t range[12] = {};
  PutLe32(range + 4, start);
  PutLe32(range + 8, end);
  session.SendCommand(cmd::TA_CMDPKG_QUERYBACKUPSIZE, 0, 0, 0xFFFF, range, sizeof range);
  uint32_t size = 0;
  {
    std::unique_lock<std::mutex> l(st.m);
    st.cv.wait_for(l, std::chrono::seconds(5), [&] { return st.haveSize || st.closed; });
    size = st.backupSize;
  }
  session.SetProgressCallback(&OnProgress, &st);
  SetBackupLinkFactory([&st] { return std::make_unique<WatchedBackup>(&st); });
  if (!session.StartBackup(start, end, folder, size)) {
    std::lock_guard<std::mutex> g(st.m);
    return Fail(kExitFailed, st.backupResult ? BackupReason(st.backupResult) : "cannot start the backup");
  }
  int result;
  {
    std::unique_lock<std::mutex> l(st.m);
    st.cv.wait(l, [&] { return st.backupResult != 0; });
    result = st.backupResult;
  }
  session.StopBackup();
  SetBackupLinkFactory(nullptr);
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
  if (host.empty() || !havePort || !haveUser || !havePassword) return Usage("--host, --port, --user and --password are needed");
  if (action.empty()) return Usage("give one action");
  if (action == "--record" && !haveMask) return Usage("--record needs --channels");
  if (action != "--info" && out.empty()) return Usage(action + " needs --out");

  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);  // an over-large file is a write error, not the end

  State st;
  auto session = std::make_unique<CTavDVRHi35xx>();
  session->SetLogin(user, password);
  session->SetEventCallback(&OnEvent, &st);
  if (!session->Connect(host.c_str(), static_cast<uint16_t>(port)))
    return Fail(kExitLogin, "cannot connect to " + host + ":" + std::to_string(port));
  {
    std::unique_lock<std::mutex> l(st.m);
    if (!st.cv.wait_for(l, kLoginWait, [&] { return st.loaded || st.closed; })) {
      l.unlock();
      session->GetSplitter()->CloseLinks();
      return Fail(kExitLogin, "login timed out");
    }
    if (!st.loaded) {
      const int v = st.closeValue;
      l.unlock();
      session->GetSplitter()->CloseLinks();
      return Fail(kExitLogin, v == kConnectionRefused ? "login refused" : "connection closed during login");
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
  session->SetEventCallback(nullptr, nullptr);
  session->GetSplitter()->CloseLinks();
  session.reset();
  return code;
}
