// Map files of the e-map: one XML document of marks and one picture per map,
// the XML document class the readers and writers share, and the mark record.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <vector>

class QWidget;

namespace orva {

// The map space: marks' icons are placed in a 720 x 480 picture.
constexpr int kEMapWidth = 720;
constexpr int kEMapHeight = 480;

constexpr int EMAP_MARK_TYPE_DVR = 0;
constexpr int EMAP_MARK_TYPE_CAMERA = 1;

// Sent (never posted) between the e-map windows.
constexpr uint32_t WM_EMAP_MARK_NOTIFY = 0x0400 + 20;
constexpr uint32_t WM_EMAP_MARK_DBLCLK = 0x0400 + 21;
constexpr int EMAP_MARK_ADDED = 1;
constexpr int EMAP_MARK_MOVED = 2;
constexpr int EMAP_MARK_EDIT = 3;

struct EMapMark {
  std::u16string name;  // at most 254 characters
  int32_t id = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  int32_t type = EMAP_MARK_TYPE_DVR;
  std::string address;  // 8-bit text, at most 254 bytes
  uint16_t port = 0;
  int32_t channel = 0;  // 1-based, 0 none
  QWidget* icon = nullptr;
};

// XML document over pugixml. The declaration is the document's first node and
// the root element its second; names are found by prefix.
class CXmlDomFile {
 public:
  CXmlDomFile() = default;
  CXmlDomFile(const CXmlDomFile&) = delete;
  CXmlDomFile& operator=(const CXmlDomFile&) = delete;

  // Starts "<Parent Depth="0">" with the UTF-16 declaration before it.
  bool CreateNew(const std::string& path);
  // One object loads once. After a failed parse every search finds nothing;
  // LoadError() says why a file that is there was not read.
  bool Load(const std::string& path);
  const std::string& LoadError() const { return error_; }
  bool Unreadable() const { return unreadable_; }
  // UTF-16LE with a byte-order mark, written whole or not at all. True without
  // writing when no document is held.
  bool Save();

  // A new element appended to the root element (to the document without one).
  pugi::xml_node AppendToRoot(const char* name);
  pugi::xml_node FindRootChild(const char* name) const;
  bool HasDocument() const { return loaded_; }
  pugi::xml_document& Document() { return doc_; }

 private:
  pugi::xml_node Root() const;

  std::string path_;
  pugi::xml_document doc_;
  bool loaded_ = false;
  std::string error_;
  bool unreadable_ = false;
};

pugi::xml_node XmlFindChild(pugi::xml_node node, const char* name);
pugi::xml_node XmlGetChildAt(pugi::xml_node node, size_t index);
std::u16string XmlGetAttribute(pugi::xml_node node, const char* name);
std::u16string XmlGetText(pugi::xml_node node);

// The seven texts of a mark as stored, in column order.
enum MarkColumn { kColId, kColName, kColLat, kColLon, kColType, kColLinkDvr, kColLinkChannel, kMarkColumns };
extern const char* const kMarkElementNames[kMarkColumns];
struct MarkTexts {
  std::u16string text[kMarkColumns];
};

struct MapFileContents {
  bool hasMapInfo = false;
  std::u16string mapType;
  std::u16string zoom, lat, lon;  // online maps only
  std::vector<MarkTexts> marks;
  // A file that is there but could not be read, and why.
  enum Problem { kNone, kUnreadable, kDamaged } problem = kNone;
  std::string why;
};

// Limits of a map file: well above what the editor writes (a mark is under
// 2 kB; a map of 720 x 480 holds under 200 icons of 43 x 43 side by side,
// and the online map 500 marks). A larger file, or one of more marks, is
// refused with its reason.
constexpr uint64_t kMaxMapFileBytes = 8ull << 20;
constexpr size_t kMaxMapMarks = 2000;

// Reads a map file under the readers' rules; a missing or broken file gives no marks.
MapFileContents ReadMapFile(const std::string& path);
// Writes the marks as a map file ("MapType" 1). False when it cannot be written.
bool WriteMapFile(CXmlDomFile& doc, const std::string& path, const std::vector<MarkTexts>& marks);

// The record of a mark's texts: numbers from their leading digits, coordinates
// truncated and held inside the map space, "Camera" the only camera type,
// "LinkDVR" split at its first colon.
EMapMark MarkFromTexts(const MarkTexts& texts);
// A coordinate's text as stored: unchanged inside 0 .. limit - 1, else the
// nearest value inside.
std::u16string CoordinateText(const std::u16string& text, int limit);
int LeadingInt(const std::u16string& text);

// Folders of the map XML files and pictures; each ends with '/'.
std::string EMapXmlFolder();
std::string EMapPictureFolder();
bool MakeEMapFolders();
std::string MapXmlPath(const std::u16string& name);
std::string MapPicturePath(const std::u16string& name);
// Titles of the maps: regular "*.xml" files in any case, sorted by name.
std::vector<std::u16string> ListMapTitles();
// A name that can stand as a file name: not empty, not "." or "..", no '/',
// '\' or control characters, and "<name>.xml" at most 255 bytes.
bool IsValidMapName(const std::u16string& name);
// "EMapDefault", empty when it fails the name check.
std::u16string DefaultMapName();

}  // namespace orva
