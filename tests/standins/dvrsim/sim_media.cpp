/*
 * Produces the video, audio and marker packets of the simulated recorder for live viewing,
 * playback and backup. RegisterMediaHandlers connects the command codes to one MediaService, whose
 * stream handlers note the request in that link's Stream under its mutex and wake its thread. The
 * thread, in Run, does the sending: live and playback use the data link, a backup uses the command
 * link itself. Packets depend on the channel, the frame or block number and the configuration, so
 * one moment gives the same media in each mode. Live clock faults are written over the finished
 * packets.
 */
#include "tests/standins/dvrsim/sim_media.h"

#include "media/audio/ima_adpcm.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "core/util/byte_reader.h"
#include "tests/standins/h264gen/h264gen.h"

namespace orva::dvrsim {

namespace {

// LoopFor encodes this many seconds per channel. SimBackupSize also has a loop over exactly two
// seconds, so the two must change together.
constexpr int kLoopSeconds = 2;
constexpr int64_t kAudioBlockMs = 60;  // 480 samples at 8000 per second
// 8 bytes of head and 480 samples of 4 bits each: 8 + 240 = 248.
constexpr uint32_t kAudioBlockBytes = 248;
constexpr uint16_t kPlayNormal = 0;

int64_t WallMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// One 248-byte block of a tone of its own per channel, for block k.
void AudioBlock(int channel, int64_t block, uint8_t* out, int toneBase) {
  // Each block starts from a state that only depends on its first sample, so
  // any block of any stream can be made on its own.
  const double freq = toneBase + 50.0 * channel;
  const int64_t first = block * 480;
  // The frequency is a whole number of hertz, so the tone repeats after 8000 samples and the
  // modulo causes no jump; it also keeps the sine's argument small. A toneBase of 400 gives
  // channel 2 a tone of 500 Hz.
  auto sample = [&](int64_t n) {
    return static_cast<int>(8000.0 * std::sin(2.0 * M_PI * freq * static_cast<double>(n % 8000) / 8000.0));
  };
  ImaAdpcmState st;
  st.predictor = static_cast<int16_t>(sample(first));
  st.stepIndex = 40;
  out[0] = 0x00;
  out[1] = 0x01;
  out[2] = 0x7A;
  out[3] = 0x00;
  // The head carries the coder's starting state, so it is written before ImaAdpcmEncode gets st to
  // work on. A decoder can then begin at any block.
  PutLe16(out + 4, static_cast<uint16_t>(st.predictor));
  out[6] = static_cast<uint8_t>(st.stepIndex);
  out[7] = 0;
  int16_t pcm[480];
  for (int i = 0; i < 480; ++i) pcm[i] = static_cast<int16_t>(sample(first + i));
  ImaAdpcmEncode(pcm, out + 8, 480, &st);
}

int Popcount(uint32_t v) { return __builtin_popcount(v); }

// ---- The streams of one command link ----

struct Stream {
  // Owning, so the connection outlives the thread's use of it; Run gives it up when it ends.
  std::shared_ptr<SimConnection> link;  // the command link
  std::thread thread;
  std::mutex m;
  std::condition_variable cv;
  bool quit = false;
  // Set by the thread at its end; StreamOf later joins and removes such a stream.
  bool done = false;

  int mode = kStreamModeLive;
  uint32_t videoMask = 0;  // channels of either half
  uint32_t audioMask = 0;

  // Stream resets and play requests, served in the order they came.
  struct Request {
    bool reset = false;
    uint8_t mode = 0;       // play-control mode code
    uint32_t time = 0;      // 0: go on from the current position
  };
  std::deque<Request> requests;

  // Live restarts when generation changes.
  uint64_t generation = 0;
  // Playback: the next second to release (ms since 1970), 0 before a play time came.
  int64_t playMs = 0;

  // Backup.
  bool backupAsked = false;
  // Cleared by the next start, so a stop that arrives while no backup runs does not cut off a
  // later one.
  bool backupStop = false;
  uint32_t backupStart = 0, backupEnd = 0;
};

// Speed and direction of a play-control mode code.
void DecodeMode(uint8_t code, int* speed, int* direction) {
  *speed = 1;
  *direction = 1;
  // Codes 12 to 17 run forward and 6 to 11 backward at 2 to 64 times: 14 gives 1 << 3 = 8 forward,
  // 7 gives 1 << 2 = 4 backward. Code 4 is backward at single speed, and a code not listed keeps
  // the defaults, forward at single speed.
  if (code == 0 || code == 1) return;
  if (code == 4) { *direction = 0; return; }
  if (code >= 12 && code <= 17) { *speed = 1 << (code - 11); return; }
  if (code >= 6 && code <= 11) { *speed = 1 << (code - 5); *direction = 0; return; }
}

// Keeps one Stream per command link, by connection id. Where both locks are needed, lock_ is taken
// before a stream's m. The stream threads never take lock_, which is why StreamOf may join one
// while holding it.
class MediaService : public std::enable_shared_from_this<MediaService> {
 public:
  // A clockStartMs of zero or more becomes a fixed offset to the wall clock, so the recorder's
  // clock starts there and runs on. A negative value means no offset.
  MediaService(DvrSimulator& sim, const MediaOptions& o)
      : sim_(sim), options_(o), clockAhead_(o.clockStartMs >= 0 ? o.clockStartMs - WallMs() : 0) {}
  // The threads use sim_ and options_, so all of them are joined before the members go. The map is
  // swapped out first so that lock_ is not held during the joins.
  ~MediaService() {
    std::map<uint64_t, std::shared_ptr<Stream>> all;
    {
      std::lock_guard<std::mutex> g(lock_);
      all.swap(streams_);
    }
    for (auto& [id, s] : all) {
      {
        std::lock_guard<std::mutex> g(s->m);
        s->quit = true;
      }
      s->cv.notify_all();
      if (s->thread.joinable()) s->thread.join();
    }
  }

