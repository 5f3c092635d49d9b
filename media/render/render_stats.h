// Process-wide figures of the drawing passes and the wall's painters, for
// measuring the real program from outside: when ORVA_WALL_STATS names a file,
// a render pass rewrites it at most once a second with one line
//   painted=N passes=N presented=N idle=N dropped=N
// (pictures painted into tiles, render passes, passes that presented a
// picture, passes that found nothing new, video packets the streamers dropped).
#pragma once

#include <cstdint>

namespace orva::renderstats {

void AddPainted();
// One render pass; presented: it showed a picture.
void AddPass(bool presented);
uint64_t Painted();
// Rewrites the file when one is named and a second has passed since the last write.
void WriteIfDue();

}  // namespace orva::renderstats
