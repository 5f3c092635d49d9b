/*
 * Serves the online map to a browser on the same machine and carries its clicks back to a window.
 * Start binds the socket, fills in the pages and starts an accept thread, which gives each
 * connection a thread of its own; that thread reads one request, lets Dispatch answer it or post a
 * message, and closes. Callers change marks and view commands under lock_, and the page's polling
 * picks them up through StatusDocument, guided by two serials. The wake pipe ends waits when Stop
 * is called, and Stop joins the accept thread before the connection threads, since the connection
 * list has no lock.
 */
#include "app/emap/emap_web_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app/emap/emap_web_pages.h"
#include "core/util/registry_key.h"
#include "platform/qt/window_messages.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "platform/xdg_paths.h"

namespace orva {

namespace {

// A larger file is not read; WebFile then answers with an empty body.
constexpr size_t kMaxWebFile = 16 * 1024 * 1024;
// Counted in UTF-8 bytes before escaping, so the attribute in the document may be longer.
constexpr size_t kMaxInfoShow = 511;

const char kTypeXml[] = "text/xml";
const char kTypeHtml[] = "text/html";
const char kTypeScript[] = "application/x-javascript";
const char kTypeOther[] = "jpeg/gif";

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of reading past its end.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// "%f" without the locale's decimal mark.
std::string Fixed(double v) {
  // The largest double has 309 digits before the point; with sign, point and six decimals that is
  // 317 characters, so 400 hold any value.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.000000");
}

// Pads to three digits at least: 7 gives M007 and 1234 gives M1234. PostNumber reads the number
// back from this form when the page reports a click.
std::string MarkNo(int32_t number) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "M%03d", number);
  return buf;
}

// from_chars ignores the locale but refuses a leading plus, hence the skip. Text after the number
// is allowed, which the run-together view report relies on.
bool ParseDouble(std::string_view s, double* out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr != s.data();
}

// Stops at the first character that is no digit: "5lat=25.1" gives 5. On failure out keeps its
// value.
bool ParseInt(std::string_view s, int* out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr != s.data();
}

// The number after "key" in text, or false.
bool NumberAfter(std::string_view text, std::string_view key, double* out) {
  const size_t at = text.find(key);
  return at != std::string_view::npos && ParseDouble(text.substr(at + key.size()), out);
}

std::string_view UpTo(std::string_view s, char stop) {
  const size_t at = s.find(stop);
  return at == std::string_view::npos ? s : s.substr(0, at);
}

