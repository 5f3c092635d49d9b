// UTF-16 ini files: creation with the version header, and reads and writes that
// leave a missing file alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orva {

// Creates a new file holding FF FE, "[Version 1]" in UTF-16LE and one zero
// character (26 bytes, no line end). An existing file is left as it is.
void CreateIniFile(const char16_t* path);

// A value as written so that it reads back as given: one with blanks at either
// end, or quotes around it, is put in double quotes (reading strips the blanks
// around a value and then one pair of quotes).
std::u16string IniQuoted(std::u16string_view text);

// The writers create the file first when it is missing.
bool WriteIniString(const char16_t* path, const char16_t* section, const char16_t* key,
                    const char16_t* text);
bool WriteIniInt(const char16_t* path, const char16_t* section, const char16_t* key, int value);

// The readers return 0 without touching the buffer when the file is missing.
uint32_t ReadIniString(const char16_t* path, const char16_t* section, const char16_t* key,
                       char16_t* buffer, uint32_t capacity);
int ReadIniInt(const char16_t* path, const char16_t* section, const char16_t* key);
bool DeleteIniSection(const char16_t* path, const char16_t* section);
uint32_t ReadIniSectionNames(const char16_t* path, char16_t* buffer, uint32_t capacity);

// True when the path names a file or folder.
bool PathFileExists(const char16_t* path);

}  // namespace orva
