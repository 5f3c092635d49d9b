// An e-map file of arbitrary bytes read as the map windows read it, each
// mark turned into its record, and the marks written back and read again.
// The input is the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/emap/emap_file.h"
#include "tests/fuzz/fuzz_common.h"

using namespace orva;

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::ScratchFolder() + "/Map.xml";
  fuzz::WriteFile(path, data, size);
  const MapFileContents map = ReadMapFile(path);
  for (const MarkTexts& texts : map.marks) {
    const EMapMark mark = MarkFromTexts(texts);
    // A mark is placed inside the map.
    Check(mark.x < kEMapWidth && mark.y < kEMapHeight);
    Check(mark.name.size() <= 254 && mark.address.size() <= 254);
  }
  // What was read is written whole and reads back as as many marks.
  const std::string copy = fuzz::ScratchFolder() + "/Copy.xml";
  CXmlDomFile doc;
  if (WriteMapFile(doc, copy, map.marks)) Check(ReadMapFile(copy).marks.size() == map.marks.size());
  fuzz::ClearScratch();
  return 0;
}
