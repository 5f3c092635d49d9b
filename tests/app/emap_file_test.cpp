// Map files: the writer's bytes, the readers' rules, the map list and names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/emap/emap_file.h"
#include "platform/atomic_file.h"
#include "platform/text_codec.h"
#include "tests/platform/support/scratch_folder.h"

namespace orva {
namespace {

using testing::ScopedEnv;
using testing::ScratchFolder;

// Builds the expected bytes by hand instead of through the text codec, so a codec error cannot
// cancel itself out in a comparison. FF FE announces little-endian order, hence the low byte of
// each unit goes first: '<' (0x3C) becomes 3C 00.
std::string Utf16File(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// The arguments are placed by position, so their order has to be that of the column constants such
// as kColId and kColName. The array holds seven entries; a larger kMarkColumns would make the loop
// read past its end, so a new column needs a new parameter here too.
MarkTexts Row(const char16_t* id, const char16_t* name, const char16_t* x, const char16_t* y, const char16_t* type,
              const char16_t* link, const char16_t* channel) {
  MarkTexts t;
  const char16_t* v[] = {id, name, x, y, type, link, channel};
  for (int c = 0; c < kMarkColumns; ++c) t.text[c] = v[c];
  return t;
}

// The result of the read is dropped, so a file that cannot be read is not reported here; the
// caller's own comparison has to show it.
std::string ReadAll(const std::string& path) {
  std::string data;
  ReadWholeFile(path, &data);
  return data;
}

// Skips the two byte-order bytes without checking their value. The size test comes first because
// size() - 2 is unsigned and would wrap to a huge length for a shorter file.
std::u16string Text16(const std::string& path) {
  const std::string bytes = ReadAll(path);
  return bytes.size() < 2 ? std::u16string()
                          : FromUtf16Le(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2);
}

TEST(EMapFile, WriterBytesAreUtf16WithTheDeclarationFirst) {
  ScratchFolder dir;
  CXmlDomFile doc;
  const std::string path = dir.File("Site.xml");
  // Ids and channels are stored as the text given, leading zeros included: 00001 and 03 reach the
  // file unchanged and become numbers only when a mark is converted after reading.
  ASSERT_TRUE(WriteMapFile(doc, path, {Row(u"00001", u"Gate", u"79", u"157", u"DVR", u"10.0.0.5:8000", u"03")}));
  EXPECT_EQ(ReadAll(path),
            Utf16File(u"<?xml version='1.0' encoding='UTF-16'?><Parent Depth=\"0\"><MapInfo MapType=\"1\"/>"
                      u"<MarkList><Mark01><ID>00001</ID><Name>Gate</Name><Lat>79</Lat><Lon>157</Lon>"
                      u"<Type>DVR</Type><LinkDVR>10.0.0.5:8000</LinkDVR><LinkChannel>03</LinkChannel>"
                      u"</Mark01></MarkList></Parent>"));
}

TEST(EMapFile, WrittenMapsReadBack) {
  ScratchFolder dir;
  CXmlDomFile doc;
  // No marks: an empty mark list.
  ASSERT_TRUE(WriteMapFile(doc, dir.File("empty.xml"), {}));
  MapFileContents empty = ReadMapFile(dir.File("empty.xml"));
  EXPECT_TRUE(empty.hasMapInfo);
  EXPECT_EQ(empty.mapType, u"1");
  EXPECT_TRUE(empty.marks.empty());
  // A list without marks is written as one self-closing element, not left out.
  EXPECT_NE(Text16(dir.File("empty.xml")).find(u"<MarkList/>"), std::u16string::npos);

  // 100 marks: the last is Mark100; names with markup characters survive.
  std::vector<MarkTexts> rows;
  for (int i = 1; i <= 100; ++i) {
    std::u16string id = FromUtf8(std::to_string(i));
    rows.push_back(Row(id.c_str(), u"A<&>\"B 東門", u"1", u"2", u"Camera", u"h:1", u"16"));
  }
  const std::string path = dir.File("many.xml");
  ASSERT_TRUE(WriteMapFile(doc, path, rows));  // the same object starts afresh
  const std::u16string text = Text16(path);
  // The number in a mark's element name has at least two digits and grows when needed: Mark01,
  // Mark99, then Mark100.
  EXPECT_NE(text.find(u"<Mark99>"), std::u16string::npos);
  EXPECT_NE(text.find(u"<Mark100>"), std::u16string::npos);
  MapFileContents many = ReadMapFile(path);
  ASSERT_EQ(many.marks.size(), 100u);
  EXPECT_EQ(many.marks[99].text[kColId], u"100");
  EXPECT_EQ(many.marks[0].text[kColName], u"A<&>\"B 東門");
}

// One input of the reader and the marks it should yield. The text is stored as UTF-8 without a
// byte-order mark, while the writer produces UTF-16, so these cases also cover files that did not
// come from the writer.
struct ReadCase {
  const char* what;
  const char* xml;  // stored as UTF-8 text
  const char* dump;  // "id name x y type address port channel" per mark, '|' between marks
};

// Passes each mark through MarkFromTexts, so a case checks the parsing and the conversion to
// numbers together. An empty address shows as two spaces in a row, as in "1 N 1 5 0  80 1". A map
// without marks gives an empty string, which is also what a refused file gives.
std::string Dump(const MapFileContents& map) {
  std::string out;
  for (const MarkTexts& t : map.marks) {
    EMapMark m = MarkFromTexts(t);
    if (!out.empty()) out += "|";
    out += std::to_string(m.id) + " " + ToUtf8(m.name) + " " + std::to_string(m.x) + " " + std::to_string(m.y) +
           " " + std::to_string(m.type) + " " + m.address + " " + std::to_string(m.port) + " " +
           std::to_string(m.channel);
  }
  return out;
}

// Works by joining adjacent string literals, so each argument must itself be a literal. Name and
// Lon are fixed at N and 5, which is why those values recur in the expected dumps.
#define MARK(id, lat, type, link, ch)                                                                  \
  "<Mark01><ID>" id "</ID><Name>N</Name><Lat>" lat "</Lat><Lon>5</Lon><Type>" type "</Type><LinkDVR>" link \
  "</LinkDVR><LinkChannel>" ch "</LinkChannel></Mark01>"
#define MAP(marks) "<?xml version='1.0'?><Parent><MapInfo MapType=\"1\"/><MarkList>" marks "</MarkList></Parent>"

// Some results are easy to misread. 65536 cut to 16 bits would be 0, so the expected 719 proves
// that clamping comes first. A link without a colon gives an empty address and port 80, whereas
// ":0" keeps its port 0. In the IDX case the name stands before the id, yet both land in their own
// columns.
TEST(EMapFile, ReadersRules) {
  const ReadCase cases[] = {
      {"coordinates truncate", MAP(MARK("1", "12.9", "DVR", "h:1", "01")), "1 N 12 5 0 h 1 1"},
      // Outside the 720 x 480 map space: the nearest edge, never wrapped into 16 bits.
      {"x below the map", MAP(MARK("1", "-500", "DVR", "h:1", "01")), "1 N 0 5 0 h 1 1"},
      {"x past the map", MAP(MARK("1", "99999999", "DVR", "h:1", "01")), "1 N 719 5 0 h 1 1"},
      {"x past 16 bits", MAP(MARK("1", "65536", "DVR", "h:1", "01")), "1 N 719 5 0 h 1 1"},
      {"x not a number", MAP(MARK("1", "nan", "DVR", "h:1", "01")), "1 N 0 5 0 h 1 1"},
      {"leading zeros", MAP(MARK("00012", "1", "DVR", "h:1", "03")), "12 N 1 5 0 h 1 3"},
      {"no digits", MAP(MARK("x", "y", "DVR", "h:1", "")), "0 N 0 5 0 h 1 0"},
      {"no colon: port 80", MAP(MARK("1", "1", "DVR", "192.168.1.20", "1")), "1 N 1 5 0  80 1"},
      {"first colon splits", MAP(MARK("1", "1", "DVR", "10.0.0.5:8000:1", "1")), "1 N 1 5 0 10.0.0.5 8000 1"},
      {"empty link", MAP(MARK("1", "1", "DVR", ":0", "00")), "1 N 1 5 0  0 0"},
      {"type exact", MAP(MARK("1", "1", "camera", "h:1", "1")), "1 N 1 5 0 h 1 1"},
      {"camera", MAP(MARK("1", "1", "Camera", "h:1", "2")), "1 N 1 5 1 h 1 2"},
      {"empty type", MAP(MARK("1", "1", "", "", "")), "1 N 1 5 0  80 0"},
      {"prefix match",
       MAP("<M><Name>N</Name><IDX>7</IDX><Lat>1</Lat><Lon>5</Lon><Type>DVR</Type><LinkDVR>h:1</LinkDVR>"
           "<LinkChannel>1</LinkChannel></M>"),
       "7 N 1 5 0 h 1 1"},
      {"marks by position",
       MAP(MARK("1", "1", "DVR", "a:1", "1") "<Other>" "<ID>2</ID><Name>N</Name><Lat>1</Lat><Lon>5</Lon>"
                                                       "<Type>DVR</Type><LinkDVR>b:2</LinkDVR><LinkChannel>1"
                                                       "</LinkChannel></Other>"),
       "1 N 1 5 0 a 1 1|2 N 1 5 0 b 2 1"},
      {"incomplete mark skipped",
       MAP("<Mark01><ID>1</ID></Mark01>" MARK("2", "1", "DVR", "h:1", "1")), "2 N 1 5 0 h 1 1"},
      {"hand-indented",
       "<?xml version='1.0'?>\n<Parent>\n  <MapInfo MapType=\"1\"/>\n  <MarkList>\n    <Mark01>\n"
       "      <ID>4</ID>\n      <Name>N</Name>\n      <Lat>1</Lat>\n      <Lon>5</Lon>\n      <Type>DVR</Type>\n"
       "      <LinkDVR>h:1</LinkDVR>\n      <LinkChannel>1</LinkChannel>\n    </Mark01>\n  </MarkList>\n"
       "</Parent>\n",
       "4 N 1 5 0 h 1 1"},
      {"no declaration", "<Parent><MarkList>" MARK("1", "1", "DVR", "h:1", "1") "</MarkList></Parent>", ""},
      {"comment before root",
       "<?xml version='1.0'?><!-- c --><Parent><MarkList>" MARK("1", "1", "DVR", "h:1", "1") "</MarkList></Parent>",
       ""},
      {"broken", MAP(MARK("1", "1", "DVR", "h:1", "1")) "<", ""},
  };
  ScratchFolder dir;
  for (const ReadCase& c : cases) {
    const std::string path = dir.File("m.xml");
    ASSERT_TRUE(WriteFileAtomic(path, c.xml));
    EXPECT_EQ(Dump(ReadMapFile(path)), c.dump) << c.what;
  }
  // A file that does not exist yields an empty result.
  EXPECT_TRUE(ReadMapFile(dir.File("missing.xml")).marks.empty());
}

TEST(EMapFile, LoadOnceAndFailedSaveKeepsTheOldFile) {
  ScratchFolder dir;
  CXmlDomFile doc;
  const std::string path = dir.File("a.xml");
  ASSERT_TRUE(WriteMapFile(doc, path, {}));
  CXmlDomFile reader;
  EXPECT_TRUE(reader.Load(path));
  // An object that has loaded once refuses a second load, even of the same path.
  EXPECT_FALSE(reader.Load(path));
  EXPECT_TRUE(CXmlDomFile().Save());  // nothing held: nothing written

  const std::string before = ReadAll(path);
  // The hook makes the atomic write report failure. It must be cleared before the last check,
  // which expects its failure from the absent folder and not from the hook.
  SetAtomicWriteHook([](const std::string&) { return false; });
  EXPECT_FALSE(WriteMapFile(doc, path, {Row(u"1", u"n", u"1", u"1", u"DVR", u"h:1", u"01")}));
  SetAtomicWriteHook(nullptr);
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_FALSE(WriteMapFile(doc, dir.File("no/such/folder/b.xml"), {}));
}

TEST(EMapFile, MapListIsSortedXmlFilesInAnyCase) {
  ScratchFolder dir;
  // Has to be set before the folders are made, since the map paths are derived from this variable.
  ScopedEnv data("ORVA_DATA_DIR", dir.path());
  ASSERT_TRUE(MakeEMapFolders());
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("EMAP/MAP")));
  const std::string xml = EMapXmlFolder();
  // The trailing slash is part of the result, so a file name can be appended directly, as the loop
  // below does.
  EXPECT_EQ(xml, dir.path() + "/EMAP/XML/");
  for (const char* f : {"b.xml", "A.XML", "c.Xml", "pic.bmp", "x.xml.bak", ".xml"}) ASSERT_TRUE(WriteFileAtomic(xml + f, ""));
  std::filesystem::create_directory(xml + "folder.xml");
  // The extension is matched in any case and dropped, while the title keeps its own case. The
  // picture, the .bak file and the directory named folder.xml give no entry.
  std::vector<std::u16string> expected = {u"", u"A", u"b", u"c"};
  EXPECT_EQ(ListMapTitles(), expected);
  // No such picture was stored, so the path is built without looking for the file.
  EXPECT_EQ(MapPicturePath(u"Site"), dir.path() + "/EMAP/MAP/Site.bmp");
}

TEST(EMapFile, MapNamesThatCanBeFileNames) {
  // With ".xml" added, 251 bytes make 255, the usual limit for a file name. The limit counts UTF-8
  // bytes, not characters: 83 characters of 3 bytes are 249 and pass, 84 are 252 and fail.
  const std::u16string longest(251, u'a');
  const struct {
    std::u16string name;
    bool ok;
  } cases[] = {
      {u"Site 1", true}, {u"東門", true},        {u"", false},         {u".", false},
      {u"..", false},    {u"..a", true},         {u"a/b", false},      {u"a\\b", false},
      {u"a\nb", false},  {u"a\x7f", false},      {longest, true},      {longest + u"a", false},
      {std::u16string(83, u'東'), true},  // 249 bytes
      {std::u16string(84, u'東'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidMapName(c.name), c.ok) << ToUtf8(c.name);
}

}  // namespace
}  // namespace orva

namespace orva {
namespace {

// The command's output; its exit status into status when given.
std::string RunTool(const std::string& command, int* status = nullptr) {
  // The command goes through the shell, so quotes and redirections in it work. Only standard
  // output is collected.
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose waits for the command and returns a raw wait status that must be decoded; an end by
    // signal becomes -1. If popen fails, status is left untouched, so callers preset it to -1.
    const int raw = ::pclose(p);
    if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  return out;
}

TEST(EMapTool, ListsAndDumpsTheStoredMaps) {
  testing::ScratchFolder dir;
  // The tool is a child process and inherits this variable, which is how it finds the maps written
  // here.
  testing::ScopedEnv data("ORVA_DATA_DIR", dir.path());
  ASSERT_TRUE(MakeEMapFolders());
  CXmlDomFile doc;
  ASSERT_TRUE(WriteMapFile(doc, MapXmlPath(u"Site"),
                           {Row(u"00001", u"Gate", u"79", u"157", u"DVR", u"10.0.0.5:8000", u"03"),
                            Row(u"00002", u"東門", u"1", u"2", u"Camera", u"cam.example:81", u"16")}));
  ASSERT_TRUE(WriteMapFile(doc, MapXmlPath(u"Annex"), {}));
  const std::string tool = std::string(ORVA_BIN_DIR) + "/emaptool";
  // Annex was written last but is listed first, so the order is by title and not by creation.
  EXPECT_EQ(RunTool(tool + " list"), "Annex\nSite\n");
  EXPECT_EQ(RunTool(tool + " dump Site"),
            "MapType=1\n1\tGate\t79\t157\t0\t10.0.0.5\t8000\t3\n2\t東門\t1\t2\t1\tcam.example\t81\t16\n");
  // A map that is not stored: no output, exit status 1, the name in the error.
  for (const char* missing : {"Nowhere", "../Site"}) {
    // Declared inside the loop so that an exit status from the previous name cannot pass for this
    // one.
    int status = -1;
    EXPECT_EQ(RunTool(tool + " dump '" + missing + "' 2>" + dir.File("err.txt"), &status), "") << missing;
    EXPECT_EQ(status, 1) << missing;
    std::string err;
    ASSERT_TRUE(ReadWholeFile(dir.File("err.txt"), &err));
    EXPECT_NE(err.find(std::string("no map ") + missing), std::string::npos) << err;
  }
}

// A map file cut short is damaged, wherever the cut falls: the tool names the
// file and the damage and exits 1, printing no map.
TEST(EMapTool, ACutMapFileIsDamaged) {
  testing::ScratchFolder dir;
  testing::ScopedEnv data("ORVA_DATA_DIR", dir.path());
  ASSERT_TRUE(MakeEMapFolders());
  CXmlDomFile doc;
  ASSERT_TRUE(WriteMapFile(doc, MapXmlPath(u"Site"),
                           {Row(u"00001", u"Gate", u"79", u"157", u"DVR", u"10.0.0.5:8000", u"03"),
                            Row(u"00002", u"Door", u"1", u"2", u"Camera", u"cam.example:81", u"16")}));
  const std::string whole = ReadAll(MapXmlPath(u"Site"));
  const std::string tool = std::string(ORVA_BIN_DIR) + "/emaptool";
  // Turns a character index into a byte offset: 9 characters for "</Mark01>", 2 bytes per
  // character, plus 2 for the byte-order mark. A tag found at index 300 would give 2 + 2 * 309 =
  // 620.
  const size_t afterFirstMark = 2 + 2 * (Text16(MapXmlPath(u"Site")).find(u"</Mark01>") + 9);
  // "half" and "odd byte" keep lengths one apart, so one of them splits a two-byte character. The
  // last cut drops 4 bytes, the final "t>" of "</Parent>".
  const struct {
    const char* what;
    size_t keep;
  } cuts[] = {{"empty", 0},
              {"byte-order mark only", 2},
              {"after the first mark", afterFirstMark},
              {"half", whole.size() / 2},
              {"odd byte", whole.size() / 2 + 1},
              {"last tag cut", whole.size() - 4}};
  for (const auto& cut : cuts) {
    // The cut copy has its own title, so Site stays whole for the check at the end.
    ASSERT_TRUE(WriteFileAtomic(MapXmlPath(u"Cut"), whole.substr(0, cut.keep)));
    int status = -1;
    EXPECT_EQ(RunTool(tool + " dump Cut 2>" + dir.File("err.txt"), &status), "") << cut.what;
    EXPECT_EQ(status, 1) << cut.what;
    const std::string err = ReadAll(dir.File("err.txt"));
    EXPECT_NE(err.find(MapXmlPath(u"Cut") + " is damaged: "), std::string::npos) << cut.what << ": " << err;
  }
  // The whole file still reads.
  int status = -1;
  // Compares only the 10 characters of the first line; the mark lines are covered by the test
  // above.
  EXPECT_EQ(RunTool(tool + " dump Site", &status).substr(0, 10), "MapType=1\n");
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace orva
