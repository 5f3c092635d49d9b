/*
 * Runs a session with a DVR over a command link and a data link that share one splitter. Connect
 * opens both and sends the login; Receive then passes command packets to Dispatch, and stream
 * packets through the live guard to the sink and the recorder. Replies drive the login on: the
 * session-ready packet starts the information queries, the pair code admits the data link, and the
 * firmware item starts the settings read. Recordings are written through a RecordWriter that
 * reaches the session by a RecordLink, and their notices are queued and told later.
 */
#include "core/device/dvr_session.h"

#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/device/channel_rights.h"
#include "core/device/playback_control.h"
#include "core/net/splitter.h"
#include "core/protocol/login_text.h"
#include "core/protocol/sysenv_schema.h"
#include "core/stream/dvr_file_recorder.h"
#include "core/stream/recording_format.h"
#include "core/stream/record_writer.h"
#include "core/util/byte_reader.h"
#include "platform/trace.h"
#include "platform/xdg_paths.h"

namespace orva {

namespace {

constexpr int32_t kLegacyBlockRequest = 5280;
constexpr uint8_t kLegacyBlockKind = 15;
// Devices below this protocol level deliver their settings as one legacy block; from 49 on they
// are asked with the packets of BuildSysEnvQueryPackets.
constexpr int kFirstParamLevel = 49;

// Information items asked for after TA_CMDPKG_SESSIONREADY, after item 13 and the pair code.
constexpr uint8_t kInfoItems[] = {0, 1, 2, 3, 4, 15, 253, 254, 255, 17, 18, 19, 249};

// Decides what may go on to the sink and the recorder. Packets of other kinds on the stream still
// count towards the byte rate but are then dropped.
bool IsForwardedStreamKind(int kind) {
  switch (kind) {
    case PKT_QFH:
    case PKT_QCI:
    case PKT_QVR:
    case PKT_QAR:
    case PKT_QGP:
    case PKT_QJF:
      return true;
    default:
      return false;
  }
}

// The length of a live recording. ORVA_RECORD_ROLL_SECONDS (5 to 3600) sets
// it for tests that must see change-overs within real time.
uint32_t LiveRollLength() {
  static const uint32_t length = [] {
    const char* v = std::getenv("ORVA_RECORD_ROLL_SECONDS");
    if (!v || !*v) return kLiveRollLength;
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(v, &end, 10);
    // strtoul accepts a minus sign and wraps the value, so a leading one is refused separately.
    // "60s" fails on the rest after the number, and 4 or 3601 on the range; each of them gives
    // kLiveRollLength. The variable is read once per process.
    if (*end || errno || *v == '-' || n < 5 || n > 3600) return kLiveRollLength;
    return static_cast<uint32_t>(n);
  }();
  return length;
}

}  // namespace

CTavDVRHi35xx::CTavDVRHi35xx(SessionOptions options)
    : backupFactory_(std::move(options.backupLinkFactory)) {
  type = MEDIA_FILTER_TRANSFORM;
  acceptMask = 15;
  value = 0;
  fileHeaderTemplate_ = BuildQfh(0, 16, 16);
  channelInfoHead_ = BuildQciHead(0);
  splitter_ = std::make_unique<CTavDVRSplitter>();
  splitter_->AddSink(this, true);
  // The splitter holds a bare pointer to this session, which is why the destructor stops its links
  // before the members go away.
  splitter_->SetStateCallback(&CTavDVRHi35xx::OnLinkState, this);
  tzset();
}

CTavDVRHi35xx::~CTavDVRHi35xx() {
  // The sink and the callbacks are cut off first, so that neither the backup nor a closing
  // recording calls the owner during teardown. An owner that wants the closing notice of a
  // recording must call StopRecord before it destroys the session.
  SetSink(nullptr);
  callbacks_.ClearAll();
  {
    std::lock_guard<std::mutex> g(backupLock_);
    backup_.reset();
  }
  StopRecord();
  // Stops both links' threads while splitter_ is still set: a packet being
  // dispatched may still send through it. No packet reaches this object afterwards.
  splitter_->StopLinks();
  splitter_.reset();
}

const char* SysEnvLoadFailureText(int32_t reason) {
  switch (reason) {
    case SYSENV_LOAD_OK: return "loaded";
    case SYSENV_LOAD_BAD_CRC: return "bad CRC";
    case SYSENV_LOAD_BAD_BATCH_SUM: return "bad batch sum";
    case SYSENV_LOAD_BLOCK_REFUSED: return "block refused";
    case SYSENV_LOAD_BLOCK_INCOMPLETE: return "incomplete block";
    default: return "unknown failure";
  }
}

// ---- callbacks -------------------------------------------------------------

#define ORVA_SET_SLOT(name, member)                                       \
  void CTavDVRHi35xx::name(decltype(Callbacks::member)::Function fn, void* ctx) { \
    callbacks_.member.Set(fn, ctx);                                       \
  }
ORVA_SET_SLOT(SetRecordFileClosedCallback, fileClosed)
ORVA_SET_SLOT(SetRecordFileOpenedCallback, fileOpened)
ORVA_SET_SLOT(SetRecordFileProgressCallback, fileProgress)
ORVA_SET_SLOT(SetRecordWriteErrorCallback, writeError)
ORVA_SET_SLOT(SetAuxReplyCallback, aux)
ORVA_SET_SLOT(SetEventCallback, event)
ORVA_SET_SLOT(SetSysOpCallback, sysOp)
ORVA_SET_SLOT(SetDataCallback, data)
ORVA_SET_SLOT(SetProgressCallback, progress)
ORVA_SET_SLOT(SetUploadCallback, upload)
#undef ORVA_SET_SLOT

void CTavDVRHi35xx::RaiseEvent(int kind, const void* data, int32_t length, int32_t v) {
  callbacks_.event.Call([&](auto fn, void* ctx) { fn(GetValue(), ctx, kind, data, length, v); });
}

void CTavDVRHi35xx::ReportData(int kind, NetBuffer buffer, uintptr_t number, uint32_t length) {
  callbacks_.data.Call([&](auto fn, void* ctx) { fn(GetValue(), ctx, kind, buffer, number, length); });
}

void CTavDVRHi35xx::ReportProgress(int state, int32_t v) {
  callbacks_.progress.Call([&](auto fn, void* ctx) { fn(GetValue(), ctx, state, v); });
}

// ---- connection --------------------------------------------------------------

void CTavDVRHi35xx::SetLogin(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> g(stateLock_);
  // Longer texts are cut without notice. Connect, SendDataLinkAdmission and StartBackup each read
  // the stored pair anew, so a change in the middle of a login reaches only the texts sent after
  // it.
  userName_ = user.substr(0, kMaxUserName);
  password_ = password.substr(0, kMaxPassword);
}

std::string CTavDVRHi35xx::GetUserName() const {
  std::lock_guard<std::mutex> g(stateLock_);
  return userName_;
}

bool CTavDVRHi35xx::Connect(const char* host, uint16_t port) {
  std::string user, password;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    host_ = host ? host : "";
    port_ = port;
    user = userName_;
    password = password_;
  }
  // Cleared before the links open, because the replies that set these flags can arrive as soon as
  // there is a connection.
  sysEnvLoaded_ = false;
  damageTold_ = false;
  sockaddr_in address{};
  if (!host || !ResolveHostIPv4(host, port, &address)) return false;
  const std::string dotted = FormatIPv4(address);
  // Begins the timed login. SettingsLoaded ends it with LoginDone once the settings have been
  // read.
  splitter_->ExpectLogin();
  if (!splitter_->ConnectLink(dotted.c_str(), port, CTavDVRSplitter::kCommandLink)) return false;
  if (!splitter_->ConnectLink(dotted.c_str(), port, CTavDVRSplitter::kDataLink)) return false;
  const std::string login = BuildLoginText(user, password);
  // Only the command link gets the login text. The data link is connected but waits for the pair
  // code, after which SendDataLinkAdmission sends its own text.
  splitter_->SendCopyOnLink(CTavDVRSplitter::kCommandLink, login.data(), login.size(), false);
  return true;
}