// Without a slash in the allowed set a name cannot leave the folder, and a leading dot or a double
// dot is refused as well. "icon_safe.png" passes with 13 characters; "a.b" is too short.
bool WebFileNameOk(std::string_view name) {
  if (name.size() < 4 || name.size() > 31 || name[0] == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool SendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    // send may take only part of the data, so the loop goes on from there. MSG_NOSIGNAL turns a
    // closed peer into an error return; otherwise SIGPIPE would end the process.
    const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// The search resumes behind the inserted text, so a replacement that contains the placeholder
// cannot make the loop run forever.
void ReplaceAll(std::string* s, std::string_view what, std::string_view with) {
  for (size_t at = s->find(what); at != std::string::npos; at = s->find(what, at + with.size()))
    s->replace(at, what.size(), with);
}

std::string PercentEncode(std::string_view s) {
  std::string out;
  // unsigned char is needed twice: isalnum is undefined for negative values, and %02X must print
  // two digits to fit the four-byte buffer. A space becomes %20.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// A missing key and a missing value both give an empty string, which BuildPages treats as not set.
std::string ReadOptionString(const char16_t* name) {
  CRegistryKey key;
  if (!key.Open(HKEY_CURRENT_USER, u"software", u"oRVA", u"Option")) return {};
  char16_t buffer[1024] = {};
  if (!key.GetString(name, buffer, 1024)) return {};
  return ToUtf8(std::u16string(buffer));
}

}  // namespace

// Reads text[end], the first byte left out, and steps back while that is a continuation byte. For
// the bytes 61 C3 A9 and a maximum of 2, A9 moves the end to 1, C3 stops it there, and the result
// is 61 alone.
std::string CutUtf8(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string EscapeAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        // Line ends go out as references because an XML parser turns raw ones in an attribute into
        // spaces, and the page splits the info text at them.
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        case '\t': out += "&#9;"; break;
        default:
          // Other control characters cannot stand in XML at all.
          out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A whole, shortest-form UTF-8 sequence passes; anything else becomes '?'.
    int length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    // The chain above gives 3 to F5 and higher as well, since they are also at least E0; no
    // sequence starts with those bytes.
    if (c > 0xF4) length = 0;
    // The length is checked before the continuation bytes are read, so a sequence cut off at the
    // end of the text is not read past it.
    bool ok = length > 0 && i + length <= text.size();
    for (int k = 1; ok && k < length; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (ok && length == 3) {
      const unsigned char d = static_cast<unsigned char>(text[i + 1]);
      // E0 followed by less than A0 is an overlong form, and ED followed by A0 or more encodes a
      // surrogate.
      ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
    }
    if (ok && length == 4) {
      const unsigned char d = static_cast<unsigned char>(text[i + 1]);
      // F0 followed by less than 90 is overlong; F4 followed by 90 or more lies beyond U+10FFFF.
      ok = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
    }
    if (ok) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += '?';
      // Skips one byte only, so a valid character after a broken lead byte survives: C3 41 becomes
      // "?A".
      ++i;
    }
  }
  return out;
}

WebMapService ReadWebMapService() {
  WebMapService s;
  s.scriptUrl = ReadOptionString(u"WebMapScriptUrl");
  s.key = ReadOptionString(u"WebMapKey");
  return s;
}

EMapWebServer::EMapWebServer() : service_(ReadWebMapService()) {}

EMapWebServer::~EMapWebServer() { Stop(); }

// Shows in the page once BuildPages runs again, which Start does before its accept thread begins.
void EMapWebServer::SetMapService(const WebMapService& service) { service_ = service; }

bool EMapWebServer::Start(QObject* notify, uint16_t port) {
  // joinable is tested too, because a loop that has ended still leaves a thread to join; Stop must
  // come before the next Start.
  if (running_ || acceptThread_.joinable()) return false;
  notify_ = notify;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    ORVA_TRACE("Error creating socket, ec: %d\n", errno);
    return false;
  }
  // Traces before closing, since close may overwrite errno. The members that describe a running
  // server are set after the last step that can fail.
  auto fail = [&](const char* text) {
    ORVA_TRACE(text, errno);
    close(fd);
    return false;
  };
  // Nonblocking lets AcceptLoop empty the queue until EAGAIN, and keeps accept from hanging when a
  // connection vanishes between poll and accept.
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return fail("Unable to set nonblocking mode, ec:%d\n");
  // On Linux accepted sockets inherit this, so closing one waits up to 3 seconds for unsent bytes.
  linger lin{1, 3};
  if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin) < 0) return fail("error setsockopt, ec:%d\n");
  // Loopback only: the page is for this machine's browser.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
    return fail("Error binding socket, ec: %d\n");
  // A backlog of 5 makes Linux drop the SYN of a burst's 7th connection (a one
  // second stall); a burst waits in the queue instead, served or made room for.
  if (listen(fd, SOMAXCONN) < 0) return fail("Error listening, ec: %d\n");
  socklen_t length = sizeof address;
  // Needed for port 0: the kernel has chosen the port, and the page must carry the real one.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) < 0) return fail("Error creating socket, ec: %d\n");
  listen_ = fd;
  port_ = ntohs(address.sin_port);
  // Must be set before the thread starts, or AcceptLoop could see false and end at once. The pages
  // likewise come first, after port_, because connection threads read them without a lock.
  running_ = true;
  BuildPages();
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void EMapWebServer::Stop() {
  if (acceptThread_.joinable()) {
    running_ = false;
    const char byte = 1;
    // One byte is enough for all threads: nobody reads it, so the pipe stays readable and each
    // poll on it returns at once.
    [[maybe_unused]] ssize_t n = write(wake_[1], &byte, 1);
    // Joined first, as the accept thread may still be adding to or erasing from connections_.
    acceptThread_.join();
  }
  ReapConnections(true);
  // The pipe closes last because connection threads poll it until they end. Resetting to -1 lets
  // Stop run again, as the destructor does.
  for (int& fd : wake_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

int EMapWebServer::ActiveConnections() const { return active_; }

void EMapWebServer::ReapConnections(bool all) {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (all || it->done) {
      // A thread sets done as its last act, so this join is short; with all set it waits for
      // threads still at work.
      it->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void EMapWebServer::AcceptLoop() {
  while (running_) {
    pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // The 100 ms limit brings the loop round without new connections, so finished threads are
    // still joined.
    const int ready = poll(fds, 2, 100);
    if (!running_) break;
    ReapConnections(false);
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      // Everything queued is taken at once, so a burst does not fill the queue.
      for (int taken = 0; taken < kMaxConnections && running_; ++taken) {
        // On Linux the accepted socket does not inherit nonblocking mode, so sends on it block,
        // within the limit ServeConnection sets.
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
          // These errors are ordinary: the queue is empty, a signal came, or the peer left before
          // being accepted.
          if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
            ORVA_TRACE("Accept error, ec:%d\n", errno);
          break;
        }
        Admit(fd);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  running_ = false;
  close(listen_);
  listen_ = -1;
}

void EMapWebServer::Admit(int fd) {
  // At the limit, a connection that has sent nothing whole makes room: idle
  // connections never lock the page out.
  if (active_ >= kMaxConnections && !DropOldestWaiting()) {
    close(fd);  // every connection is being answered
    return;
  }
  // Counted before the thread exists, since a quick thread could otherwise decrement first.
  ++active_;
  // The thread keeps a reference to this entry; a list leaves it valid while others are added or
  // erased.
  Connection& c = connections_.emplace_back();
  c.fd = fd;
  try {
    c.thread = std::thread([this, &c] {
      ServeConnection(c);
      --active_;
      // Must stay last: once it is set, the accept thread may join this thread and erase the
      // entry.
      c.done = true;
    });
  } catch (const std::system_error&) {
    close(fd);
    --active_;
    // No thread was started, so the entry has to go here; ReapConnections would try to join it.
    connections_.pop_back();
  }
}

bool EMapWebServer::DropOldestWaiting() {
  // New connections are appended, so the first waiting entry is the oldest.
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    {
      // While the lock is held and waiting is set, the descriptor is still open: ServeConnection
      // clears waiting under the same lock before it closes. Without this, shutdown could hit a
      // reused descriptor number.
      std::lock_guard<std::mutex> g(it->lock);
      if (!it->waiting) continue;
      it->waiting = false;
      shutdown(it->fd, SHUT_RDWR);  // wakes its thread, which closes it
    }
    // Outside the lock, because the thread takes that lock itself before it ends and would
    // deadlock. After the join active_ has already dropped, so the place is free.
    it->thread.join();
    connections_.erase(it);
    return true;
  }
  return false;
}

// A sleep that Stop can cut short; true means the server is stopping.
bool EMapWebServer::WaitStopped(int ms) {
  pollfd wake{wake_[0], POLLIN, 0};
  return poll(&wake, 1, ms) > 0;
}

size_t EMapRequestReader::Room() const {
  if (state_ != State::kMore) return 0;
  // Enough to see an "HTTP" that starts at the limit.
  return kLimit + 4 - received_.size();
}

EMapRequestReader::State EMapRequestReader::Feed(std::string_view bytes) {
  if (state_ != State::kMore) return state_;
  // Bytes beyond the limit are dropped before the search, so one large read and many small ones
  // settle alike.
  bytes = bytes.substr(0, Room());
  // "HTTP" may have begun in the bytes before.
  const size_t from = received_.size() >= 3 ? received_.size() - 3 : 0;
  received_.append(bytes);
  // Starts three bytes back: after "GET / HT", the next bytes "TP/1.1" complete a match at 6, and
  // the request becomes the first five characters, "GET /".
  const size_t at = received_.find("HTTP", from);
  if (at != std::string::npos && at <= kLimit) {
    request_ = received_.substr(0, at > 0 ? at - 1 : 0);
    state_ = State::kWhole;
  } else if (received_.size() >= kLimit + 4) {
    state_ = State::kTooLong;
  }
  return state_;
}

bool ReadEMapRequest(int fd, int wake, int waitMs, std::string* request) {
  EMapRequestReader reader;
  // One deadline covers the whole request, so a peer sending byte by byte cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  char chunk[4096];
  while (reader.Current() == EMapRequestReader::State::kMore) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // A stop wins over data that arrived at the same moment.
    if (ready <= 0 || (fds[1].revents & POLLIN)) break;
    // Room is above 0 while the state is kMore, so a result of 0 does mean that the peer closed.
    const ssize_t n = recv(fd, chunk, std::min(sizeof chunk, reader.Room()), MSG_DONTWAIT);
    if (n == 0) break;
    if (n < 0) {
      // Readiness from poll is a hint; the data may be gone, and the loop then waits for what is
      // left of the time.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      break;
    }
    reader.Feed(std::string_view(chunk, static_cast<size_t>(n)));
  }
  if (reader.Current() != EMapRequestReader::State::kWhole) return false;
  *request = reader.Request();
  return true;
}

void EMapWebServer::ServeConnection(Connection& c) {
  const int fd = c.fd;
  timeval sendLimit{kSendWaitMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
  std::string request;
  bool complete = ReadEMapRequest(fd, wake_[0], kRequestWaitMs, &request);
  {
    // From here on the connection is this thread's alone; made room for, it got no whole request.
    std::lock_guard<std::mutex> g(c.lock);
    // DropOldestWaiting has cleared the flag and shut the socket down, so even a request that just
    // came whole is discarded.
    if (!c.waiting) complete = false;
    c.waiting = false;
  }
  if (complete) {
    std::string answer;
    if (Dispatch(request, &answer)) SendAll(fd, answer.data(), answer.size());
    // Gives the rest of the request, such as its header lines, up to 100 ms to arrive before it is
    // drained.
    WaitStopped(100);
    // Read what is left of the request, so closing does not reset the answer away.
    char chunk[4096];
    while (recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
    }
  }
  close(fd);
}

// Matches by prefix, so a trailing "?rand=" is ignored. Clicks and view reports return false, and
// their connection closes without an answer.
bool EMapWebServer::Dispatch(std::string_view request, std::string* answer) {
  auto serve = [&](std::string_view body, const char* type) {
    *answer = BuildHttpHeader(body.size(), type);
    answer->append(body);
    return true;
  };
  if (StartsWith(request, "GET /qelinfo.xml")) return serve(StatusDocument(), kTypeXml);
  if (StartsWith(request, "GET /TAVQELMap.html")) return serve(page_, kTypeHtml);
  if (StartsWith(request, "GET /qelmap.js")) return serve(script_, kTypeScript);
  constexpr std::string_view kMarkClick = "GET /respond.xml?markclick=";
  constexpr std::string_view kMarkDblClick = "GET /respond.xml?markdblclick=";
  constexpr std::string_view kAttrChange = "GET /respondAttrChg.xml?";
  constexpr std::string_view kMapClick = "GET /respond.xml?mapclick";
  constexpr std::string_view kWebFiles = "GET /webfiles/";
  if (StartsWith(request, kMarkClick)) {
    PostNumber("WM_GMAPMARK_LBUTTON_CLICK", request.substr(kMarkClick.size()));
    return false;
  }
  if (StartsWith(request, kMarkDblClick)) {
    PostNumber("WM_GMAPMARK_LBUTTON_DBCLICK", request.substr(kMarkDblClick.size()));
    return false;
  }
  if (StartsWith(request, kAttrChange)) {
    // The page sends "zoomchg=5lat=25.1lon=121.5&rand=42". The cut at "&" drops the random number,
    // and each parse stops at the next letter, giving 5, 25.1 and 121.5.
    const std::string_view text = UpTo(request.substr(kAttrChange.size()), '&');
    int zoom = 0;
    double latitude = 0, longitude = 0;
    const bool hasZoom = StartsWith(text, "zoomchg=") && ParseInt(text.substr(8), &zoom);
    const bool hasCentre = NumberAfter(text, "lat=", &latitude) && NumberAfter(text, "lon=", &longitude);
    std::lock_guard<std::mutex> g(lock_);
    // Stored without a pending flag or a new serial, so the page is not sent its own view back.
    if (hasZoom) zoom_ = zoom;
    if (hasCentre) {
      latitude_ = latitude;
      longitude_ = longitude;
    }
    return false;
  }
  if (StartsWith(request, kMapClick)) {
    PostClick(request.substr(kMapClick.size()));
    return false;
  }
  if (StartsWith(request, kWebFiles)) return WebFile(UpTo(request.substr(kWebFiles.size()), '?'), answer);
  return false;
}

void EMapWebServer::PostNumber(const char* message, std::string_view text) {
  // Only "M" and a number: other values name no mark.
  if (text.empty() || text[0] != 'M') return;
  int number = 0;
  // "M007&rand=5" posts 7; text without a number posts nothing.
  if (!ParseInt(UpTo(text.substr(1), '&'), &number)) return;
  PostMessage(notify_, RegisterWindowMessage(QString::fromLatin1(message)), static_cast<WPARAM>(number));
}

void EMapWebServer::PostClick(std::string_view request) {
  double latitude = 0, longitude = 0;
  if (!NumberAfter(request, "lat=", &latitude) || !NumberAfter(request, "lng=", &longitude)) return;
  auto* click = new EMapWebClick;
  click->latitude = latitude;
  click->longitude = longitude;
  // Once posted, the click belongs to the receiver; if posting fails it is still owned here and is
  // deleted.
  if (!PostMessage(notify_, RegisterWindowMessage(QStringLiteral("WM_GMAP_LBUTTON_CLICK")),
                   reinterpret_cast<WPARAM>(click)))
    delete click;
}

bool EMapWebServer::WebFile(std::string_view name, std::string* answer) {
  // Only plain names of the install folder's webfiles/.
  if (!WebFileNameOk(name)) return false;
  const char* type = kTypeOther;
  if (name.find(".xml") != std::string_view::npos)
    type = kTypeXml;
  else if (name.find(".js") != std::string_view::npos)
    type = kTypeScript;
  else if (name.find(".html") != std::string_view::npos)
    type = kTypeHtml;
  std::string body;
  const std::string path = InstallFolder() + "webfiles/" + std::string(name);
  // Only a regular file is served: opening a FIFO put there waits for no writer.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    struct stat st {};
    // Checks the opened descriptor, not the path, so the file tested is the file read.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxWebFile) {
      body.resize(static_cast<size_t>(st.st_size));
      size_t got = 0;
      while (got < body.size()) {
        const ssize_t n = read(fd, body.data() + got, body.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      // A file that shrank meanwhile gives fewer bytes; the body is cut so that Content-Length
      // matches. A file that cannot be opened is answered with an empty body.
      body.resize(got);
    }
    close(fd);
  }
  *answer = BuildHttpHeader(body.size(), type);
  answer->append(body);
  return true;
}

std::string EMapWebServer::BuildHttpHeader(size_t length, std::string_view type) {
  std::string h = "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: ";
  h += std::to_string(length);
  h += "\r\nkeep-Alive: timeout=5, max=100\r\nConnection: keep-Alive\r\nContent-Type: ";
  h += type;
  h += "\r\n\r\n";
  return h;
}

void EMapWebServer::BuildPages() {
  std::string mapScript;
  const std::string& url = service_.scriptUrl;
  if (StartsWith(url, "https://") || StartsWith(url, "http://")) {
    std::string src = url;
    // An address that already has a query gets "&key=", any other "?key=". The key is
    // percent-encoded, so a "&" in it cannot start another parameter.
    if (!service_.key.empty()) src += (url.find('?') == std::string::npos ? "?key=" : "&key=") + PercentEncode(service_.key);
    mapScript = "<script type=\"text/javascript\" src=\"" + EscapeAttribute(src) + "\"></script>\n";
  } else if (!url.empty()) {
    ORVA_TRACE("web map: script address \"%s\" is not http(s), left out\n", url.c_str());
  }
  page_ = EmbeddedMapPage();
  // Empty text removes the placeholder when no usable address is set.
  ReplaceAll(&page_, "@MAPSCRIPT@", mapScript);
  script_ = EmbeddedMapScript();
  ReplaceAll(&script_, "@DEFAULTLAT@", Fixed(kDefaultLatitude));
  ReplaceAll(&script_, "@DEFAULTLNG@", Fixed(kDefaultLongitude));
  const std::string port = std::to_string(port_);
  ReplaceAll(&page_, "@TAVQELPORT@", port);
  ReplaceAll(&script_, "@TAVQELPORT@", port);
}

int EMapWebServer::AddMark(int32_t number, int32_t state, double latitude, double longitude,
                           std::string_view title, std::string_view info) {
  std::lock_guard<std::mutex> g(lock_);
  // When full, the mark is dropped and the unchanged count returned. Numbers are not checked for
  // duplicates; UpdateMark and GetMark use the first match.
  if (marks_.size() >= kMaxMarks) return static_cast<int>(marks_.size());
  EMapWebMark m;
  m.number = number;
  m.state = state;
  m.latitude = latitude;
  m.longitude = longitude;
  m.title = CutUtf8(title, kMaxTextBytes);
  m.info = CutUtf8(info, kMaxTextBytes);
  marks_.push_back(std::move(m));
  return static_cast<int>(marks_.size());
}

int EMapWebServer::UpdateMark(int32_t number, int32_t state, double latitude, double longitude,
                              std::string_view title, std::string_view info) {
  std::lock_guard<std::mutex> g(lock_);
  for (EMapWebMark& m : marks_) {
    if (m.number != number) continue;
    m.state = state;
    m.latitude = latitude;
    m.longitude = longitude;
    m.title = CutUtf8(title, kMaxTextBytes);
    m.info = CutUtf8(info, kMaxTextBytes);
    // Returns the number of marks changed, 1 or 0. The page redraws after EndUpdate raises the
    // serial.
    return 1;
  }
  return 0;
}

bool EMapWebServer::GetMark(int32_t number, EMapWebMark* out) const {
  std::lock_guard<std::mutex> g(lock_);
  for (const EMapWebMark& m : marks_)
    if (m.number == number) {
      *out = m;
      return true;
    }
  return false;
}

void EMapWebServer::RemoveAllMarks() {
  std::lock_guard<std::mutex> g(lock_);
  marks_.clear();
}

int EMapWebServer::MarkCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(marks_.size());
}

// Like the other view commands, stores the value, marks it pending and raises the serial, without
// which the page would ignore it. Two commands between polls go out in one document; repeating the
// same one leaves the latest value.
void EMapWebServer::MoveMap(double latitude, double longitude) {
  std::lock_guard<std::mutex> g(lock_);
  latitude_ = latitude;
  longitude_ = longitude;
  pendingMove_ = true;
  ++mapSerial_;
}

void EMapWebServer::SetZoom(int level) {
  std::lock_guard<std::mutex> g(lock_);
  zoom_ = level;
  pendingZoom_ = true;
  ++mapSerial_;
}

void EMapWebServer::SetCursor(int kind) {
  std::lock_guard<std::mutex> g(lock_);
  cursor_ = kind;
  pendingCursor_ = true;
  ++mapSerial_;
}

// Keeps just the number; the text is looked up when the status is built, so later changes to the
// mark show.
void EMapWebServer::ShowMarkInfo(int32_t number) {
  std::lock_guard<std::mutex> g(lock_);
  infoMark_ = number;
  pendingInfo_ = true;
  ++mapSerial_;
}

int EMapWebServer::GetCursor() const {
  std::lock_guard<std::mutex> g(lock_);
  return cursor_;
}

int EMapWebServer::GetZoom() const {
  std::lock_guard<std::mutex> g(lock_);
  return zoom_;
}

// Both values are copied under one lock, so they belong to the same position.
void EMapWebServer::GetCentre(double* latitude, double* longitude) const {
  std::lock_guard<std::mutex> g(lock_);
  *latitude = latitude_;
  *longitude = longitude_;
}

int EMapWebServer::MarkSerial() const {
  std::lock_guard<std::mutex> g(lock_);
  return markSerial_;
}

int EMapWebServer::MapSerial() const {
  std::lock_guard<std::mutex> g(lock_);
  return mapSerial_;
}

void EMapWebServer::EndUpdate() {
  if (!updating_) return;
  std::lock_guard<std::mutex> g(lock_);
  // Serial and flag change under one lock. During an update the page sees the old serial, say 1,
  // and keeps its markers; afterwards it sees 2 together with the full list and redraws.
  ++markSerial_;
  updating_ = false;
}

std::string EMapWebServer::StatusDocument() {
  // Built to its length: a mark's line has no fixed room.
  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<xml>";
  std::lock_guard<std::mutex> g(lock_);
  doc += "<QELMarkCtrlSn>" + std::to_string(markSerial_) + "</QELMarkCtrlSn>";
  if (!updating_) {
    for (const EMapWebMark& m : marks_) {
      doc += "<QELMark MarkNo=\"" + MarkNo(m.number) + "\" latitude=\"" + Fixed(m.latitude) + "\" longitude=\"" +
             Fixed(m.longitude) + "\" state=\"" + std::to_string(m.state) + "\" text=\"" + EscapeAttribute(m.title) +
             "\"/>\n";
    }
  }
  doc += "<QELMapCtrlSn>" + std::to_string(mapSerial_) + "</QELMapCtrlSn>";
  // exchange reads and clears the flag in one step, so later documents leave the command out while
  // the serial stays.
  if (std::exchange(pendingMove_, false))
    doc += "\n<QELMoveMap latitude=\"" + Fixed(latitude_) + "\" longitude=\"" + Fixed(longitude_) + "\"/>";
  if (std::exchange(pendingZoom_, false)) doc += "\n<QELZoomSize zoom=\"" + std::to_string(zoom_) + "\"/>";
  if (std::exchange(pendingCursor_, false)) doc += "\n<QELMapCursorSet cursor=\"" + std::to_string(cursor_) + "\"/>";
  if (std::exchange(pendingInfo_, false)) {
    std::string info;
    for (const EMapWebMark& m : marks_)
      if (m.number == infoMark_) {
        // Cut before escaping, as a cut afterwards could split a reference such as "&amp;". If the
        // mark is gone, the text stays empty.
        info = CutUtf8(m.info, kMaxInfoShow);
        break;
      }
    doc += "\n<QELMarkInfoShow MarkNo=\"" + MarkNo(infoMark_) + "\" infoStr=\"" + EscapeAttribute(info) + "\"/>";
  }
  doc += "</xml>";
  return doc;
}

}  // namespace orva
