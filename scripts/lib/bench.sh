# shellcheck shell=bash
# Sourced first by every benchmark (bench/*.sh): strict mode, the checkout as working folder, the
# libraries they share and their defaults: RUNS (3) rounds, the Release build in BUILD_DIR
# (build-bench), and a scratch folder that KEEP_WORK=1 keeps.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
# shellcheck source=scripts/lib/nginx.sh
source scripts/lib/nginx.sh
# shellcheck source=scripts/lib/stats.sh
source scripts/lib/stats.sh
# shellcheck source=scripts/lib/release.sh
source scripts/lib/release.sh
# shellcheck disable=SC2034  # read by the benchmark
runs=${RUNS:-3}
build=${BUILD_DIR:-build-bench}

# Configures the Release build and builds the targets in it.
build_targets() {  # target...
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target "$@" -j "$(nproc)" >/dev/null
}

# Makes the scratch folder /tmp/NAME-bench-XXXXXX, sets work, and has end_work called on exit. A
# benchmark that starts more than nginx sets its own EXIT trap, which ends with end_work.
make_work() {  # name
  work=$(mktemp -d "/tmp/$1-bench-XXXXXX")
  trap end_work EXIT
}

# Stops nginx and removes the scratch folder, or with KEEP_WORK says where it is kept.
end_work() {
  stop_nginx
  if [ -n "${KEEP_WORK:-}" ]; then echo "scratch folder kept: $work" >&2; else rm -rf "$work"; fi
}
