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
# shellcheck source=scripts/lib/nginx.sh
source scripts/lib/nginx.sh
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

installer_pid=""
watcher_pid=""
nginx_pid=""
xvfb_pid=""
stop() {  # pid
  if [ -n "$1" ] && kill "$1" 2>/dev/null; then wait "$1" 2>/dev/null || true; fi
}
cleanup() {
  stop "$installer_pid"
  stop "$watcher_pid"
  stop "$nginx_pid"
  stop "$xvfb_pid"
}
trap cleanup EXIT

# --- Build: only the executable and the bundle around it. -----------------------------------
if [ -f build/CMakeCache.txt ]; then
  cmake -S . -B build >/dev/null  # keeps the folder's generator and build type
else
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build --target tavrin-installer -j "$(nproc)"

read_setting() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' \
  settings.json "$1"; }
name=$(read_setting name)
app_id=$(read_setting appId)
executable="$root/build/bundle/$name Installer.app/Contents/MacOS/tavrin-installer"
[ -x "$executable" ] || die "the build made no $executable"

# --- The demo release. ------------------------------------------------------------------------
# 8 MiB of application data, downloaded at 2 MiB/s, makes a download of a few seconds; forty
# small components make an installation phase long enough to be seen.
rm -rf "$demo"
mkdir -p "$demo/nginx" "$screens" "$home"
release_args=(--app-mib 8 --components 40)
$fail_mode && release_args+=(--broken)
bash scripts/make-release.sh "$demo/release" "${release_args[@]}" >/dev/null
chmod -R a+rX "$demo/release"  # nginx workers run as another user when started by root
say "release: $demo/release ($(du -sh "$demo/release" | cut -f1))$($fail_mode && echo ', broken')"

# --- nginx on a free port of 127.0.0.1. ----------------------------------------------------------
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}
start_nginx() {  # port
  write_nginx_conf "$demo/nginx" 1 "  access_log $demo/nginx/access.log;
  types { text/yaml yml; application/zip zip; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$1;
    root $demo/release;
    limit_rate 2m;
    # The tracking pages of the tracer window.
    location = /trace { return 204; }
  }"
  "$nginx_bin" -p "$demo/nginx" -c "$demo/nginx/nginx.conf" 2>"$demo/nginx/start.log" &
  nginx_pid=$!
  for _ in $(seq 50); do
    curl -sf -o /dev/null "http://127.0.0.1:$1/latest-mac.yml" && return 0
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  stop "$nginx_pid"
  nginx_pid=""
  return 1
}
port=""
for _ in 1 2 3; do  # another program may take the port between the look and nginx's bind
  candidate=$(free_port)
  if start_nginx "$candidate"; then port=$candidate; break; fi
done
if [ -z "$port" ]; then
  die "nginx did not start: $(cat "$demo/nginx/start.log" "$demo/nginx/error.log" 2>/dev/null)"
fi
feed_url="http://127.0.0.1:$port/latest-mac.yml"
# The installer resolves relative addresses of a feed from FEED_URL against its configuration
# host, not against FEED_URL, so the served feed names nginx in full.
sed -i -E "/url: http/! s#^([ -]*url: )#\1http://127.0.0.1:$port/#" "$demo/release/latest-mac.yml"
say "nginx serves the release at $feed_url (2 MiB/s per connection)"

# --- A display. ----------------------------------------------------------------------------------
screenshots=true
if [ -n "${DISPLAY:-}" ]; then
  say "window on your display $DISPLAY"
  # On a Wayland session the window goes through its X server, where it can be captured.
  [ -n "${WAYLAND_DISPLAY:-}" ] && export GDK_BACKEND=x11
elif [ -n "${WAYLAND_DISPLAY:-}" ]; then
  say "window on your Wayland display $WAYLAND_DISPLAY (no X server: no screenshots)"
  screenshots=false