  std::shared_ptr<Stream> StreamOf(SimConnection& c) {
    std::lock_guard<std::mutex> g(lock_);
    // Finished streams go first.
    for (auto it = streams_.begin(); it != streams_.end();) {
      // The inner scope releases m before the erase below destroys the Stream that contains it.
      bool finished;
      {
        std::lock_guard<std::mutex> sg(it->second->m);
        finished = it->second->done;
      }
      if (finished && it->first != c.Id()) {
        if (it->second->thread.joinable()) it->second->thread.join();
        it = streams_.erase(it);
      } else {
        ++it;
      }
    }
    auto& s = streams_[c.Id()];
    if (!s) {
      s = std::make_shared<Stream>();
      s->link = c.shared_from_this();
      // A raw pointer is enough for the thread, because both the erase above and the destructor
      // join it before the Stream is freed.
      s->thread = std::thread([this, st = s.get()] { Run(*st); });
    }
    return s;
  }

  void OnStreamMode(SimConnection& c, const CommandHeader& h) {
    if (c.IsDataLink()) return;
    auto s = StreamOf(c);
    {
      std::lock_guard<std::mutex> g(s->m);
      s->mode = h.sub;
      // Setting the mode again, even to the same value, makes live start over at a new point.
      ++s->generation;
    }
    s->cv.notify_all();
    // An unknown mode is stored too but answered with result 0; Run sends no media while it is
    // set.
    const bool known = h.sub >= kStreamModeLive && h.sub <= kStreamModeBackup;
    c.SendCommand(cmd::TA_CMDPKG_SETSTREAMMODEACK, h.sub, known ? 1 : 0, 0);
  }

  void OnMask(SimConnection& c, const CommandHeader& h, bool video) {
    if (c.IsDataLink()) return;
    // Masks channels the configuration lacks: 4 channels give 0xF. From 16 channels on the full
    // 16-bit mask is used.
    const uint32_t all = sim_.Config().channels >= 16 ? 0xFFFF : (1u << sim_.Config().channels) - 1;
    const uint32_t p = static_cast<uint32_t>(h.param);
    auto s = StreamOf(c);
    {
      std::lock_guard<std::mutex> g(s->m);
      // A channel counts when either half of the parameter names it: 0x00020001 selects channels 0
      // and 1. The acknowledgement still returns the parameter as it came.
      if (video) s->videoMask = ((p & 0xFFFF) | (p >> 16)) & all;
      else s->audioMask = p & all;
    }
    s->cv.notify_all();
    c.SendCommand(video ? cmd::TA_CMDPKG_SETVIDEOCHANNELSACK : cmd::TA_CMDPKG_SETAUDIOCHANNELSACK,
                  0, 1, h.param);
  }

  // Each play-control request releases the next second of playback.
  void OnPlay(SimConnection& c, const CommandHeader& h, const uint8_t* payload, uint32_t n) {
    if (c.IsDataLink()) return;
    auto s = StreamOf(c);
    {
      std::lock_guard<std::mutex> g(s->m);
      Stream::Request r;
      r.mode = h.sub;
      // A shorter payload leaves time at 0, so playback goes on from where it is.
      if (n >= 12) r.time = GetLe32(payload + 4);
      s->requests.push_back(r);
    }
    s->cv.notify_all();
  }

  void OnReset(SimConnection& c) {
    if (c.IsDataLink()) return;
    auto s = StreamOf(c);
    {
      std::lock_guard<std::mutex> g(s->m);
      Stream::Request r;
      r.reset = true;
      s->requests.push_back(r);
    }
    s->cv.notify_all();
  }

  void OnBackupSize(SimConnection& c, const CommandHeader& h, const uint8_t* payload, uint32_t n) {
    if (n < 12) {
      c.SendCommand(cmd::TA_CMDPKG_QUERYBACKUPSIZEACK, 0, 0, 0);
      return;
    }
    const uint32_t mask = static_cast<uint32_t>(h.param);
    const uint32_t start = GetLe32(payload + 4), end = GetLe32(payload + 8);
    uint32_t size = 0;
    // Only what is recorded counts.
    auto add = [&](uint32_t from, uint32_t to) {
      if (from < to) size += SimBackupSize(sim_.Config(), (mask & 0xFFFF) | (mask >> 16), mask & 0xFFFF, from, to);
    };
    if (options_.recorded.empty()) add(start, end);
    // Each range is cut to the request and skipped when nothing is left: a request for 100 to 200
    // against a recording from 150 to 300 counts 150 to 200. SimBackupSize rounds each part down
    // before it is added.
    for (const auto& [from, to] : options_.recorded) add(std::max(start, from), std::min(end, to));
    c.SendCommand(cmd::TA_CMDPKG_QUERYBACKUPSIZEACK, 0, 1, static_cast<int32_t>(size));
  }

  void OnBackupStart(SimConnection& c, const uint8_t* payload, uint32_t n) {
    if (c.IsDataLink() || n < 12) return;
    auto s = StreamOf(c);
    {
      std::lock_guard<std::mutex> g(s->m);
      // A start outside backup mode is dropped without an answer, so the client has to set the
      // stream mode first.
      if (s->mode != kStreamModeBackup) return;
      s->backupStart = GetLe32(payload + 4);
      s->backupEnd = GetLe32(payload + 8);
      s->backupAsked = true;
      s->backupStop = false;
    }
    s->cv.notify_all();
  }

