#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "player/disk/disk_list.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/player/support/disk_tools.h"

using namespace orva::player;
using namespace orva::testing;

namespace {

void Touch(const std::string& path, const std::string& text = "") {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void MakeDisk(const std::string& root, bool lower) {
  Touch(root + (lower ? "/h264_disk_id" : "/H264_DISK_ID"), "TAV H.264 DVR");
}

std::vector<std::string> Names(const DiskFileList& l) {
  std::vector<std::string> out;
  for (const auto& e : l.entries) out.push_back(e.name);
  return out;
}

}  // namespace

// The volume scan over a stand-in mount table: block devices only, one root
// per device, escaped mount points decoded, REELVIEW_DISK folders first.
TEST(DvrDiskList, FindsDisksInMountOrderAndReadsTheirDays) {
  ScratchFolder dir;
  const std::string d = dir.path();
  MakeDisk(d + "/env", false);
  MakeDisk(d + "/disk1", false);
  MakeDisk(d + "/disk1b", false);
  MakeDisk(d + "/disk 2", true);
  MakeDisk(d + "/pseudo", false);
  MakeDisk(d + "/net", false);
  MakeDisk(d + "/bind", false);
  std::filesystem::create_directories(d + "/notdisk");
  Touch(d + "/notdisk/H264_DISK_ID", "TAV H.264 DV");  // one byte short
  Touch(d + "/env/DLFILES/DL20120131");
  Touch(d + "/env/DLFILES/DL20120201", std::string(40, 'x'));
  Touch(d + "/env/DLFILES/DL2012013");
  Touch(d + "/env/DLFILES/DL20120003");  // month 0: ignored
  Touch(d + "/disk 2/dlfiles/dl20240115");
  const std::string esc = d + "/disk\\0402";
  std::ofstream(d + "/mountinfo")
      << "30 1 8:17 / " << d << "/disk1 rw,relatime shared:1 - vfat /dev/sdb1 rw\n"
      << "31 1 8:33 / " << esc << " rw - vfat /dev/sdc1 rw,shortname=lower\n"
      << "32 1 8:17 / " << d << "/disk1b rw - vfat /dev/sdb1 rw\n"
      << "33 1 0:45 / " << d << "/pseudo rw - tmpfs tmpfs rw\n"
      << "34 1 0:50 / " << d << "/net rw - nfs4 server:/x rw\n"
      << "35 1 8:49 / " << d << "/notdisk rw - ext4 /dev/sdd1 rw\n"
      << "36 1 8:65 /sub " << d << "/bind rw - ext4 /dev/sde1 rw\n";
  ScopedEnv table("REELVIEW_MOUNTINFO", d + "/mountinfo");
  ScopedEnv env("REELVIEW_DISK", d + "/env");

  DvrDiskList disks;
  disks.FindDvrDisks();
  EXPECT_EQ(disks.roots(), (std::vector<std::string>{d + "/env/", d + "/disk1/", d + "/disk 2/"}));
  EXPECT_EQ(disks.selected(), 0);
  ASSERT_EQ(disks.months().size(), 2u);
  EXPECT_EQ(disks.months()[0].year, 2012);
  EXPECT_EQ(disks.months()[0].month, 1);
  EXPECT_EQ(disks.months()[0].dayMask, 1u << 31);
  EXPECT_EQ(disks.months()[1].month, 2);
  EXPECT_EQ(disks.months()[1].dayMask, 1u << 1);

  std::vector<uint8_t> buf = {9};
  EXPECT_TRUE(disks.ReadDayFile(2012, 2, 1, &buf));
  EXPECT_EQ(buf.size(), 40u);
  EXPECT_FALSE(disks.ReadDayFile(2012, 1, 31, &buf));  // empty
  EXPECT_TRUE(buf.empty());
  buf = {9};
  EXPECT_FALSE(disks.ReadDayFile(2012, 3, 1, &buf));  // missing: untouched
  EXPECT_EQ(buf, std::vector<uint8_t>{9});
  ASSERT_EQ(::truncate((d + "/env/DLFILES/DL20120201").c_str(), (1 << 20) + 1), 0);
  EXPECT_FALSE(disks.ReadDayFile(2012, 2, 1, &buf));  // too large for a day file

  // The lower-case disk alone: its names are found in either case.
  DvrDiskList lower;
  lower.UseRoots({d + "/disk 2"});
  ASSERT_EQ(lower.months().size(), 1u);
  EXPECT_EQ(lower.months()[0].dayMask, 1u << 15);

  // The command-line tool sees the same disks.
  const auto r = RunTool("dvrdisk", {"--list"},
                         {"REELVIEW_MOUNTINFO=" + d + "/mountinfo", "REELVIEW_DISK=" + d + "/env"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"roots\":[\"" + d + "/env/\",\"" + d + "/disk1/\",\"" + d + "/disk 2/\"]"),
            std::string::npos)
      << r.out;
}

TEST(DiskFolderList, IndexListsMergeLayout2AndLocateByStem) {
  ScratchFolder dir;
  const std::string d = dir.path() + "/";
  for (const char* n : {"IMG0000.IDX", "IMG0100.ID2", "IMG0100.IDX", "IMG0200.264"})
    Touch(d + "a/" + n);
  Touch(d + "b/IMG0500.ID2");
  DiskFileList l;
  ScanFolderFiles(&l, d + "a/", "IMG????.IDX");
  EXPECT_TRUE(MergeLayout2Indexes(&l, d + "a/"));
  EXPECT_EQ(Names(l), (std::vector<std::string>{"IMG0000.IDX", "IMG0100.ID2"}));
  EXPECT_FALSE(ScanFolderFiles(&l, d + "b/", "IMG????.IDX"));
  EXPECT_TRUE(MergeLayout2Indexes(&l, d + "b/"));
  EXPECT_EQ(Names(l), (std::vector<std::string>{"IMG0500.ID2"}));
  EXPECT_EQ(l.current, 0);

  struct Case {
    std::vector<const char*> files;
    const char* wanted;
    int result;
    const char* current;
  } cases[] = {
      {{"IMG1200.IDX", "IMG1300.IDX"}, "IMG1245.IDX", 1, "IMG1300.IDX"},
      {{"IMG1100.IDX", "IMG1200.IDX"}, "IMG1245.IDX", 2, "IMG1200.IDX"},
      {{"img1100.idx", "img1245.id2"}, "IMG1245.IDX", 0, "img1245.id2"},
      {{}, "IMG1245.IDX", -1, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string folder = d + "case" + std::to_string(n++) + "/";
    std::filesystem::create_directories(folder);
    for (const char* f : c.files) Touch(folder + f);
    DiskFileList list;
    ScanFolderFiles(&list, folder, "IMG????.IDX");
    MergeLayout2Indexes(&list, folder);
    EXPECT_EQ(LocateIndexFile(c.wanted, &list), c.result) << folder;
    if (c.current) {
      EXPECT_EQ(GetCurrentFilePath(list), folder + c.current);
      EXPECT_EQ(GetCurrentFilePath(list), folder + c.current);  // the folder stays the folder
      EXPECT_EQ(GetListFolder(list), folder);
    }
  }
}

TEST(DiskFolderList, DataFoldersAreSortedDirectoriesFoundInEitherCase) {
  ScratchFolder dir;
  const std::string d = dir.path() + "/";
  std::filesystem::create_directories(d + "DA20240116");
  std::filesystem::create_directories(d + "da20240115");
  std::filesystem::create_directories(d + "DA2024011");
  Touch(d + "DA20240117");  // a file, not a folder
  DiskFolderList l;
  ASSERT_TRUE(ListDataFolders(&l, dir.path()));
  EXPECT_EQ(l.folder, d);
  ASSERT_EQ(l.Count(), 2);
  EXPECT_EQ(l.entries[0].name, "da20240115");
  EXPECT_EQ(l.entries[1].name, "DA20240116");
  EXPECT_TRUE(FindDataFolder("DA20240115", &l));
  EXPECT_EQ(l.current, 0);
  EXPECT_FALSE(FindDataFolder("DA20240117", &l));
  EXPECT_EQ(l.current, 0);
}

// The generator's FAT32 image carries a disk the list finds once copied out.
TEST(DvrDiskList, GeneratedFatImageHoldsAWholeDisk) {
  ScratchFolder dir;
  const auto r = RunTool("dvrdiskgen", {"--out", dir.File("tree"), "--segment", "2024-01-15T10:00:00,3",
                                        "--channels", "1", "--fps", "1", "--names", "lower",
                                        "--image", dir.File("disk.img")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::filesystem::create_directories(dir.File("copy"));
  const auto out = RunSystem({"mcopy", "-s", "-n", "-i", dir.File("disk.img"), "::/*", dir.File("copy")});
  ASSERT_EQ(out.status, 0) << out.err;
  DvrDiskList disks;
  disks.UseRoots({dir.File("copy")});
  ASSERT_EQ(disks.roots().size(), 1u);
  ASSERT_EQ(disks.months().size(), 1u);
  EXPECT_EQ(disks.months()[0].dayMask, 1u << 15);
}
