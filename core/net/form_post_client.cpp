/*
 * Runs one form POST at a time and reports its outcome through a callback. Post checks its
 * arguments, resolves the host, drops the previous request, then connects and queues the request
 * text; from there the select client's I/O thread drives the rest through OnReceive and OnClose.
 * Receive splits the header into lines for HeaderLine, which learns the body length or an error
 * status, and then copies the body. Outcomes go through Complete, which takes the callback out
 * before calling it, so the first outcome wins.
 */
#include "core/net/form_post_client.h"

#include <cstdlib>
#include <cstring>

#include "platform/trace.h"

namespace orva {

namespace {
// Request-line and header texts must not carry control characters or blanks.
bool IsToken(const char* s) {
  if (!s || !*s) return false;
  for (; *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}
}  // namespace

bool FormPostClient::Post(const char* host, uint16_t port, const char* path, const char* form,
                          FormPostCallback callback, void* context) {
  if (!IsToken(host) || !IsToken(path) || path[0] != '/') return false;
  if (!form) form = "";
  sockaddr_in address{};
  // Done before the old request is touched: if an argument is refused or the host does not
  // resolve, a request under way carries on.
  if (!ResolveHostIPv4(host, port, &address)) return false;
  const std::string dotted = FormatIPv4(address);

  client_.reset();  // stops the previous request's thread before its state is reset
  ResetAnswer();
  {
    // Set before Connect, because a failing Connect may call OnClose on this very thread, and
    // Complete needs the pair by then.
    std::lock_guard<std::mutex> g(callbackLock_);
    callback_ = callback;
    context_ = callback ? context : nullptr;
  }
  client_ = std::make_unique<CTavDvrNetClientV2>();
  client_->SetReceiveCallback(&FormPostClient::OnReceive, this);
  client_->SetCloseCallback(&FormPostClient::OnClose, this);
  if (!client_->Connect(dotted.c_str(), port)) {
    std::lock_guard<std::mutex> g(callbackLock_);
    callback_ = nullptr;
    context_ = nullptr;
    return false;
  }

  std::string request = "POST ";
  request += path;
  request += " HTTP/1.1\r\n";
  request += "Content-Type: application/x-www-form-urlencoded\r\n";
  // The length counts the bytes up to the terminating null, so the form a=1&b=2 announces 7.
  request += "Content-Length: " + std::to_string(std::strlen(form)) + "\r\n";
  request += "Host: ";
  request += host;
  request += "\r\n\r\n";
  request += form;
  // When the link has already dropped, Send refuses and OnClose reports the end, so Post still
  // returns true.
  if (client_->SendCopy(request.data(), request.size(), false) != 0)
    ORVA_TRACE("FormPostClient: request not queued");
  return true;
}

void FormPostClient::Release() {
  {
    std::lock_guard<std::mutex> g(callbackLock_);
    callback_ = nullptr;
    context_ = nullptr;
  }
  // The thread has to stop before the body goes, since Receive writes into it without a lock.
  client_.reset();
  body_.reset();
}

void FormPostClient::ResetAnswer() {
  contentLength_ = 0;
  received_ = 0;
  body_.reset();
  headerDone_ = false;
  failed_ = false;
  lastCR_ = false;
  lineBytes_ = 0;
  headerBytes_ = 0;
  line_.clear();
}

void FormPostClient::Complete(const uint8_t* body, int32_t lengthOrCode) {
  FormPostCallback fn;
  void* ctx;
  {
    std::lock_guard<std::mutex> g(callbackLock_);
    fn = callback_;
    ctx = context_;
    callback_ = nullptr;
    context_ = nullptr;
  }
  if (fn) fn(ctx, body, lengthOrCode);
}

int FormPostClient::OnReceive(void* record, int32_t, const uint8_t* data, int32_t count) {
  if (count > 0) static_cast<FormPostClient*>(record)->Receive(data, static_cast<size_t>(count));
  return 0;
}

void FormPostClient::OnClose(void* record, int32_t) {
  auto* self = static_cast<FormPostClient*>(record);
  if (self->contentLength_ > 0 && self->received_ == self->contentLength_)
    self->Complete(self->body_.get(), self->contentLength_);
  else
    self->Complete(nullptr, kCodeClosed);
}

void FormPostClient::HeaderLine(const std::string& line) {
  static const char kLength[] = "Content-Length:";
  if (size_t at = line.find(kLength); at != std::string::npos) {
    const char* p = line.c_str() + at + sizeof kLength - 1;
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    if (end == p || v <= 0) return;
    // strtol gives LONG_MAX for a number too big for it, so that case ends here as well.
    if (v > kMaxContentLength) {
      ORVA_TRACE("FormPostClient: Content-Length %ld too large", v);
      failed_ = true;
      Complete(nullptr, kCodeClosed);
      return;
    }
    contentLength_ = static_cast<int32_t>(v);
    received_ = 0;
    body_.reset(new uint8_t[contentLength_]);
  } else if (line.find("401 Unauthorized") != std::string::npos) {
    Complete(nullptr, kCodeUnauthorized);
  } else if (line.find("400 Bad Request") != std::string::npos) {
    Complete(nullptr, kCodeBadRequest);
  }
}

void FormPostClient::Receive(const uint8_t* data, size_t count) {
  if (failed_) return;
  size_t i = 0;
  while (!headerDone_ && i < count) {
    const uint8_t c = data[i++];
    if (++headerBytes_ > kMaxHeaderBytes) {
      ORVA_TRACE("FormPostClient: answer header too long");
      failed_ = true;
      Complete(nullptr, kCodeClosed);
      return;
    }
    if (c == '\n' && lastCR_) {
      // lineBytes_ counts the CR but not the LF: an empty line has 1, while "A: b" has 5.
      if (lineBytes_ == 1) {
        headerDone_ = true;  // the empty line
      } else {
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        HeaderLine(line_);
        if (failed_) return;
      }
      line_.clear();
      lineBytes_ = 0;
      lastCR_ = false;
      continue;
    }
    lastCR_ = c == '\r';
    ++lineBytes_;
    if (line_.size() < kMaxLine) line_.push_back(static_cast<char>(c));
  }
  if (!headerDone_ || i >= count) return;

  const uint8_t* body = data + i;
  const size_t n = count - i;
  if (contentLength_ <= 0) {
    Complete(nullptr, 0);
    return;
  }
  if (received_ >= contentLength_) return;  // surplus bytes
  // With 10 bytes announced and chunks of 4 and 8, the first leaves 6 missing; the second fills
  // those 6 and its last 2 are ignored.
  const size_t missing = static_cast<size_t>(contentLength_ - received_);
  if (n < missing) {
    std::memcpy(body_.get() + received_, body, n);
    received_ += static_cast<int32_t>(n);
    return;
  }
  std::memcpy(body_.get() + received_, body, missing);
  received_ = contentLength_;
  // The callback only borrows the body, which stays until the next Post or Release.
  Complete(body_.get(), contentLength_);
}

}  // namespace orva
