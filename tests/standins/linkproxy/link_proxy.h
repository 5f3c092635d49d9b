// A loopback proxy in front of a DVR that stalls or garbles its links, for
// tests. Each connection is relayed to the DVR; what the client sends always
// goes through, and of what the DVR sends back a link passes its answer and a
// number of whole packets, then does what its rule says.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace orva::linkproxy {

enum class Mode {
  kPass,        // everything goes through
  kHalf,        // the first half of the next packet, then nothing (the link stays open)
  kGarble,      // endless random bytes instead of the DVR's
  kSilent,      // nothing more (the link stays open)
  kMute,        // nothing at all, not even the answer: a peer that takes the connection and never answers
  kLoop,        // the next picture, again and again as fast as the client reads (until a new rule)
  kHuge,        // every 100th picture from the next on grown to a well-framed frame of 16 MB
  kSecond,      // the next picture's second set to 0xFFFFFFFF, everything else passed
  kNoPictures,  // pictures and sound left out, the other packets (time marks) passed
  // Rules with a value (Rule::value, Rule::count):
  kLength,   // the next picture's length field raised by `value` bytes (its bytes unchanged)
  kFlip,     // one bit of every `value` bytes of the packets flipped, each in turn
  kShift,    // `count` pictures, sounds and time marks (0: all) with their second moved by `value`
  kWrong,    // `count` pictures and sounds (0: all) with their second set to `value`
  kRunaway,  // after each packet, the next key picture again, each copy a second later
  kRepeat,   // after each packet, the next key picture again with the second `value`
  kSound,    // after each sound packet, a copy naming the channels of mask `value`
  kTrickle,  // `value` bytes a second, sent in small pieces; whole packets beyond a second's worth are lost
  kMarkLength,  // the next time mark's (QGP) length field raised by `value` bytes (its bytes unchanged)
  kRate,        // a slow line: `value` bytes a second, nothing lost (the DVR waits while the line is full)
  kDrip,        // one byte every `value` ms, nothing lost (the DVR waits)
  kClose,       // the link closed (FIN) before the next packet; `value` 1: after half the next picture
  kReset,       // the same, reset (RST)
};

// "pass", "half", "garble", "silent", "mute", "loop", "huge", "second",
// "nopictures", "length", "flip", "shift", "wrong", "runaway", "repeat",
// "sound", "trickle", "marklength", "rate", "drip", "close" or "reset"; false
// for another word.
bool ParseMode(const std::string& word, Mode* mode);

struct Rule {
  Mode mode = Mode::kPass;
  uint64_t after = 0;  // whole packets passed first
  int64_t value = 0;   // the mode's value (see Mode)
  uint64_t count = 0;  // packets the mode changes (0: all)
};

class LinkProxy {
 public:
  // target: the DVR's port on 127.0.0.1.
  explicit LinkProxy(uint16_t target) : target_(target) {}
  ~LinkProxy();
  LinkProxy(const LinkProxy&) = delete;
  LinkProxy& operator=(const LinkProxy&) = delete;

  // Listens on 127.0.0.1 (port 0: any free one); false with a reason.
  bool Start(std::string* why, uint16_t port = 0);
  void Stop();
  uint16_t Port() const { return port_; }

  // The rule of the data links (or the command links) that open from now on.
  // A data link is the one whose request carries a pair code.
  void SetRule(bool dataLink, Rule rule);
  // The rule of a link from the moment its client asks for backup mode (a
  // backup's own link); until set, such a link keeps the command links' rule.
  void SetBackupRule(Rule rule);
  // The rules set now also for the links open now (a link a rule ended stays
  // ended); each counts its packets from here.
  void ApplyRules() { ++applied_; }
  // Links whose rule took over so far (stalled, garbled, silenced, changed).
  int Diverted() const { return diverted_; }
  // The most seconds a data link's pictures and sound, passed on unchanged
  // (sent to the client), moved on by from its first: the client has the
  // stream's own time for that long before anything spoilt.
  uint32_t PassedSeconds() const { return passedSpan_; }
  bool WaitDiverted(int count, std::chrono::milliseconds limit) const;
  // When the last link diverted began sending its last bytes before the
  // divert (what the client read last of its stream came no earlier).
  std::chrono::steady_clock::time_point DivertedAt() const;

 private:
  struct Connection {
    int client = -1;
    int dvr = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  void Serve(Connection* c);
  void Reap(bool all);

  const uint16_t target_;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;

  mutable std::mutex m_;
  mutable std::condition_variable changed_;
  Rule dataRule_, commandRule_, backupRule_;
  bool haveBackupRule_ = false;
  std::list<Connection> connections_;
  std::atomic<int> diverted_{0};
  std::atomic<uint32_t> passedSpan_{0};
  std::chrono::steady_clock::time_point divertedAt_;
  std::atomic<uint64_t> applied_{0};
};

}  // namespace orva::linkproxy
