#!/usr/bin/env bash
# A maker's build of the installer (its settings name a test key) in a real window: it installs a
# release signed with that key from nginx on 127.0.0.1, and refuses the same release once one byte
# of its feed has changed.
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
# against its configuration host.
port=$(free_port)
bash "$root/scripts/make-release.sh" "$work/release" --base-url "http://127.0.0.1:$port/" \
  --sign "$build/test-key.sec" >/dev/null
write_nginx_conf "$work/nginx" 1 "  access_log $work/nginx/access.log;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $work/release;
    location = /trace { return 204; }
  }"
start_nginx "$work/nginx"
wait_nginx "http://127.0.0.1:$port/latest-mac.yml" || fail "nginx did not start: $(cat "$work/nginx/"*.log)"

# Starts the installer with a fresh home; https (the product's own hosts) goes to nginx, which
# refuses to tunnel, so nothing leaves 127.0.0.1.
start_installer() {  # name
  mkdir -p "$work/$1-home"
  env -u HTTP_PROXY -u http_proxy -u ALL_PROXY -u all_proxy -u NO_PROXY -u no_proxy \
    HOME="$work/$1-home" FEED_URL="http://127.0.0.1:$port/latest-mac.yml" \
    TRACE_URL="http://127.0.0.1:$port/trace" \
    HTTPS_PROXY="http://127.0.0.1:$port" https_proxy="http://127.0.0.1:$port" \
    PATH="$root/tests/fixtures/bin:$PATH" OPEN_LOG="$work/$1.open" \
    OSASCRIPT_LOG="$work/$1.osascript" "$executable" >"$work/$1.out" 2>&1 &
  installer_pid=$!
}
bundle() { echo "$work/$1-home/Applications/$(basename "${executable%/Contents/MacOS/*}" " Installer.app").app"; }

start_installer signed
if ! timeout 120 tail --pid="$installer_pid" -f /dev/null; then fail "the signed release did not finish in 120 s"; fi
wait "$installer_pid" || fail "the installer ended with $? on the signed release"
installer_pid=""
grep -qF "] feed signed by key $key_id, trusted comment: " "$work/signed.out" ||
  fail "no line of the signature's key and trusted comment"
grep -qF "] installer completed" "$work/signed.out" || fail "the signed release was not installed"
[ -d "$(bundle signed)" ] || fail "no application in $(bundle signed)"
echo "signed-release: the signed release installed (key $key_id)"

# One byte of the feed changed: the signature no longer holds; the page shows the error view.
sed -i 's/^version: 2.4.1$/version: 2.4.2/' "$work/release/latest-mac.yml"
served_before=$(wc -l <"$work/nginx/access.log")
start_installer changed
for _ in $(seq 600); do
  grep -qF "] failed to install app: " "$work/changed.out" && break
  kill -0 "$installer_pid" 2>/dev/null || fail "the installer ended on the changed release"
  sleep 0.1
done
grep -qF "] Failed to parse yml: signature does not match" "$work/changed.out" ||
  fail "the changed release was not refused for its signature"
grep -qF "] failed to install app: Failed to parse yml" "$work/changed.out" ||
  fail "the changed release did not end as a feed failure"
[ ! -e "$(bundle changed)" ] || fail "the changed release placed an application"
# None of the changed release's files was asked for.
if tail -n +$((served_before + 1)) "$work/nginx/access.log" | grep -E '"GET /(app-|components/)'; then
  fail "the changed release's files were fetched"
fi
echo "signed-release: the release with a changed byte was refused: signature does not match"
