// emaptool list | dump NAME: the stored e-maps as the readers see them.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/emap/emap_file.h"
#include "platform/text_codec.h"

using namespace orva;

namespace {

int Usage() {
  std::fprintf(stderr, "usage: emaptool list | dump NAME\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  if (cmd == "list" && argc == 2) {
    for (const std::u16string& title : ListMapTitles()) std::printf("%s\n", ToUtf8(title).c_str());
    return 0;
  }
  if (cmd == "dump" && argc == 3) {
    MapFileContents map = ReadMapFile(MapXmlPath(FromUtf8(argv[2])));
    std::printf("MapType=%s\n", ToUtf8(map.mapType).c_str());
    for (const MarkTexts& t : map.marks) {
      EMapMark m = MarkFromTexts(t);
      std::printf("%d\t%s\t%u\t%u\t%d\t%s\t%u\t%d\n", m.id, ToUtf8(m.name).c_str(), m.x, m.y, m.type,
                  m.address.c_str(), m.port, m.channel);
    }
    return 0;
  }
  return Usage();
}
