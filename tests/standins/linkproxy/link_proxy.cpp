#include "tests/standins/linkproxy/link_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace orva::linkproxy {

namespace {

constexpr size_t kHeaderBytes = 8;
constexpr size_t kRequestLineLimit = 4096;

bool SendAll(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

int ConnectLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the DVR sends on one link, cut into its answer and its packets, and
// what of it goes on to the client.
class DownStream {
 public:
  explicit DownStream(Rule rule) : rule_(rule) {
    if (rule_.mode == Mode::kMute) diverted_ = ended_ = true;
  }

  // The bytes to pass on of this chunk.
  std::vector<uint8_t> Take(const uint8_t* data, size_t n) {
    std::vector<uint8_t> out;
    // A loop goes on cutting the DVR's stream (left out), so that it can end at a packet's start.
    for (size_t i = 0; i < n && (!ended_ || !looped_.empty()); ++i) {
      const uint8_t b = data[i];
      if (!answerDone_) {
        out.push_back(b);
        tail_ = (tail_ << 8) | b;
        answerDone_ = tail_ == 0x0D0A0D0A;
        continue;
      }
      packet_.push_back(b);
      if (packet_.size() == kHeaderBytes) {
        const uint32_t length = packet_[4] | (packet_[5] << 8) | (packet_[6] << 16);
        want_ = length > kHeaderBytes ? length : kHeaderBytes;
      }
      if (packet_.size() < kHeaderBytes || packet_.size() < want_) continue;
      OnPacket(&out);
      packet_.clear();
    }
    return out;
  }
  // The rule took over (counted once).
  bool Diverted() const { return diverted_; }
  // The link is to be closed now (0), closed (1) or reset (2) once what is out was sent.
  int Closing() const { return closing_; }
  // Nothing more of the DVR's passes.
  bool Ended() const { return ended_; }
  // The seconds the pictures and sound passed unchanged moved on by from the first.
  uint32_t PassedSpan() const { return passedSpan_; }
  bool Garbling() const { return ended_ && rule_.mode == Mode::kGarble; }
  // The packet sent again and again (empty: none).
  const std::vector<uint8_t>& Looped() const { return looped_; }
  // Bytes held by a trickle: those due now (all once the trickle ended).
  bool Holding() const { return heldAt_ < held_.size(); }
  // A paced line holds a few packets: the DVR is not read meanwhile.
  bool Full() const { return Paced() && held_.size() - heldAt_ >= 256 * 1024; }
  std::vector<uint8_t> Due() {
    const auto now = std::chrono::steady_clock::now();
    size_t n = held_.size() - heldAt_;
    if (Paced()) {
      const double seconds = std::chrono::duration<double>(now - lastDue_).count();
      const double value = static_cast<double>(std::max<int64_t>(rule_.value, 1));
      // Bytes a second, or one byte each `value` ms; no burst after a pause.
      budget_ += rule_.mode == Mode::kRate ? seconds * value : seconds * 1000.0 / value;
      budget_ = std::min(budget_, rule_.mode == Mode::kRate ? std::max(value / 10, 1.0) : 1.0);
      lastDue_ = now;
      n = std::min(n, static_cast<size_t>(budget_));
      budget_ -= static_cast<double>(n);
      if (n == 0) return {};
    } else if (rule_.mode == Mode::kTrickle) {
      const double seconds = std::chrono::duration<double>(now - lastDue_).count();
      n = std::min(n, static_cast<size_t>(std::min(seconds, 0.1) * static_cast<double>(rule_.value)));
      if (n == 0) return {};
    }
    lastDue_ = now;
    std::vector<uint8_t> due(held_.begin() + static_cast<std::ptrdiff_t>(heldAt_),
                             held_.begin() + static_cast<std::ptrdiff_t>(heldAt_ + n));
    heldAt_ += n;
    if (heldAt_ == held_.size()) {
      held_.clear();
      heldAt_ = 0;
    } else if (heldAt_ >= (1u << 20)) {
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(heldAt_));
      heldAt_ = 0;
    }
    return due;
  }
  // A new rule from the next packet on, unless the old one ended the link
  // (a loop ends: the DVR's own packets follow the copies).
  void Rerule(Rule rule) {
    if (!looped_.empty()) {
      looped_.clear();
      ended_ = false;
    }
    if (ended_) return;
    rule_ = rule;
    passed_ = pictures_ = changed_ = 0;
    copy_.clear();
    diverted_ = ended_ = rule_.mode == Mode::kMute;
  }

 private:
  static bool IsPicture(const std::vector<uint8_t>& p) {
    return p[0] == 'Q' && p[1] == 'V' && p[2] == 'R' && p[3] == 0xFF;
  }
  static bool IsMark(const std::vector<uint8_t>& p) {
    return p[0] == 'Q' && p[1] == 'G' && p[2] == 'P' && p[3] == 0xFF;
  }
  static bool IsSound(const std::vector<uint8_t>& p) {
    return p[0] == 'Q' && p[1] == 'A' && p[2] == 'R' && p[3] == 0xFF;
  }

  static void PutLe(std::vector<uint8_t>& p, size_t at, uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) p[at + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  static uint32_t SecondOf(const std::vector<uint8_t>& p) {
    return p[16] | (p[17] << 8) | (p[18] << 16) | (static_cast<uint32_t>(p[19]) << 24);
  }
  // Counts a changed packet against the rule's count; false once it is spent.
  bool Changes() {
    if (rule_.count != 0 && changed_ >= rule_.count) return false;
    ++changed_;
    diverted_ = true;
    return true;
  }

  bool Paced() const { return rule_.mode == Mode::kRate || rule_.mode == Mode::kDrip; }

  void OnPacket(std::vector<uint8_t>* out) {
    if (!looped_.empty()) return;  // looping: the DVR's own packets are left out
    if (Paced() && passed_ >= rule_.after) {
      // Behind what the line still holds; nothing is lost.
      held_.insert(held_.end(), packet_.begin(), packet_.end());
      diverted_ = true;
      return;
    }
    if (Holding() && rule_.mode != Mode::kTrickle) {
      // After a trickle: behind what it still holds.
      held_.insert(held_.end(), packet_.begin(), packet_.end());
      return;
    }
    if (rule_.mode == Mode::kPass || passed_ < rule_.after) {
      out->insert(out->end(), packet_.begin(), packet_.end());
      ++passed_;
      if ((IsPicture(packet_) || IsSound(packet_)) && packet_.size() >= 24) {
        const uint32_t second = SecondOf(packet_);
        if (!anyPassed_) firstPassed_ = second;
        anyPassed_ = true;
        if (static_cast<int32_t>(second - firstPassed_) > static_cast<int32_t>(passedSpan_))
          passedSpan_ = second - firstPassed_;
      }
      return;
    }
    const bool picture = IsPicture(packet_) && packet_.size() >= 24;
    const bool media = (picture || IsSound(packet_)) && packet_.size() >= 24;
    switch (rule_.mode) {
      case Mode::kLength:
        if (picture && !diverted_) {
          const uint32_t length = static_cast<uint32_t>(std::min<int64_t>(packet_.size() + rule_.value, 0xFFFFFF));
          PutLe(packet_, 4, length, 3);
          diverted_ = true;
        }
        break;
      case Mode::kMarkLength:
        if (IsMark(packet_) && !diverted_) {
          const uint32_t length = static_cast<uint32_t>(std::min<int64_t>(packet_.size() + rule_.value, 0xFFFFFF));
          PutLe(packet_, 4, length, 3);
          diverted_ = true;
        }
        break;
      case Mode::kFlip:
        for (uint8_t& b : packet_) {
          if (++flipCount_ % static_cast<uint64_t>(std::max<int64_t>(rule_.value, 1)) != 0) continue;
          b ^= static_cast<uint8_t>(1u << (flipBit_++ % 8));
          diverted_ = true;
        }
        break;
      case Mode::kShift:
        // A clock set moves the time marks' seconds too.
        if ((media || (IsMark(packet_) && packet_.size() >= 20)) && Changes()) PutLe(packet_, 16, SecondOf(packet_) + static_cast<uint32_t>(rule_.value), 4);
        break;
      case Mode::kWrong:
        if (media && Changes()) PutLe(packet_, 16, static_cast<uint32_t>(rule_.value), 4);
        break;
      case Mode::kRunaway:
      case Mode::kRepeat:
        if (copy_.empty() && picture && (packet_[10] & 0x80)) {
          copy_ = packet_;
          copySecond_ = SecondOf(packet_);
          diverted_ = true;
        }
        out->insert(out->end(), packet_.begin(), packet_.end());
        if (!copy_.empty()) {
          copySecond_ = rule_.mode == Mode::kRunaway ? copySecond_ + 1 : static_cast<uint32_t>(rule_.value);
          PutLe(copy_, 16, copySecond_, 4);
          out->insert(out->end(), copy_.begin(), copy_.end());
        }
        return;
      case Mode::kSound:
        out->insert(out->end(), packet_.begin(), packet_.end());
        if (IsSound(packet_) && packet_.size() >= 24) {
          std::vector<uint8_t> copy = packet_;
          PutLe(copy, 8, static_cast<uint64_t>(rule_.value), 2);
          out->insert(out->end(), copy.begin(), copy.end());
          diverted_ = true;
        }
        return;
      case Mode::kTrickle:
        // A slow line: what does not fit in a second's worth is lost, as by a DVR whose buffer is full.
        diverted_ = true;
        if (held_.size() - heldAt_ + packet_.size() <= static_cast<uint64_t>(std::max<int64_t>(rule_.value, 1)))
          held_.insert(held_.end(), packet_.begin(), packet_.end());
        return;
      case Mode::kClose:
      case Mode::kReset:
        if (rule_.value == 1) {
          if (!picture) break;  // in a picture: the next one's first half
          out->insert(out->end(), packet_.begin(), packet_.begin() + static_cast<std::ptrdiff_t>(packet_.size() / 2));
        }
        closing_ = rule_.mode == Mode::kClose ? 1 : 2;
        diverted_ = ended_ = true;
        return;
      case Mode::kHalf:
        out->insert(out->end(), packet_.begin(), packet_.begin() + static_cast<std::ptrdiff_t>(packet_.size() / 2));
        diverted_ = ended_ = true;
        return;
      case Mode::kLoop:
        if (picture) {
          looped_ = packet_;
          diverted_ = ended_ = true;
          return;
        }
        break;
      case Mode::kHuge:
        if (picture && pictures_++ % 100 == 0) {
          // The header says 16 MB and the frame fills it: well framed, far too large.
          constexpr uint32_t kHuge = 0xFFFFFF;
          const size_t ext = packet_[7];
          packet_.resize(kHuge, 0);
          packet_[4] = kHuge & 0xFF;
          packet_[5] = (kHuge >> 8) & 0xFF;
          packet_[6] = (kHuge >> 16) & 0xFF;
          const uint32_t frame = static_cast<uint32_t>(kHuge - 24 - ext);
          packet_[12] = frame & 0xFF;
          packet_[13] = (frame >> 8) & 0xFF;
          packet_[14] = (frame >> 16) & 0xFF;
          diverted_ = true;
        }
        break;
      case Mode::kSecond:
        if (picture && !diverted_) {
          for (int k = 16; k < 20; ++k) packet_[k] = 0xFF;
          diverted_ = true;
        }
        break;
      case Mode::kNoPictures:
        diverted_ = true;
        if (picture || IsSound(packet_)) return;
        break;
      default:  // garble, silent
        diverted_ = ended_ = true;
        return;
    }
    out->insert(out->end(), packet_.begin(), packet_.end());
  }

  Rule rule_;
  bool answerDone_ = false;
  uint32_t tail_ = 0;
  std::vector<uint8_t> packet_;
  size_t want_ = 0;
  uint64_t passed_ = 0;
  uint64_t pictures_ = 0;
  uint64_t changed_ = 0;
  uint64_t flipCount_ = 0;
  uint32_t flipBit_ = 0;
  std::vector<uint8_t> copy_;
  uint32_t copySecond_ = 0;
  bool diverted_ = false;
  bool ended_ = false;
  std::vector<uint8_t> looped_;
  bool anyPassed_ = false;
  uint32_t firstPassed_ = 0, passedSpan_ = 0;
  std::vector<uint8_t> held_;
  size_t heldAt_ = 0;
  double budget_ = 0;
  int closing_ = 0;
  std::chrono::steady_clock::time_point lastDue_ = std::chrono::steady_clock::now();
};

}  // namespace

bool ParseMode(const std::string& word, Mode* mode) {
  static const std::pair<const char*, Mode> kWords[] = {
      {"pass", Mode::kPass},     {"half", Mode::kHalf}, {"garble", Mode::kGarble},
      {"silent", Mode::kSilent}, {"mute", Mode::kMute}, {"loop", Mode::kLoop},
      {"huge", Mode::kHuge},     {"second", Mode::kSecond}, {"nopictures", Mode::kNoPictures},
      {"length", Mode::kLength}, {"flip", Mode::kFlip},  {"shift", Mode::kShift},
      {"wrong", Mode::kWrong},   {"runaway", Mode::kRunaway}, {"repeat", Mode::kRepeat},
      {"sound", Mode::kSound},   {"trickle", Mode::kTrickle}, {"marklength", Mode::kMarkLength},
      {"rate", Mode::kRate},     {"drip", Mode::kDrip}, {"close", Mode::kClose},
      {"reset", Mode::kReset}};
  for (const auto& [name, m] : kWords) {
    if (word != name) continue;
    *mode = m;
    return true;
  }
  return false;
}

LinkProxy::~LinkProxy() { Stop(); }

bool LinkProxy::Start(std::string* why, uint16_t port) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
    if (why) *why = std::string("cannot listen: ") + std::strerror(errno);
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  port_ = ntohs(at.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void LinkProxy::Stop() {
  if (stopping_.exchange(true)) return;
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  Reap(true);
}

void LinkProxy::SetRule(bool dataLink, Rule rule) {
  std::lock_guard<std::mutex> g(m_);
  (dataLink ? dataRule_ : commandRule_) = rule;
}

void LinkProxy::SetBackupRule(Rule rule) {
  std::lock_guard<std::mutex> g(m_);
  backupRule_ = rule;
  haveBackupRule_ = true;
}

std::chrono::steady_clock::time_point LinkProxy::DivertedAt() const {
  std::lock_guard<std::mutex> g(m_);
  return divertedAt_;
}

bool LinkProxy::WaitDiverted(int count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> l(m_);
  return changed_.wait_for(l, limit, [&] { return diverted_ >= count; });
}

void LinkProxy::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int dvr = ConnectLoopback(target_);
    if (dvr < 0) {
      ::close(client);
      continue;
    }
    Reap(false);
    std::lock_guard<std::mutex> g(m_);
    Connection& c = connections_.emplace_back();
    c.client = client;
    c.dvr = dvr;
    c.thread = std::thread([this, &c] { Serve(&c); });
  }
}