void CTavDVRHi35xx::OnLinkState(void* session, int32_t) {
  auto* self = static_cast<CTavDVRHi35xx*>(session);
  int reason;
  std::vector<uint8_t> payload;
  {
    std::lock_guard<std::mutex> g(self->stateLock_);
    reason = self->closeReason_;
    // The reason and its payload were stored when the DVR's notice arrived. They are copied here
    // so that the callback runs without stateLock_ and may call GetUserName or Connect.
    if (reason == 1) payload = self->closePayload_;
  }
  self->callbacks_.event.Call([&](auto fn, void* ctx) {
    // With kConnectionLost the event carries no data, and its value is the splitter's link state.
    // Any other reason comes with a DvrCloseNotice and is itself the value; the notice's payload
    // points into the local copy and ends with this call.
    if (reason == kConnectionLost) {
      fn(self->GetValue(), ctx, DVR_EVT_CONNECTION, nullptr, 0, self->splitter_->GetLinkState());
      return;
    }
    DvrCloseNotice notice;
    notice.deviceId = self->GetValue();
    notice.payloadLength = static_cast<int32_t>(payload.size());
    notice.payload = payload.empty() ? nullptr : payload.data();
    fn(self->GetValue(), ctx, DVR_EVT_CONNECTION, &notice, sizeof notice, reason);
  });
}

int32_t CTavDVRHi35xx::TakeByteRate() {
  const uint64_t now = GetTickCount64();
  std::lock_guard<std::mutex> g(rateLock_);
  const uint64_t elapsed = now - rateStart_;
  uint64_t rate = 0;
  // Bytes per second since the previous call: 250000 bytes in 2000 ms give 125000. Before the
  // first stream packet the rate is 0, and that packet sets the start time, so the idle time
  // before it does not lower the figure.
  if (rateStarted_ && elapsed > 0) rate = rateBytes_ * 1000 / elapsed;
  rateBytes_ = 0;
  rateStart_ = now;
  return static_cast<int32_t>(std::min<uint64_t>(rate, INT32_MAX));
}

bool CTavDVRHi35xx::IsRecording() const {
  AutoLock g(recorderLock_);
  return writer_ != nullptr;
}

uint64_t CTavDVRHi35xx::RecordedMedia() const {
  AutoLock g(recorderLock_);
  // Adds the running recording to the sum of those already ended, so the figure goes on across a
  // StopRecord and a new StartRecord.
  return mediaOfStopped_ + (writer_ ? writer_->recorder().MediaStored() : 0);
}

int64_t CTavDVRHi35xx::RecordDiskWaitMs() const {
  AutoLock g(recorderLock_);
  return writer_ ? writer_->BusyMs() : 0;
}

bool CTavDVRHi35xx::RecordSettled() const {
  AutoLock g(recorderLock_);
  return !writer_ || writer_->Idle();
}

uint64_t CTavDVRHi35xx::RecordDropped() const {
  AutoLock g(recorderLock_);
  return droppedOfStopped_ + (writer_ ? writer_->Dropped() : 0);
}

std::array<uint8_t, 16> CTavDVRHi35xx::FileHeaderTemplate() const {
  AutoLock g(recorderLock_);
  return fileHeaderTemplate_;
}

std::array<uint8_t, 12> CTavDVRHi35xx::ChannelInfoHead() const {
  AutoLock g(recorderLock_);
  return channelInfoHead_;
}

namespace {
void ToFilter(void* f, SamplePtr& s) { static_cast<IMediaFilter*>(f)->Receive(s, MEDIA_STREAM_PACKET); }
}  // namespace

LiveDamageCounts CTavDVRHi35xx::StreamDamage() const {
  LiveDamageCounts c = guard_.Counts();
  // Headers that did not hold together on the data link: damaged packets too.
  if (splitter_) {
    const uint64_t oversize = splitter_->FramingOversize();
    c.of[static_cast<size_t>(LiveDamage::kOversize)] += oversize;
    const uint64_t damaged = splitter_->FramingDamage();
    // The framing damage includes the oversized headers counted above, so these are taken off: 7
    // damaged with 3 oversized add 3 to kOversize and 4 to kMalformed. The comparison keeps the
    // unsigned difference from wrapping.
    c.of[static_cast<size_t>(LiveDamage::kMalformed)] += damaged > oversize ? damaged - oversize : 0;
  }
  return c;
}

bool CTavDVRHi35xx::SetSink(IMediaFilter* sink) {
  sink_.Set(sink ? &ToFilter : nullptr, sink);
  return true;
}

void CTavDVRHi35xx::ForwardStream(SamplePtr s) {
  if (s->previewed) {
    // The sink had it from the guard's preview.
    recordSink_.Call([&](SinkFn fn, void* f) { fn(f, s); });
    return;
  }
  SamplePtr copy;
  // The recorder's share has to be made before the sink is called, since the sink gets the sample
  // by reference and may move it away. Without a recorder this work is skipped.
  if (recordSink_.IsSet()) {
    // The recorder reads the same bytes as the sink.
    SharePayload(*s);
    copy = ShareSample(*s);
  }
  sink_.Call([&](SinkFn fn, void* f) { fn(f, s); });
  if (copy) recordSink_.Call([&](SinkFn fn, void* f) { fn(f, copy); });
}

// ---- receive and dispatch -----------------------------------------------------

