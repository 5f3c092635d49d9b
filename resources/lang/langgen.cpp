// Writes the language files of the install folder from the UTF-8 text table:
// Lang.ini (the list) and one file per language, UTF-16LE with a byte-order
// mark and CR LF line ends.
//   langgen TABLE OUTDIR
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/text_codec.h"

namespace {

struct Language {
  const char* file;  // base name in Lang.ini
};
// Entry l takes its texts from table column 1 + l and becomes key l in Lang.ini, so the order here
// must match the table's columns. With two entries a table line needs at least three columns.
constexpr Language kLanguages[] = {{"English"}, {"TraditionalChinese"}};
constexpr size_t kLanguageCount = sizeof(kLanguages) / sizeof(kLanguages[0]);
// Counted in UTF-16 units: 259 pass, 260 are refused, and a character outside the basic plane
// counts as two.
constexpr size_t kMaxUnits = 259;

// Puts CR LF after each line, the last one included, and splits every UTF-16 unit into two bytes,
// low byte first: 'A' becomes 41 00.
std::string Utf16File(const std::vector<std::string>& lines) {
  std::string out = "\xFF\xFE";
  for (const std::string& line : lines) {
    for (char16_t c : orva::FromUtf8(line + "\r\n")) {
      out += static_cast<char>(c & 0xFF);
      out += static_cast<char>(c >> 8);
    }
  }
  return out;
}

// A text reads back as written only without line breaks, tabs, edge blanks
// or surrounding quotes.
std::string Problem(const std::string& text) {
  // Must come first, as front() and back() below need at least one character.
  if (text.empty()) return "empty";
  if (text.find_first_of("\r\n\t") != std::string::npos) return "line break or tab";
  if (text.front() == ' ' || text.back() == ' ') return "blank at an edge";
  // A text of one lone quote character is refused too, since its front and back are the same
  // character.
  if ((text.front() == '"' || text.front() == '\'') && text.back() == text.front()) return "quoted";
  std::u16string units = orva::FromUtf8(text);
  if (units.size() > kMaxUnits) return "longer than 259 characters";
  if (units.find(u'\uFFFD') != std::u16string::npos) return "not UTF-8";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: langgen TABLE OUTDIR\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "langgen: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::map<int, std::vector<std::string>> texts;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    // getline yields no column after a trailing tab, so number, tab, text, tab gives two columns
    // and fails here instead of as an empty text. Columns beyond the last language are ignored.
    if (cols.size() < 1 + kLanguageCount) {
      std::cerr << argv[1] << ":" << lineNo << ": expected number and " << kLanguageCount << " texts\n";
      return 1;
    }
    char* end = nullptr;
    long id = std::strtol(cols[0].c_str(), &end, 10);
    // An empty number column parses as 0 and is caught by id <= 0; "12x" is caught by *end.
    if (*end || id <= 0 || texts.count(static_cast<int>(id))) {
      std::cerr << argv[1] << ":" << lineNo << ": bad or repeated number " << cols[0] << "\n";
      return 1;
    }
    for (size_t l = 0; l < kLanguageCount; ++l) {
      std::string problem = Problem(cols[1 + l]);
      if (id == 1 && problem.empty() && cols[1 + l].find('%') != std::string::npos) problem = "holds %";
      if (!problem.empty()) {
        std::cerr << argv[1] << ":" << lineNo << ": text " << id << ": " << problem << "\n";
        return 1;
      }
    }
    // The map sorts by number, so the language files list their texts in ascending order whatever
    // the order in the table.
    texts[static_cast<int>(id)] = std::vector<std::string>(cols.begin() + 1, cols.begin() + 1 + kLanguageCount);
  }
  if (!texts.count(1)) {
    std::cerr << "langgen: text 1 (the language's name) is missing\n";
    return 1;
  }
  std::string out = argv[2];
  std::vector<std::string> list = {"[LANGUAGE]", "NUM=" + std::to_string(kLanguageCount)};
  for (size_t l = 0; l < kLanguageCount; ++l) list.push_back(std::to_string(l) + "=" + kLanguages[l].file);
  // The whole table has been checked by now, so a bad line ends the run before a file in OUTDIR is
  // touched.
  if (!orva::WriteFileAtomic(out + "/Lang.ini", Utf16File(list))) {
    std::cerr << "langgen: cannot write " << out << "/Lang.ini\n";
    return 1;
  }
  for (size_t l = 0; l < kLanguageCount; ++l) {
    std::vector<std::string> lines = {"[STRING]"};
    for (const auto& [id, t] : texts) lines.push_back(std::to_string(id) + "=" + t[l]);
    std::string path = out + "/" + kLanguages[l].file + ".ini";
    if (!orva::WriteFileAtomic(path, Utf16File(lines))) {
      std::cerr << "langgen: cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}