  void OnBackupStop(SimConnection& c) {
    if (c.IsDataLink()) return;
    auto s = StreamOf(c);
    {
      std::lock_guard<std::mutex> g(s->m);
      s->backupStop = true;
    }
    s->cv.notify_all();
  }

 private:
  // What a live stream carries over from pass to pass.
  struct Live {
    uint32_t started = 0;  // video channels that have had their first key frame
    int64_t originMs = -1;  // the stream's first time, for the clock faults
  };

  // The DVR time that a live packet of true time ms carries.
  int64_t LiveStamp(const Live& live, int64_t ms) const {
    using C = MediaOptions::LiveClock;
    // With an origin of 10000 and a true time of 11500, kStill gives 10000, kBackwards 8500 and
    // kJumpDay 86411500. kJumpDay stays true for the first second, and kBackwards stops at 0
    // because the packet fields are unsigned.
    switch (options_.liveClock) {
      case C::kStill: return live.originMs;
      case C::kBackwards: return std::max<int64_t>(0, 2 * live.originMs - ms);
      case C::kJumpDay: return ms >= live.originMs + 1000 ? ms + 86400000 : ms;
      default: return ms;
    }
  }
  void Restamp(const Live& live, std::vector<uint8_t>& p) const {
    // Video, audio and QGP packets all hold their time at offsets 16 and 20, which is why one
    // routine serves the three.
    if (options_.liveClock == MediaOptions::LiveClock::kTrue) return;
    const int64_t ms = static_cast<int64_t>(GetLe32(p.data() + 16)) * 1000 +
                       static_cast<int64_t>(GetLe32(p.data() + 20) % 1000);
    const int64_t stamp = LiveStamp(live, ms);
    PutLe32(p.data() + 16, static_cast<uint32_t>(stamp / 1000));
    PutLe32(p.data() + 20, static_cast<uint32_t>(stamp));
  }

  // Sends the frames and audio blocks of [fromMs, toMs) on link, in time order.
  // A live stream starts each video channel at its next key frame.
  bool SendSpan(SimConnection& to, uint32_t video, uint32_t audio, int64_t fromMs, int64_t toMs,
                bool keyOnly, Live* live = nullptr) {
    const SimConfig& cfg = sim_.Config();
    const int fps = cfg.fps;
    // Rounds up to the first frame at or after fromMs, so adjoining spans neither repeat nor lose
    // a frame. At 25 frames per second, 1010 gives (25250 + 999) / 1000 = 26, the frame at 1040
    // ms. The next line does the same for audio blocks.
    int64_t frame = (fromMs * fps + 999) / 1000;
    int64_t block = (fromMs + kAudioBlockMs - 1) / kAudioBlockMs;
    for (;;) {
      const int64_t frameMs = frame * 1000 / fps;
      const int64_t blockMs = block * kAudioBlockMs;
      // Merges two sequences by time; on a tie the video goes first. Without audio only the frame
      // counter moves.
      const bool videoNext = frameMs <= blockMs || audio == 0;
      const int64_t at = videoNext ? frameMs : blockMs;
      // toMs itself is excluded. Running out of span or having no channels is success; false means
      // that a send failed.
      if (at >= toMs || (video == 0 && audio == 0)) return true;
      if (videoNext) {
        if (!keyOnly || frame % fps == 0) {
          for (int ch = 0; ch < 16; ++ch) {
            if (!(video & (1u << ch))) continue;
            // A live channel is held back until a frame on a full second, then gets every frame.
            // Clearing its started bit makes it wait again, which Run does on a restart or when
            // the channel is dropped.
            if (live && !(live->started & (1u << ch))) {
              if (frame % fps != 0) continue;
              live->started |= 1u << ch;
            }
            const auto& loop = LoopOf(cfg, ch);
            auto p = SimVideoPacket(loop, ch, cfg.width, cfg.height, frame);
            if (live) Restamp(*live, p);
            if (!to.Send(p.data(), p.size())) return false;
          }
        }
        ++frame;
      } else {
        if (!keyOnly) {
          auto p = SimAudioPacket(static_cast<uint16_t>(audio), block, cfg.toneBase);
          if (live) Restamp(*live, p);
          if (!to.Send(p.data(), p.size())) return false;
        }
        // Moves on even when nothing was sent, or the loop would stay at this block for good.
        ++block;
      }
    }
  }

  static std::vector<uint8_t> Marker(int kind, uint16_t code, int64_t ms) {
    // A QGP carries a time and ignores code; the other kinds carry code and ignore ms. The length
    // field counts the whole packet, head included.
    std::vector<uint8_t> b(kind == PKT_QGP ? 24 : 16, 0);
    PutMagic(b.data(), kind);
    PutLe24(b.data() + 4, static_cast<uint32_t>(b.size()));
    if (kind == PKT_QGP) {
      PutLe32(b.data() + 16, static_cast<uint32_t>(ms / 1000));
      PutLe32(b.data() + 20, static_cast<uint32_t>(ms));
    } else {
      PutLe16(b.data() + 8, code);
    }
    return b;
  }

