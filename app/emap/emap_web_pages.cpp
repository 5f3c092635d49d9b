// The online map's page and its script, as served before the port is filled in.
#include "app/emap/emap_web_pages.h"

namespace orva {

// Holds the page as one constant text with its placeholders still in it. BuildPages works on a
// copy, because the port is known only after Start has bound the socket and the map script's
// address comes from the settings. The pointer refers to static storage: nobody frees it, and it
// stays valid for the whole run.
const char* EmbeddedMapPage() {
  // The order of the two scripts matters. The map service's element takes the place of MAPSCRIPT
  // and so loads before qelmap.js, and the body's onload runs QelMapInitialize after both. With no
  // script address set the placeholder becomes empty text; the google name is then undefined and
  // QelMapInitialize returns before it starts polling. The canvas id must match the one the script
  // looks up, and the style gives the div its height, without which it would collapse to nothing.
  return R"JS(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="initial-scale=1.0, user-scalable=no">
<title>TAVQELMap</title>
<style>html, body, #map_canvas { width: 100%; height: 100%; margin: 0; padding: 0; }</style>
@MAPSCRIPT@<script type="text/javascript" src="http://127.0.0.1:@TAVQELPORT@/qelmap.js"></script>
</head>
<body onload="QelMapInitialize()">
<div id="map_canvas"></div>
</body>
</html>
)JS";
}

