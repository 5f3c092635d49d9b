/*
 * Builds the two HTTP-style request texts for a DVR's links; both carry the same credentials, and
 * the data link's text adds the pair code to the request line.
 */
#include "core/protocol/login_text.h"

#include "core/util/base64.h"

namespace orva {

std::string LoginCredentials(std::string_view user, std::string_view password) {
  // substr takes shorter or empty values as they are, so at most 8 + 1 + 15 = 24 bytes are
  // encoded.
  std::string joined(user.substr(0, kMaxUserName));
  joined += ':';
  joined += password.substr(0, kMaxPassword);
  return Base64Encode(joined);
}

std::string BuildLoginText(std::string_view user, std::string_view password) {
  return "GET /uselink?tavdvr& HTTP/1.1\r\nAuthorization: Basic " + LoginCredentials(user, password) +
         "\r\n\r\n";
}

std::string BuildDataLinkText(int32_t pairCode, std::string_view user, std::string_view password) {
  return "GET /uselink?tavdvr&paircode=" + std::to_string(pairCode) +
         " HTTP/1.1\r\nAuthorization: Basic " + LoginCredentials(user, password) + "\r\n\r\n";
}

}  // namespace orva