bool CTavDVRHi35xx::Receive(SamplePtr& sample, int mediaType) {
  if (!sample) return true;
  // Takes the sample over from the caller, whose pointer must not be used afterwards.
  SamplePtr s = std::move(sample);
  FlushRecordNotices();
  const int kind = s->data && s->length >= 4 ? GetPacketKind(s->data) : PKT_NONE;
  if (mediaType == MEDIA_STREAM_PACKET) {
    {
      std::lock_guard<std::mutex> g(rateLock_);
      if (!rateStarted_) {
        rateStarted_ = true;
        rateStart_ = GetTickCount64();
      }
      rateBytes_ += s->length;
    }
    if (!IsForwardedStreamKind(kind)) return true;
    // NoteStreamRequest only sets the flag. The reset is done here, between two packets, so the
    // guard does not change under a Push that is still running.
    if (guardReset_.exchange(false)) guard_.Reset();
    // The guard judges live streams only; in other modes the packets go straight on.
    if (!liveStream_) {
      ForwardStream(std::move(s));
      return true;
    }
    // The larger of the two counts the DVR reported is the limit for valid channels. Until either
    // has arrived both are 0, and 16 is assumed.
    const int channels = std::max(reportedChannels_.load(), reportedMaxChannels_.load());
    const int64_t now = static_cast<int64_t>(GetTickCount64());
    const LiveGuard::Pass preview = [this](SamplePtr p) { sink_.Call([&](SinkFn fn, void* f) { fn(f, p); }); };
    guard_.Push(
        std::move(s), now, channels > 0 ? channels : 16, [this](SamplePtr p) { ForwardStream(std::move(p)); },
        preview_ ? preview : LiveGuard::Pass());
    if (guard_.Flooding()) splitter_->HoldReading(CTavDVRSplitter::kDataLink, LiveGuard::ToNextSecond(now));
    // The exchange lets one event through for each connection, because Connect clears the flag.
    // Later damage only raises the counts that StreamDamage returns.
    if ((guard_.Damaged() > 0 || splitter_->FramingDamage() > 0) && !damageTold_.exchange(true)) {
      const LiveDamageCounts c = StreamDamage();
      // Finds the first kind with a count: 0, 0, 5 gives 2. The bound stops the loop at the last
      // kind, which is then taken without a test.
      int first = 0;
      while (first + 1 < static_cast<int>(c.of.size()) && c.of[static_cast<size_t>(first)] == 0) ++first;
      RaiseEvent(DVR_EVT_STREAMDAMAGE, nullptr, 0, first);
    }
    // Compares with the count told last, so several clock jumps found in one packet raise one
    // event, and an unchanged count raises none.
    if (const uint64_t jumps = guard_.ClockJumps(); jumps != jumpsTold_.exchange(jumps))
      RaiseEvent(DVR_EVT_STREAMDAMAGE, nullptr, 0, kStreamClockSet);
    return true;  // what the sinks did not take is freed with its record
  }
  if (kind == PKT_QCM) Dispatch(s->data, s->length);
  return true;
}

