// The panel's ToAVI command: converts a chosen recording into AVI files
// beside it while the progress box shows how far it got.
#pragma once

namespace orva::player {

class CTavUIFilePlayer;

// Command 43.
void ConvertToAvi(CTavUIFilePlayer* panel, int id);
// Disconnects and deletes the conversion's file streamer, then its converter;
// a conversion stopped before its end leaves its files named "...CHnn.cut.avi".
void ReleaseAviConversion(CTavUIFilePlayer* panel);
// A conversion has started and not yet ended.
bool AviConversionRunning(const CTavUIFilePlayer* panel);

}  // namespace orva::player