  // One play request: moves to its time when it has one, sends the next second
  // (key frames only away from normal speed) and closes it with a QJF that
  // carries the mode code.
  void ReleaseSecond(Stream& s, SimConnection& data, const Stream::Request& r, uint32_t video,
                     uint32_t audio) {
    int speed, direction;
    DecodeMode(r.mode, &speed, &direction);
    // The QRT goes out ahead of the first packet from the new position, so the client can tell
    // where the jump lies.
    if (r.time != 0) {
      // A time without recording plays from the next recorded one, as a DVR does.
      s.playMs = static_cast<int64_t>(NextRecorded(r.time)) * 1000;
      std::vector<uint8_t> qrt(12, 0);
      PutMagic(qrt.data(), PKT_QRT);
      PutLe24(qrt.data() + 4, 12);
      if (!data.Send(qrt.data(), qrt.size())) return;
    }
    if (s.playMs <= 0) return;  // nothing to play before a time was given
    const int64_t at = s.playMs;
    if (direction == 1 && speed == 1) {
      SendSpan(data, video, audio, at, at + 1000, false);
      s.playMs = at + 1000;
    } else if (direction == 1) {
      // playMs lies on full seconds, so a span of 1 ms holds just that second's first frame. At 8
      // times from second 100 this shows 100 and goes on at 108.
      SendSpan(data, video, 0, at, at + 1, true);
      s.playMs = at + int64_t{speed} * 1000;
    } else {
      // Backward play shows the second before the position: 100000 gives second 99. At 4 times the
      // position becomes (99 - 4 + 1) * 1000 = 96000, so the next request shows 95. The floor of
      // 1000 leads to second 0, where requests end without a marker.
      const int64_t sec = (at - 1) / 1000;
      if (sec < 1) return;
      SendSpan(data, video, 0, sec * 1000, sec * 1000 + 1, true);
      s.playMs = std::max<int64_t>(1000, (sec - speed + 1) * 1000);
    }
    auto m = Marker(PKT_QJF, cmd::TA_CMDPKG_PLAYCTRL, 0);
    m[10] = r.mode;
    data.Send(m.data(), m.size());
  }

  // The body of one stream's thread. Each pass takes a view of the Stream under its mutex, serves
  // at most one request, backup or stretch of live time with the mutex released, and starts again,
  // because masks, mode and queue may have changed meanwhile.
  void Run(Stream& s) {
    // A value the counter does not have at the start, so the first live pass sets up its starting
    // point.
    uint64_t generation = ~0ull;
    int64_t wallStart = 0, streamStart = 0, sentTo = 0;
    int64_t lastQgpSecond = -1;
    // Live time never goes back: a restarted live stream goes on from here.
    int64_t liveSentTo = 0;
    Live live;
    bool served = false;
    for (;;) {
      std::unique_lock<std::mutex> l(s.m);
      // The wait is bounded because live packets fall due without any notification. It is left out
      // after a served request, so a queue is worked off without delay.
      if (!served) s.cv.wait_for(l, std::chrono::milliseconds(5));
      served = false;
      // The zero-length Send serves as a test of the link: when it fails, the thread ends.
      if (s.quit || !s.link->Send("", 0)) break;
      auto data = s.link->DataLink();
      const uint32_t video = s.videoMask, audio = s.audioMask;
      // A play request waits for the data link and the channels; one outside
      // playback is dropped.
      const bool waiting = !s.requests.empty() && !s.requests.front().reset &&
                           s.mode == kStreamModePlayback && (!data || (video == 0 && audio == 0));
      if (!s.requests.empty() && !waiting) {
        // Copied before the pop, since the request is still used after the lock is released.
        const Stream::Request r = s.requests.front();
        s.requests.pop_front();
        served = true;
        if (r.reset) {
          // A new generation makes live begin again. The marker follows all earlier media in
          // order, because this same thread sends both.
          ++s.generation;
          l.unlock();
          if (data) {
            auto m = Marker(PKT_QJF, cmd::TA_CMDPKG_STREAMRESET, 0);
            data->Send(m.data(), m.size());
          }
        } else if (s.mode == kStreamModePlayback) {
          // The stream thread alone moves the position; the lock guards the masks.
          l.unlock();
          // data cannot be null here: a play request without a data link counts as waiting and
          // stays in the queue.
          ReleaseSecond(s, *data, r, video, audio);
        }
        continue;
      }
      if (s.mode == kStreamModeBackup) {
        if (!s.backupAsked) continue;
        // Cleared before the lock is released, so a start that arrives during this backup is kept
        // and runs after it. A change of mode is likewise noticed only once RunBackup returns.
        s.backupAsked = false;
        const uint32_t start = s.backupStart, end = s.backupEnd;
        l.unlock();
        RunBackup(s, video, audio, start, end);
        continue;
      }
      if (s.mode != kStreamModeLive) continue;
      if (!data) continue;
      const int64_t now = WallMs();
      if (video == 0 && audio == 0) {
        // Nothing asked for: the live clock runs on, and what passes meanwhile
        // is never sent (a channel asked for again starts at its next key frame).
        if (generation == s.generation) {
          const int64_t elapsed = static_cast<int64_t>(static_cast<double>(now - wallStart) * options_.timeScale);
          // The maximum keeps the position from falling back when the system clock is set back.
          sentTo = liveSentTo = std::max(sentTo, streamStart + elapsed);
        }
        live.started = 0;
        continue;
      }
      if (generation != s.generation) {
        generation = s.generation;
        // wallStart and streamStart belong together: stream time is streamStart plus the scaled
        // wall time since wallStart.
        wallStart = now;
        // Live starts on a second; each channel waits for its key frame.
        streamStart = std::max((now + clockAhead_) / 1000 * 1000, liveSentTo);
        live.started = 0;
        // Set once per link, so the clock faults are measured from the first live start even after
        // a restart.
        if (live.originMs < 0) live.originMs = streamStart;
        sentTo = streamStart;
      }
      l.unlock();

      // At a timeScale of 2, 500 ms of wall time make one second of stream. The time is computed
      // from the start and not added up per pass, so rounding errors do not build up.
      const int64_t elapsed = static_cast<int64_t>(static_cast<double>(now - wallStart) * options_.timeScale);
      const int64_t target = streamStart + elapsed;
      if (target <= sentTo) continue;
      live.started &= video;  // a channel dropped and asked again restarts
      // Each second's time mark goes just before its first frame.
      int64_t from = sentTo;
      bool sent = true;
      // Splits the stretch at full seconds. From 4500 to 6200 it sends 4500 to 5000, the mark of
      // second 5, 5000 to 6000 and the mark of 6; the call after the loop sends 6000 to 6200.
      for (int64_t sec = sentTo / 1000; sent && sec * 1000 < target; ++sec) {
        if (sec * 1000 < sentTo || sec == lastQgpSecond) continue;
        sent = SendSpan(*data, video, audio, from, sec * 1000, false, &live);
        from = sec * 1000;
        lastQgpSecond = sec;
        auto m = Marker(PKT_QGP, 0, sec * 1000);
        Restamp(live, m);
        sent = sent && data->Send(m.data(), m.size());
      }
      if (sent) SendSpan(*data, video, audio, from, target, false, &live);
      // The position moves on even after a failed send, so media the data link did not take is not
      // sent again.
      liveSentTo = target;
      sentTo = target;
    }
    std::lock_guard<std::mutex> g(s.m);
    // Once done is set and the mutex free, StreamOf may join and erase this stream. Dropping the
    // link lets the connection go even if the Stream stays in the map for a while.
    s.done = true;
    s.link.reset();
  }

