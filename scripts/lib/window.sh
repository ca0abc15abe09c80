# shellcheck shell=bash
# Sourced by the demo, the screenshots and the start-up benchmark: an X display to show a window
# on, pictures of that window, and stopping the processes they start.
# start_xvfb sets xvfb_pid.

xvfb_pid=""

# Ends the process PID and waits for it; nothing when PID is empty or has gone.
stop_process() {  # pid
  if [ -n "$1" ] && kill "$1" 2>/dev/null; then wait "$1" 2>/dev/null || true; fi
}

# Starts Xvfb on a display it picks and exports DISPLAY; false when it does not start, with the
# reason in DIR/xvfb.log.
start_xvfb() {  # dir
  exec 3>"$1/xvfb.display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 2>"$1/xvfb.log" &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 100); do
    [ -s "$1/xvfb.display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  [ -s "$1/xvfb.display" ] || { echo "Xvfb gave no display number" >>"$1/xvfb.log"; return 1; }
  DISPLAY=":$(head -n 1 "$1/xvfb.display")"
  export DISPLAY
}

# Prints the first visible window of the process PID, waiting up to SECONDS for it to appear.
find_window() {  # pid seconds
  timeout "$2" xdotool search --sync --onlyvisible --pid "$1" 2>/dev/null | head -n 1
}

# Writes the window as it is now to FILE (ImageMagick's MIFF), cut from the root window: import
# given a window that has just gone falls back to asking for a click and holds the X server
# meanwhile, which stalls the window's program. False when the window has gone.
capture() {  # window file.miff
  [ -n "$1" ] || return 1
  local WIDTH HEIGHT X Y
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null | grep -E '^(WIDTH|HEIGHT|X|Y)=')"
  [ -n "${WIDTH:-}" ] || return 1
  timeout 10 import -silent -window root \
    -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "miff:$2" 2>/dev/null
}

# Looks at a few pixels of the window every 10 ms until it has gone (at most 2 minutes), and
# reads the whole window while they show a view: BLUE ("x,y") clearly blue, each WHITE white.
# Writes the last such picture to OUTPUT (PPM); none when the view never showed. For views too
# short for `import`, which takes longer to start than they last.
watch_view() {  # window output.ppm blue white...
  python3 - "$@" <<'PY'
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
point = lambda text: tuple(int(v) for v in text.split(","))
blue_at, white_at = point(sys.argv[3]), [point(p) for p in sys.argv[4:]]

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

# A few pixels a poll, and the whole window only while the view shows.
kept, deadline = None, time.monotonic() + 120
while time.monotonic() < deadline:
    blue, whites = rgb(*blue_at), [rgb(*p) for p in white_at]
    if not (blue and all(whites)):
        break
    if blue[2] - blue[0] > 80 and all(min(white) > 240 for white in whites):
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
