#!/usr/bin/env bash
# Builds and runs every test, then the unit tests once more under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE="address;undefined"
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan -L unit -j "$jobs" --output-on-failure
