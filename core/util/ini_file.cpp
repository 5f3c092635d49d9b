/*
 * Wraps the private-profile functions with a check that the file exists. Writing a value creates a
 * missing file with its header first, while reading or deleting a section returns early. Values
 * pass through IniQuoted on their way out, and integers are written as text by the same route.
 */
#include "core/util/ini_file.h"

#include <sys/stat.h>

#include <string>

#include "platform/atomic_file.h"
#include "platform/profile.h"
#include "platform/text_codec.h"

namespace orva {

bool PathFileExists(const char16_t* path) {
  if (!path || !path[0]) return false;
  struct stat st {};
  return ::stat(ToUtf8(U16View(path)).c_str(), &st) == 0;
}

void CreateIniFile(const char16_t* path) {
  if (!path || !path[0]) return;
  // An octal escape takes at most three digits, so "\0001" is a zero byte followed by the
  // character 1.
  static const char kHeader[] =
      "\xFF\xFE[\0V\0e\0r\0s\0i\0o\0n\0 \0001\0]\0\0\0";
  // The explicit length keeps the embedded zero bytes; the 1 taken off is the literal's own
  // terminator.
  CreateFileExclusive(ToUtf8(U16View(path)), std::string(kHeader, sizeof(kHeader) - 1));
}

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\f' || c == u'\v'; }

}  // namespace

std::u16string IniQuoted(std::u16string_view text) {
  const bool blankEnds = !text.empty() && (IsBlank(text.front()) || IsBlank(text.back()));
  // The size test keeps a lone quote from counting as a pair. 'a' in single quotes becomes "'a'",
  // so that reading strips only the outer pair.
  const bool quoteEnds =
      text.size() >= 2 && (text.front() == u'"' || text.front() == u'\'') && text.back() == text.front();
  if (!blankEnds && !quoteEnds) return std::u16string(text);
  return u"\"" + std::u16string(text) + u"\"";
}

bool WriteIniString(const char16_t* path, const char16_t* section, const char16_t* key,
                    const char16_t* text) {
  if (!path || !path[0]) return false;
  if (!PathFileExists(path)) CreateIniFile(path);
  // Null has a meaning for the profile call: null text deletes the key, a null key the whole
  // section. It must be passed on before IniQuoted, which needs real text.
  if (!text || !key) return WritePrivateProfileStringW(section, key, text, path);
  const std::u16string kept = IniQuoted(text);
  return WritePrivateProfileStringW(section, key, kept.c_str(), path);
}

bool WriteIniInt(const char16_t* path, const char16_t* section, const char16_t* key, int value) {
  std::u16string text = FromUtf8(std::to_string(value));
  return WriteIniString(path, section, key, text.c_str());
}

uint32_t ReadIniString(const char16_t* path, const char16_t* section, const char16_t* key,
                       char16_t* buffer, uint32_t capacity) {
  if (!PathFileExists(path)) return 0;
  return GetPrivateProfileStringW(section, key, u"", buffer, capacity, path);
}

int ReadIniInt(const char16_t* path, const char16_t* section, const char16_t* key) {
  if (!PathFileExists(path)) return 0;
  // A missing file and a missing key both give 0, the same as a stored 0.
  return static_cast<int>(GetPrivateProfileIntW(section, key, 0, path));
}

bool DeleteIniSection(const char16_t* path, const char16_t* section) {
  if (!PathFileExists(path)) return false;
  // The null key is what removes the section with all its keys.
  return WritePrivateProfileStringW(section, nullptr, nullptr, path);
}

uint32_t ReadIniSectionNames(const char16_t* path, char16_t* buffer, uint32_t capacity) {
  if (!PathFileExists(path)) return 0;
  return GetPrivateProfileSectionNamesW(buffer, capacity, path);
}

}  // namespace orva
