#!/usr/bin/env bash
# Runs scripts/layers.sh on small trees of its own: each include from above
# is named with its file and line and fails the check; a tree whose includes
# all come from their own layer or below passes.
set -uo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# tree NAME FILE=TEXT...: a fresh tree holding the layer script and the files.
tree() {
  local dir="$work/$1"; shift
  mkdir -p "$dir/scripts"
  cp "$script" "$dir/scripts/layers.sh"
  local spec
  for spec in "$@"; do
    mkdir -p "$dir/$(dirname "${spec%%=*}")"
    printf '%b\n' "${spec#*=}" >"$dir/${spec%%=*}"
  done
  echo "$dir"
}
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Each row: a file, its include, and whether the check must refuse it.
rows=(
  'media/wall/tile.cpp|#include "app/shell/main_dlg.h"|bad'
  'core/net/client.cpp|#include "media/video/decoder.h"|bad'
  'controls/list.cpp|#include "app/x.h"|bad'
  'config/store.cpp|#include "player/y.h"|bad'
  'app/shell/w.cpp|#include "tests/standins/dvrsim/sim.h"|bad'
  'player/view.cpp|#include "tests/app/support/x_session.h"|bad'
  'core/protocol/login.cpp|#include "core/net/base64.h"|bad'
  'core/stream/backup.h|#include "core/device/backup_link.h"|bad'
  'core/util/u.h|#include "../device/d.h"|bad'
  'core/util/u.h|#include <QString>|bad'
  'core/util/u.h|#include "platform/qt/gui_thread.h"|bad'
  'config/store.cpp|#include <QWidget>|bad'
  'platform/events.cpp|#include <QObject>|bad'
  'media/wall/tile.cpp|#include "core/util/byte_reader.h"|ok'
  'config/dialogs/dlg.cpp|#include "controls/bmp_button.h"|ok'
  'config/dialogs/dlg.cpp|#include <QWidget>|ok'
  'platform/qt/box.cpp|#include <QMessageBox>|ok'
  'core/device/session.h|#include "core/stream/backup_link.h"|ok'
  'core/protocol/login.cpp|#include "core/util/base64.h"|ok'
  'core/net/client.cpp|#include "helper.h"|ok'
  'app/main.cpp|#include "player/view.h"|ok'
  'tools/probe.cpp|#include "app/shell/main_dlg.h"|ok'
  'tests/app/t.cpp|#include "tests/standins/dvrsim/sim.h"|ok'
  'tools/probe.cpp|#include "tests/standins/dvrsim/sim.h"|bad'
  'tests/standins/dvrsim/sim.cpp|#include "app/shell/main_dlg.h"|ok'
  'bench/wall.cpp|#include "app/orva_app.h"|ok'
)
n=0
for row in "${rows[@]}"; do
  IFS='|' read -r file include want <<<"$row"
  n=$((n + 1))
  dir=$(tree "row$n" "$file=$include")
  out=$(bash "$dir/scripts/layers.sh" 2>&1); status=$?
  if [ "$want" = bad ]; then
    [ "$status" -eq 1 ] || fail "$file with $include: status $status, want 1"
    grep -q "^$file:1: " <<<"$out" || fail "$file with $include: not named: $out"
  else
    [ "$status" -eq 0 ] || fail "$file with $include: status $status, want 0: $out"
  fi
done

# A whole tree: only the two bad lines are named, each at its line.
dir=$(tree whole \
  'core/util/a.h=#pragma once\n#include <string>' \
  'core/net/b.cpp=#include "core/util/a.h"\n#include "core/device/c.h"' \
  'media/m.cpp=#include "core/net/b.h"\n\n#include "controls/c.h"')
out=$(bash "$dir/scripts/layers.sh" 2>&1); status=$?
[ "$status" -eq 1 ] || fail "whole tree: status $status, want 1"
[ "$(grep -c '^[a-z/]*\.[a-z]*:[0-9]*: ' <<<"$out")" -eq 2 ] || fail "whole tree: want two lines named: $out"
grep -q '^core/net/b.cpp:2: ' <<<"$out" || fail "whole tree: core/net/b.cpp:2 not named: $out"
grep -q '^media/m.cpp:3: ' <<<"$out" || fail "whole tree: media/m.cpp:3 not named: $out"

[ "$failures" -eq 0 ] && echo "layers check: every case as expected"
[ "$failures" -eq 0 ]
