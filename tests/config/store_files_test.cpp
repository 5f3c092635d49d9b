// The ini files of the settings store, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "config/tavqel_setting.h"
#include "core/util/ini_file.h"
#include "platform/atomic_file.h"
#include "tests/config/support/settings_fixture.h"

using namespace orva;
using orva::testing::SettingsTest;

namespace {

// Drives the settings store through its numbered get and set calls and compares the files it
// leaves with expected bytes, so the order of sections and keys counts as much as their values.
// The tests work in the fixture's scratch folder: they build files through SetValue or plant them
// with WriteFileAtomic, then look at the raw result. These two strings carry the path into the
// write hook and the bytes out of it, as a plain function can capture nothing; the path must be
// set and the capture emptied before the hook goes in.
std::string g_watched;
std::string g_firstSeen;

// Sees the file as it stood before the first rewrite put the new one in place.
bool WatchFirstRewrite(const std::string&) {
  // Only the first non-empty reading is kept: once g_firstSeen holds bytes, the rewrites that
  // follow leave it alone.
  if (g_firstSeen.empty()) ReadWholeFile(g_watched, &g_firstSeen);
  return true;
}

class StoreFilesTest : public SettingsTest {};

TEST_F(StoreFilesTest, DvrListAfterAddsAndARemoval) {
  auto store = OpenStore();
  EXPECT_EQ(store->GetValue(SETTING_DVR_COUNT, 0, 0, nullptr), 0);
  g_watched = SettingsFile("DVRSetting.ini");
  g_firstSeen.clear();
  SetAtomicWriteHook(WatchFirstRewrite);
  const char16_t* names[] = {u"Gate", u"Hall", u"Yard"};
  for (const char16_t* n : names) {
    DvrEntry e = Dvr(n, u"10.0.0.1", 80, u"admin", u"", 4);
    // The add appends at the next position and picks the section itself, so the three become DVR0,
    // DVR1 and DVR2.
    store->SetValue(SETTING_DVR_ADD, 0, 0, &e);
  }
  SetAtomicWriteHook(nullptr);
  // A new file starts as the 26-byte UTF-16 file.
  EXPECT_EQ(g_firstSeen, std::string("\xFF\xFE", 2) + Wide("[Version 1]") + std::string(2, '\0'));

  // Position 1 is Hall in DVR1. Yard moves down from position 2 to 1 but keeps its section DVR2,
  // which leaves the number 1 free.
  store->SetValue(SETTING_DVR_DELETE, 0, 1, 0);
  DvrEntry e = Dvr(u"Roof", u"cam.example", 8000, u"guest", u"", 16);
  e.HQ = 1;
  e.LowBandwidth = 1;
  store->SetValue(SETTING_DVR_ADD, 0, 0, &e);
  // The add writes the chosen section name back over Name in the caller's entry, so Roof is gone
  // from e after the call.
  EXPECT_EQ(std::u16string(e.Name), u"DVR1");  // counting down from 2, DVR2 is in use

  // [MAP] gives the order of the list, while the sections stand in the order in which they were
  // first written: [DVR] sits after [DVR0] because the first add stored its entry before the
  // count. The password has no line here; it is kept in the registry.
  EXPECT_EQ(Bytes(SettingsFile("DVRSetting.ini")),
            IniBytes({"[Version 1]", "[MAP]", "0=DVR0", "1=DVR2", "2=DVR1",
                      "[DVR0]", "Name=Gate", "IP=10.0.0.1", "Port=80", "Username=admin", "HQ=0",
                      "LowBandwidth=0", "Channel=4",
                      "[DVR]", "COUNT=3",
                      "[DVR2]", "Name=Yard", "IP=10.0.0.1", "Port=80", "Username=admin", "HQ=0",
                      "LowBandwidth=0", "Channel=4",
                      "[DVR1]", "Name=Roof", "IP=cam.example", "Port=8000", "Username=guest", "HQ=1",
                      "LowBandwidth=1", "Channel=16"}));
}

TEST_F(StoreFilesTest, GroupsAfterTwoAddsAndARemoval) {
  auto store = OpenStore();
  store->SetValue(SETTING_GROUP_NAME, 0, 0, u"Lobby");
  store->SetValue(SETTING_GROUP_NAME, 0, 1, u"Yard");
  store->SetValue(SETTING_GROUP_MEMBER, 3, 1, u"5");
  store->SetValue(SETTING_GROUP_DVRS, 0, 1, u"03");
  // GROUP1 slides to index 0 with its section unchanged, Count drops to 1 and the old last index
  // stays behind as an empty value.
  store->SetValue(SETTING_GROUP_DELETE, 0, 0, 0);
  EXPECT_EQ(Bytes(SettingsFile("Group.ini")),
            IniBytes({"[Version 1]", "[GLOBAL]", "0=GROUP1", "Count=1", "1=", "[GROUP1]", "Name=Yard",
                      "03=5", "DVR=03"}));
  EXPECT_EQ(store->GetValue(SETTING_GROUP_MEMBER, 3, 0, nullptr), 5);
  // The next group takes the first free section name.
  store->SetValue(SETTING_GROUP_NAME, 0, 1, u"Dock");
  char16_t text[260];
  store->GetValue(SETTING_GROUP_NAME, 0, 1, text);
  EXPECT_EQ(std::u16string(text), u"Dock");
  EXPECT_EQ(store->GroupSectionOfIndex(1), u"GROUP0");
}

TEST_F(StoreFilesTest, RecordingSideFileAndSnapshotIndex) {
  auto store = OpenStore();
  MakeFolders(dir.File("data/oRVA/Record/10.1.1.2"));
  RecordInfo info;
  // Clears the padding and the tails of the text fields too, since memcmp below compares the whole
  // struct; the zeros also end the texts, as copy adds no terminator.
  std::memset(&info, 0, sizeof(info));
  std::u16string(u"Gate").copy(info.Name, 127);
  std::u16string(u"10.1.1.2").copy(info.Address, 254);
  info.Port = 80;
  info.StartTime = 1700000000;
  info.EndTime = 1700000300;
  info.Channels = 16;
  store->SetValue(SETTING_RECORD_INFO, 0, 0, &info);
  std::string side = dir.File("data/oRVA/Record/10.1.1.2/1700000000.ini");
  EXPECT_EQ(Bytes(side), IniBytes({"[Version 1]", "[RecordData]", "StartTime=1700000000",
                                   "EndTime=1700000300", "[DVR]", "IP=10.1.1.2", "Name=Gate", "Port=80",
                                   "Channels=16"}));
  EXPECT_EQ(store->RecordInfoPath(), FromUtf8(side));
  RecordInfo back;
  std::memset(&back, 0, sizeof(back));
  store->ReadRecordInfo(FromUtf8(side).c_str(), &back);
  EXPECT_EQ(std::memcmp(&back, &info, sizeof(info)), 0);

  std::u16string index = FromUtf8(dir.File("Snapshot.ini"));
  store->WriteSnapshotIndex(index.c_str(), 9);
  SnapshotInfo pic;
  std::memset(&pic, 0, sizeof(pic));
  std::u16string(u"Snapshot01.bmp").copy(pic.File, 259);
  std::u16string(u"Gate").copy(pic.DvrName, 127);
  std::u16string(u"10.1.1.2").copy(pic.DvrAddress, 254);
  pic.Channel = 3;
  store->WriteSnapshotIndex(index.c_str(), 1, pic);
  EXPECT_EQ(Bytes(dir.File("Snapshot.ini")),
            IniBytes({"[Version 1]", "[View]", "Divide=9", "[Snapshot01]", "File=Snapshot01.bmp",
                      "DVR-Name=Gate", "DVR-IP=10.1.1.2", "DVR-Channel=3"}));
  EXPECT_EQ(store->ReadSnapshotDivide(index.c_str()), 9);
}

// The address names the recording's folder: it must be one plain name.
TEST_F(StoreFilesTest, RecordingAddressThatIsNoFolderNameWritesNothing) {
  auto store = OpenStore();
  // With x present, "x/.." resolves to the Record folder, so a write there could not fail merely
  // for want of a folder.
  MakeFolders(dir.File("data/oRVA/Record/x"));
  for (const char16_t* address : {u"", u".", u"..", u"../x", u"x/.."}) {
    RecordInfo info;
    std::memset(&info, 0, sizeof(info));
    std::u16string(address).copy(info.Address, 254);
    info.StartTime = 7;
    store->SetValue(SETTING_RECORD_INFO, 0, 0, &info);
  }
  // A bare join would put 7.ini here for "..", and in Record for an empty address, "." and "x/..".
  EXPECT_FALSE(std::filesystem::exists(dir.File("data/oRVA/7.ini")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("data/oRVA/Record/7.ini")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("data/oRVA/Record/x/7.ini")));
}

TEST_F(StoreFilesTest, ValidateDvrFileDropsOnlyAnOlderLayout) {
  auto store = OpenStore();
  DvrEntry e = Dvr(u"Gate", u"10.0.0.1", 80, u"admin", u"", 4);
  store->SetValue(SETTING_DVR_ADD, 0, 0, &e);
  std::string before = Bytes(SettingsFile("DVRSetting.ini"));
  store->ValidateDvrFile();
  EXPECT_EQ(Bytes(SettingsFile("DVRSetting.ini")), before);
  // This text has neither the byte order mark nor the [Version 1] line; the whole file goes, not
  // just its entries.
  ASSERT_TRUE(WriteFileAtomic(SettingsFile("DVRSetting.ini"), "[DVR]\r\nCOUNT=1\r\n"));
  store->ValidateDvrFile();
  EXPECT_FALSE(std::filesystem::exists(SettingsFile("DVRSetting.ini")));
}

TEST_F(StoreFilesTest, OldFilesMoveFromTheInstallFolderWithoutOverwriting) {
  ASSERT_TRUE(WriteFileAtomic(dir.File("install/DVRSetting.ini"), "old list"));
  ASSERT_TRUE(WriteFileAtomic(dir.File("install/Group.ini"), "old groups"));
  MakeFolders(dir.File("config/oRVA"));
  ASSERT_TRUE(WriteFileAtomic(SettingsFile("Group.ini"), "kept"));
  // The constructor alone does the move, so the planted files must be in place first. It takes the
  // bytes as they are: the old list is not even ini text.
  CTAVQELSetting store;
  EXPECT_EQ(Bytes(SettingsFile("DVRSetting.ini")), "old list");
  EXPECT_FALSE(std::filesystem::exists(dir.File("install/DVRSetting.ini")));
  EXPECT_EQ(Bytes(SettingsFile("Group.ini")), "kept");
  EXPECT_EQ(Bytes(dir.File("install/Group.ini")), "old groups");
}


// Damaged list files: the counts read are what the file holds, within the
// store's limits; the damage is found; the files stay byte for byte.
TEST_F(StoreFilesTest, DamagedListFilesAreBoundedFoundAndLeftAlone) {
  const std::string twoDvrs[] = {"[Version 1]", "[MAP]", "0=DVR0", "1=DVR1", "[DVR0]", "Name=Gate", "IP=10.0.0.1",
                                 "Channel=4", "[DVR1]", "Name=Yard", "IP=10.0.0.2", "Channel=4"};
  // cutLines drops lines from the end: with 1, eleven of the twelve are written and DVR1 loses its
  // Channel, yet both DVRs still count. A null count leaves out the [DVR] section altogether.
  auto dvrFile = [&](const char* count, int cutLines = 0) {
    std::string out = "\xFF\xFE";
    for (size_t i = 0; i + cutLines < std::size(twoDvrs); ++i) out += Wide(twoDvrs[i] + "\r\n");
    if (count) out += Wide(std::string("[DVR]\r\nCOUNT=") + count + "\r\n");
    return out;
  };
  struct Case {
    const char* what;
    // An empty groupBytes means no Group.ini is planted, which must read as no groups and no
    // damage.
    std::string dvrBytes, groupBytes;
    int dvrs, groups;        // the counts read
    bool dvrDamaged, groupDamaged;
  };
  // A count is bounded by the entries that [MAP] or [GLOBAL] lists: 2147483647 over two DVRs reads
  // as 2, and -7 reads as 0. Damage is judged apart from the number, so 2x still reads as 2 but is
  // reported, and groups without a Count read as 0 yet are reported because a group section is
  // there.
  const Case cases[] = {
      {"sound files", dvrFile("2"), IniBytes({"[Version 1]", "[GLOBAL]", "0=GROUP0", "Count=1", "[GROUP0]", "Name=A"}),
       2, 1, false, false},
      {"huge counts", dvrFile("2147483647"), IniBytes({"[Version 1]", "[GLOBAL]", "0=GROUP0", "Count=2147483647"}), 2,
       1, true, true},
      {"negative count", dvrFile("-7"), IniBytes({"[Version 1]", "[GLOBAL]", "Count=-7"}), 0, 0, true, true},
      {"count not a number", dvrFile("2x"), "", 2, 0, true, false},
      {"count missing", dvrFile(nullptr), "", 0, 0, true, false},
      {"last section cut short", dvrFile("2", 1), "", 2, 0, true, false},
      {"random bytes", std::string("\x13\x88\xfe\x01\x7a\x00\x5b\x00\x99\xd0", 10), "\xFF\xFE\x5b\x00\x00\xd8", 0, 0,
       true, true},
      {"groups without their count", dvrFile("2"),
       IniBytes({"[Version 1]", "[GLOBAL]", "[GROUP0]", "Name=A", "DVR=00", "00=15"}), 2, 0, false, true},
      {"a stray section among the groups", dvrFile("2"),
       IniBytes({"[Version 1]", "[GLOBAL]", "0=GROUP0", "Count=1", "[GROUP0]", "Name=A", "[\x01q\x7f]", "x=1"}), 2,
       1, false, true},
      {"no groups, only the layout's sections", dvrFile("2"), IniBytes({"[Version 1]", "[GLOBAL]"}), 2, 0, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Files of the case before would otherwise show through, above all Group.ini where this case
    // plants none.
    std::filesystem::remove(SettingsFile("DVRSetting.ini"));
    std::filesystem::remove(SettingsFile("Group.ini"));
    auto store = OpenStore();
    // Planted after the store is open, so the reads below meet bytes that start-up has not
    // touched.
    ASSERT_TRUE(WriteFileAtomic(SettingsFile("DVRSetting.ini"), c.dvrBytes));
    if (!c.groupBytes.empty()) {
      ASSERT_TRUE(WriteFileAtomic(SettingsFile("Group.ini"), c.groupBytes));
    }
    EXPECT_EQ(store->GetValue(SETTING_DVR_COUNT, 0, 0, nullptr), c.dvrs);
    EXPECT_EQ(store->GetValue(SETTING_GROUP_COUNT, 0, 0, nullptr), c.groups);
    const auto damage = store->CheckListFiles();
    bool dvrDamaged = false, groupDamaged = false;
    for (const auto& d : damage) {
      const std::string file = ToUtf8(d.file);
      if (file == SettingsFile("DVRSetting.ini")) {
        dvrDamaged = true;
        EXPECT_EQ(d.kept, c.dvrs);
      } else if (file == SettingsFile("Group.ini")) {
        groupDamaged = true;
        EXPECT_EQ(d.kept, c.groups);
      }
    }
    EXPECT_EQ(dvrDamaged, c.dvrDamaged);
    EXPECT_EQ(groupDamaged, c.groupDamaged);
    // Reading every entry leaves the files as they were.
    for (int p = 0; p < c.dvrs; ++p) {
      DvrEntry e{};
      store->GetValue(SETTING_DVR, 0, p, &e);
    }
    EXPECT_EQ(Bytes(SettingsFile("DVRSetting.ini")), c.dvrBytes);
    if (!c.groupBytes.empty()) {
      EXPECT_EQ(Bytes(SettingsFile("Group.ini")), c.groupBytes);
    }
  }
}

// A DVR added to a list whose count is huge goes after the entries the file holds.
TEST_F(StoreFilesTest, AddingToAHugeCountAppendsAfterWhatIsHeld) {
  auto store = OpenStore();
  ASSERT_TRUE(WriteFileAtomic(SettingsFile("DVRSetting.ini"),
                              IniBytes({"[Version 1]", "[MAP]", "0=DVR0", "[DVR0]", "Name=Gate", "Channel=4", "[DVR]",
                                        "COUNT=2147483647"})));
  DvrEntry e = Dvr(u"Yard", u"10.0.0.2", 80, u"admin", u"", 4);
  // One entry is held, so the new one gets position 1; raising the stored count by one would
  // overflow an int.
  store->SetValue(SETTING_DVR_ADD, 0, 0, &e);
  EXPECT_EQ(store->GetValue(SETTING_DVR_COUNT, 0, 0, nullptr), 2);
  EXPECT_EQ(store->DvrSectionOfPosition(1), std::u16string(e.Name));
  EXPECT_TRUE(store->CheckListFiles().empty());
}

}  // namespace
