#!/usr/bin/env bash
# Takes the README's pictures of the success and error views in other languages: for each locale,
# the installer installs a release from nginx on 127.0.0.1 and fails on one that never verifies,
# each in a window on a new Xvfb, in a fresh home folder.
#
#   scripts/screens.sh LOCALE...        e.g. scripts/screens.sh ar_EG ja_JP
#
# Writes docs/screens/success-LL.png and docs/screens/error-LL.png (LL: the locale's language), and
# the error view of three causes a user can act on: cause-offline-LL.png (nothing answers),
# cause-captive-portal-LL.png (a sign-in page answers for the feed) and cause-disk-full-LL.png (a
# release larger than a 200 MB disk; mounting it needs root).
# BUILD_DIR (default build) names the build folder; its installer is built first. The page takes
# its language from the process locale, so each locale is made from the system's locale sources
# into a private folder (LOCPATH); the fonts of the script must be installed (Japanese:
# fonts-noto-cjk).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/window_run.sh
source scripts/lib/window_run.sh
root=$(pwd)
build=$(realpath -m "${BUILD_DIR:-build}")
(($#)) || { echo "usage: scripts/screens.sh LOCALE..." >&2; exit 2; }

say() { echo "screens: $*"; }
die() { echo "screens: $*" >&2; exit 1; }

work=$(mktemp -d)
cleanup() {
  stop_window_run
  for disk in "$work"/small-*; do [ -d "$disk" ] && umount -l "$disk" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

cmake --build "$build" --target tavrin-installer -j 2 >/dev/null
executable="$build/bundle/$(read_setting name) Installer.app/Contents/MacOS/tavrin-installer"
[ -x "$executable" ] || die "no installer at $executable"

# A good release and a broken one, their addresses in full.
port=$(free_port)
for release in good broken huge; do
  options=(--base-url "http://127.0.0.1:$port/$release")
  if [ "$release" = broken ]; then options+=(--broken); fi
  bash scripts/make-release.sh "$work/$release" "${options[@]}" >/dev/null
done
# The huge release says its application archive is 500 MB: the disk check stops it before a byte.
sed -i '0,/^    size: .*/s//    size: 500000000/' "$work/huge/latest-mac.yml"
dead_port=$(free_port)
write_nginx_conf "$work/nginx" 1 "  access_log off;
  types { text/yaml yml; application/zip zip; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $work;
    location = /trace { return 204; }
    location /portal/ {
      default_type text/html;
      return 200 '<!doctype html><title>Hotel Wi-Fi</title><p>Sign in to use this network</p>';
    }
  }"
start_nginx "$work/nginx"
wait_nginx "http://127.0.0.1:$port/good/latest-mac.yml" ||
  die "nginx did not start: $(cat "$work/nginx/start.log" "$work/nginx/error.log" 2>/dev/null)"
start_xvfb "$work" || die "Xvfb did not start: $(cat "$work/xvfb.log")"

# Starts the installer in LOCALE on the release (or on FEED, with the home folder HOME); sets
# installer_pid and window. https (the product's own hosts) goes to nginx as a proxy, which
# refuses, so nothing leaves 127.0.0.1.
start_installer() {  # locale release [feed [home]]
  local home=${4:-"$work/home-$1-$2"}
  local feed=${3:-"http://127.0.0.1:$port/$2/latest-mac.yml"}
  mkdir -p "$home"
  env -u LC_ALL -u LC_CTYPE -u LC_MESSAGES -u LANGUAGE \
    -u HTTP_PROXY -u http_proxy -u ALL_PROXY -u all_proxy -u NO_PROXY -u no_proxy \
    -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u WAYLAND_DISPLAY \
    LANG="$1.UTF-8" LOCPATH="$work/locales" HOME="$home" \
    FEED_URL="$feed" TRACE_URL="http://127.0.0.1:$port/trace" \
    HTTPS_PROXY="http://127.0.0.1:$port" https_proxy="http://127.0.0.1:$port" \
    PATH="$root/tests/fixtures/bin:$PATH" OPEN_LOG="$home/open.log" \
    OSASCRIPT_LOG="$home/osascript.log" "$executable" >"$work/$1-$2.out" 2>&1 &
  installer_pid=$!
  window=$(find_window "$installer_pid" 90) || true
  [ -n "$window" ] || die "no window of the installer in $1: $(tail -n 5 "$work/$1-$2.out")"
}

# The success view lasts 300 ms: the demo's watcher keeps its last picture, told by "OK" blue at
# (230,331) with white beside it at (200,331) and above it at (294,270).
shoot_success() {  # locale language
  start_installer "$1" good
  watch_view "$window" "$work/success.ppm" 230,331 200,331 294,270 &
  watcher_pid=$!
  wait "$installer_pid" || die "the installation in $1 failed: $(tail -n 5 "$work/$1-good.out")"
  installer_pid=""
  wait "$watcher_pid" || true
  watcher_pid=""
  [ -s "$work/success.ppm" ] || die "no picture of the success view in $1"
  convert "ppm:$work/success.ppm" "docs/screens/success-$2.png"
  rm -f "$work/success.ppm"
  say "docs/screens/success-$2.png"
}

# The error view of a run that fails on RELEASE (or FEED, in HOME), as docs/screens/NAME-LL.png.
shoot_error() {  # locale language [name release [feed [home]]]
  local name=${3:-error} release=${4:-broken}
  start_installer "$1" "$release" "${5:-}" "${6:-}"
  local deadline=$((SECONDS + 60))
  until grep -q '\]\[tavrin\] failed to install app: ' "$work/$1-$release.out"; do
    if ! kill -0 "$installer_pid" 2>/dev/null || ((SECONDS >= deadline)); then
      die "the installation in $1 did not fail as expected: $(tail -n 5 "$work/$1-$release.out")"
    fi
    sleep 0.1
  done
  grep -o 'cause of failure: [a-z-]*' "$work/$1-$release.out" | sed "s/^/screens: $name-$2: /"
  sleep 1  # the page shows the error view on its next rendering tick
  capture "$window" "$work/error.miff" || die "no picture of the error view in $1"
  convert "miff:$work/error.miff" "docs/screens/$name-$2.png"
  stop_process "$installer_pid"
  installer_pid=""
  say "docs/screens/$name-$2.png"
}

# The causes a user can act on: nothing answers, a sign-in page answers, the disk is too small.
shoot_causes() {  # locale language
  shoot_error "$1" "$2" cause-offline offline "http://127.0.0.1:$dead_port/latest-mac.yml"
  shoot_error "$1" "$2" cause-captive-portal portal "http://127.0.0.1:$port/portal/latest-mac.yml"
  local small="$work/small-$1"
  mkdir -p "$small"
  mount -t tmpfs -o size=200m tmpfs "$small" || die "can't mount a 200 MB disk at $small"
  shoot_error "$1" "$2" cause-disk-full huge "" "$small"
  umount -l "$small"
}

mkdir -p "$work/locales" docs/screens
for locale in "$@"; do
  localedef -i "$locale" -f UTF-8 "$work/locales/$locale.UTF-8" ||
    die "can't make the locale $locale.UTF-8 (package locales)"
  shoot_success "$locale" "${locale%%_*}"
  shoot_error "$locale" "${locale%%_*}"
  shoot_causes "$locale" "${locale%%_*}"
done
