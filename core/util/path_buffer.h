// A fixed path buffer of 260 UTF-16 characters.
#pragma once

namespace orva {

struct CPathBuffer {
  static constexpr int kSize = 260;

  CPathBuffer() = default;
  explicit CPathBuffer(const char16_t* source) {
    if (source) Assign(source);
  }
  // Copies at most 259 characters, zero-fills the rest: always terminated.
  void Assign(const char16_t* source);

  char16_t* data() { return text; }
  const char16_t* data() const { return text; }
  operator char16_t*() { return text; }
  operator const char16_t*() const { return text; }

  char16_t text[kSize] = {};
};

}  // namespace orva