  // Waits up to ms; false once the backup is stopped or its link is gone.
  static bool BackupWait(Stream& s, int64_t ms) {
    std::unique_lock<std::mutex> l(s.m);
    // A fixed deadline, so wake-ups by unrelated requests do not lengthen the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!s.quit && !s.backupStop && s.link->Send("", 0)) {
      if (s.cv.wait_until(l, until) == std::cv_status::timeout) return !s.quit && !s.backupStop;
    }
    return false;
  }

  // A backup link gone wrong; returns when the backup is stopped or closed.
  void RunBackupFault(Stream& s, MediaOptions::BackupFault fault) {
    using F = MediaOptions::BackupFault;
    SimConnection& to = *s.link;
    // The fixed seed gives the same bytes in each run.
    std::mt19937 random(7);
    for (;;) {
      if (fault == F::kRandomBytes) {
        std::vector<uint8_t> noise(4096);
        for (auto& b : noise) b = static_cast<uint8_t>(random());
        if (!to.Send(noise.data(), noise.size()) || !BackupWait(s, 20)) return;
      } else if (fault == F::kTrickle) {
        const uint8_t b = static_cast<uint8_t>('a' + random() % 26);
        if (!to.Send(&b, 1) || !BackupWait(s, 1000)) return;
      } else if (!BackupWait(s, 1000)) {
        return;
      }
    }
  }

  void RunBackup(Stream& s, uint32_t video, uint32_t audio, uint32_t start, uint32_t end) {
    using F = MediaOptions::BackupFault;
    // These faults replace the whole backup, so not even the QFH and QCI packets go out.
    if (options_.backupFault == F::kRandomBytes || options_.backupFault == F::kTrickle ||
        options_.backupFault == F::kSilent) {
      RunBackupFault(s, options_.backupFault);
      return;
    }
    SimConnection& to = *s.link;
    const SimConfig& cfg = sim_.Config();
    auto qfh = std::vector<uint8_t>(16, 0);
    PutMagic(qfh.data(), PKT_QFH);
    PutLe24(qfh.data() + 4, 16);
    qfh[9] = 0x21;
    qfh[14] = static_cast<uint8_t>(cfg.channels);
    qfh[15] = static_cast<uint8_t>(cfg.channels);
    // A 12-byte head, then 32 bytes per channel for its name.
    std::vector<uint8_t> qci(12 + 32 * static_cast<size_t>(cfg.channels), 0);
    PutMagic(qci.data(), PKT_QCI);
    PutLe24(qci.data() + 4, static_cast<uint32_t>(qci.size()));
    qci[8] = 16;
    for (int ch = 0; ch < cfg.channels; ++ch) {
      const std::string name = (ch + 1 < 10 ? "CH0" : "CH") + std::to_string(ch + 1);
      // Every second byte stays zero, which makes 16-bit little-endian characters. The third
      // channel, ch 2, has "CH03" in 8 bytes from offset 12 + 64 = 76.
      for (size_t i = 0; i < name.size(); ++i) qci[12 + 32 * ch + 2 * i] = static_cast<uint8_t>(name[i]);
    }
    if (!to.Send(qfh.data(), qfh.size()) || !to.Send(qci.data(), qci.size())) return;
    const int64_t wallStart = WallMs();
    for (uint32_t sec = start; sec < end; ++sec) {
      {
        std::lock_guard<std::mutex> g(s.m);
        // Leaves the loop but not the method, so a stopped backup normally still gets its end
        // mark.
        if (s.quit || s.backupStop) break;
      }
      if (!Recorded(sec)) continue;
      // The damage comes at the second after the start, so the first one arrives whole if it is
      // recorded. If the second one is a gap, the check above has skipped it and no damaged packet
      // is sent.
      if (sec == start + 1 && !SendDamaged(to, video, sec)) return;
      // Counts seconds from the start, gaps included; 0 turns the stall off. A stalled backup
      // returns without an end mark.
      if (options_.backupStallAfter && sec - start >= options_.backupStallAfter) {
        // Goes silent until stopped or closed.
        std::unique_lock<std::mutex> l(s.m);
        while (!s.quit && !s.backupStop && s.link->Send("", 0))
          s.cv.wait_for(l, std::chrono::milliseconds(20));
        return;
      }
      if (options_.backupRate > 0) {
        // Measured from the start of the backup, so time lost in a slow send is made up. At a rate
        // of 10, the second 10 after the start is due 1000 ms in.
        const auto due = wallStart + static_cast<int64_t>((sec - start) * 1000.0 / options_.backupRate);
        while (WallMs() < due) {
          std::unique_lock<std::mutex> l(s.m);
          // Ends only the pacing; this second is still sent, and the check at the top of the loop
          // then ends the backup.
          if (s.quit || s.backupStop) break;
          s.cv.wait_for(l, std::chrono::milliseconds(std::min<int64_t>(20, due - WallMs() + 1)));
        }
      }
      if (!SendSpan(to, video, audio, int64_t{sec} * 1000, int64_t{sec} * 1000 + 1000, false)) return;
    }
    if (options_.backupFault == F::kNoEndMark) {
      // Keeps the thread waiting until a stop or close, so that the client sees silence where the
      // mark would come.
      RunBackupFault(s, F::kSilent);
      return;
    }
    auto end_mark = Marker(PKT_QJF, cmd::TA_CMDPKG_BACKUPSTART, 0);
    to.Send(end_mark.data(), end_mark.size());
  }

