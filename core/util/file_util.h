// Free disk space, file tests, launchers and the 32-bit-on-64-bit test.
#pragma once

#include <cstdint>

namespace orva {

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
// HRESULT of an errno value, in the form of a Win32 error code.
HRESULT HresultFromErrno(int err);

// Gigabytes, in steps of one megabyte, that the user may still write on the
// folder's file system; 0 when it cannot be read.
float GetDiskFreeGB(const char16_t* folder);

// True when the path names something other than a folder.
bool FileExists(const char16_t* path);

// Writes a launcher (.desktop) file at linkPath (8-bit, ANSI code page; a ".lnk"
// name becomes ".desktop") that runs target with the arguments (a Windows
// command line). The description becomes its comment.
HRESULT CreateShortcut(const char16_t* target, const char* linkPath, const char16_t* arguments,
                       const char16_t* description);

// A native 64-bit program: always false.
bool IsWow64();

}  // namespace orva
