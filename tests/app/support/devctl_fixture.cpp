/*
 * Runs a main window against a simulated DVR for the device control tests. Start adds the
 * simulator to the view and waits for slot 0 to stream, so it has to come before AddDvr, which
 * does the same for a further simulator. Packets reads only the first simulator's log.
 */
#include "tests/app/support/devctl_fixture.h"

#include "platform/text_codec.h"

namespace orva::testing {

DvrEntry MakeDvrEntry(const std::string& name, uint16_t port, const std::string& user,
                      const std::string& password, int channels) {
  DvrEntry e{};
  // Copies at most n - 1 characters into the zeroed entry, so a long text is cut and still ends in
  // zero.
  auto put = [](char16_t* out, size_t n, const std::string& text) {
    const std::u16string u = FromUtf8(text);
    std::copy_n(u.begin(), std::min(u.size(), n - 1), out);
  };
  put(e.Name, std::size(e.Name), name);
  put(e.Address, std::size(e.Address), "127.0.0.1");
  put(e.Username, std::size(e.Username), user);
  put(e.Password, std::size(e.Password), password);
  e.Port = port;
  e.Channel = channels;
  return e;
}

DevctlWall::DevctlWall(dvrsim::SimConfig config, IAudioBackend* audio) {
  // Replaces the caller's count to match the 4 channels that Start enters.
  config.channels = 4;
  dvr = std::make_unique<SimDvr>(config);
  window = std::make_unique<ShellWindow>(u"", u"", [audio](ShellNeighbours& n) { n.audio = audio; });
}

// The window goes first, so its connections end while the simulator still exists.
DevctlWall::~DevctlWall() {
  window.reset();
  dvr.reset();
}

bool DevctlWall::Start(const std::string& name) {
  if (!window->Start()) return false;
  const dvrsim::SimConfig& c = dvr->sim.Config();
  if (dlg().Slots().AddDvrToView(MakeDvrEntry(name, dvr->sim.Port(), c.user, c.password, 4), 0xFFFF) != 0) return false;
  return PumpUntil([&] { return dlg().Slots().SlotStreaming(0); });
}

int DevctlWall::AddDvr(SimDvr& other, const std::string& name) {
  const dvrsim::SimConfig& c = other.sim.Config();
  const int slot = dlg().Slots().AddDvrToView(MakeDvrEntry(name, other.sim.Port(), c.user, c.password, 4), 0xFFFF);
  if (slot < 0 || !PumpUntil([&] { return dlg().Slots().SlotStreaming(slot); })) return -1;
  return slot;
}

std::vector<std::vector<uint8_t>> DevctlWall::Packets(uint16_t code) const {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& c : dvr->Logged(code)) out.push_back(c.packet);
  return out;
}

}  // namespace orva::testing
