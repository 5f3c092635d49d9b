// Texts of the P2P key query: the request form and the reply's scrambled key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orva {

// Longest "key1" text the reply may carry (it must fit a 255-byte buffer).
constexpr size_t kMaxKeyTextLength = 254;

// "key1=%s&odm=1" with the identifier form-encoded (letters, digits and
// "-_.~" stay as they are).
std::string KeyQueryFormBody(std::string_view p2pId);

// Undoes the service's reordering of the Base64 text before its first "=":
// swapPairs exchanges neighbouring characters (an odd last one stays),
// otherwise the part is reversed. The "=" and what follows stay at the end.
std::string UnscrambleKeyText(std::string_view scrambled, bool swapPairs);

// Parses the reply as JSON and reads its member "key1" as text (empty when it
// is missing or cannot be read as text). False when there is no reply or it does not parse.
bool ReadKeyMember(const char* data, size_t length, std::string& key1);

}  // namespace orva