void CTavDVRHi35xx::Dispatch(const uint8_t* packet, uint32_t size) {
  CommandHeader h;
  const uint8_t* payload = nullptr;
  uint32_t n = 0;
  if (!ParseCommand(packet, size, &h, &payload, &n)) return;
  // Handlers may therefore take a null payload to mean that there are no bytes.
  if (n == 0) payload = nullptr;
  using namespace cmd;
  switch (h.code) {
    case TA_CMDPKG_QUERYDEVINFOACK:
      if (h.result == 1) OnDevInfo(h, payload, n);
      break;
    case TA_CMDPKG_SYSENVSECTION:
      if (h.sub < 42) {
        // The section is stored before the event, so an owner that reads the settings from its
        // callback sees the new values.
        sysEnv_.ApplySysEnvSection(payload, n, h.sub);
        RaiseEvent(h.sub, payload, static_cast<int32_t>(n), 0);
      } else if (h.sub == DVR_EVT_RELAYSTATE) {
        RaiseEvent(DVR_EVT_RELAYSTATE, payload, static_cast<int32_t>(n), 0);
      }
      break;
    case TA_CMDPKG_SAVESYSENVSECTIONACK:
      // A confirmed save uses the same event kind as an arriving section; the missing data tells
      // them apart.
      if (h.sub <= DVR_EVT_SYSENVSECTION_LAST) RaiseEvent(h.sub, nullptr, 0, 0);
      break;
    case TA_CMDPKG_QUERYSYSENVBLOCKACK:
      OnBlock(block_.OnAck(h.result, h.param));
      break;
    case TA_CMDPKG_SYSENVBLOCKDATA:
      OnBlock(block_.OnData(h.param, payload, n));
      break;
    case TA_CMDPKG_DOWNLOADFILEACK:
      OnFileAck(h);
      break;
    case TA_CMDPKG_DOWNLOADFILEDATA:
      OnFileData(h, payload, n);
      break;
    case TA_CMDPKG_UPLOADFILEACK:
      if (h.result == 0) {
        callbacks_.upload.Call([&](auto fn, void* ctx) { fn(GetValue(), ctx, 0, 0); });
      }
      break;
    case TA_CMDPKG_QUERYPAIRCODEACK:
      if (h.result == 1) {
        // The code must be stored first, because SendDataLinkAdmission builds its text from it.
        pairCode_ = h.param;
        SendDataLinkAdmission();
      }
      break;
    case TA_CMDPKG_LOGINAUTHINFOACK:
      if (h.result == 0) {
        splitter_->SetLinkState(CTavDVRSplitter::kLinkStateRefused);
        ORVA_TRACE("TA_CMDPKG_LOGINAUTHINFOACK fail!");
      }
      break;
    case TA_CMDPKG_QUERYRECORDDAYSACK:
      OnRecordDays(h, payload, n);
      break;
    case TA_CMDPKG_SETSTREAMMODEACK:
      RaiseEvent(DVR_EVT_STREAMMODEACK, DvrEventData(h.sub), 1, h.result);
      break;
    case TA_CMDPKG_TALKACK:
      RaiseEvent(DVR_EVT_TALKACK, nullptr, 0, h.result);
      break;
    case TA_CMDPKG_DEVJOBACK:
    case TA_CMDPKG_DEVJOBBYNAMEACK:
      ReportProgress(kProgressDvr, -1);
      break;
    case TA_CMDPKG_SYSOP0ACK:
    case TA_CMDPKG_SYSOP1ACK:
    case TA_CMDPKG_SYSOP2ACK:
    case TA_CMDPKG_SYSOP3ACK: {
      // Relies on evenly spaced codes: the distance from the first, divided by the step, gives
      // kinds 0 to 3.
      const int kind = (h.code - TA_CMDPKG_SYSOP0ACK) / (TA_CMDPKG_SYSOP1ACK - TA_CMDPKG_SYSOP0ACK);
      callbacks_.sysOp.Call([&](auto fn, void* ctx) { fn(GetValue(), ctx, kind, h.result); });
      // These two operations are followed by a new request for the settings block, whatever their
      // result. The end of that transfer raises DVR_EVT_SYSENVLOADED again.
      if (h.code == TA_CMDPKG_SYSOP1ACK || h.code == TA_CMDPKG_SYSOP2ACK)
        SendCommand(TA_CMDPKG_QUERYSYSENVBLOCK, kLegacyBlockKind, 0, kLegacyBlockRequest);
      break;
    }
    case TA_CMDPKG_DEVNOTICE:
      if (h.result == 1)
        RaiseEvent(DVR_EVT_DEVNOTICE, payload, static_cast<int32_t>(n), 1);
      else
        RaiseEvent(DVR_EVT_DEVNOTICE, nullptr, 0, h.result);
      break;
    case TA_CMDPKG_QUERYBACKUPSIZEACK:
      RaiseEvent(DVR_EVT_BACKUPSIZE, nullptr, h.result == 1 ? h.param : 0, 0);
      break;
    case TA_CMDPKG_SESSIONREADY:
      RunInformationSequence();
      break;
    case TA_CMDPKG_SESSIONNOTICE: {
      std::lock_guard<std::mutex> g(stateLock_);
      // Only noted here; OnLinkState tells the owner when the link state changes. For an empty
      // notice both payload pointers are null, and the assign just clears the old bytes.
      closeReason_ = h.sub;
      if (h.sub == 1) closePayload_.assign(payload, payload + n);
      break;
    }
    case TA_CMDPKG_ALARMSTATUS: {
      // Slot 0 is a filler so that h.sub can index directly: sub 2 raises DVR_EVT_MOTIONALARM.
      static constexpr int kKinds[] = {0, DVR_EVT_SENSORALARM, DVR_EVT_MOTIONALARM, DVR_EVT_ALARM3};
      if (h.sub >= 1 && h.sub <= 3) RaiseEvent(kKinds[h.sub], packet + 11, 1, h.param);
      break;
    }
    case TA_CMDPKG_AUXREQUESTACK: {
      callbacks_.aux.Call([&](auto fn, void* ctx) { fn(GetValue(), ctx, h.sub, h.param, h.result); });
      break;
    }
    case TA_CMDPKG_RECORDSTATE:
      RaiseEvent(h.sub == 0 ? DVR_EVT_RECORDSTATE0 : DVR_EVT_RECORDSTATE1, DvrEventData(h.result),
                 0, 0);
      break;
    case TA_CMDPKG_QUERYSYSENVACK: {
      const SysEnvReplyResult r = sysEnv_.ApplyQueryReply(h.param, payload, n);
      if (r == SysEnvReplyResult::kBadChecksum) {
        ORVA_TRACE("TA_CMDPKG_QUERYSYSENVACK CheckSum fail!");
        // A read with a dropped batch is incomplete: it ends here, failed.
        if (!sysEnvLoaded_.exchange(true)) SettingsLoaded(false, SYSENV_LOAD_BAD_BATCH_SUM);
        break;
      }
      // Whichever outcome comes first sets sysEnvLoaded_ and is the one reported, so the batches
      // that follow do not repeat the event. Connect clears the flag for the next login.
      if (r == SysEnvReplyResult::kAppliedFirst && !sysEnvLoaded_.exchange(true)) SettingsLoaded(true, 0);
      if (h.sub >= 35 && h.sub <= 41) RaiseEvent(h.sub, nullptr, 0, 0);
      break;
    }
    case TA_CMDPKG_SAVESYSENVACK:
      if (h.result == 1)
        RaiseEvent(h.sub, nullptr, 0, 0);
      else
        ORVA_TRACE("TA_CMDPKG_SAVESYSENVACK fail!");
      break;
    case TA_CMDPKG_DEVSTATUS: {
      uint8_t record[8] = {h.sub, h.result, 0, 0};
      // The owner gets eight bytes: sub, result, two zeros, and the parameter with its low byte
      // first. A parameter of 258 ends the record with 2, 1, 0, 0.
      PutLe32(record + 4, static_cast<uint32_t>(h.param));
      RaiseEvent(DVR_EVT_DEVSTATUS, record, sizeof record, 0);
      break;
    }
    case TA_CMDPKG_PUSHMSGMANAGECMDACK:
      ORVA_TRACE(h.result == 1 ? "TA_CMDPKG_PUSHMSGMANAGECMDACK success!"
                               : "TA_CMDPKG_PUSHMSGMANAGECMDACK fail!");
      break;
    default:
      break;
  }
}

void CTavDVRHi35xx::OnDevInfo(const CommandHeader& h, const uint8_t* payload, uint32_t n) {
  const int32_t len = static_cast<int32_t>(n);
  switch (h.sub) {
    case devinfo::kModel: {
      deviceInfo_.ApplyReply(h.sub, h.param, payload, n);
      AutoLock g(recorderLock_);
      // Changes the header of files opened from now on. The lock is needed because
      // RecordLink::Open copies the template while a recording runs.
      fileHeaderTemplate_[9] = static_cast<uint8_t>(h.param & 0xFF);
      break;
    }
    case devinfo::kFirmware:
      // Stored before the settings read starts, since StartSettingsRead chooses its way by the
      // protocol level in deviceInfo_.
      deviceInfo_.ApplyReply(h.sub, h.param, payload, n);
      StartSettingsRead();
      break;
    case 10:
    case 11:
    case 12:
      // Items 10 to 12 map onto consecutive kinds: item 11 raises 45 + 1 = 46, DVR_EVT_DEVINFO11.
      RaiseEvent(DVR_EVT_DEVINFO10 + (h.sub - 10), payload, len, 0);
      break;
    case 16: {
      // The length comes from the parameter but never reaches past the payload.
      const int32_t shown = h.param < 0 ? 0 : std::min<int32_t>(h.param, len);
      RaiseEvent(DVR_EVT_DEVINFO16, shown ? payload : nullptr, shown, 0);
      break;
    }
    case 100:
    case 101:
      ReportProgress(kProgressDvr, h.param);
      break;
    case 200:
      // The range 0 to 100 is squeezed into the last fifth of the progress: 50 becomes 50 * 20 /
      // 100 + 80 = 90. Values above 100 pass unchanged.
      ReportProgress(kProgressDvr, h.param <= 100 ? h.param * 20 / 100 + 80 : h.param);
      if (h.param >= 100) splitter_->SetChunkSentCallback(nullptr, nullptr);
      break;
    case 248:
      RaiseEvent(DVR_EVT_DEVINFO248, payload, len, 0);
      break;
    case 250:
      RaiseEvent(DVR_EVT_DEVINFO250, DvrEventData(h.param), 4, 0);
      break;
    case 251:
      RaiseEvent(DVR_EVT_DEVINFO251, payload, len, h.param);
      break;
    case devinfo::kChannelCount: {
      deviceInfo_.ApplyReply(h.sub, h.param, payload, n);
      reportedChannels_ = static_cast<uint8_t>(h.param & 0xFF);
      AutoLock g(recorderLock_);
      fileHeaderTemplate_[14] = static_cast<uint8_t>(h.param & 0xFF);
      break;
    }
    case devinfo::kMaxChannels: {
      deviceInfo_.ApplyReply(h.sub, h.param, payload, n);
      const uint8_t count = static_cast<uint8_t>(h.param & 0xFF);
      {
        AutoLock g(recorderLock_);
        fileHeaderTemplate_[15] = count;
        // The length in the channel block's head follows the channel count: 16 channels store 32 *
        // 16 + 12 = 524. It has to change together with byte 15 of the file header, hence one lock
        // for both.
        PutLe24(channelInfoHead_.data() + 4, 32u * count + 12);
      }
      reportedMaxChannels_ = count;
      ORVA_TRACE("ID %0d :Get device max video channel = %0d, CMDInfo3 = %0d", GetValue(),
                 deviceInfo_.GetMaxChannels(), h.param);
      break;
    }
    default:
      deviceInfo_.ApplyReply(h.sub, h.param, payload, n);
      break;
  }
}