else
  exec 3>"$demo/xvfb.display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 2>"$demo/xvfb.log" &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 100); do
    [ -s "$demo/xvfb.display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || die "Xvfb did not start: $(cat "$demo/xvfb.log")"
    sleep 0.1
  done
  [ -s "$demo/xvfb.display" ] || die "Xvfb gave no display number"
  export DISPLAY=":$(head -n 1 "$demo/xvfb.display")"
  say "no display set: window on Xvfb $DISPLAY"
fi
if $screenshots; then
  for tool in xdotool import convert; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
  done
fi

# --- The installer. ------------------------------------------------------------------------------
# The product's own hosts (feed's first choice, error-report service) are not reachable from a
# demo: https goes to nginx as a proxy, which refuses to tunnel, so those requests fail at once
# and nothing leaves 127.0.0.1. The local feed is plain http and goes directly.
env -u HTTP_PROXY -u http_proxy -u ALL_PROXY -u all_proxy -u NO_PROXY -u no_proxy \
  -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME \
  HOME="$home" FEED_URL="$feed_url" TRACE_URL="http://127.0.0.1:$port/trace" \
  HTTPS_PROXY="http://127.0.0.1:$port" https_proxy="http://127.0.0.1:$port" \
  PATH="$root/tests/fixtures/bin:$PATH" OPEN_LOG="$open_log" OSASCRIPT_LOG="$demo/osascript.log" \
  "$executable" >"$out" 2>"$demo/installer.err" &
installer_pid=$!
say "installer started (pid $installer_pid), HOME=$home"

running() { kill -0 "$installer_pid" 2>/dev/null; }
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

window=""
# The window as it is now, cut from the root window: import given a window that has just gone
# falls back to asking for a click and holds the X server meanwhile, which stalls the installer.
capture() {  # file.miff
  [ -n "$window" ] || return 1
  local WIDTH HEIGHT X Y
  eval "$(xdotool getwindowgeometry --shell "$window" 2>/dev/null | grep -E '^(WIDTH|HEIGHT|X|Y)=')"
  [ -n "${WIDTH:-}" ] || return 1
  timeout 10 import -silent -window root \
    -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "miff:$1" 2>/dev/null
}
to_png() {  # name (in build/demo/screens)
  if [ -s "$demo/$1.miff" ]; then
    convert "miff:$demo/$1.miff" "$screens/$1.png" && rm -f "$demo/$1.miff"
    say "screenshot: $screens/$1.png"
  else
    say "no screenshot of the $1 view"
  fi
}
if $screenshots; then
  # The main window, the only visible one of the process (the tracer window stays hidden).
  window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$installer_pid" 2>/dev/null |
    head -n 1) || true
  [ -n "$window" ] || say "the installer's window did not appear: no screenshots"
fi

