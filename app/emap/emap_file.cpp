/*
 * Reads and writes the XML files that hold maps, and turns their text into marks that can be
 * drawn. Loading runs from CXmlDomFile::Load through ReadMapFile, which keeps every field as text,
 * to MarkFromTexts, which converts and limits the values; saving goes from WriteMapFile through
 * CreateNew to an atomic Save. A CXmlDomFile holds one document and its path, and its loaded flag
 * decides whether Load may run and whether Save writes. The remaining functions build map paths,
 * list the stored maps and check names.
 */
#include "app/emap/emap_file.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "config/multi_language.h"
#include "config/tavqel_setting.h"
#include "platform/atomic_file.h"
#include "platform/text_codec.h"
#include "platform/xdg_paths.h"

namespace orva {

namespace {

// A field of blanks only (a mark named "   ") reads back as written; blanks
// between elements are no text.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_declaration | pugi::parse_pi |
                                 pugi::parse_comments | pugi::parse_ws_pcdata_single;

// Compares only the first strlen(name) characters, so an element "Name2" also answers to "Name".
// Lookups stay unambiguous because none of the names in kMarkElementNames is a prefix of another.
bool NameMatches(pugi::xml_node child, const char* name) {
  if (child.type() != pugi::node_element) return false;
  return std::strncmp(child.name(), name, std::strlen(name)) == 0;
}

// pugixml hands over its output in chunks, so write appends; Save needs the whole text in memory
// before it replaces the file.
class StringWriter : public pugi::xml_writer {
 public:
  std::string data;
  void write(const void* bytes, size_t size) override { data.append(static_cast<const char*>(bytes), size); }
};

}  // namespace

// The position here is also the index into MarkTexts::text, for reading and writing alike, so the
// order must agree with the kCol constants.
const char* const kMarkElementNames[kMarkColumns] = {"ID", "Name", "Lat", "Lon", "Type", "LinkDVR", "LinkChannel"};

// Drops whatever the document held, so one object can serve several saves in a row.
bool CXmlDomFile::CreateNew(const std::string& path) {
  path_ = path;
  doc_.reset();
  loaded_ = false;
  if (!doc_.load_string("<Parent></Parent>")) return false;
  pugi::xml_node root = doc_.document_element();
  root.append_attribute("Depth") = "0";
  // Root() takes the second top-level node, so this node has to stand before the root element. It
  // is a plain processing instruction whose value is written out as given.
  pugi::xml_node decl = doc_.insert_child_before(pugi::node_pi, root);
  decl.set_name("xml");
  decl.set_value("version='1.0' encoding='UTF-16'");
  loaded_ = true;
  return true;
}

// Works once per object: even a failed attempt sets loaded_, and a later call returns false at
// once. A missing file returns false with an empty LoadError, which is how callers tell it from a
// file that could not be read.
bool CXmlDomFile::Load(const std::string& path) {
  if (loaded_) return false;
  path_ = path;
  loaded_ = true;
  error_.clear();
  unreadable_ = false;
  std::string bytes;
  // Cleared first because the read can fail without setting errno; a leftover value would then be
  // reported as the reason.
  errno = 0;
  if (!ReadWholeFile(path, &bytes, kMaxMapFileBytes)) {
    if (errno == EFBIG) {
      error_ = "larger than the " + std::to_string(kMaxMapFileBytes >> 20) + " MB a map file may hold";
      return false;
    }
    unreadable_ = errno != ENOENT;
    if (unreadable_) error_ = errno ? std::strerror(errno) : "not a regular file";
    return false;
  }
  pugi::xml_parse_result result = doc_.load_buffer(bytes.data(), bytes.size(), kParseFlags, pugi::encoding_auto);
  if (!result) {
    // Discards the partly built tree, so lookups after a parse error find nothing.
    doc_.reset();
    error_ = std::string(result.description()) + " at position " + std::to_string(result.offset);
    return false;
  }
  return true;
}

// With nothing loaded or created there is nothing to write, and that counts as success.
bool CXmlDomFile::Save() {
  if (!loaded_) return true;
  StringWriter out;
  // The declaration is already in the tree as a processing instruction, which pugixml does not
  // count as one; without format_no_declaration it would add a second.
  doc_.save(out, "", pugi::format_raw | pugi::format_no_declaration | pugi::format_write_bom,
            pugi::encoding_utf16_le);
  return WriteFileAtomic(path_, out.data);
}

// Expects the XML declaration as first node, which is why the parse flags keep it. A file with a
// lone root element yields a null node, and every lookup below it comes back empty.
pugi::xml_node CXmlDomFile::Root() const {
  pugi::xml_node first = doc_.first_child();
  return first ? first.next_sibling() : pugi::xml_node();
}

pugi::xml_node CXmlDomFile::AppendToRoot(const char* name) {
  pugi::xml_node root = doc_.document_element();
  return root ? root.append_child(name) : doc_.append_child(name);
}

pugi::xml_node CXmlDomFile::FindRootChild(const char* name) const { return XmlFindChild(Root(), name); }

// Returns the first match in document order; a null node gives a null result, so calls can be
// chained unchecked.
pugi::xml_node XmlFindChild(pugi::xml_node node, const char* name) {
  if (!node) return {};
  for (pugi::xml_node child : node.children())
    if (NameMatches(child, name)) return child;
  return {};
}

// The index starts at 0 and counts every kind of node, comments included; past the end the result
// is null.
pugi::xml_node XmlGetChildAt(pugi::xml_node node, size_t index) {
  if (!node) return {};
  pugi::xml_node child = node.first_child();
  for (size_t i = 0; child && i < index; ++i) child = child.next_sibling();
  return child;
}

// A missing attribute reads as empty text, and longer values are cut to 511 UTF-16 units.
std::u16string XmlGetAttribute(pugi::xml_node node, const char* name) {
  std::u16string value = FromUtf8(node.attribute(name).value());
  if (value.size() > 511) value.resize(511);
  return value;
}

std::u16string XmlGetText(pugi::xml_node node) { return FromUtf8(node.child_value()); }

MapFileContents ReadMapFile(const std::string& path) {
  MapFileContents map;
  CXmlDomFile doc;
  // Only a failure with a reason is a problem; a missing file gives an empty map. Either way the
  // code goes on, since lookups in an empty document find nothing.
  if (!doc.Load(path) && !doc.LoadError().empty()) {
    map.problem = doc.Unreadable() ? MapFileContents::kUnreadable : MapFileContents::kDamaged;
    map.why = doc.LoadError();
  }
  if (pugi::xml_node info = doc.FindRootChild("MapInfo")) {
    map.hasMapInfo = true;
    map.mapType = XmlGetAttribute(info, "MapType");
    map.zoom = XmlGetAttribute(info, "zoom");
    map.lat = XmlGetAttribute(info, "lat");
    map.lon = XmlGetAttribute(info, "lon");
  }
  pugi::xml_node list = doc.FindRootChild("MarkList");
  size_t count = 0;
  for (pugi::xml_node mark = list.first_child(); mark; mark = mark.next_sibling()) {
    // Counts every node under the list, including those skipped later as incomplete.
    if (++count > kMaxMapMarks) {
      // More marks than a map can show apart: refused whole, not cut.
      map.marks.clear();
      map.problem = MapFileContents::kDamaged;
      map.why = "more than " + std::to_string(kMaxMapMarks) + " marks";
      return map;
    }
    MarkTexts texts;
    bool complete = true;
    for (int c = 0; c < kMarkColumns; ++c) {
      pugi::xml_node field = XmlFindChild(mark, kMarkElementNames[c]);
      if (!field) {
        complete = false;
        break;
      }
      texts.text[c] = XmlGetText(field);
    }
    // A mark without all seven fields is skipped.
    if (complete) map.marks.push_back(std::move(texts));
  }
  return map;
}

bool WriteMapFile(CXmlDomFile& doc, const std::string& path, const std::vector<MarkTexts>& marks) {
  if (!doc.CreateNew(path)) return false;
  doc.AppendToRoot("MapInfo").append_attribute("MapType") = "1";
  pugi::xml_node list = doc.AppendToRoot("MarkList");
  for (size_t r = 0; r < marks.size(); ++r) {
    char name[32];
    // Numbers start at 1 with at least two digits: Mark01, Mark10, Mark100. ReadMapFile goes by
    // position and ignores these names.
    std::snprintf(name, sizeof name, "Mark%02d", static_cast<int>(r + 1));
    pugi::xml_node mark = list.append_child(name);
    for (int c = 0; c < kMarkColumns; ++c)
      mark.append_child(kMarkElementNames[c]).text().set(ToUtf8(marks[r].text[c]).c_str());
  }
  return doc.Save();
}

// Reads as far as the digits go: "12abc" gives 12, and empty text gives 0. Values beyond int are
// held at its ends.
int LeadingInt(const std::u16string& text) {
  std::string s = ToUtf8(text);
  long v = std::strtol(s.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

namespace {

// The text's number truncated toward zero; no number gives 0.
double CoordinateValue(const std::u16string& text) {
  const double v = std::strtod(ToUtf8(text).c_str(), nullptr);
  return std::isnan(v) ? 0 : std::trunc(v);
}

// Held inside the map space rather than wrapped into 16 bits.
uint16_t Coordinate(const std::u16string& text, int limit) {
  return static_cast<uint16_t>(std::clamp(CoordinateValue(text), 0.0, static_cast<double>(limit - 1)));
}

}  // namespace

// Text already in range is returned untouched, fraction included. With a limit of 800, "12.7"
// stays "12.7", "950" becomes "799" and "-3" becomes "0".
std::u16string CoordinateText(const std::u16string& text, int limit) {
  const double v = CoordinateValue(text);
  if (v >= 0 && v <= limit - 1) return text;
  return FromUtf8(std::to_string(Coordinate(text, limit)));
}

EMapMark MarkFromTexts(const MarkTexts& t) {
  EMapMark m;
  m.id = LeadingInt(t.text[kColId]);
  m.name = t.text[kColName].substr(0, 254);
  // The Lat field carries the horizontal position and Lon the vertical one, both in map space.
  m.x = Coordinate(t.text[kColLat], kEMapWidth);
  m.y = Coordinate(t.text[kColLon], kEMapHeight);
  // Only the exact text "Camera" makes a camera; anything else, even empty text, becomes a DVR.
  m.type = t.text[kColType] == u"Camera" ? EMAP_MARK_TYPE_CAMERA : EMAP_MARK_TYPE_DVR;
  std::string link = EncodeCodePage(t.text[kColLinkDvr], kCodePageAnsi, 254);
  // The link splits at its first colon: "host:8000" gives address "host" and port 8000. Without a
  // colon the port is 80 and the address keeps its initial value.
  size_t colon = link.find(':');
  if (colon == std::string::npos) {
    m.port = 80;
  } else {
    m.address = link.substr(0, colon);
    m.port = static_cast<uint16_t>(std::strtol(link.c_str() + colon + 1, nullptr, 10));
  }
  m.channel = LeadingInt(t.text[kColLinkChannel]);
  return m;
}

std::string EMapXmlFolder() { return AppDataFolder() + "/EMAP/XML/"; }
std::string EMapPictureFolder() { return AppDataFolder() + "/EMAP/MAP/"; }

bool MakeEMapFolders() {
  // Both calls run before the results are combined, so a failure on the first folder does not keep
  // the second from being made.
  bool a = MakeFolders(EMapXmlFolder());
  bool b = MakeFolders(EMapPictureFolder());
  return a && b;
}

// The name goes in unchanged, so it must satisfy IsValidMapName for the file to lie directly in
// the folder.
std::string MapXmlPath(const std::u16string& name) { return EMapXmlFolder() + ToUtf8(name) + ".xml"; }
std::string MapPicturePath(const std::u16string& name) { return EMapPictureFolder() + ToUtf8(name) + ".bmp"; }

std::vector<std::u16string> ListMapTitles() {
  std::string folder = EMapXmlFolder();
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      // The extension matches in any letter case, and the four characters compared here are the
      // ones cut off for the title.
      if (name.size() < 4 || !EqualsNoCase(FromUtf8(name.substr(name.size() - 4)), u".xml")) continue;
      struct stat st;
      if (stat((folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      names.push_back(name);
    }
    closedir(dir);
  }
  // Sorts by byte value, so "B.xml" comes before "a.xml". A folder that cannot be opened gives an
  // empty list.
  std::sort(names.begin(), names.end());
  std::vector<std::u16string> titles;
  for (const std::string& n : names) titles.push_back(FromUtf8(n.substr(0, n.size() - 4)));
  return titles;
}

bool IsValidMapName(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  // The 4 is the ".xml" or ".bmp" added later, and the length counts UTF-8 bytes: 125 two-byte
  // letters make 254 and pass, 126 make 256 and fail.
  return ToUtf8(name).size() + 4 <= 255;
}

std::u16string DefaultMapName() {
  CTAVQELSetting* s = GetSettingStore();
  if (!s) return {};
  char16_t buffer[CTAVQELSetting::kPathSize] = {};
  s->GetEMapDefault(buffer);
  // Ends the text even if the setting filled the whole buffer, as the string constructor below
  // reads up to a zero.
  buffer[CTAVQELSetting::kPathSize - 1] = 0;
  std::u16string name(buffer);
  return IsValidMapName(name) ? name : std::u16string();
}

}  // namespace orva
