/*
 * Builds the form body for the key-query service and takes its answer apart: ReadKeyMember pulls
 * the key text out of the JSON, and UnscrambleKeyText puts its characters back in order for Base64
 * decoding. The functions share no state, and the caller chooses the reordering.
 */
#include "core/p2p/p2p_key_text.h"

#include <json/json.h>

#include <algorithm>
#include <utility>

namespace orva {

std::string KeyQueryFormBody(std::string_view p2pId) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string body = "key1=";
  for (unsigned char c : p2pId) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      body += static_cast<char>(c);
    } else {
      body += '%';
      // The unsigned byte keeps both indexes within 0 to 15, so 0xE9 becomes "%E9".
      body += kHex[c >> 4];
      body += kHex[c & 15];
    }
  }
  body += "&odm=1";
  return body;
}

std::string UnscrambleKeyText(std::string_view scrambled, bool swapPairs) {
  // Without "=" the whole text is reordered. Swapping turns "badc=" into "abcd="; reversing turns
  // "dcba=" into "abcd=".
  const size_t cut = std::min(scrambled.find('='), scrambled.size());
  std::string part(scrambled.substr(0, cut));
  if (swapPairs) {
    for (size_t i = 0; i + 1 < part.size(); i += 2) std::swap(part[i], part[i + 1]);
  } else {
    part.assign(part.rbegin(), part.rend());
  }
  part.append(scrambled.substr(cut));
  return part;
}

bool ReadKeyMember(const char* data, size_t length, std::string& key1) {
  key1.clear();
  if (!data || length == 0) return false;
  Json::Value root;
  Json::Reader reader;
  if (!reader.parse(data, data + length, root, true)) return false;
  if (root.isObject()) {
    const Json::Value& member = root["key1"];
    if (member.isConvertibleTo(Json::stringValue)) key1 = member.asString();
  }
  return true;
}

}  // namespace orva
