#!/bin/sh
# A long run of the real orva at 64 channels under a private Xvfb: a layout
# change every 10 s and a link drop every 60 s; fails when resident memory
# rises by 10 MB or more over the last 10 minutes or reaches 300 MB (--rss-limit MB
# after the minutes sets another limit), or threads or open files
# do not return to their level. Not part of CI.
#   bench/wall_soak.sh [MINUTES] [--gl]     (30 minutes by default)
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-30}
shift 2>/dev/null || true
exec "$here/build/bin/bench_orva_wall" --soak "$minutes" "$@"
