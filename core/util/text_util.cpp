/*
 * Converts text between code pages and UTF-16, decodes UTF-8, and strips line breaks from the end
 * of a name. Code-page text passes through DecodeCodePage or EncodeCodePage and lands either in a
 * new array that the caller owns or, cut to fit, in the caller's buffer. The functions share no
 * state.
 */
#include "core/util/text_util.h"

#include <cstring>
#include <string>

namespace orva {

std::unique_ptr<char16_t[]> MultiByteToWideAlloc(const char* text, unsigned codePage) {
  std::u16string w = DecodeCodePage(text ? text : "", codePage);
  // The array starts zeroed, and the copy relies on that for its terminator.
  std::unique_ptr<char16_t[]> out(new char16_t[w.size() + 2]());
  w.copy(out.get(), w.size());
  return out;
}

std::unique_ptr<char[]> WideToMultiByteAlloc(const char16_t* text, unsigned codePage) {
  std::string s = EncodeCodePage(U16View(text), codePage);
  std::unique_ptr<char[]> out(new char[s.size() + 2]());
  s.copy(out.get(), s.size());
  return out;
}

int MultiByteToWide(const char* text, char16_t* buffer, int capacity, unsigned codePage) {
  if (!buffer || capacity <= 0) return 0;
  std::u16string w = DecodeCodePage(text ? text : "", codePage);
  const size_t cap = static_cast<size_t>(capacity);
  if (w.size() + 1 <= cap) {
    w.copy(buffer, w.size());
    buffer[w.size()] = 0;
    int n = static_cast<int>(w.size() + 1);
    // The second zero is written only if it fits. "abc" has n = 4: capacity 10 returns 4, capacity
    // 5 returns 5, so the result is not a plain length.
    if (n < capacity - 1) {
      buffer[n] = 0;
      return n;
    }
    return n + 1;
  }
  size_t cut = cap - 1;
  if (cut > 0 && IsHighSurrogate(w[cut - 1])) --cut;  // keep pairs whole
  w.copy(buffer, cut);
  buffer[cut] = 0;
  return capacity;
}

int WideToMultiByte(const char16_t* text, char* buffer, int capacity, unsigned codePage) {
  if (!buffer || capacity <= 0) return 0;
  // One byte is held back for the terminator. The limit goes to the encoder because a cut made
  // afterwards could split a multi-byte character.
  std::string s = EncodeCodePage(U16View(text), codePage, static_cast<size_t>(capacity) - 1);
  s.copy(buffer, s.size());
  buffer[s.size()] = 0;
  return static_cast<int>(s.size() + 1);
}

void ConvertCodePage(unsigned targetCodePage, const char* text, char* buffer, int capacity,
                     unsigned sourceCodePage) {
  std::unique_ptr<char16_t[]> wide = MultiByteToWideAlloc(text, sourceCodePage);
  WideToMultiByte(wide.get(), buffer, capacity, targetCodePage);
}

bool Utf8ToUtf16(const char* text, char16_t* buffer, int* count) {
  int n = 0;
  bool ok = false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  for (;;) {
    unsigned char b = *p;
    if (b == 0) {
      ok = true;
      break;
    }
    ++p;
    if (b < 0x80) {
      if (buffer) buffer[n] = b;
      ++n;
      continue;
    }
    if (b < 0xC0) break;  // a continuation byte where a character should start
    int follow;
    uint32_t value;
    if (b < 0xE0) {
      follow = 1, value = b - 0xC0u;
    } else if (b < 0xF0) {
      follow = 2, value = b - 0xE0u;
    } else if (b < 0xF8) {
      follow = 3, value = b - 0xF0u;
    } else if (b < 0xFC) {
      follow = 4, value = b - 0xF8u;
    } else {
      follow = 5, value = b - 0xFCu;
    }
    // Each following byte adds six bits. E2 82 AC starts with value 2, then 2 * 64 + 2 = 130, then
    // 130 * 64 + 44 = 0x20AC.
    for (int i = 0; i < follow; ++i) {
      unsigned char c = *p;
      if (c == 0) break;  // left for the end test
      ++p;
      if (c < 0x80 || c > 0xBF) break;  // ends the sequence; the byte is dropped
      value = value * 64 + (c - 0x80u);
    }
    if (value < 0x10000) {
      if (buffer) buffer[n] = static_cast<char16_t>(value);
      ++n;
    } else if (value <= 0x10FFFF) {
      if (buffer) {
        // U+1F600 less 0x10000 is 0xF600, giving D83D and DE00. The low half needs no subtraction,
        // as 0x10000 has its low ten bits clear.
        buffer[n] = static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
        buffer[n + 1] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
      }
      n += 2;
    } else {
      break;
    }
  }
  if (count) *count = n;
  return ok;
}

bool TakeNameLineBreaks(std::u16string* text) {
  size_t n = text->size();
  while (n > 0 && ((*text)[n - 1] == u'\r' || (*text)[n - 1] == u'\n')) --n;
  const std::u16string_view kept(text->data(), n);
  // Tested before the resize so that a refused text keeps its ending too: "a\nb\n" stays whole,
  // "ab\r\n" becomes "ab".
  if (kept.find_first_of(u"\r\n") != kept.npos) return false;
  text->resize(n);
  return true;
}

}  // namespace orva
