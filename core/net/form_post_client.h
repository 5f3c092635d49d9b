// One HTTP/1.1 form POST over a select client; the answer body is collected by
// its Content-Length.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/net/select_client.h"

namespace orva {

// body and length, or body null and a code: 401, 400, 3 (ended early or the
// answer was unusable), 0 (an answer without Content-Length).
using FormPostCallback = void (*)(void* context, const uint8_t* body, int32_t lengthOrCode);

class FormPostClient {
 public:
  static constexpr int32_t kCodeUnauthorized = 401;
  static constexpr int32_t kCodeBadRequest = 400;
  static constexpr int32_t kCodeClosed = 3;
  static constexpr int32_t kMaxContentLength = 1 << 20;
  static constexpr size_t kMaxHeaderBytes = 16 * 1024;
  static constexpr size_t kMaxLine = 1024;  // longer header lines are checked on their start

  FormPostClient() = default;
  FormPostClient(const FormPostClient&) = delete;
  FormPostClient& operator=(const FormPostClient&) = delete;
  ~FormPostClient() { Release(); }

  // Sends "POST path" with the form as body. The callback runs exactly once
  // per request, on the client's I/O thread (or on this thread when the
  // connection attempt fails). False when the host does not resolve, host or
  // path hold characters that do not belong in a request line, or the
  // connection failed.
  bool Post(const char* host, uint16_t port, const char* path, const char* form,
            FormPostCallback callback, void* context);
  // Removes the callback, stops the client and frees the body. Not from inside the callback.
  void Release();

  static int OnReceive(void* record, int32_t linkId, const uint8_t* data, int32_t count);
  static void OnClose(void* record, int32_t linkId);

  int32_t ContentLength() const { return contentLength_; }
  const uint8_t* Body() const { return body_.get(); }

 private:
  void Receive(const uint8_t* data, size_t count);
  void HeaderLine(const std::string& line);
  void Complete(const uint8_t* body, int32_t lengthOrCode);
  void ResetAnswer();

  std::unique_ptr<CTavDvrNetClientV2> client_;
  int32_t contentLength_ = 0;
  int32_t received_ = 0;
  std::unique_ptr<uint8_t[]> body_;
  std::mutex callbackLock_;
  FormPostCallback callback_ = nullptr;
  void* context_ = nullptr;
  // Answer header state, touched on the I/O thread.
  bool headerDone_ = false;
  bool failed_ = false;
  bool lastCR_ = false;
  size_t lineBytes_ = 0;
  size_t headerBytes_ = 0;
  std::string line_;
};

}  // namespace orva
