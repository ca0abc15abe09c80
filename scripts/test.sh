#!/usr/bin/env bash
# The whole test suite: formatting, a maker's build whose settings name a test key (for the window
# test of signed releases), every test (unit, concurrent, page and window tests), the release
# build of the product, the non-window tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the concurrent tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
configure() { cmake -S . -B "$1" -G Ninja "${@:2}" >/dev/null; }
listing() { echo "== ctest -N -L '$2' ($1): $(ctest --test-dir "$1" -N -L "$2" | tail -n 1)"; }

bash scripts/check-format.sh

# A maker's build: the product with settings that name a test key, made here and never stored.
signed=build-signed
mkdir -p "$signed"
[ -f "$signed/test-key.sec" ] || minisign -G -W -p "$signed/test-key.pub" -s "$signed/test-key.sec" >/dev/null
python3 - "$signed" <<'PY'
import json, pathlib, sys
folder = pathlib.Path(sys.argv[1])
settings = json.loads(pathlib.Path("settings.json").read_text())
settings["feedPublicKeys"] = [(folder / "test-key.pub").read_text().splitlines()[1]]
text = json.dumps(settings, indent=2) + "\n"
target = folder / "settings.json"
if not target.exists() or target.read_text() != text:  # unchanged: no new configuration
    target.write_text(text)
PY
configure "$signed" -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_TESTS=OFF \
  -DTAVRIN_SETTINGS="$PWD/$signed/settings.json"
cmake --build "$signed" -j "$jobs"
export TAVRIN_SIGNED_BUILD="$PWD/$signed"

configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
for label in 'unit|concurrent' concurrent gui pages system-proxy; do listing build "$label"; done
ctest --test-dir build -j "$jobs" --output-on-failure

# The shipped configuration, without the test tools.
configure build-release -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_TESTS=OFF
cmake --build build-release -j "$jobs"
echo "== Release build: $(ls build-release/bundle/*.app/Contents/MacOS/ | tr '\n' ' ')"

configure build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE="address;undefined"
cmake --build build-asan -j "$jobs" --target tavrin_unit_tests tavrin_concurrent_tests
listing build-asan 'unit|concurrent'
ctest --test-dir build-asan -L 'unit|concurrent' -j "$jobs" --output-on-failure

configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE=thread
cmake --build build-tsan -j "$jobs" --target tavrin_concurrent_tests
listing build-tsan concurrent
TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan -L concurrent -j "$jobs" --output-on-failure
