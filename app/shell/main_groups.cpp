// The main window's device list, groups and tool row: filling the wall from a
// list row or a stored group, the start-up group, the member dialogs, the
// player and the e-map button.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "app/shell/live_rules.h"
#include "app/shell/main_dlg.h"
#include "app/shell/main_layout.h"
#include "app/shell/main_record.h"
#include "app/shell/main_wall.h"
#include "app/shell/shell_settings.h"
#include "app/shell/startup.h"
#include "controls/draw_html.h"
#include "controls/html_list_ctrl.h"
#include "media/render/layer_draw_dx.h"
#include "media/wall/channel_manager.h"
#include "platform/qt/message_box.h"

namespace orva {

namespace {


}  // namespace

int CTAVQELDlg::OpenGroup(int g) {
  if (closed_ || CloseRequested() || g < 0 || g >= shell::GroupCount()) return 0;
  const std::string dvrs = shell::GroupDvrs(g);
  OnDisconnectAll();
  if (dvrs.size() < 2) return 0;
  int last = 0;
  for (size_t i = 0; i + 1 < dvrs.size() && !closed_ && !CloseRequested(); i += 2) {
    const int number = std::atoi(dvrs.substr(i, 2).c_str());
    const uint32_t mask = shell::GroupMember(number, g);
    if (mask == 0) continue;
    DvrEntry entry{};
    shell::ReadDvrByNumber(number, &entry);
    if (shell::Field(entry.Address, std::size(entry.Address)).size() < 4) break;
    const int p = shell::PositionOfDvrNumber(number);
    // The names are read from the settings before the lock is taken.
    std::vector<QString> names;
    for (int k = 0; k < std::min(entry.Channel, 16); ++k)
      if (mask >> k & 1u) names.push_back(shell::CameraName(p, k).left(259));
    {
      std::lock_guard<MainLock> lg(lock_);
      const int f = grid_->GetTileCount();
      for (size_t j = 0; j < names.size() && f + static_cast<int>(j) < kWallTiles; ++j)
        cameraNames_[f + j] = names[j];
    }
    last = slotsPart_->AddDvrToView(entry, mask);
    if (last >= 0) {
      std::lock_guard<MainLock> lg(lock_);
      slots_[last].listRow = p;
      slots_[last].dvrNumber = number;
    }
  }
  return last;
}

void CTAVQELDlg::ConnectSelected() {
  if (closed_) return;
  if (recorder_->RecordingAll()) {
    ShowMessageBox(this, Text(98), Text(164).left(259));
    return;
  }
  const int row = deviceList_->GetSelectedItem();
  if (row < 0 || !lock_.try_lock()) return;
  HTMLLIST_ITEM* item = deviceList_->GetItem(row);
  const int a = item ? static_cast<int>(item->data) : -1;
  const int d = shell::DvrCount();
  bool done = a < 0;
  if (!done && a < d) {
    DvrEntry entry{};
    shell::ReadDvr(a, &entry);
    if (shell::Field(entry.Address, std::size(entry.Address)).size() < 4) {
      done = true;
    } else {
      const int f = grid_->GetTileCount();
      for (int i = 0; i < std::min(entry.Channel, 16) && f + i < kWallTiles; ++i)
        cameraNames_[f + i] = shell::CameraName(a, i).left(259);
      const int s = slotsPart_->AddDvrToView(entry, 0xFFFF);
      if (s >= 0) {
        slots_[s].listRow = a;
        slots_[s].dvrNumber = shell::DvrNumberAt(a);
      }
    }
  } else if (!done) {
    if (a - d < shell::GroupCount()) OpenGroup(a - d);
    grid_->SetSplit(LayoutForChannels(grid_->GetTileCount()));
  }
  if (!done) {
    wall_->PlaceSoundButtons(soundControl_);
    savedLayout_ = grid_->GetDivision();
    savedPage_ = grid_->GetPage();
  }
  lock_.unlock();
  slotsPart_->ReleaseRetired();
  if (!done) slotsPart_->SendVideoChannels();
}

void CTAVQELDlg::OnDeviceListChanged() {
  deviceList_->BeginFill();
  deviceList_->DeleteAllItems();
  const int d = shell::DvrCount();
  for (int i = 0; i < d; ++i) {
    DvrEntry entry{};
    shell::ReadDvr(i, &entry);
    const int row = deviceList_->AddItem(
        HtmlEscapeAsTyped(QString::fromStdU16String(shell::Field(entry.Name, std::size(entry.Name)))));
    if (HTMLLIST_ITEM* it = deviceList_->GetItem(row)) {
      it->imageIndex = 0;
      it->data = static_cast<uint64_t>(i);
    }
  }
  const int groups = shell::GroupCount();
  for (int i = 0; i < groups; ++i) {
    const int row = deviceList_->AddItem(HtmlEscapeAsTyped(shell::GroupName(i)));
    if (HTMLLIST_ITEM* it = deviceList_->GetItem(row)) {
      it->imageIndex = kDeviceListImages;
      it->data = static_cast<uint64_t>(d + i);
    }
  }
  deviceList_->EndFill();
  // Slots follow their entries: removed or readdressed DVRs lose their sessions.
  slotsPart_->ApplyListChange();
}

void CTAVQELDlg::OpenStartupGroup() {
  if (closed_ || CloseRequested()) return;
  const int number = startupGroup != 0 ? startupGroup : shell::AutoConnect();
  if (number <= 0) return;
  OpenGroup(number - 1);
  if (closed_ || CloseRequested()) return;
  grid_->SetSplit(LayoutForChannels(grid_->GetTileCount()));
  savedLayout_ = grid_->GetDivision();
  savedPage_ = grid_->GetPage();
  slotsPart_->SendVideoChannels();
}

void CTAVQELDlg::RunMemberDialog(int id) {
  if (ToolButtonRefused(id)) return;
  auto& factories = neighbours_.memberDialogs;
  auto f = factories.find(id);
  // The smart search draws through OpenGL of its own, software or not.
  if (id == IDC_TOOL_SMART_SEARCH && !surface_->IsDirect3D() && !CLayerDrawDx::OpenGlCanBeMade()) {
    ShowMessageBox(this, Text(165), Text(164).left(259));
    return;
  }
  if (f == factories.end()) return;
  auto& dlg = memberDialogs_[id];
  if (!dlg) dlg = f->second(this);
  if (!dlg) return;
  dlg->exec();
  // The accounts and options may have switched the language.
  if (id == 1200) shell::ApplyInterfaceLanguage();
}

void CTAVQELDlg::StartPlayer() {
  if (ToolButtonRefused(IDC_TOOL_PLAYER)) return;
  // The clicks of a double or triple click start one player, however late the
  // GUI thread comes to them.
  if (playerStarted_.isValid() && playerStarted_.elapsed() < QApplication::doubleClickInterval()) return;
  // The player from the install folder, detached; a missing player is not reported.
  const QString player = QDir(QCoreApplication::applicationDirPath()).filePath("reelview");
  QProcess::startDetached(player, {});
  playerStarted_.start();  // after the start: clicks queued meanwhile are the same click
}

void CTAVQELDlg::OnEMapButton() {
  if (!shell::EMapDefault().isEmpty()) {
    if (neighbours_.emap) neighbours_.emap->ShowEMap(true);
  } else {
    ShowMessageBox(this, Text(183), Text(184).left(31));
  }
}

}  // namespace orva
