// The simulator's media: live, playback and backup streams of the h264gen
// picture per channel with IMA ADPCM audio, generated for any DVR time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/standins/dvrsim/dvr_sim.h"

namespace orva::dvrsim {

struct MediaOptions {
  // DVR seconds that pass per wall second in live streams (a compressed clock
  // for tests). Playback is pulled: each play-control request releases one second.
  double timeScale = 1.0;
  // The DVR clock's time (ms since 1970 on its clock) when the handlers are
  // registered; it runs with the wall clock from there, and live streams by
  // timeScale from their start. -1: the wall clock.
  int64_t clockStartMs = -1;
  // DVR seconds a backup sends per wall second; 0 sends as fast as the peer reads.
  double backupRate = 0;
  // A backup goes silent (without closing) after this many DVR seconds; 0 never.
  uint32_t backupStallAfter = 0;
  // A DVR gone wrong: the clock its live stream is stamped with.
  enum class LiveClock {
    kTrue,       // the wall clock
    kStill,      // stands at the stream's first second
    kBackwards,  // runs back from the stream's first second
    kJumpDay,    // jumps a day ahead one second into the stream
  };
  LiveClock liveClock = LiveClock::kTrue;
  // A DVR gone wrong on the backup link: what follows the range request.
  enum class BackupFault {
    kNone,
    kRandomBytes,  // bytes that are no packets, without end
    kTrickle,      // one byte a second
    kNoEndMark,    // the range's packets, then the connection stays open and silent
    kSilent,       // nothing at all
    // The range's packets with one damaged packet put in front of the range's
    // second second: a video packet whose length field says 0, or 16 MB, or
    // whose time lies 2^20 seconds (12 days) later.
    kLengthZero,
    kLengthHuge,
    kFarSecond,
  };
  BackupFault backupFault = BackupFault::kNone;
  // The spans [from, to) of DVR seconds the DVR holds recordings of; a backup
  // sends, and its size counts, only these. Empty: every second.
  std::vector<std::pair<uint32_t, uint32_t>> recorded;
};

// Registers the handlers of stream mode, channel masks, play control, stream
// reset, backup size, backup start and stop. Replaces an earlier registration.
void RegisterMediaHandlers(DvrSimulator& sim, const MediaOptions& options = {});

// The pre-encoded loop of one channel (counted from 0): two seconds of frames,
// a key frame at the start of every second. Encoded once per process and size.
struct ChannelLoop {
  int fps = 25;
  std::vector<std::vector<uint8_t>> frames;
  // Key frame flags of the frames; empty: a key frame every fps frames.
  std::vector<bool> keys;
};
const ChannelLoop& LoopFor(int channel, int width, int height, int fps);
// The loop a channel of this simulator serves: the configured file's, or its own picture.
const ChannelLoop& LoopOf(const SimConfig& config, int channel);

// Reads an Annex-B H.264 file into a loop that starts at its first IDR
// picture, and the picture size of its stream. Null with a reason when the
// file cannot be read, holds no IDR picture or does not decode.
std::shared_ptr<ChannelLoop> LoadVideoLoop(const std::string& path, int fps, int* width, int* height,
                                           std::string* error);

// Resolution code of a picture size: 9 for CIF, 0 (with width and height in
// the extra header) for sizes without a code of their own.
int ResolutionCode(int width, int height);

// A whole video packet of frame k (counted from 1970 at fps) of a channel.
std::vector<uint8_t> SimVideoPacket(const ChannelLoop& loop, int channel, int width, int height,
                                    int64_t frame);
// A whole audio packet for audio block k (60 ms each, counted from 1970) of
// the channels in mask; channel ch carries a tone of toneBase + 50 * ch Hz.
std::vector<uint8_t> SimAudioPacket(uint16_t mask, int64_t block, int toneBase = 300);
// Payload bytes of everything a backup of [start, end) sends for the masks,
// in units of 1024 bytes.
uint32_t SimBackupSize(const SimConfig& config, uint32_t videoMask, uint32_t audioMask,
                       uint32_t start, uint32_t end);

}  // namespace orva::dvrsim