  // sec, or the first recorded second after it when it holds none (sec when none follows).
  uint32_t NextRecorded(uint32_t sec) const {
    if (Recorded(sec)) return sec;
    // 0 can stand for "none found", because a start later than sec is at least 1. The ranges need
    // not be sorted: with 100 to 200 and 300 to 400, 250 gives 300 and 450 gives itself.
    uint32_t next = 0;
    for (const auto& [from, to] : options_.recorded)
      if (from > sec && (next == 0 || from < next)) next = from;
    return next ? next : sec;
  }

  bool Recorded(uint32_t sec) const {
    // An empty list means that everything is recorded. A range does not include its end second.
    if (options_.recorded.empty()) return true;
    for (const auto& [from, to] : options_.recorded)
      if (sec >= from && sec < to) return true;
    return false;
  }

  // The damaged packet of a fault, before the second sec's own packets.
  bool SendDamaged(SimConnection& to, uint32_t video, uint32_t sec) {
    using F = MediaOptions::BackupFault;
    const F fault = options_.backupFault;
    // Returns true because there is nothing to send and the backup should go on. The empty mask
    // must be caught here, as __builtin_ctz is undefined for 0.
    if ((fault != F::kLengthZero && fault != F::kLengthHuge && fault != F::kFarSecond) || video == 0) return true;
    const SimConfig& cfg = sim_.Config();
    const int channel = __builtin_ctz(video);
    auto p = SimVideoPacket(LoopOf(cfg, channel), channel, cfg.width, cfg.height, int64_t{sec} * cfg.fps);
    // Only a head field is altered; all bytes of the packet are still sent, so the length faults
    // contradict the data that follows. kFarSecond puts the packet 1048576 seconds, about 12 days,
    // ahead.
    if (fault == F::kLengthZero) PutLe24(p.data() + 4, 0);
    else if (fault == F::kLengthHuge) PutLe24(p.data() + 4, 0xFFFFFF);
    else PutLe32(p.data() + 16, sec + (1u << 20));
    return to.Send(p.data(), p.size());
  }

  DvrSimulator& sim_;
  MediaOptions options_;
  const int64_t clockAhead_;  // the DVR clock less the wall clock, in ms
  std::mutex lock_;
  std::map<uint64_t, std::shared_ptr<Stream>> streams_;
};

}  // namespace

// The static lock covers just the lookup, and the encoding runs under the entry's own once flag.
// Different loops can so be encoded at the same time, while a second caller for the same one waits
// for it. Entries are never removed, which keeps the returned reference valid.
const ChannelLoop& LoopFor(int channel, int width, int height, int fps) {
  using Key = std::tuple<int, int, int, int>;
  struct Entry {
    std::once_flag once;
    ChannelLoop loop;
  };
  static std::mutex lock;
  static std::map<Key, std::unique_ptr<Entry>> loops;
  Entry* e;
  {
    std::lock_guard<std::mutex> g(lock);
    auto& slot = loops[Key{channel, width, height, fps}];
    if (!slot) slot = std::make_unique<Entry>();
    e = slot.get();
  }
  std::call_once(e->once, [&] {
    e->loop.fps = fps;
    av_log_set_level(AV_LOG_ERROR);
    h264gen::Encoder enc;
    // A failed Open leaves the loop without frames for good, since call_once counts this return as
    // done. SimVideoPacket then makes packets without picture data.
    if (!enc.Open(width, height, fps, fps, channel + 1)) return;
    for (int i = 0; i < kLoopSeconds * fps; ++i) e->loop.frames.push_back(enc.Encode(i));
  });
  return e->loop;
}

const ChannelLoop& LoopOf(const SimConfig& config, int channel) {
  // A loaded loop takes the place of the encoded ones for every channel.
  if (config.videoLoop) return *config.videoLoop;
  return LoopFor(channel, config.width, config.height, config.fps);
}

