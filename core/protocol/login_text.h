// The texts that open a DVR's command link (login) and admit its data link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orva {

// The DVR keeps user names of at most 8 and passwords of at most 15 characters;
// longer values are cut as the session's fixed fields cut them.
constexpr size_t kMaxUserName = 8;
constexpr size_t kMaxPassword = 15;

// Base64 of "user:password" (the Basic credentials).
std::string LoginCredentials(std::string_view user, std::string_view password);
// "GET /uselink?tavdvr& HTTP/1.1\r\nAuthorization: Basic <credentials>\r\n\r\n"
std::string BuildLoginText(std::string_view user, std::string_view password);
// "GET /uselink?tavdvr&paircode=<code> HTTP/1.1\r\nAuthorization: Basic <credentials>\r\n\r\n"
std::string BuildDataLinkText(int32_t pairCode, std::string_view user, std::string_view password);

}  // namespace orva
