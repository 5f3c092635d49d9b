// A main window with one simulated DVR connected in slot 0, for the device
// control tests.
#pragma once

#include <memory>
#include <string>

#include "app/devctl/device_controls.h"
#include "tests/app/support/shell_fixture.h"

namespace orva::testing {

class DevctlWall {
 public:
  // The DVR logs in as user/password with 4 channels in cells 0 to 3.
  explicit DevctlWall(dvrsim::SimConfig config, IAudioBackend* audio = nullptr);
  ~DevctlWall();
  bool Start(const std::string& name = "Shop");
  // Another DVR (its own simulator) in the next slot.
  int AddDvr(SimDvr& dvr, const std::string& name);

  CTAVQELDlg& dlg() { return window->dlg(); }
  DeviceControls& controls() { return *dynamic_cast<DeviceControls*>(window->dlg().Controls()); }
  // Whole command packets of this code the simulator received.
  std::vector<std::vector<uint8_t>> Packets(uint16_t code) const;
  std::vector<dvrsim::LoggedCommand> Logged(uint16_t code) const { return dvr->Logged(code); }

  ShellProfile profile;
  std::unique_ptr<SimDvr> dvr;
  std::unique_ptr<ShellWindow> window;
};

DvrEntry MakeDvrEntry(const std::string& name, uint16_t port, const std::string& user,
                      const std::string& password, int channels);

}  // namespace orva::testing
