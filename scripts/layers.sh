#!/usr/bin/env bash
# Fails when a source file includes from a layer above its own.
#   platform < core < media < controls, config < app, player < tools
# Inside core/ the folders keep an order of their own:
#   util < filters < protocol < net < stream, p2p < device
# core/, config/ (less its dialogs/) and platform/ (less platform/qt/) use no
# GUI library. tests/ (the programs for tests too: stand-ins, drivers, sheets,
# fuzz targets) and bench/ may include anything; nothing else includes them.
# Usage: scripts/layers.sh [FILE...]   (default: every tracked source file)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 0 ]; then
  files=("$@")
elif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' '*.inc')
else
  mapfile -t files < <(find . -path ./.git -prune -o -path './build*' -prune -o \
    -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.inc' \) \
    -print | sed 's|^\./||')
fi
[ ${#files[@]} -gt 0 ] || { echo "layers: no source files found" >&2; exit 2; }

# grep prints FILE:LINE:TEXT for every include line; awk judges each one.
grep -Hn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' -- "${files[@]}" | awk '
BEGIN {
  # Ranks of the top folders; the generators of resources/ are build tools.
  rank["platform"] = 0; rank["core"] = 1; rank["media"] = 2
  rank["controls"] = 3; rank["config"] = 3
  rank["app"] = 4; rank["player"] = 4
  rank["tools"] = 5; rank["resources"] = 5
  rank["tests"] = 6; rank["bench"] = 6
  sub_["util"] = 0; sub_["filters"] = 1; sub_["protocol"] = 2; sub_["net"] = 3
  sub_["stream"] = 4; sub_["p2p"] = 4; sub_["device"] = 5
  bad = 0
}
# Collapses "a/b/../c" and "./" steps.
function normalize(path,    n, parts, out, k, i) {
  n = split(path, parts, "/")
  k = 0
  for (i = 1; i <= n; i++) {
    if (parts[i] == "" || parts[i] == ".") continue
    if (parts[i] == ".." && k > 0 && out[k] != "..") { k--; continue }
    out[++k] = parts[i]
  }
  path = ""
  for (i = 1; i <= k; i++) path = path (i > 1 ? "/" : "") out[i]
  return path
}
function top(path) { sub(/\/.*/, "", path); return path }
function second(path) { if (split(path, p, "/") < 3) return ""; return p[2] }
function gui_free(path) {
  if (path ~ /^core\//) return 1
  if (path ~ /^config\// && path !~ /^config\/dialogs\//) return 1
  if (path ~ /^platform\// && path !~ /^platform\/qt\//) return 1
  return 0
}
function report(what) {
  printf "%s:%s: %s\n", file, line, what
  bad++
}
{
  # FILE:LINE:TEXT; file names hold no colon.
  file = $0; sub(/:.*/, "", file)
  rest = substr($0, length(file) + 2)
  line = rest; sub(/:.*/, "", line)
  text = substr(rest, length(line) + 2)
  file = normalize(file)
  angle = (text ~ /include[[:space:]]*</)
  inc = text
  if (angle) { sub(/^[^<]*</, "", inc); sub(/>.*/, "", inc) }
  else { sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc) }

  if (gui_free(file) && angle && inc ~ /^Q[A-Za-z]*(\/|$)/) {
    report("a GUI-free file includes <" inc ">")
    next
  }
  # A project path names its top folder; anything else is beside the file
  # (or a system header, which has no layer).
  if (top(inc) in rank) target = normalize(inc)
  else if (angle) next
  else {
    dir = file
    if (dir ~ /\//) sub(/\/[^\/]*$/, "", dir); else dir = ""
    target = normalize((dir == "" ? "" : dir "/") inc)
  }
  from = top(file); to = top(target)
  if (!(from in rank) || !(to in rank)) next
  if (from == "tests" || from == "bench") next
  if (gui_free(file) && target ~ /^platform\/qt\//) {
    report("a GUI-free file includes " inc)
    next
  }
  if (rank[to] > rank[from]) {
    report(from "/ includes " inc " from a layer above its own")
    next
  }
  if (from == "core" && to == "core") {
    a = second(file); b = second(target)
    if ((a in sub_) && (b in sub_) && sub_[b] > sub_[a])
      report("core/" a "/ includes " inc " from a folder above its own in core/")
  }
}
END {
  if (bad > 0) {
    printf "layers: %d include(s) from above\n", bad
    exit 1
  }
}'
echo "layers: every include is from its own layer or below (${#files[@]} files)"
