// The camera-name fetch against the simulator over loopback.
#include <gtest/gtest.h>

#include <QListWidget>

#include "config/dialogs/dvr_setting_dlg.h"
#include "config/dialogs/store_access.h"
#include "tests/config_dialogs/support/dialog_fixture.h"
#include "tests/standins/dvrsim/dvr_sim.h"
#include "tests/standins/dvrsim/session_answers.h"

namespace orva::testing {
namespace {

class CameraFetch : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    dvrsim::SimConfig cfg;
    cfg.password = "4711";
    cfg.channels = 16;
    sim = std::make_unique<dvrsim::DvrSimulator>(cfg);
    answers = std::make_unique<dvrsim::SessionSim>(*sim);
    // Titles are set before Start, so they are in place when a fetch connects.
    answers->EditSettings([](dvrsim::SimDvrSettings& s) {
      s.SetChannelTitle(0, "\xE5\xA4\xA7\xE9\x96\x80 East");  // 大門 East
      s.SetChannelTitle(1, std::string(91, 'L'));             // fills its slot, no terminator
      s.SetChannelTitle(2, "Yard");
    });
    ASSERT_TRUE(sim->Start());
  }
  void TearDown() override {
    // The dialog goes first, since it can still hold its fetch session to the simulator that stops
    // next; the base class clears up last.
    dlg.reset();
    sim->Stop();
    DialogTest::TearDown();
  }
  QString StoredCamera(int camera) {
    char16_t buf[260] = {};
    env->store().GetValue(SETTING_CAMERA_NAME, camera, 0, buf);
    return Q16(buf);
  }
  // Opens the camera dialog, fetches, waits for the names and ends it with the button.
  std::vector<QString> FetchAndClose(int button, const QString& password = "4711") {
    AddStoredDvr(NewDvr("sim", "localhost", sim->Port(), "admin", password));
    dlg = std::make_unique<CTAVQELDVRSettingDlg>();
    dlg->EnsureInitialized();
    std::vector<QString> fields;
    bool filled = false;
    // Set up before the click further down, because that click runs the camera dialog and returns
    // after it is closed. The handler works inside that time, so the locals it captures by
    // reference are still alive.
    WhenModal([&](QWidget* w) {
      auto* cam = dynamic_cast<CTAVQELCamNameSetDlg*>(w);
      if (!cam) return false;
      // 1063 starts the fetch here; the same number in the DVR dialog opens this camera dialog.
      cam->ClickControl(1063);
      // 1162 is 1160 + 2, the field of the third camera, whose title SetUp sets to Yard. That text
      // shows that the titles have arrived.
      filled = PumpUntil([&] { return cam->GetDlgItemText(1162) == "Yard"; }, 10000);
      for (int c = 0; c < 16; ++c) fields.push_back(cam->GetDlgItemText(1160 + c));
      cam->ClickControl(button);
      return true;
    });
    dlg->ClickControl(1063);
    EXPECT_TRUE(filled);
    return fields;
  }
  std::unique_ptr<dvrsim::DvrSimulator> sim;
  std::unique_ptr<dvrsim::SessionSim> answers;
  std::unique_ptr<CTAVQELDVRSettingDlg> dlg;
};

TEST_F(CameraFetch, TheDvrsTitlesFillTheDialogAndOkStoresThem) {
  auto fields = FetchAndClose(IDOK);
  ASSERT_EQ(fields.size(), 16u);
  EXPECT_EQ(fields[0], QString::fromUtf8("大門 East"));
  EXPECT_EQ(fields[1], QString(91, 'L'));
  // SetUp gives this channel no title, so the name comes from the simulator's own settings.
  EXPECT_EQ(fields[3], "CH04");
  EXPECT_EQ(StoredCamera(0), QString::fromUtf8("大門 East"));
  EXPECT_EQ(StoredCamera(1), QString(91, 'L'));
  EXPECT_EQ(StoredCamera(15), "CH16");
  EXPECT_NE(dlg->FetchSession(), nullptr);  // kept until the next fetch or the close
  dlg->reject();
  EXPECT_EQ(dlg->FetchSession(), nullptr);
}

TEST_F(CameraFetch, CancelStoresNothing) {
  FetchAndClose(IDCANCEL);
  EXPECT_EQ(StoredCamera(0), "");
  EXPECT_EQ(StoredCamera(2), "");
}

TEST_F(CameraFetch, AnAddressThatDoesNotResolveStartsNoConnection) {
  // The top-level name invalid is reserved and never resolves, so the test does not depend on the
  // network.
  AddStoredDvr(NewDvr("p2p", "NOTAHOSTNAME-ID.invalid", 80));
  dlg = std::make_unique<CTAVQELDVRSettingDlg>();
  dlg->EnsureInitialized();
  WhenModal([&](QWidget* w) {
    auto* cam = dynamic_cast<CTAVQELCamNameSetDlg*>(w);
    if (!cam) return false;
    cam->ClickControl(1063);
    // Lets queued events run, so that a connection started by mistake can show before the dialog
    // closes.
    QApplication::processEvents();
    cam->ClickControl(IDCANCEL);
    return true;
  });
  dlg->ClickControl(1063);
  EXPECT_EQ(dlg->FetchSession(), nullptr);
}

}  // namespace
}  // namespace orva::testing
