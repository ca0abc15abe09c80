#!/usr/bin/env bash
# A maker's build of the installer (its settings name a test key) in a real window: it installs a
# release 2.0.0 that make-release.sh signed with that key (minisign -V agrees) from nginx on
# 127.0.0.1; a release 1.0.0 signed later is then refused in the same home and 2.0.0 stays, byte
# for byte, with its record; and a release is refused once one byte of its feed has changed.
#
#   signed_release.sh SIGNED_BUILD_DIR   (run under an X server; the folder holds the build made
#                                         with -DTAVRIN_SETTINGS and the key pair test-key.*)
#
# Exits 77 (skipped) when no such build is given: scripts/test.sh makes one.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/lib/nginx.sh
source "$root/scripts/lib/nginx.sh"

build=${1:-${TAVRIN_SIGNED_BUILD:-}}
if [ -z "$build" ] || [ ! -f "$build/test-key.sec" ]; then
  echo "signed-release: no signed build given (scripts/test.sh makes one in build-signed)"
  exit 77
fi
build=$(cd "$build" && pwd)
executable=$(echo "$build"/bundle/*.app/Contents/MacOS/tavrin-installer)
[ -x "$executable" ] || { echo "signed-release: no installer in $build" >&2; exit 1; }
key_id=$(head -n 1 "$build/test-key.pub" | awk '{print $NF}')

work=$(mktemp -d)
installer_pid=""
cleanup() {
  if [ -n "$installer_pid" ]; then kill "$installer_pid" 2>/dev/null || true; fi
  stop_nginx
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "signed-release: $*" >&2
  for out in "$work"/*.out; do [ -f "$out" ] && { echo "--- $out" >&2; tail -n 20 "$out" >&2; }; done
  exit 1
}

# The release names nginx in full: the installer resolves a backup feed's relative addresses
# against its configuration host. Signed releases are verified by minisign itself first.
port=$(free_port)
release() {  # version
  bash "$root/scripts/make-release.sh" "$work/release" --version "$1" \
    --base-url "http://127.0.0.1:$port/" --sign "$build/test-key.sec" >/dev/null
  minisign -V -p "$build/test-key.pub" -m "$work/release/latest-mac.yml" >"$work/verify-$1.out" ||
    fail "minisign -V refused the release $1 make-release.sh signed"
  grep -qP "^Trusted comment: timestamp:\d+\tfile:latest-mac.yml\tapp:$app_id\tversion:$1\$" \
    "$work/verify-$1.out" || fail "the trusted comment of $1 is not what it should be: $(cat "$work/verify-$1.out")"
}
app_id=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["appId"])' "$build/settings.json")
release 2.0.0
write_nginx_conf "$work/nginx" 1 "  access_log $work/nginx/access.log;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $work/release;
    location = /trace { return 204; }
  }"
start_nginx "$work/nginx"
wait_nginx "http://127.0.0.1:$port/latest-mac.yml" || fail "nginx did not start: $(cat "$work/nginx/"*.log)"

# Starts the installer in the home of that name (the name by default); https (the product's own
# hosts) goes to nginx, which refuses to tunnel, so nothing leaves 127.0.0.1.
start_installer() {  # name [home]
  local home="$work/${2:-$1}-home"
  mkdir -p "$home"
  env -u HTTP_PROXY -u http_proxy -u ALL_PROXY -u all_proxy -u NO_PROXY -u no_proxy \
    HOME="$home" FEED_URL="http://127.0.0.1:$port/latest-mac.yml" \
    TRACE_URL="http://127.0.0.1:$port/trace" \
    HTTPS_PROXY="http://127.0.0.1:$port" https_proxy="http://127.0.0.1:$port" \
    PATH="$root/tests/fixtures/bin:$PATH" OPEN_LOG="$work/$1.open" \
    OSASCRIPT_LOG="$work/$1.osascript" "$executable" >"$work/$1.out" 2>&1 &
  installer_pid=$!
}
bundle() { echo "$work/$1-home/Applications/$(basename "${executable%/Contents/MacOS/*}" " Installer.app").app"; }
# Waits for the run named so to end as a feed failure with that reason, then ends its window.
refused() {  # name reason
  for _ in $(seq 600); do
    grep -qF "] failed to install app: " "$work/$1.out" && break
    kill -0 "$installer_pid" 2>/dev/null || fail "the installer ended on the $1 release"
    sleep 0.1
  done
  grep -qF "] Failed to parse yml: $2" "$work/$1.out" || fail "the $1 release was not refused for: $2"
  grep -qF "] failed to install app: Failed to parse yml" "$work/$1.out" ||
    fail "the $1 release did not end as a feed failure"
  kill "$installer_pid"
  wait "$installer_pid" 2>/dev/null || true
  installer_pid=""
}
# Every entry of the folders with its type, mode, size and content digest.
listing() {
  for folder in "$@"; do
    (cd "$folder" && find . -printf '%p %y %m %s %l\n' | LC_ALL=C sort &&
      find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
  done
}
data="Library/Application Support/$(basename "${executable%/Contents/MacOS/*}" " Installer.app")"

start_installer signed
if ! timeout 120 tail --pid="$installer_pid" -f /dev/null; then fail "the signed release did not finish in 120 s"; fi
wait "$installer_pid" || fail "the installer ended with $? on the signed release"
installer_pid=""
grep -qF "] feed signed by key $key_id, trusted comment: timestamp:" "$work/signed.out" ||
  fail "no line of the signature's key and trusted comment"
grep -qF "] installer completed" "$work/signed.out" || fail "the signed release was not installed"
[ -d "$(bundle signed)" ] || fail "no application in $(bundle signed)"
grep -qF '"version": "2.0.0"' "$work/signed-home/$data/feed-trust.json" ||
  fail "no trust state of 2.0.0: $(cat "$work/signed-home/$data/feed-trust.json")"
echo "signed-release: the signed release 2.0.0 installed (key $key_id)"

# A correctly signed older release, signed later, served to the same home: refused, and what 2.0.0
# installed stays as it was.
sleep 1
before=$(listing "$(bundle signed)" "$work/signed-home/$data")
release 1.0.0
served_before=$(wc -l <"$work/nginx/access.log")
start_installer rollback signed
refused rollback 'version "1.0.0" is lower than the installed "2.0.0": a rollback is refused'
[ "$(listing "$(bundle signed)" "$work/signed-home/$data")" = "$before" ] ||
  fail "the refused release changed the installed 2.0.0 or its record"
grep -qF " 2.0.0\"" "$(bundle signed)/Contents/MacOS/strela" || fail "2.0.0 is no longer installed"
if tail -n +$((served_before + 1)) "$work/nginx/access.log" | grep -E '"GET /(app-|components/)'; then
  fail "the older release's files were fetched"
fi
echo "signed-release: the later-signed 1.0.0 was refused and 2.0.0 stays with its record"

# One byte of the feed changed: the signature no longer holds; the page shows the error view.
sed -i 's/^version: 1.0.0$/version: 1.0.1/' "$work/release/latest-mac.yml"
served_before=$(wc -l <"$work/nginx/access.log")
start_installer changed
refused changed "signature does not match"
[ ! -e "$(bundle changed)" ] || fail "the changed release placed an application"
# None of the changed release's files was asked for.
if tail -n +$((served_before + 1)) "$work/nginx/access.log" | grep -E '"GET /(app-|components/)'; then
  fail "the changed release's files were fetched"
fi
echo "signed-release: the release with a changed byte was refused: signature does not match"
