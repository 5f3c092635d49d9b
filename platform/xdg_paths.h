// The folders that stand in for the Windows special folders.
#pragma once

#include <string>

namespace orva {

// Each location can be moved by environment so tests run in temporary folders.
std::string HomeFolder();          // $HOME, else the password database entry
std::string ConfigHome();          // $XDG_CONFIG_HOME, else ~/.config (roaming app data)
std::string DataHome();            // $XDG_DATA_HOME, else ~/.local/share
std::string AppDataFolder();       // $ORVA_DATA_DIR, else DataHome()/oRVA (common app data)
std::string AutostartFolder();     // ConfigHome()/autostart
std::string RegistryFolder();      // $ORVA_REGISTRY_DIR, else ConfigHome()/oRVA/registry
// $ORVA_TEMP_DIR, else $XDG_RUNTIME_DIR/oRVA, else /tmp/orva-<uid>; created with
// mode 0700 and refused when another user owns it. Empty when none can be had.
std::string PrivateTempFolder();
// $ORVA_INSTALL_DIR, else the folder of the running executable; ends with '/'.
std::string InstallFolder();

// Creates a folder and its missing parents. True when it exists afterwards.
bool MakeFolders(const std::string& path, unsigned mode = 0755);

}  // namespace orva
