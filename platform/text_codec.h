// Code-page conversion over iconv, UTF-8/UTF-16 helpers and case folding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace orva {

// Windows code page numbers that the callers pass.
constexpr unsigned kCodePageAnsi = 0;
constexpr unsigned kCodePageOem = 1;
constexpr unsigned kCodePageThreadAnsi = 3;
constexpr unsigned kCodePageUtf8 = 65001;

// iconv name of a code page. The ANSI and OEM pages are one configured 8-bit
// set: $ORVA_ANSI_CHARSET, else UTF-8.
std::string CharsetForCodePage(unsigned codePage);

// 8-bit text to UTF-16; bytes that do not decode become U+FFFD.
std::u16string DecodeCodePage(std::string_view bytes, unsigned codePage);

// UTF-16 to 8-bit text; characters the set lacks become '?'. Output stops
// before the first character that would take it past maxBytes.
std::string EncodeCodePage(std::u16string_view text, unsigned codePage,
                           size_t maxBytes = std::numeric_limits<size_t>::max());

// UTF-8 <-> UTF-16 without iconv. Invalid input becomes U+FFFD.
std::u16string FromUtf8(std::string_view text);
std::string ToUtf8(std::u16string_view text);

// UTF-16LE bytes up to the first zero unit or the end of size bytes (an odd
// last byte is left out).
std::u16string FromUtf16Le(const uint8_t* bytes, size_t size);

// Length of a zero-terminated UTF-16 text (0 for null).
size_t U16Len(const char16_t* text);
inline std::u16string_view U16View(const char16_t* text) {
  return text ? std::u16string_view(text, U16Len(text)) : std::u16string_view();
}

// Simple case folding of one UTF-16 unit (surrogates stay as they are).
char16_t FoldChar(char16_t c);
std::u16string FoldCase(std::u16string_view text);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

inline bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace orva
