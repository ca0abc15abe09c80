#!/usr/bin/env bash
# Starts the installer of the test bundle (the program on the shell test page) under Xvfb with a
# throw-away home folder and saves a picture of the screen.
#   tests/gui/screenshot.sh <build folder> <output.png> [seconds to wait, default 6]
set -euo pipefail
build=${1:?build folder}
output=$(realpath -m "${2:?output .png}")
wait_seconds=${3:-6}
bundle="$build/tests/gui/bundle"
executable=$(find "$bundle" -path '*/Contents/MacOS/tavrin-installer' -type f | head -n 1)
[ -x "$executable" ] || { echo "no installer executable under $bundle" >&2; exit 1; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/Library/Application Support/shell-test" \
  "$home/Library/Application Support/shell-test-empty"

HOME="$home" xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  "$1" > /dev/null & app=$!
  sleep "$2"
  import -window root "$3"
  kill "$app"; wait "$app" || true
' _ "$executable" "$wait_seconds" "$output"
echo "saved $output"
