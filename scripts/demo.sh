#!/usr/bin/env bash
# Builds the installer, makes a demo release, serves it from nginx on 127.0.0.1 and runs the
# installer on it in a window: on your display when DISPLAY or WAYLAND_DISPLAY is set, else under
# Xvfb. Screenshots of the views go to build/demo/screens/ (X displays only).
#
#   scripts/demo.sh          a release that installs: exits 0 when the installation succeeded
#   scripts/demo.sh --fail   a release that never verifies: shows the error view, exits 1
#
# The installer gets a fresh home folder (build/demo/home), the feed from FEED_URL, and the
# stand-ins for the macOS tools open and osascript from tests/fixtures/bin.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/window_run.sh
source scripts/lib/window_run.sh
root=$(pwd)

fail_mode=false
case ${1:-} in
  "") ;;
  --fail) fail_mode=true ;;
  *) echo "usage: scripts/demo.sh [--fail]" >&2; exit 2 ;;
esac

say() { echo "demo: $*"; }
die() { echo "demo: $*" >&2; exit 1; }

demo="$root/build/demo"
screens="$demo/screens"
out="$demo/installer.out"
open_log="$demo/open.log"
home="$demo/home"

trap stop_window_run EXIT

# Builds only the executable and the bundle around it; sets name and executable.
build_installer() {
  if [ -f build/CMakeCache.txt ]; then
    cmake -S . -B build >/dev/null  # keeps the folder's generator and build type
  else
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build build --target tavrin-installer -j "$(nproc)"
  name=$(read_setting name)
  executable="$root/build/bundle/$name Installer.app/Contents/MacOS/tavrin-installer"
  [ -x "$executable" ] || die "the build made no $executable"
}

# Makes the demo release in build/demo/release, broken with --fail. 8 MiB of application data,
# downloaded at 2 MiB/s, makes a download of a few seconds; forty small components make an
# installation phase long enough to be seen.
make_demo_release() {
  rm -rf "$demo"
  mkdir -p "$demo/nginx" "$screens" "$home"
  local release_args=(--app-mib 8 --components 40)
  if $fail_mode; then release_args+=(--broken); fi
  bash scripts/make-release.sh "$demo/release" "${release_args[@]}" >/dev/null
  say "release: $demo/release ($(du -sh "$demo/release" | cut -f1))$($fail_mode && echo ', broken')"
}

# Serves the release from nginx on a free port of 127.0.0.1 at 2 MiB/s per connection; sets port
# and feed_url.
serve_release() {
  port=""
  local candidate
  for _ in 1 2 3; do  # another program may take the port between the look and nginx's bind
    candidate=$(free_port)
    write_nginx_conf "$demo/nginx" 1 "  access_log $demo/nginx/access.log;
  types { text/yaml yml; application/zip zip; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$candidate;
    root $demo/release;
    limit_rate 2m;
    # The tracking pages of the tracer window.
    location = /trace { return 204; }
  }"
    start_nginx "$demo/nginx"
    if wait_nginx "http://127.0.0.1:$candidate/latest-mac.yml"; then port=$candidate; break; fi
    stop_nginx
  done
  if [ -z "$port" ]; then
    die "nginx did not start: $(cat "$demo/nginx/start.log" "$demo/nginx/error.log" 2>/dev/null)"
  fi
  feed_url="http://127.0.0.1:$port/latest-mac.yml"
  # The installer resolves relative addresses of a feed from FEED_URL against its configuration
  # host, not against FEED_URL, so the served feed names nginx in full.
  sed -i -E "/url: http/! s#^([ -]*url: )#\1http://127.0.0.1:$port/#" "$demo/release/latest-mac.yml"
  say "nginx serves the release at $feed_url (2 MiB/s per connection)"
}

# Picks the display for the window: yours, else a new Xvfb; sets screenshots (X displays only).
open_display() {
  screenshots=true
  if [ -n "${DISPLAY:-}" ]; then
    say "window on your display $DISPLAY"
    # On a Wayland session the window goes through its X server, where it can be captured.
    if [ -n "${WAYLAND_DISPLAY:-}" ]; then export GDK_BACKEND=x11; fi
  elif [ -n "${WAYLAND_DISPLAY:-}" ]; then
    say "window on your Wayland display $WAYLAND_DISPLAY (no X server: no screenshots)"
    screenshots=false
  else
    start_xvfb "$demo" || die "Xvfb did not start: $(cat "$demo/xvfb.log")"
    say "no display set: window on Xvfb $DISPLAY"
  fi
  if $screenshots; then
    for tool in xdotool import convert; do
      command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
    done
  fi
}

# Starts the installer on the local feed with the demo's home folder; sets installer_pid.
# The product's own hosts (feed's first choice, error-report service) are not reachable from a
# demo: https goes to nginx as a proxy, which refuses to tunnel, so those requests fail at once
# and nothing leaves 127.0.0.1. The local feed is plain http and goes directly.
start_installer() {
  env -u HTTP_PROXY -u http_proxy -u ALL_PROXY -u all_proxy -u NO_PROXY -u no_proxy \
    -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME \
    HOME="$home" FEED_URL="$feed_url" TRACE_URL="http://127.0.0.1:$port/trace" \
    HTTPS_PROXY="http://127.0.0.1:$port" https_proxy="http://127.0.0.1:$port" \
    PATH="$root/tests/fixtures/bin:$PATH" OPEN_LOG="$open_log" OSASCRIPT_LOG="$demo/osascript.log" \
    "$executable" >"$out" 2>"$demo/installer.err" &
  installer_pid=$!
  say "installer started (pid $installer_pid), HOME=$home"
}

