#!/usr/bin/env bash
# With every package installed (the suite runs after setup), scripts/setup.sh
# must not call the package manager at all: each name it checks has to be one
# dpkg reports as installed, not a name only provided by another package.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >>"$(dirname "$0")/calls"
exit 100
STUB
chmod +x "$work/apt-get"
cp "$work/apt-get" "$work/sudo"
if ! PATH="$work:$PATH" bash "$root/scripts/setup.sh" </dev/null; then
  echo "FAIL: setup.sh failed on a machine with everything installed"
  cat "$work/calls" 2>/dev/null
  exit 1
fi
if [ -s "$work/calls" ]; then
  echo "FAIL: setup.sh called the package manager though everything is installed:"
  cat "$work/calls"
  exit 1
fi
echo "setup.sh left the package manager alone"