// Every end of a block transfer reports, a failed one with its reason.
void CTavDVRHi35xx::OnBlock(SysEnvBlockTransfer::Step step) {
  using Step = SysEnvBlockTransfer::Step;
  // Steps in the middle of a transfer fall to the default case and report nothing.
  switch (step) {
    case Step::kComplete: {
      const auto& block = block_.Block();
      const bool ok =
          sysEnv_.StoreLegacyBlock(block.data(), block.size(), deviceInfo_.GetProtocolLevel());
      SettingsLoaded(ok, ok ? SYSENV_LOAD_OK : SYSENV_LOAD_BAD_CRC);
      break;
    }
    case Step::kRefused:
      SettingsLoaded(false, SYSENV_LOAD_BLOCK_REFUSED);
      break;
    case Step::kAbandoned:
    case Step::kIncomplete:
      SettingsLoaded(false, SYSENV_LOAD_BLOCK_INCOMPLETE);
      break;
    default:
      break;
  }
}

// A failed read leaves the login running: it ends with the login's time limit
// and the owner connects anew.
void CTavDVRHi35xx::SettingsLoaded(bool ok, int32_t reason) {
  // The time limit is lifted before the owner is told, so a slow callback cannot run into it.
  if (ok) splitter_->LoginDone();
  RaiseEvent(DVR_EVT_SYSENVLOADED, DvrEventData(ok ? 1 : 0), 0, ok ? SYSENV_LOAD_OK : reason);
}

void CTavDVRHi35xx::OnFileAck(const CommandHeader& h) {
  // RequestData set this when it asked. There is one such field and one fetch_, so a session can
  // follow only one file at a time.
  const int kind = fetchReportKind_;
  if (h.result != 1) {
    fetch_ = Fetch{};
    ReportData(kind, nullptr, 0, 0);
    return;
  }
  // A second acceptance does not disturb a running transfer, whereas the refusal above ends it. A
  // size of zero or less starts nothing and is not reported.
  if (fetch_.running || h.param <= 0) return;
  if (static_cast<uint32_t>(h.param) > kMaxFetchSize) {
    ORVA_TRACE("session %d: refusing a fetched file of %d bytes", GetValue(), h.param);
    ReportData(kind, nullptr, 0, 0);
    return;
  }
  fetch_.running = true;
  fetch_.size = static_cast<uint32_t>(h.param);
  fetch_.data.clear();
  // Grows with what arrives rather than with what the DVR announces.
  fetch_.data.reserve(std::min<uint32_t>(fetch_.size, 64 * 1024));
}

void CTavDVRHi35xx::OnFileData(const CommandHeader& h, const uint8_t* payload, uint32_t n) {
  if (!fetch_.running) return;
  const int kind = fetchReportKind_;
  const size_t pos = fetch_.data.size();
  // A parameter of -1 marks the end of the file. For an announced size of 1000, a chunk that would
  // pass 1000 fails the fetch, and so does an end mark after 900 bytes; the owner then gets a null
  // buffer.
  if (pos + n > fetch_.size || (h.param == -1 && pos < fetch_.size)) {
    fetch_ = Fetch{};
    ReportData(kind, nullptr, 0, 0);
    return;
  }
  if (h.param != -1) {
    if (n) fetch_.data.insert(fetch_.data.end(), payload, payload + n);
    return;
  }
  // Reached only with exactly the announced number of bytes and an end mark that carries none, so
  // fetch_.size is the length of the data.
  NetBuffer file = MakeNetBuffer(fetch_.data.data(), fetch_.size);
  const uint32_t size = fetch_.size;
  // Cleared before the report, so the fetch is already idle when the owner hears of the file.
  fetch_ = Fetch{};
  ReportData(kind, std::move(file), 0, size);
}

void CTavDVRHi35xx::OnRecordDays(const CommandHeader& h, const uint8_t* payload, uint32_t n) {
  if (!callbacks_.data.IsSet()) return;
  if (h.result != 1) {
    ReportData(DVR_DATA_RECORDDAYS, nullptr, 0, 0);
    return;
  }
  const uintptr_t day = static_cast<uint32_t>(h.param);
  // Four bytes are the day mask alone. Twelve bytes hold the mask and, at offset 4, the earliest
  // time, which is told first so that the owner has it when the mask arrives. Other lengths are
  // ignored.
  if (n == 4) {
    ReportData(DVR_DATA_RECORDDAYS, nullptr, day, GetLe32(payload));
  } else if (n == 12) {
    ReportData(DVR_DATA_EARLIESTTIME, nullptr, 0, GetLe32(payload + 4));
    ReportData(DVR_DATA_RECORDDAYS, nullptr, day, GetLe32(payload));
  }
}

void CTavDVRHi35xx::RunInformationSequence() {
  using namespace cmd;
  // All questions go out at once without waiting for answers; these come back one by one through
  // Dispatch.
  SendCommand(TA_CMDPKG_QUERYDEVINFO, devinfo::kVideoStandard, 0, 0);
  SendCommand(TA_CMDPKG_QUERYPAIRCODE, 0, 0, 0);
  for (uint8_t item : kInfoItems) SendCommand(TA_CMDPKG_QUERYDEVINFO, item, 0, 0);
}

void CTavDVRHi35xx::StartSettingsRead() {
  if (deviceInfo_.GetProtocolLevel() < kFirstParamLevel) {
    SendCommand(cmd::TA_CMDPKG_QUERYSYSENVBLOCK, kLegacyBlockKind, 0, kLegacyBlockRequest);
    return;
  }
  for (const auto& packet : BuildSysEnvQueryPackets())
    splitter_->SendCopyOnLink(CTavDVRSplitter::kCommandLink, packet.data(), packet.size(), false);
}

