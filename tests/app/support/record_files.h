// Recordings on a record disk as a test reads them back: each .rvw by its
// records, the recordings of a folder, and the English texts orva's boxes
// show. No code of the program's own.
#pragma once

#include <QString>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tests/app/support/recording_reader.h"

namespace orva::testing {

// A .rvw as the test reads it: records by their lengths, the seconds of the
// video and audio records.
struct Rvw {
  bool read = false;
  bool whole = false;  // the last record ends where the file does
  bool startsWithQfh = false;
  bool any = false;  // it holds a video or audio record
  uint32_t first = 0, last = 0;
  size_t size = 0;
};
inline Rvw ReadRvw(const std::string& path) {
  Rvw r;
  std::ifstream in(path, std::ios::binary);
  if (!in) return r;
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  r.read = true;
  r.size = b.size();
  size_t end = 0;
  reader::ForEachRecord(b, [&](size_t at, uint32_t length) {
    const std::string magic = b.substr(at, 3);
    if (at == 0) r.startsWithQfh = magic == "QFH";
    if ((magic == "QVR" || magic == "QAR") && length >= 20) {
      const uint32_t second = reader::LeAt(b, at + 16, 4);
      if (!r.any) r.first = second;
      r.any = true;
      r.last = std::max(r.last, second);
    }
    end = at + length;
  });
  r.whole = end == b.size();
  return r;
}

// The .rvw files under root (recursively) and their sizes, by path.
inline std::map<std::string, uintmax_t> RvwSizes(const std::string& root) {
  std::map<std::string, uintmax_t> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec))
    if (e.path().extension() == ".rvw") out[e.path().string()] = e.file_size(ec);
  return out;
}

// An English text of the language table, as the programs show it.
inline QString EnglishText(int number) {
  std::ifstream in(std::string(ORVA_SOURCE_DIR) + "/resources/lang/texts.tsv");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(std::to_string(number) + "\t", 0) != 0) continue;
    const size_t from = line.find('\t') + 1;
    return QString::fromStdString(line.substr(from, line.find('\t', from) - from));
  }
  return {};
}

}  // namespace orva::testing