std::shared_ptr<ChannelLoop> LoadVideoLoop(const std::string& path, int fps, int* width, int* height,
                                           std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return nullptr;
  };
  std::vector<uint8_t> data;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    const bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) return fail("cannot be read");
  } else {
    return fail(std::strerror(errno));
  }
  auto units = h264gen::SplitAnnexB(data.data(), data.size());
  // Units before the first IDR picture are cut off, because decoding cannot start there. The loop
  // then also begins with an IDR picture each time it wraps.
  size_t first = 0;
  while (first < units.size() && !h264gen::IsIdrAccessUnit(units[first])) ++first;
  if (first == units.size()) return fail("no IDR picture in an Annex-B H.264 stream");
  units.erase(units.begin(), units.begin() + static_cast<ptrdiff_t>(first));

  // The picture size from the decoder itself.
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int w = 0, h = 0;
  if (ctx && pkt && frame && avcodec_open2(ctx, codec, nullptr) == 0) {
    // Tries up to eight units, as the decoder may not return a picture for the first.
    for (size_t i = 0; i < units.size() && i < 8 && w == 0; ++i) {
      std::vector<uint8_t> padded(units[i]);
      // libavcodec may read past the end of its input, so the copy gets zeroed padding; pkt->size
      // below leaves the padding out.
      padded.resize(padded.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      pkt->data = padded.data();
      pkt->size = static_cast<int>(units[i].size());
      if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, frame) == 0) {
        w = frame->width;
        h = frame->height;
      }
      // padded ends with this pass, so the packet must not keep pointing at it.
      pkt->data = nullptr;
      pkt->size = 0;
    }
  }
  // These calls accept null pointers, so they also serve when an allocation failed.
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  if (w <= 0 || h <= 0) return fail("does not decode as H.264");

  auto loop = std::make_shared<ChannelLoop>();
  loop->fps = fps;
  for (auto& u : units) {
    // keys runs parallel to frames. The test has to come before the move, which takes the bytes
    // out of u.
    loop->keys.push_back(h264gen::IsIdrAccessUnit(u));
    loop->frames.push_back(std::move(u));
  }
  if (width) *width = w;
  // H.264 codes whole 16-line rows, so 1080 lines are stored as 1088; the picture height is
  // reported.
  if (height) *height = h == 1088 ? 1080 : h;
  return loop;
}

// Code 0 makes SimVideoPacket add four bytes with the width and height; 352 by 288 needs no such
// extension.
int ResolutionCode(int width, int height) { return width == 352 && height == 288 ? 9 : 0; }

std::vector<uint8_t> SimVideoPacket(const ChannelLoop& loop, int channel, int width, int height,
                                    int64_t frame) {
  static const std::vector<uint8_t> kEmpty;
  // The frame number wraps around the loop: with 50 frames, frame 125 uses entry 25. A loop
  // without frames gives an empty picture and avoids a modulo by zero.
  const auto& au = loop.frames.empty()
                       ? kEmpty
                       : loop.frames[static_cast<size_t>(frame % static_cast<int64_t>(loop.frames.size()))];
  const int code = ResolutionCode(width, height);
  const uint32_t ext = code == 0 ? 4 : 0;
  std::vector<uint8_t> b(24 + ext + au.size(), 0);
  PutMagic(b.data(), PKT_QVR);
  PutLe24(b.data() + 4, static_cast<uint32_t>(b.size()));
  b[7] = static_cast<uint8_t>(ext);
  b[8] = static_cast<uint8_t>(loop.fps);
  b[9] = static_cast<uint8_t>(channel);
  const size_t index = loop.frames.empty() ? 0 : static_cast<size_t>(frame % static_cast<int64_t>(loop.frames.size()));
  // A loaded loop says for each frame whether it is a key frame. An encoded loop has no keys, and
  // there the first frame of each second counts as one.
  const bool key = loop.keys.empty() ? frame % loop.fps == 0 : index < loop.keys.size() && loop.keys[index];
  b[10] = static_cast<uint8_t>((key ? 0x80 : 0) | code);
  PutLe24(b.data() + 12, static_cast<uint32_t>(au.size()));
  // The time follows from the frame number alone, so a frame has the same stamp in live, playback
  // and backup.
  const int64_t ms = frame * 1000 / loop.fps;
  PutLe32(b.data() + 16, static_cast<uint32_t>(ms / 1000));
  PutLe32(b.data() + 20, static_cast<uint32_t>(ms));
  if (ext) {
    PutLe16(b.data() + 24, static_cast<uint16_t>(width));
    PutLe16(b.data() + 26, static_cast<uint16_t>(height));
  }
  if (!au.empty()) std::memcpy(b.data() + 24 + ext, au.data(), au.size());
  return b;
}

std::vector<uint8_t> SimAudioPacket(uint16_t mask, int64_t block, int toneBase) {
  const int count = Popcount(mask);
  // Mask 0x5 gives 24 + 2 * 248 = 520 bytes: channel 0 first, then channel 2. The blocks carry no
  // channel number, so a reader needs the mask and the ascending order to assign them.
  std::vector<uint8_t> b(24 + kAudioBlockBytes * static_cast<size_t>(count), 0);
  PutMagic(b.data(), PKT_QAR);
  PutLe24(b.data() + 4, static_cast<uint32_t>(b.size()));
  PutLe16(b.data() + 8, mask);
  PutLe16(b.data() + 12, static_cast<uint16_t>(kAudioBlockBytes));
  PutLe16(b.data() + 14, static_cast<uint16_t>(kAudioBlockBytes * count));
  const int64_t ms = block * kAudioBlockMs;
  PutLe32(b.data() + 16, static_cast<uint32_t>(ms / 1000));
  PutLe32(b.data() + 20, static_cast<uint32_t>(ms));
  uint8_t* out = b.data() + 24;
  for (int ch = 0; ch < 16; ++ch) {
    if (!(mask & (1u << ch))) continue;
    AudioBlock(ch, block, out, toneBase);
    out += kAudioBlockBytes;
  }
  return b;
}