void CTavDVRHi35xx::SendDataLinkAdmission() {
  std::string user, password;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    user = userName_;
    password = password_;
  }
  const std::string text = BuildDataLinkText(pairCode_, user, password);
  splitter_->SendCopyOnLink(CTavDVRSplitter::kDataLink, text.data(), text.size(), false);
}

// ---- commands -------------------------------------------------------------------

uint32_t CTavDVRHi35xx::CutChannels(uint32_t mask) const {
  const std::string user = GetUserName();
  // Tested here as well as in CutChannelMask, which spares an admin the fetch of the rights table.
  if (IsAdminUser(user)) return mask;
  return CutChannelMask(mask, user, sysEnv_.GetChannelRights());
}

void CTavDVRHi35xx::SendCommand(uint16_t code, uint8_t sub, uint8_t result, int32_t param,
                                const void* payload, uint32_t payloadLength) {
  // Cutting the masks here covers every caller that sends a channel selection through this method.
  // SendPacket passes ready-made bytes on as they are, so selections belong here.
  if (code == cmd::TA_CMDPKG_SETVIDEOCHANNELS || code == cmd::TA_CMDPKG_SETAUDIOCHANNELS)
    param = static_cast<int32_t>(CutChannels(static_cast<uint32_t>(param)));
  // Comes after the cut, so a user who is left with no channel is not expected to receive a
  // stream.
  NoteStreamRequest(code, sub, static_cast<uint32_t>(param));
  std::vector<uint8_t> packet =
      BuildCommand(code, sub, result, param, payload, payload ? payloadLength : 0);
  const int link = code == cmd::TA_CMDPKG_PAIRLINK ? CTavDVRSplitter::kDataLink
                                                   : CTavDVRSplitter::kCommandLink;
  const bool urgent = code == cmd::TA_CMDPKG_BANDWIDTH;
  // A closed link refuses the copy, which is then dropped.
  splitter_->SendCopyOnLink(link, packet.data(), packet.size(), urgent);
}

// A live stream of some channel must keep bringing packets; playback brings
// them only when asked, and a DVR asked for no channel sends none.
void CTavDVRHi35xx::NoteStreamRequest(uint16_t code, uint8_t sub, uint32_t param) {
  std::lock_guard<std::mutex> g(streamLock_);
  switch (code) {
    case cmd::TA_CMDPKG_SETSTREAMMODE: streamMode_ = sub; break;
    case cmd::TA_CMDPKG_SETVIDEOCHANNELS: videoMask_ = param; break;
    case cmd::TA_CMDPKG_SETAUDIOCHANNELS: audioMask_ = param; break;
    default: return;
  }
  splitter_->ExpectStream(streamMode_ == kStreamModeLive && (videoMask_ | audioMask_) != 0);
  // A stream that becomes live is judged from its own first packets.
  const bool live = streamMode_ == kStreamModeLive;
  // Going from playback to live asks for a reset; a repeated live request leaves the guard's state
  // alone.
  if (live && !liveStream_) guardReset_ = true;
  liveStream_ = live;
}

void CTavDVRHi35xx::SendPacket(const uint8_t* bytes, uint32_t length) {
  if (!bytes || !length) return;
  splitter_->SendCopyOnLink(CTavDVRSplitter::kCommandLink, bytes, length, false);
}

void CTavDVRHi35xx::ReportBandwidth() {
  // Taking the rate starts a new measuring window, so each report covers the time since the one
  // before. Another caller of TakeByteRate would shorten that window.
  SendCommand(cmd::TA_CMDPKG_BANDWIDTH, 0, 0, TakeByteRate());
}

void CTavDVRHi35xx::SetLowBandwidth() { SendCommand(cmd::TA_CMDPKG_BANDWIDTH, 3, 0, 0); }

void CTavDVRHi35xx::RequestData(int reportKind, uint32_t day, int kind) {
  switch (kind) {
    case 0:
      SendCommand(cmd::TA_CMDPKG_QUERYRECORDDAYS, 0, 0, static_cast<int32_t>(day));
      break;
    case 1: {
      const std::tm t = BreakDownDvrTime(day);
      char tag[16];
      // Two letters, four digits for the year, two each for month and day and a space make 11
      // characters, the length sent below without the terminator. The remainder keeps the year at
      // four digits.
      std::snprintf(tag, sizeof tag, "DL%04u%02u%02u ", static_cast<unsigned>(t.tm_year + 1900) % 10000,
                    static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday));
      // Set before the request leaves, because the answer may be handled on another thread before
      // SendCommand returns. A request of kind 0 needs no such note, as its answer has fixed
      // report kinds.
      fetchReportKind_ = reportKind;
      SendCommand(cmd::TA_CMDPKG_DOWNLOADFILE, 0, 0, 2048, tag, 11);
      break;
    }
    case 2:
      fetchReportKind_ = reportKind;
      SendCommand(cmd::TA_CMDPKG_DOWNLOADFILE, 0, 0, 2048, "-EVENTSTA-", 10);
      break;
    default:
      break;
  }
}

bool CTavDVRHi35xx::Command(CommandPtr& message) {
  CommandPtr c = std::move(message);
  if (!c) return true;
  // This one is meant for the owner, not the DVR, and it is not remembered as the last play
  // command.
  if (c->command == PBCMD_DRAINED) {
    RaiseEvent(DVR_EVT_STREAMDRAINED, nullptr, 0, 0);
    return true;
  }
  std::optional<PlayControl> plan;
  {
    std::lock_guard<std::mutex> g(playLock_);
    // The plan depends on the command before, so lastPlay_ is replaced only afterwards. END_STREAM
    // and STOP are remembered without a plan; END_STREAM sends a stream reset, STOP sends nothing.
    if (c->command != PBCMD_END_STREAM && c->command != PBCMD_STOP)
      plan = PlanPlayControl(*c, lastPlay_);
    lastPlay_ = *c;
  }
  if (c->command == PBCMD_END_STREAM) {
    SendCommand(cmd::TA_CMDPKG_STREAMRESET, 0, 0, 0);
  } else if (plan) {
    if (plan->withTime) {
      uint8_t body[12] = {};
      // The time takes bytes 4 to 7 of the body, and the other eight stay zero.
      PutLe32(body + 4, plan->time);
      SendCommand(cmd::TA_CMDPKG_PLAYCTRL, plan->mode, 0, 0, body, sizeof body);
    } else {
      SendCommand(cmd::TA_CMDPKG_PLAYCTRL, plan->mode, 0, 0);
    }
  }
  return true;
}

// ---- recording --------------------------------------------------------------------

// What a recording's writer thread reaches of its session; the session is
// cleared when it lets a writer held by its disk go on alone.
struct CTavDVRHi35xx::RecordLink {
  std::mutex m;
  CTavDVRHi35xx* session = nullptr;  // under m
  // The writer thread's own: its recorder, folder and disk.
  CTavDVRFileRecorder* recorder = nullptr;
  std::string folder;
  RecordDisk disk;
  bool remade = false;  // the next opened file follows a lost one

