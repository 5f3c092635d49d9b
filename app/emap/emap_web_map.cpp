/*
 * Hands the marks of a map file to the web map server, each with a text block and coordinates,
 * inside one update that first clears the old marks.
 */
#include "app/emap/emap_web_map.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/emap/emap_web_server.h"
#include "platform/text_codec.h"

namespace orva {

namespace {

constexpr size_t kMarkTextBytes = 512;

}  // namespace

std::string OnlineMarkText(const MarkTexts& t) {
  const EMapMark m = MarkFromTexts(t);
  // Large enough for any int: the longer, head, needs at most 4 + 11 + 6 characters and the
  // terminator, 22 bytes.
  char head[32], tail[32];
  std::snprintf(head, sizeof head, "ID:M%05d\nName:", m.id);
  std::snprintf(tail, sizeof tail, "Channel:%d", m.channel);
  std::string text = head + ToUtf8(t.text[kColName]) + "\nDVR:" + ToUtf8(t.text[kColLinkDvr]) + "\n" + tail;
  return CutUtf8(text, kMarkTextBytes);
}

double OnlineCoordinate(const std::u16string& text) {
  std::string s = ToUtf8(text);
  size_t start = s.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return 0;
  // from_chars accepts neither leading blanks nor a plus sign, so both are skipped first: " +12.5"
  // gives 12.5. It does accept "inf" and "nan", which the finite check turns into 0.
  if (s[start] == '+') ++start;
  double v = 0;
  auto r = std::from_chars(s.data() + start, s.data() + s.size(), v);
  return r.ec == std::errc() && std::isfinite(v) ? v : 0;
}

void LoadOnlineMarks(EMapWebServer& server, const MapFileContents& map) {
  const bool online = map.hasMapInfo && map.mapType == u"0";
  int zoom = EMapWebServer::kDefaultZoom;
  double latitude = EMapWebServer::kDefaultLatitude, longitude = EMapWebServer::kDefaultLongitude;
  if (online) {
    if (!map.zoom.empty()) zoom = LeadingInt(map.zoom);
    if (!map.lat.empty()) latitude = OnlineCoordinate(map.lat);
    if (!map.lon.empty()) longitude = OnlineCoordinate(map.lon);
  }
  server.BeginUpdate();
  server.RemoveAllMarks();
  for (const MarkTexts& t : map.marks) {
    const std::string text = OnlineMarkText(t);
    server.AddMark(MarkFromTexts(t).id, 0, OnlineCoordinate(t.text[kColLat]), OnlineCoordinate(t.text[kColLon]), text,
                   text);
  }
  // Another map type still replaces the marks, but leaves the server's position and zoom as they
  // were.
  if (online) {
    server.MoveMap(latitude, longitude);
    server.SetZoom(zoom);
  }
  server.EndUpdate();
}

}  // namespace orva
