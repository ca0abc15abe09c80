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

# The concurrent download code once more under ThreadSanitizer.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE=thread
cmake --build build-tsan -j "$jobs" --target download_tests component_download_tests
ctest --test-dir build-tsan -L concurrent -j "$jobs" --output-on-failure