  void Notice(const RecordNotice& n) {
    // Held for the whole call, so StopRecord cannot clear the session while a notice is being
    // queued in it.
    std::lock_guard<std::mutex> g(m);
    if (session) session->QueueRecordNotice(n);
  }
  // Opens the next file named after time (or the next free second, given in
  // *used), with the session's header block; false with no session.
  bool Open(uint32_t time, uint32_t* used, bool* any) {
    std::array<uint8_t, 16> qfh;
    std::array<uint8_t, 12> qci;
    std::array<uint8_t, kChannelNamesSize> names;
    size_t namesLength = 0;
    {
      std::lock_guard<std::mutex> g(m);
      *any = session != nullptr;
      if (!session) return false;
      // The order is m first, then recorderLock_. StopRecord takes the two one after the other and
      // never m inside recorderLock_, which would risk a deadlock with this place.
      AutoLock sg(session->recorderLock_);
      qfh = session->fileHeaderTemplate_;
      qci = session->channelInfoHead_;
      names = session->deviceInfo_.GetChannelNames(&namesLength);
    }
    // The header block goes in only once the channel names are known.
    const bool header = namesLength > 0;
    // Runs with both locks released, so a disk that does not answer holds up neither StopRecord
    // nor the thread that receives packets.
    return recorder->CreateInFolder(folder, time, header ? qfh.data() : nullptr, header ? qci.data() : nullptr,
                                    header ? names.data() : nullptr, static_cast<uint32_t>(namesLength), nullptr,
                                    used);
  }
};

namespace {
void ToWriter(void* w, SamplePtr& s) { static_cast<RecordWriter*>(w)->Push(std::move(s)); }
}  // namespace

bool CTavDVRHi35xx::StartRecord(uint32_t time, const std::string& folder, const RecordDisk& disk) {
  StopRecord();
  if (folder.empty() ||
      JoinRecordingPath(folder, RecordingFileName(time)).size() > kMaxRecordPath)
    return false;
  // Checked now because the first file is made only when the first record arrives, when a bad
  // folder could be told only as a write error. Making a file in a folder needs both write and
  // search permission.
  struct stat st;
  int error = 0;
  if (::stat(folder.c_str(), &st) != 0) error = errno;
  else if (!S_ISDIR(st.st_mode)) error = ENOTDIR;
  else if (::access(folder.c_str(), W_OK | X_OK) != 0) error = errno;
  if (error) {
    ORVA_TRACE("record: cannot record into %s: %s", folder.c_str(), std::strerror(error));
    return false;
  }
  auto link = std::make_shared<RecordLink>();
  link->session = this;
  link->folder = folder;
  link->disk = disk;
  auto recorder = std::make_unique<CTavDVRFileRecorder>();
  link->recorder = recorder.get();
  // The recorder's callbacks get a bare pointer. The writer is given a share of the link as well,
  // so the link outlives the session's own share when a writer goes on alone.
  RecordLink* ctx = link.get();
  recorder->SetRollLength(LiveRollLength());
  recorder->SetRollOverCallback(&CTavDVRHi35xx::OnRollOver, ctx);
  recorder->SetFileClosedCallback(&CTavDVRHi35xx::OnFileClosed, ctx);
  recorder->SetProgressCallback(&CTavDVRHi35xx::OnFileProgress, ctx, kRecordProgressSeconds);
  recorder->SetWriteErrorCallback(&CTavDVRHi35xx::OnWriteError, ctx);
  recorder->SetFileLostCallback(&CTavDVRHi35xx::OnFileLost, ctx);
  recorder->SetRecordDisk(disk);
  // A disk taken away loses no more than these seconds.
  recorder->SetFlushEvery(kLiveFlushSeconds);
  // The file is made at the first record, named after its second; the owner
  // hears of it before that record is stored.
  recorder->OpenAtFirstRecord();
  auto writer = std::make_unique<RecordWriter>(std::move(recorder), link);
  RecordWriter* added = writer.get();
  {
    AutoLock g(recorderLock_);
    writer_ = std::move(writer);
    recordLink_ = std::move(link);
  }
  // From now on it gets every stream packet that passes the live guard.
  recordSink_.Set(&ToWriter, added);
  return true;
}

void CTavDVRHi35xx::BeginStopRecord() {
  // Waits for a packet being queued (never for the disk).
  recordSink_.Clear();
  AutoLock g(recorderLock_);
  // With the sink cleared first, no packet can be pushed after Finish. The writer stays in writer_
  // until StopRecord collects it, so an owner can begin the stop early and wait later.
  if (writer_) writer_->Finish();
}

bool CTavDVRHi35xx::StopRecord() {
  return StopRecord(std::chrono::steady_clock::now() + std::chrono::seconds(1));
}

bool CTavDVRHi35xx::StopRecord(std::chrono::steady_clock::time_point deadline) {
  {
    AutoLock g(recorderLock_);
    if (!writer_) return true;
  }
  BeginStopRecord();
  std::unique_ptr<RecordWriter> dead;
  std::shared_ptr<RecordLink> link;
  {
    AutoLock g(recorderLock_);
    // Moved out so that the wait below runs without recorderLock_. The writer thread needs that
    // lock in RecordLink::Open, and holding it here could keep the writer from ever ending.
    dead = std::move(writer_);
    link = std::move(recordLink_);
  }
  if (!dead) return true;
  // A writer held by its disk for a second already is not waited for.
  if (dead->BusyMs() >= 1000) deadline = std::chrono::steady_clock::now();
  const bool ended = dead->WaitEnded(deadline);
  if (!ended) {
    // The disk holds the writer: it closes the file alone once the disk
    // answers, telling this session nothing more.
    std::lock_guard<std::mutex> g(link->m);
    link->session = nullptr;
  }
  {
    AutoLock g(recorderLock_);
    // The counts are saved before the writer goes, so RecordedMedia and RecordDropped keep them.
    mediaOfStopped_ += dead->recorder().MediaStored();
    droppedOfStopped_ += dead->Dropped();
  }
  dead.reset();
  // Passes on the closing notice within the owner's own call, unless another thread is already
  // passing notices on.
  FlushRecordNotices();
  return ended;
}

