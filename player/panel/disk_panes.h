// The panel's disk panes: finding a DVR disk, choosing a day and a time,
// playing the disk, and backing a span of it up into .rvw files.
#pragma once

namespace orva::player {

class CTavUIFilePlayer;

// Sets the handlers of commands 44 to 46 and 49 to 56.
void InstallDiskPanes(CTavUIFilePlayer* panel);
// A Disk Backup has started and not yet ended.
bool DiskBackupRunning(const CTavUIFilePlayer* panel);
// A running backup's file being written is named "....cut.rvw" at once,
// before its reading is stopped (which may wait on storage that hangs).
void MarkDiskBackupCut(CTavUIFilePlayer* panel);
// Deletes the backup's exporter (its streamer stopped first); a backup
// stopped before its end leaves its last file named "....cut.rvw".
void ReleaseDiskBackup(CTavUIFilePlayer* panel);

}  // namespace orva::player