# The success view lasts 300 ms before the page quits (less on screen when a busy machine paints
# it late), less than `import` takes to start. So a watcher looks at three pixels of the window
# every 10 ms until the window has gone, and reads the whole window while they show the success
# view: "OK" blue at (230,331), white beside it at (200,331) and above it at (294,270), where the
# views before it have nothing blue. The last such picture is kept.
watch_success() {  # output .ppm
  python3 - "$window" "$1" <<'PY'
import ctypes, sys, time
from ctypes import POINTER, Structure, c_char_p, c_int, c_uint, c_ulong, c_void_p

class XImage(Structure):  # the leading fields of Xlib's XImage
    _fields_ = [("width", c_int), ("height", c_int), ("xoffset", c_int), ("format", c_int),
                ("data", c_void_p), ("byte_order", c_int), ("bitmap_unit", c_int),
                ("bitmap_bit_order", c_int), ("bitmap_pad", c_int), ("depth", c_int),
                ("bytes_per_line", c_int), ("bits_per_pixel", c_int)]

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = c_void_p
x11.XOpenDisplay.argtypes = [c_char_p]
x11.XGetImage.restype = POINTER(XImage)
x11.XGetImage.argtypes = [c_void_p, c_ulong, c_int, c_int, c_uint, c_uint, c_ulong, c_int]
x11.XFree.argtypes = [c_void_p]
x11.XGetGeometry.argtypes = [c_void_p, c_ulong] + [ctypes.c_void_p] * 7
on_error = ctypes.CFUNCTYPE(c_int, c_void_p, c_void_p)(lambda display, event: 0)
x11.XSetErrorHandler(on_error)  # a window that has gone answers with an error, not an exit

display = x11.XOpenDisplay(None)
window = int(sys.argv[1])

def size():  # the window's size now (the page sets it after loading)
    values = [c_ulong(), c_int(), c_int(), c_uint(), c_uint(), c_uint(), c_uint()]
    x11.XGetGeometry(display, window, *(ctypes.byref(v) for v in values))
    return values[3].value, values[4].value

def grab(x, y, w, h):  # rows of BGRX pixels and their stride, or None once the window has gone
    image = x11.XGetImage(display, window, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
    if not image:
        return None
    i = image.contents
    result = (ctypes.string_at(i.data, i.bytes_per_line * h), i.bytes_per_line)
    if i.bits_per_pixel != 32:  # a visual this reading does not know
        result = None
    x11.XFree(i.data)
    x11.XFree(image)
    return result

def rgb(x, y):
    got = grab(x, y, 1, 1)
    return got and got[0][2::-1]

# Three pixels a poll, and the whole window only while the success view shows.
kept, deadline = None, time.monotonic() + 120
while time.monotonic() < deadline:
    blue, beside, above = rgb(230, 331), rgb(200, 331), rgb(294, 270)
    if not (blue and beside and above):
        break
    if blue[2] - blue[0] > 80 and min(beside) > 240 and min(above) > 240:
        width, height = size()
        picture = grab(0, 0, width, height)
        kept = (picture, width, height) if picture else kept
    time.sleep(0.01)
if kept:
    (data, stride), width, height = kept
    picture = bytearray()
    for y in range(height):
        row = data[y * stride:y * stride + 4 * width]
        pixels = bytearray(3 * width)
        pixels[0::3], pixels[1::3], pixels[2::3] = row[2::4], row[1::4], row[0::4]
        picture += pixels
    with open(sys.argv[2], "wb") as out:
        out.write(b"P6 %d %d 255\n" % (width, height) + bytes(picture))
PY
}
start_watcher() {
  if [ -z "$watcher_pid" ] && [ -n "$window" ]; then
    watch_success "$demo/success.ppm" &
    watcher_pid=$!
  fi
}

if $fail_mode; then
  # Three tries of the component, then the error view with the backend's text.
  deadline=$((SECONDS + 60))
  until failed; do
    if ! running || ((SECONDS >= deadline)); then
      show_output
      die "the installation did not fail as expected"
    fi
    sleep 0.05
  done
  grep -o 'failed to install app: .*' "$out" | head -n 1 | sed 's/^/demo: log: /'
  sleep 1  # the page shows the error view on its next rendering tick
  capture "$demo/error.miff" || true
  $screenshots && to_png error
  stop "$installer_pid"
  installer_pid=""
  say "log file: $home/Library/Logs/$app_id.installer/$name Installer.log"
  die "the installation failed, as --fail asks: the release's resources component never verifies"
fi

start_watcher
if ! wait_log "get config finish" 60; then
  show_output
  die "the installer did not read the feed"
fi
sleep 2  # halfway through the download, after the speed's first refresh
capture "$demo/download.miff" || true

# The last picture taken wholly before the run logged the end of unpacking shows the install
# view (unless the installation went too fast to show it).
until log_has "installer completed"; do
  if failed || ! running; then show_output; die "the installation failed"; fi
  if capture "$demo/frame.miff" && ! log_has "installer completed"; then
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

app="$home/Applications/$name.app"
record="$home/Library/Application Support/$name/componments.json"
log_file="$home/Library/Logs/$app_id.installer/$name Installer.log"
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
say "log file: $log_file"