void CTavDVRHi35xx::OnRollOver(void* l, uint32_t newSecond) {
  auto* link = static_cast<RecordLink*>(l);
  bool any = false;
  uint32_t named = newSecond;
  bool opened = link->Open(newSecond, &named, &any);
  // The session has let go of this writer, so no new file is begun and nobody is told.
  if (!any) return;
  int error = opened ? 0 : link->recorder->lastError();
  // The folder removed between two files: made again where it was.
  if (!opened && error == ENOENT) {
    if (MakeFoldersOnDisk(link->folder, link->disk)) {
      // A folder that was removed gets one new attempt. If it cannot be made again, errno is read
      // at once, before another call can change it.
      link->remade = true;
      opened = link->Open(newSecond, &named, &any);
      if (!opened) error = link->recorder->lastError();
    } else {
      error = errno;
    }
  }
  // OnFileLost may have set the flag too. It is taken and cleared here, so a loss is told once:
  // first the ENOENT, then the opening of the new file.
  const bool remade = link->remade;
  link->remade = false;
  // The notice gives the second the file's name took; a file that cannot be
  // made is told as a failed write.
  if (opened && remade) link->Notice({RecordNotice::kWriteError, 0, 0, ENOENT});
  if (opened) link->Notice({RecordNotice::kOpened, named, named});
  else link->Notice({RecordNotice::kWriteError, 0, 0, error ? error : EIO});
}

// The folder went with the file: made again for the next file.
void CTavDVRHi35xx::OnFileLost(void* l, uint32_t) {
  auto* link = static_cast<RecordLink*>(l);
  if (MakeFoldersOnDisk(link->folder, link->disk)) link->remade = true;
  else ORVA_TRACE("record: cannot make %s again: %s", link->folder.c_str(), std::strerror(errno));
}

void CTavDVRHi35xx::OnFileClosed(void* link, uint32_t first, uint32_t last) {
  static_cast<RecordLink*>(link)->Notice({RecordNotice::kClosed, first, last});
}

void CTavDVRHi35xx::OnFileProgress(void* link, uint32_t first, uint32_t last) {
  static_cast<RecordLink*>(link)->Notice({RecordNotice::kProgress, first, last});
}

void CTavDVRHi35xx::OnWriteError(void* link, int error) {
  static_cast<RecordLink*>(link)->Notice({RecordNotice::kWriteError, 0, 0, error});
}

// Recording notices arise while the splitter delivers to the recorder, and the
// owner may be waiting in StopRecord for that delivery with its own lock held.
// They are passed on later, from a delivery to the session or from the owner's
// own call, with no lock held.
void CTavDVRHi35xx::QueueRecordNotice(const RecordNotice& n) {
  std::lock_guard<std::mutex> g(noticeLock_);
  notices_.push_back(n);
}

void CTavDVRHi35xx::FlushRecordNotices() {
  {
    std::lock_guard<std::mutex> g(noticeLock_);
    // One thread passes notices on at a time, which keeps them in order. A callback that leads
    // back here returns at once, and what was queued meanwhile is picked up by the loop below.
    if (flushing_ || notices_.empty()) return;
    flushing_ = true;
  }
  for (;;) {
    std::vector<RecordNotice> batch;
    {
      std::lock_guard<std::mutex> g(noticeLock_);
      if (notices_.empty()) {
        // Cleared under the same lock as the test for emptiness. A notice queued later finds the
        // flag down, so the next flush takes it.
        flushing_ = false;
        return;
      }
      // The swap empties the queue in one step, so the callbacks run without noticeLock_ and the
      // writer can go on queueing.
      batch.swap(notices_);
    }
    for (const RecordNotice& n : batch) {
      switch (n.kind) {
        case RecordNotice::kOpened:
          callbacks_.fileOpened.Call([&](auto fn, void* ctx) { fn(GetValue(), ctx, n.first); });
          break;
        case RecordNotice::kClosed:
          callbacks_.fileClosed.Call([&](auto fn, void* ctx) { fn(GetValue(), ctx, n.first, n.last); });
          break;
        case RecordNotice::kProgress:
          callbacks_.fileProgress.Call([&](auto fn, void* ctx) { fn(GetValue(), ctx, n.first, n.last); });
          break;
        case RecordNotice::kWriteError:
          callbacks_.writeError.Call([&](auto fn, void* ctx) { fn(GetValue(), ctx, n.error); });
          break;
      }
    }
  }
}

// ---- backup -------------------------------------------------------------------------

void CTavDVRHi35xx::OnBackupProgress(void* session, int percent) {
  static_cast<CTavDVRHi35xx*>(session)->ReportProgress(kProgressBackup, percent);
}

// A failed backup reports -1 as its progress.
void CTavDVRHi35xx::OnBackupFinished(void* session, int result) {
  if (result < 0) static_cast<CTavDVRHi35xx*>(session)->ReportProgress(kProgressBackup, -1);
}

bool CTavDVRHi35xx::StartBackup(uint32_t start, uint32_t end, const std::string& folder,
                                uint32_t expectedSize) {
  StopBackup();
  {
    std::lock_guard<std::mutex> g(backupLock_);
    // The old report is dropped, so a start that fails early does not show the figures of the
    // backup before.
    stoppedBackup_ = BackupReport{};
  }
  // A factory given in the session's options goes before the program-wide one.
  std::unique_ptr<IDvrBackupLink> link = backupFactory_ ? backupFactory_() : MakeBackupLink();
  if (!link) {
    ORVA_TRACE("session %d: no backup streamer available", GetValue());
    return false;
  }
  std::string host, user, password;
  uint16_t port;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    host = host_;
    port = port_;
    user = userName_;
    password = password_;
  }
  link->SetProgressCallback(&CTavDVRHi35xx::OnBackupProgress, this);
  link->SetFinishCallback(&CTavDVRHi35xx::OnBackupFinished, this);
  // Asks for channels 0 to 15 and keeps those the user may see; an admin gets 0xFFFF.
  link->SetChannelMask(CutChannels(0xFFFF) & 0xFFFF);
  link->SetLogin(user, password);
  link->SetFolder(folder);
  // Everything is set before Connect, since the link may begin its work as soon as it is
  // connected.
  link->PrepareBackup(start, end, expectedSize);
  sockaddr_in address{};
  if (host.empty() || !ResolveHostIPv4(host.c_str(), port, &address)) return false;
  const std::string dotted = FormatIPv4(address);
  const bool ok = link->Connect(dotted.c_str(), port);
  std::lock_guard<std::mutex> g(backupLock_);
  // Kept even when the connection failed, so that GetBackupReport can still ask the link for its
  // report.
  backup_ = std::move(link);
  return ok;
}

BackupReport CTavDVRHi35xx::GetBackupReport() const {
  std::lock_guard<std::mutex> g(backupLock_);
  return backup_ ? backup_->Report() : stoppedBackup_;
}

void CTavDVRHi35xx::StopBackup() {
  std::unique_ptr<IDvrBackupLink> link;
  {
    std::lock_guard<std::mutex> g(backupLock_);
    // Taken out under the lock but stopped outside it, so GetBackupReport is not held up while the
    // link ends.
    link = std::move(backup_);
  }
  if (!link) return;
  link->Stop();
  // Read after Stop, so the report kept for later queries includes what the link did until its
  // end.
  const BackupReport report = link->Report();
  std::lock_guard<std::mutex> g(backupLock_);
  stoppedBackup_ = report;
}

}  // namespace orva
