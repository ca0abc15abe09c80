# shellcheck shell=bash
# Sourced by the start-up benchmark: one start of a windowed program on $DISPLAY, timed from the
# moment it is spawned, and the memory of its process tree once its page shows.

# Starts COMMAND with its standard output in OUT.log (each line behind the milliseconds since
# the start) and its standard error in OUT.err, and prints one line:
#   map_ms=A ready_ms=B ready_cpu_ms=R pss_kib=C cpu_ms=D tree=NAME:KIB,NAME:KIB,...
# A: its first window mapped (an X event, no polling); B: the first output line that holds
# READY; C: the proportional set size of the program and all its descendants, summed from
# /proc/PID/smaps_rollup SETTLE seconds (default 1) after READY, or after the first line that
# holds DONE when DONE is not empty; R and D: the processor time (user and system) the tree has
# used by READY and by C, which other work on the machine stretches less than the wall times.
# The tree names each process by its command in the order they started. Then the program and
# what is left of its tree are ended.
# False, with the reason on standard error, when a mark does not come within TIMEOUT seconds
# (default 30).
measure_start() {  # out ready done -- command...
  python3 - "$@" <<'PY'
import ctypes, os, select, signal, subprocess, sys, threading, time
from ctypes import POINTER, byref, c_char_p, c_int, c_long, c_ulong, c_void_p

out, ready_text, done_text, separator, *command = sys.argv[1:]
assert separator == "--" and command
settle = float(os.environ.get("SETTLE", "1"))
timeout = float(os.environ.get("TIMEOUT", "30"))

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = c_void_p
x11.XOpenDisplay.argtypes = [c_char_p]
x11.XDefaultRootWindow.restype = c_ulong
x11.XDefaultRootWindow.argtypes = [c_void_p]
x11.XSelectInput.argtypes = [c_void_p, c_ulong, c_long]
x11.XSync.argtypes = [c_void_p, c_int]
x11.XPending.argtypes = [c_void_p]
x11.XNextEvent.argtypes = [c_void_p, c_void_p]
x11.XConnectionNumber.argtypes = [c_void_p]
x11.XInternAtom.restype = c_ulong
x11.XInternAtom.argtypes = [c_void_p, c_char_p, c_int]
x11.XGetWindowProperty.argtypes = [c_void_p, c_ulong, c_ulong, c_long, c_long, c_int, c_ulong,
                                   POINTER(c_ulong), POINTER(c_int), POINTER(c_ulong),
                                   POINTER(c_ulong), POINTER(c_void_p)]
x11.XFree.argtypes = [c_void_p]
on_error = ctypes.CFUNCTYPE(c_int, c_void_p, c_void_p)(lambda display, event: 0)
x11.XSetErrorHandler(on_error)  # a window that has gone answers with an error, not an exit

class XMapEvent(ctypes.Structure):
    _fields_ = [("type", c_int), ("serial", c_ulong), ("send_event", c_int),
                ("display", c_void_p), ("event", c_ulong), ("window", c_ulong),
                ("override_redirect", c_int)]

class XEvent(ctypes.Union):
    _fields_ = [("type", c_int), ("xmap", XMapEvent), ("pad", c_long * 24)]

MAP_NOTIFY, SUBSTRUCTURE_NOTIFY_MASK, XA_CARDINAL = 19, 1 << 19, 6
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no X display")
# Toplevels are children of the root window: their mapping is reported to whoever watches it.
x11.XSelectInput(display, x11.XDefaultRootWindow(display), SUBSTRUCTURE_NOTIFY_MASK)
x11.XSync(display, 0)
net_wm_pid = x11.XInternAtom(display, b"_NET_WM_PID", 0)

def window_pid(window):
    kind, form, count, after, data = c_ulong(), c_int(), c_ulong(), c_ulong(), c_void_p()
    if x11.XGetWindowProperty(display, window, net_wm_pid, 0, 1, 0, XA_CARDINAL, byref(kind),
                              byref(form), byref(count), byref(after), byref(data)) != 0:
        return None
    pid = ctypes.cast(data, POINTER(c_long))[0] if data.value and count.value else None
    if data.value:
        x11.XFree(data)
    return pid

def ms(at):
    return (at - start) * 1000

def tree(root):  # the program and its descendants, in the order they started
    children, started = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
        started[int(entry)] = int(fields[19])
    found, queue = [], [root]
    while queue:
        pid = queue.pop()
        found.append((pid, started.get(pid)))
        queue.extend(children.get(pid, []))
    return sorted(found, key=lambda each: (each[1] or 0, each[0]))

def start_time(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    except OSError:
        return None

def pss_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0

def cpu_ms(pid):  # user and system time so far
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")

def command_name(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return os.path.basename(f.read().split(b"\0")[0].decode(errors="replace"))

def tree_cpu_ms(root):
    total = 0
    for pid, _ in tree(root):
        try:
            total += cpu_ms(pid)
        except OSError:
            pass  # ended meanwhile
    return total

marks = {}
got = {mark: threading.Event() for mark in ("ready", "done", "ended")}

def read_output(stream, log):
    for raw in stream:
        at = time.monotonic()
        line = raw.decode(errors="replace").rstrip("\n")
        log.write(f"{ms(at):9.1f} {line}\n")
        for mark, text in (("ready", ready_text), ("done", done_text)):
            if text and text in line and mark not in marks:
                marks[mark] = at
                if mark == "ready":
                    marks["ready_cpu"] = tree_cpu_ms(program.pid)
                got[mark].set()
    got["ended"].set()

with open(out + ".log", "w") as log, open(out + ".err", "wb") as err:
    start = time.monotonic()
    program = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=err)
    reader = threading.Thread(target=read_output, args=(program.stdout, log), daemon=True)
    reader.start()

    def fail(reason):
        program.kill()
        program.wait()
        sys.exit(f"{reason} (output in {out}.log, {out}.err)")

    # The first window of the program that is mapped: its X events, read as they come.
    event, fd, deadline = XEvent(), x11.XConnectionNumber(display), start + timeout
    while "map" not in marks:
        if time.monotonic() > deadline or got["ended"].is_set():
            fail("no window was mapped")
        select.select([fd], [], [], 0.05)
        while x11.XPending(display):
            x11.XNextEvent(display, byref(event))
            if (event.type == MAP_NOTIFY and not event.xmap.override_redirect
                    and window_pid(event.xmap.window) == program.pid):
                marks["map"] = time.monotonic()
                break

    for mark, text in (("ready", ready_text), ("done", done_text)):
        if text and not got[mark].wait(max(0, deadline - time.monotonic())):
            fail(f"no line with {text!r}")
    time.sleep(settle)

    weighed = []
    for pid, started in tree(program.pid):
        try:
            weighed.append((pid, started, command_name(pid), pss_kib(pid), cpu_ms(pid)))
        except OSError:
            pass  # ended meanwhile
    total = sum(each[3] for each in weighed)
    cpu = sum(each[4] for each in weighed)

    # The web processes end with their program's connection; whatever lingers is ended by id.
    program.terminate()
    try:
        program.wait(5)
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait()
    time.sleep(0.2)
    for pid, started, *_ in weighed[1:]:
        if start_time(pid) == started:  # still the same process
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    reader.join(2)

processes = ",".join(f"{command}:{kib}" for _, _, command, kib, _ in weighed)
print(f"map_ms={ms(marks['map']):.1f} ready_ms={ms(marks['ready']):.1f} "
      f"ready_cpu_ms={marks['ready_cpu']:.0f} pss_kib={total} cpu_ms={cpu:.0f} tree={processes}")
PY
}