void LinkProxy::Reap(bool all) {
  std::list<Connection> ended;
  {
    std::lock_guard<std::mutex> g(m_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if (all || it->done) ended.splice(ended.end(), connections_, it);
      it = next;
    }
  }
  for (Connection& c : ended)
    if (c.thread.joinable()) c.thread.join();
}

void LinkProxy::Serve(Connection* c) {
  std::string request;  // the client's first line, to tell the links apart
  bool known = false;
  DownStream down{Rule{}};
  std::mt19937 random(static_cast<uint32_t>(c->client) * 7919u + 17u);
  bool counted = false;
  // When the last bytes before a divert began to go: the client cannot have
  // read them earlier.
  auto lastSend = std::chrono::steady_clock::now();
  uint64_t applied = applied_;
  bool data = false;
  // The client's request for backup mode: "QCM" 0xFF, length 16, no extra
  // header, code 0x7171, sub-code 3.
  static const uint8_t kAskBackup[11] = {'Q', 'C', 'M', 0xFF, 16, 0, 0, 0, 0x71, 0x71, 3};
  bool backup = false;
  std::vector<uint8_t> asked;  // the client's bytes until it asked for backup mode
  std::vector<uint8_t> loopBatch;
  uint8_t buffer[16384];
  while (!stopping_) {
    pollfd p[2] = {{c->client, POLLIN, 0}, {c->dvr, static_cast<short>(down.Full() ? 0 : POLLIN), 0}};
    const bool flooding = down.Garbling() || !down.Looped().empty();
    const int ready = ::poll(p, 2, flooding ? 0 : down.Holding() ? 10 : 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (p[0].revents) {
      const ssize_t n = ::recv(c->client, buffer, sizeof buffer, 0);
      if (n <= 0 || !SendAll(c->dvr, buffer, static_cast<size_t>(n))) break;
      if (known && !backup && asked.size() < (1u << 16)) {
        asked.insert(asked.end(), buffer, buffer + n);
        if (std::search(asked.begin(), asked.end(), kAskBackup, kAskBackup + sizeof kAskBackup) != asked.end()) {
          backup = true;
          std::lock_guard<std::mutex> g(m_);
          if (haveBackupRule_) down.Rerule(backupRule_);
        }
      }
      if (!known) {
        request.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
        const size_t eol = request.find("\r\n");
        if (eol != std::string::npos || request.size() > kRequestLineLimit) {
          known = true;
          data = request.substr(0, eol).find("paircode=") != std::string::npos;
          std::lock_guard<std::mutex> g(m_);
          down = DownStream(data ? dataRule_ : commandRule_);
          applied = applied_;
        }
      }
    }
    if (p[1].revents) {
      const ssize_t n = ::recv(c->dvr, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      // The DVR is read on even once the link left its stream, so it never waits for us.
      const std::vector<uint8_t> out = down.Take(buffer, static_cast<size_t>(n));
      if (!out.empty() && !counted) lastSend = std::chrono::steady_clock::now();
      if (!out.empty() && !SendAll(c->client, out.data(), out.size())) break;
      if (data && down.PassedSpan() > passedSpan_) passedSpan_ = down.PassedSpan();
    }
    if (known && applied != applied_) {
      applied = applied_;
      std::lock_guard<std::mutex> g(m_);
      down.Rerule(backup && haveBackupRule_ ? backupRule_ : data ? dataRule_ : commandRule_);
      counted = false;
    }
    if (down.Diverted() && !counted) {
      counted = true;
      std::lock_guard<std::mutex> g(m_);
      ++diverted_;
      divertedAt_ = lastSend;
      changed_.notify_all();
    }
    if (down.Closing()) {
      if (down.Closing() == 2) {
        // No linger: the close sends a reset.
        const linger l{1, 0};
        ::setsockopt(c->client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
      // The client's side alone ends: the DVR's stays open and is read on
      // (and dropped) until the DVR closes it, as a DVR whose data link alone
      // was closed by the line.
      ::close(c->client);
      c->client = -1;
      while (!stopping_) {
        pollfd d{c->dvr, POLLIN, 0};
        if (::poll(&d, 1, 100) <= 0) continue;
        if (::recv(c->dvr, buffer, sizeof buffer, 0) <= 0) break;
      }
      break;
    }
    if (down.Holding()) {
      const std::vector<uint8_t> due = down.Due();
      if (!due.empty() && !SendAll(c->client, due.data(), due.size())) break;
    }
    if (down.Garbling()) {
      for (size_t i = 0; i < 4096; ++i) buffer[i] = static_cast<uint8_t>(random());
      if (!SendAll(c->client, buffer, 4096)) break;
    } else if (down.Looped().empty()) {
      loopBatch.clear();
    } else {
      // As fast as the client takes it: a firmware stuck in a loop.
      if (loopBatch.empty())
        while (loopBatch.size() < 64 * 1024) loopBatch.insert(loopBatch.end(), down.Looped().begin(), down.Looped().end());
      if (!SendAll(c->client, loopBatch.data(), loopBatch.size())) break;
    }
  }
  if (c->client >= 0) ::close(c->client);
  ::close(c->dvr);
  c->done = true;
}

}  // namespace orva::linkproxy
