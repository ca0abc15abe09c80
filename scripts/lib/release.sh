# shellcheck shell=bash
# Sourced by the benchmarks (through scripts/lib/bench.sh): the installation benchmarks' driver,
# the release they install and how nginx serves it.

# The feed lies where the installer looks for it on the configuration host; the component
# addresses are relative to it.
bench_feed_dir=/config/mac/video/strela/velmora/
# The application the release installs (settings.json's name).
bench_app_name="Velmora Strela Video Downloader"

# Builds the driver bench/install_bench and the bundled 7z in the benchmarks' build; sets driver
# and seven_zip (the extractor the installer ships with) to their paths.
# shellcheck disable=SC2154  # build: set by scripts/lib/bench.sh
build_install_bench() {
  build_targets install_bench bundle_extractor
  # shellcheck disable=SC2034  # run by the sourcing script
  driver="$build/bench/install_bench"
  local macos_dirs=("$build"/bundle/*.app/Contents/MacOS)
  seven_zip="$(cd "${macos_dirs[0]}" && pwd)/7z"
  [ -x "$seven_zip" ] || { echo "no bundled 7z at $seven_zip" >&2; return 1; }
}

# Makes the release in WWW, packed by $seven_zip: one 256 MiB application archive and four
# 16 MiB ZIP components.
make_bench_release() {  # www
  SEVEN_ZIP="$seven_zip" bash scripts/make-release.sh "$1" --app-mib 256 --components 4 \
    --component-mib 16 > /dev/null
}

# Prints the nginx server block that serves the release in WWW on PORT, at the root and at the
# feed's folder, with the http-lines LIMIT (e.g. "limit_rate 16m;") when given.
bench_release_server() {  # port www [limit]
  echo "  server {
    listen 127.0.0.1:$1;
    root $2;${3:+
    $3}
    location $bench_feed_dir { alias $2/; }
  }"
}

# True when the installation in HOME holds the whole application (its 256 MiB of media).
whole_app_installed() {  # home
  local media="$1/Applications/$bench_app_name.app/Contents/Resources/media.bin"
  [ "$(stat -c %s "$media" 2>/dev/null)" = $((256 * 1024 * 1024)) ]
}
