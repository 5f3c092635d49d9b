// The online map's page and script texts with their placeholders
// ("@TAVQELPORT@", "@MAPSCRIPT@", "@DEFAULTLAT@", "@DEFAULTLNG@").
#pragma once

namespace orva {

const char* EmbeddedMapPage();
const char* EmbeddedMapScript();

}  // namespace orva
