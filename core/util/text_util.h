// Code-page conversion into caller buffers, and the UTF-8 decoder.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/text_codec.h"

namespace orva {

// Whole text with its terminator and one more zero character.
std::unique_ptr<char16_t[]> MultiByteToWideAlloc(const char* text, unsigned codePage);
std::unique_ptr<char[]> WideToMultiByteAlloc(const char16_t* text, unsigned codePage);

// Converts into at most capacity characters. A text that fits: n (the count with
// its terminator) when n < capacity - 1, else n + 1. A longer text is cut at a
// character boundary, terminated, and capacity is returned.
int MultiByteToWide(const char* text, char16_t* buffer, int capacity, unsigned codePage);
// Returns the bytes written with the terminator; a longer text is cut at a
// character boundary and terminated.
int WideToMultiByte(const char16_t* text, char* buffer, int capacity, unsigned codePage);
void ConvertCodePage(unsigned targetCodePage, const char* text, char* buffer, int capacity,
                     unsigned sourceCodePage);

// Counts, and with a buffer stores, the UTF-16 units of a zero-terminated UTF-8
// text; no terminator is written. False at a stray continuation byte or a value
// above U+10FFFF; count holds the units produced either way.
bool Utf8ToUtf16(const char* text, char16_t* buffer, int* count);

// A name as typed or pasted (a copied spreadsheet cell ends in a line break):
// CR and LF at its end are taken off, as blanks are off an address. False when
// a line break is left inside it (a name is one line); the text is then kept.
bool TakeNameLineBreaks(std::u16string* text);

}  // namespace orva
