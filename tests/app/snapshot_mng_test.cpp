// The snapshot manager on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QImage>
#include <QListWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/local/snapshot_mng_dlg.h"
#include "config/multi_language.h"
#include "config/tavqel_setting.h"
#include "media/wall/pic_channel.h"
#include "tests/app/support/shell_fixture.h"

namespace fs = std::filesystem;

namespace orva::testing {
namespace {

// Gives each test its own data folder and a published settings store. The members are destroyed in
// reverse order, so the profile outlives the environment setting built from its folder.
class SnapshotMngTest : public ::testing::Test {
 protected:
  // The store is made only once ORVA_DATA_DIR is set, and profile_ is declared before data_
  // because its folder is read here.
  SnapshotMngTest() : data_("ORVA_DATA_DIR", profile_.folder() + "/data") {
    store_ = std::make_unique<CTAVQELSetting>();
    PublishSettingStore(store_.get());
  }
  // The dialog goes while the store is still published, and the pointer is cleared before store_
  // frees the object it names.
  ~SnapshotMngTest() override {
    dlg_.reset();
    PublishSettingStore(nullptr);
  }

  // A set of n pictures, picture i a flat colour, written as PNG under .bmp names.
  std::string AddSet(const std::string& name, int divide, int n) {
    const std::string folder = SnapshotFolder() + "/" + name;
    fs::create_directories(folder);
    std::ofstream(folder + "/Snapshot.ini") << "[View]\nDivide=" << divide << "\n";
    for (int i = 1; i <= n; ++i) {
      QImage img(64, 48, QImage::Format_RGB32);
      // Picture 3 is red 180, green 75. n may be 4 at most: a fifth would ask for red 300, past
      // the 255 limit.
      img.fill(QColor(i * 60, 255 - i * 60, 0));
      char file[32];
      std::snprintf(file, sizeof file, "/Snapshot%02d.bmp", i);
      EXPECT_TRUE(img.save(QString::fromStdString(folder + file), "PNG"));
    }
    return folder;
  }
  // The tests write their sets before this call and check the list straight after it.
  void Open() {
    dlg_ = std::make_unique<CTAVQELSnapshotMngDlg>();
    dlg_->show();
    Pump(std::chrono::milliseconds(50));
  }

  ShellProfile profile_;
  ScopedEnv data_;
  std::unique_ptr<CTAVQELSetting> store_;
  std::unique_ptr<CTAVQELSnapshotMngDlg> dlg_;
};

// A name that is not in the date and time form comes back unchanged.
TEST(SnapshotSetTextTest, FolderNameAsDateAndTime) {
  EXPECT_EQ(SnapshotSetText("20140109-081530"), QStringLiteral("2014/01/09-08:15:30"));
  EXPECT_EQ(SnapshotSetText("short"), QStringLiteral("short"));
}

TEST_F(SnapshotMngTest, SetOfFourShowsAllOrOnePictureByContent) {
  AddSet("20140109-081530", 4, 4);
  Open();
  ASSERT_EQ(dlg_->SetList()->count(), 1);
  EXPECT_EQ(dlg_->SetList()->item(0)->text(), QStringLiteral("2014/01/09-08:15:30"));
  dlg_->SetList()->setCurrentRow(0);
  // Row 0 stands for the whole set, so four pictures make five rows and row i is picture i.
  ASSERT_EQ(dlg_->PictureList()->count(), 5);
  EXPECT_EQ(dlg_->PictureList()->item(0)->text(), QString::fromStdU16String(GetLangText(41)));
  ASSERT_NE(dlg_->Grid(), nullptr);
  EXPECT_EQ(dlg_->Grid()->GetLayout(), 4);

  dlg_->PictureList()->setCurrentRow(3);  // the third picture alone
  ScratchFolder out;
  ASSERT_TRUE(dlg_->SaveShownPicture(QString::fromStdString(out.File("x.png"))));
  const QImage shown(QString::fromStdString(out.File("x.png")));
  ASSERT_FALSE(shown.isNull());
  const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
  // Picture 3 was filled with red 3 * 60 = 180 and green 255 - 180 = 75; the margin of 8 allows
  // for small colour changes on the way.
  EXPECT_NEAR(centre.red(), 180, 8);
  EXPECT_NEAR(centre.green(), 75, 8);

  // Encoded by the chosen extension.
  ASSERT_TRUE(dlg_->SaveShownPicture(QString::fromStdString(out.File("x.bmp"))));
  std::ifstream bmp(out.File("x.bmp"), std::ios::binary), png(out.File("x.png"), std::ios::binary);
  char head[8] = {};
  bmp.read(head, 2);
  EXPECT_EQ(std::string(head, 2), "BM");
  png.read(head, 8);
  EXPECT_EQ(std::string(head, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(SnapshotMngTest, DeletingTheFirstSetLoadsTheNewFirstAndFollowsNoLink) {
  ScratchFolder outside;
  std::ofstream(outside.File("keep")) << "k";
  const std::string first = AddSet("20140109-081530", 4, 1);
  // A recursive delete that went through this link would remove "keep" outside the set.
  fs::create_symlink(outside.path(), first + "/link");
  AddSet("20140110-090000", 9, 2);
  Open();
  ASSERT_EQ(dlg_->SetList()->count(), 2);
  dlg_->SetList()->setCurrentRow(0);
  dlg_->DeleteChosenSet();
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(outside.File("keep")));
  ASSERT_EQ(dlg_->SetList()->count(), 1);
  EXPECT_EQ(dlg_->SetFolders()[0], SnapshotFolder() + "/20140110-090000");
  // The deleted set had Divide 4 and one picture, so 9 here and three rows below (the whole set
  // and two pictures) can only come from the second set.
  EXPECT_EQ(dlg_->Divide(), 9);
  EXPECT_EQ(dlg_->PictureList()->count(), 3);
}

}  // namespace
}  // namespace orva::testing