// Adds up picture and audio bytes without the packet heads and rounds down to units of 1024 bytes.
uint32_t SimBackupSize(const SimConfig& config, uint32_t videoMask, uint32_t audioMask,
                       uint32_t start, uint32_t end) {
  if (end <= start) return 0;
  const int fps = config.fps;
  const uint32_t all = config.channels >= 16 ? 0xFFFF : (1u << config.channels) - 1;
  videoMask &= all;
  audioMask &= all;
  uint64_t bytes = 0;
  if (config.videoLoop) {
    // A file's loop, the same for every channel: every frame of the span.
    const ChannelLoop& loop = *config.videoLoop;
    // Walks the span frame by frame, since a loaded loop need not last a whole number of seconds.
    uint64_t one = 0;
    if (!loop.frames.empty())
      for (int64_t f = int64_t{start} * fps; f < int64_t{end} * fps; ++f)
        one += loop.frames[static_cast<size_t>(f % static_cast<int64_t>(loop.frames.size()))].size();
    bytes = one * static_cast<uint64_t>(Popcount(videoMask));
  }
  // The loop repeats every two seconds: sum one loop and scale.
  for (int ch = 0; ch < 16 && !config.videoLoop; ++ch) {
    if (!(videoMask & (1u << ch))) continue;
    const auto& loop = LoopFor(ch, config.width, config.height, fps);
    if (loop.frames.empty()) continue;
    for (uint32_t parity = 0; parity < 2; ++parity) {
      uint64_t second = 0;
      // An encoded loop holds the even second's frames first and the odd second's after them,
      // which matches the frame number modulo the loop length in SimVideoPacket.
      for (int i = 0; i < fps; ++i) second += loop.frames[parity * fps + i].size();
      // Seconds in [start, end) with this parity.
      const uint32_t firstOfParity = start + ((parity + kLoopSeconds - start % kLoopSeconds) % kLoopSeconds);
      // Counts every other second from the first match. For 101 to 106, even seconds start at 102
      // and give (105 - 102) / 2 + 1 = 2, odd ones start at 101 and give 3, five in all.
      if (firstOfParity < end) bytes += second * ((end - 1 - firstOfParity) / kLoopSeconds + 1);
    }
  }
  // Audio blocks whose time lies in the range.
  const int64_t blocks = (int64_t{end} * 1000 + kAudioBlockMs - 1) / kAudioBlockMs -
                         (int64_t{start} * 1000 + kAudioBlockMs - 1) / kAudioBlockMs;
  // Uses the same rounding as SendSpan: second 0 to 1 holds 17 blocks, at 0 to 960 ms.
  bytes += static_cast<uint64_t>(blocks) * kAudioBlockBytes * Popcount(audioMask);
  return static_cast<uint32_t>(bytes / 1024);
}

void RegisterMediaHandlers(DvrSimulator& sim, const MediaOptions& options) {
  // Each handler shares ownership of the service. It lives until the last of them is dropped, and
  // its destructor then ends and joins the stream threads.
  auto service = std::make_shared<MediaService>(sim, options);
  sim.SetHandler(cmd::TA_CMDPKG_SETSTREAMMODE,
                 [service](SimConnection& c, const CommandHeader& h, const uint8_t*, uint32_t) {
                   service->OnStreamMode(c, h);
                 });
  sim.SetHandler(cmd::TA_CMDPKG_SETVIDEOCHANNELS,
                 [service](SimConnection& c, const CommandHeader& h, const uint8_t*, uint32_t) {
                   service->OnMask(c, h, true);
                 });
  sim.SetHandler(cmd::TA_CMDPKG_SETAUDIOCHANNELS,
                 [service](SimConnection& c, const CommandHeader& h, const uint8_t*, uint32_t) {
                   service->OnMask(c, h, false);
                 });
  sim.SetHandler(cmd::TA_CMDPKG_PLAYCTRL,
                 [service](SimConnection& c, const CommandHeader& h, const uint8_t* p, uint32_t n) {
                   service->OnPlay(c, h, p, n);
                 });
  sim.SetHandler(cmd::TA_CMDPKG_STREAMRESET,
                 [service](SimConnection& c, const CommandHeader&, const uint8_t*, uint32_t) {
                   service->OnReset(c);
                 });
  sim.SetHandler(cmd::TA_CMDPKG_QUERYBACKUPSIZE,
                 [service](SimConnection& c, const CommandHeader& h, const uint8_t* p, uint32_t n) {
                   service->OnBackupSize(c, h, p, n);
                 });
  sim.SetHandler(cmd::TA_CMDPKG_BACKUPSTART,
                 [service](SimConnection& c, const CommandHeader&, const uint8_t* p, uint32_t n) {
                   service->OnBackupStart(c, p, n);
                 });
  sim.SetHandler(cmd::TA_CMDPKG_BACKUPSTOP,
                 [service](SimConnection& c, const CommandHeader&, const uint8_t*, uint32_t) {
                   service->OnBackupStop(c);
                 });
}

}  // namespace orva::dvrsim