// The script works by polling: every 500 ms qelPoll fetches the status document, and qelApply acts
// on it only where a serial differs from the one last seen. Both remembered serials start as null,
// so the first document draws its marks whatever its number is. Clicks and view changes go the
// other way as GET requests whose answers are ignored, each with a random number so that no cache
// swallows a repeat.
const char* EmbeddedMapScript() {
  // Element and attribute names in this text must match what StatusDocument writes, and the
  // request texts must match the prefixes in Dispatch. A mark keeps its number as text, such as
  // M007, and sends it back unchanged. Info text is added as text nodes split at line ends, so
  // markup in it is shown as written.
  return R"JS(// The page's side of the local map server: polls the marks and view
// commands, and reports clicks back.
var qelMap = null;
var qelMarkers = [];
var qelMarkSn = null;
var qelMapSn = null;
var qelInfo = null;
var qelIconSafe = null;
var qelIconAlarm = null;
var QEL_MAX_MARKERS = 1000;

function qelRand() {
  return Math.floor(Math.random() * 1000000000);
}

function qelSend(url) {
  var r = new XMLHttpRequest();
  r.open("GET", url + "&rand=" + qelRand(), true);
  r.send(null);
}

function qelViewChanged() {
  var c = qelMap.getCenter();
  qelSend("/respondAttrChg.xml?zoomchg=" + qelMap.getZoom() + "lat=" + c.lat() + "lon=" + c.lng());
}

function QelMapInitialize() {
  // Without the map service there is no map to show, poll or click.
  if (typeof google === "undefined" || !google.maps) return;
  qelMap = new google.maps.Map(document.getElementById("map_canvas"), {
    zoom: 5,
    center: new google.maps.LatLng(@DEFAULTLAT@, @DEFAULTLNG@),
    mapTypeId: google.maps.MapTypeId.ROADMAP,
    panControl: true,
    zoomControl: true,
    zoomControlOptions: { style: google.maps.ZoomControlStyle.LARGE },
    mapTypeControl: true,
    scaleControl: true,
    overviewMapControl: true,
    streetViewControl: false
  });
  var size = new google.maps.Size(32, 32);
  var anchor = new google.maps.Point(16, 24);
  qelIconSafe = { url: "/webfiles/icon_safe.png", size: size, anchor: anchor };
  qelIconAlarm = { url: "/webfiles/icon_alarm.png", size: size, anchor: anchor };
  google.maps.event.addListener(qelMap, "zoom_changed", qelViewChanged);
  google.maps.event.addListener(qelMap, "center_changed", qelViewChanged);
  google.maps.event.addListener(qelMap, "click", function (e) {
    qelSend("/respond.xml?mapclick&lat=" + e.latLng.lat() + "&lng=" + e.latLng.lng());
  });
  if (navigator.geolocation) {
    navigator.geolocation.getCurrentPosition(function (p) {
      qelMap.setCenter(new google.maps.LatLng(p.coords.latitude, p.coords.longitude));
    });
  }
  setInterval(qelPoll, 500);
}

function qelPoll() {
  var r = new XMLHttpRequest();
  r.open("GET", "/qelinfo.xml?rand=" + qelRand(), true);
  r.onreadystatechange = function () {
    if (r.readyState === 4 && r.status === 200 && r.responseXML) qelApply(r.responseXML);
  };
  r.send(null);
}

function qelText(doc, tag) {
  var e = doc.getElementsByTagName(tag)[0];
  return e ? e.textContent : null;
}

function qelClearMarkers() {
  for (var i = 0; i < qelMarkers.length; ++i) qelMarkers[i].setMap(null);
  qelMarkers = [];
}

function qelAddMarker(e) {
  var alarm = e.getAttribute("state") === "1";
  var m = new google.maps.Marker({
    position: new google.maps.LatLng(parseFloat(e.getAttribute("latitude")),
                                     parseFloat(e.getAttribute("longitude"))),
    map: qelMap,
    title: e.getAttribute("text"),
    icon: alarm ? qelIconAlarm : qelIconSafe
  });
  if (alarm) m.setAnimation(google.maps.Animation.BOUNCE);
  m.qelMarkNo = e.getAttribute("MarkNo");
  google.maps.event.addListener(m, "click", function () {
    m.setAnimation(null);
    m.setIcon(qelIconSafe);
    qelSend("/respond.xml?markclick=" + m.qelMarkNo);
  });
  google.maps.event.addListener(m, "dblclick", function () {
    m.setAnimation(null);
    m.setIcon(qelIconSafe);
    qelSend("/respond.xml?markdblclick=" + m.qelMarkNo);
  });
  qelMarkers.push(m);
}

function qelShowInfo(markNo, text) {
  var marker = null;
  for (var i = 0; i < qelMarkers.length; ++i)
    if (qelMarkers[i].qelMarkNo === markNo) marker = qelMarkers[i];
  if (!marker) return;
  var box = document.createElement("div");
  var lines = (text || "").split("\n");
  for (var j = 0; j < lines.length; ++j) {
    if (j > 0) box.appendChild(document.createElement("br"));
    box.appendChild(document.createTextNode(lines[j]));
  }
  if (qelInfo) qelInfo.close();
  qelInfo = new google.maps.InfoWindow({ content: box });
  qelInfo.open(qelMap, marker);
}

function qelApply(doc) {
  var markSn = qelText(doc, "QELMarkCtrlSn");
  if (markSn !== null && markSn !== qelMarkSn) {
    qelMarkSn = markSn;
    qelClearMarkers();
    var marks = doc.getElementsByTagName("QELMark");
    for (var i = 0; i < marks.length && qelMarkers.length < QEL_MAX_MARKERS; ++i) qelAddMarker(marks[i]);
  }
  var mapSn = qelText(doc, "QELMapCtrlSn");
  if (mapSn === null || mapSn === qelMapSn) return;
  qelMapSn = mapSn;
  var e = doc.getElementsByTagName("QELMoveMap")[0];
  if (e) {
    qelMap.setCenter(new google.maps.LatLng(parseFloat(e.getAttribute("latitude")),
                                            parseFloat(e.getAttribute("longitude"))));
  }
  e = doc.getElementsByTagName("QELZoomSize")[0];
  if (e) qelMap.setZoom(parseInt(e.getAttribute("zoom"), 10));
  e = doc.getElementsByTagName("QELMapCursorSet")[0];
  if (e) qelMap.setOptions({ draggableCursor: e.getAttribute("cursor") === "1" ? "crosshair" : null });
  e = doc.getElementsByTagName("QELMarkInfoShow")[0];
  if (e) qelShowInfo(e.getAttribute("MarkNo"), e.getAttribute("infoStr"));
}
)JS";
}

}  // namespace orva