running() { kill -0 "$installer_pid" 2>/dev/null; }
# The log the installer wrote in the demo's home; the installer names its folder.
log_file() { find "$home/Library/Logs" -type f -name "$name Installer.log" -print -quit 2>/dev/null; }
log_has() { grep -qF -- "] $1" "$out"; }
failed() { grep -q '\]\[tavrin\] failed to install app: ' "$out"; }
# Waits until a log line holds the message; false when the installer fails, ends or time is up.
wait_log() {  # message, seconds
  local deadline=$((SECONDS + $2))
  until log_has "$1"; do
    if failed || ! running || ((SECONDS >= deadline)); then return 1; fi
    sleep 0.05
  done
}
show_output() {
  echo "--- installer output" >&2
  tail -n 30 "$out" >&2
  cat "$demo/installer.err" >&2
}

# Finds the installer's main window, the only visible one of the process (the tracer window
# stays hidden); sets window, empty without screenshots.
find_installer_window() {
  window=""
  if $screenshots; then
    window=$(find_window "$installer_pid" 30) || true
    [ -n "$window" ] || say "the installer's window did not appear: no screenshots"
  fi
}

# Converts build/demo/NAME.miff to a screenshot in build/demo/screens.
to_png() {  # name
  if [ -s "$demo/$1.miff" ]; then
    convert "miff:$demo/$1.miff" "$screens/$1.png" && rm -f "$demo/$1.miff"
    say "screenshot: $screens/$1.png"
  else
    say "no screenshot of the $1 view"
  fi
}

# With --fail: waits for the three tries of the component and the error view with the backend's
# text, takes its picture and exits 1.
show_failure() {
  local deadline=$((SECONDS + 60))
  until failed; do
    if ! running || ((SECONDS >= deadline)); then
      show_output
      die "the installation did not fail as expected"
    fi
    sleep 0.05
  done
  grep -o 'failed to install app: .*' "$out" | head -n 1 | sed 's/^/demo: log: /'
  sleep 1  # the page shows the error view on its next rendering tick
  capture "$window" "$demo/error.miff" || true
  if $screenshots; then to_png error; fi
  stop_process "$installer_pid"
  installer_pid=""
  say "log file: $(log_file)"
  die "the installation failed, as --fail asks: the release's resources component never verifies"
}

# Follows the installation until the installer has quit, taking pictures of the download,
# install and success views; sets code to the installer's exit code.
follow_installation() {
  # The success view lasts 300 ms before the page quits (less on screen when a busy machine
  # paints it late): a watcher looks for it until the window has gone, by "OK" blue at (230,331),
  # white beside it at (200,331) and above it at (294,270), where the views before it have
  # nothing blue.
  if [ -n "$window" ]; then
    watch_view "$window" "$demo/success.ppm" 230,331 200,331 294,270 &
    watcher_pid=$!
  fi
  if ! wait_log "get config finish" 60; then
    show_output
    die "the installer did not read the feed"
  fi
  sleep 2  # halfway through the download, after the speed's first refresh
  capture "$window" "$demo/download.miff" || true

  # The last picture taken wholly before the run logged the end of unpacking shows the install
  # view (unless the installation went too fast to show it).
  until log_has "installer completed"; do
    if failed || ! running; then show_output; die "the installation failed"; fi
    if capture "$window" "$demo/frame.miff" && ! log_has "installer completed"; then
      mv "$demo/frame.miff" "$demo/install.miff"
    fi
    [ -n "$window" ] || sleep 0.1
  done
  rm -f "$demo/frame.miff"

  code=0
  wait "$installer_pid" || code=$?
  installer_pid=""
  if [ -n "$watcher_pid" ] && wait "$watcher_pid" && [ -s "$demo/success.ppm" ]; then
    convert "ppm:$demo/success.ppm" "miff:$demo/success.miff" && rm -f "$demo/success.ppm"
  fi
  watcher_pid=""
  if $screenshots; then for view in download install success; do to_png "$view"; done; fi
}

# Prints what was installed: the application's files, the component record, the log file.
report() {
  local app="$home/Applications/$name.app"
  local record="$home/Library/Application Support/$name/componments.json"
  [ "$code" -eq 0 ] || { show_output; die "the installer exited with code $code"; }
  [ -d "$app" ] || die "no application at $app"
  say "the installer quit by itself with exit code 0"
  say "open was asked for: $(tr '\0' '\n' <"$open_log" | paste -sd ' ')"
  say "installed application $app:"
  (cd "$app" && find . -mindepth 1 | sort | sed 's/^\.\//  /')
  say "component record $record:"
  python3 - "$record" <<'PY'
import json, os, re, sys
record = json.load(open(sys.argv[1]))
natural = lambda role: [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", role)]
for role, c in sorted(record.items(), key=lambda item: natural(item[0])):
    print(f"  {role:<14} {c['version']:<8} {c['size']:>6} bytes  .../{os.path.basename(c['path'])}")
PY
  say "log file: $(log_file)"
}

build_installer
make_demo_release
serve_release
open_display
start_installer
find_installer_window
if $fail_mode; then show_failure; fi
follow_installation
report
