/*
 * Finds a process's top-level windows on an X server, asks them to close and waits for their
 * destruction. A lookup walks the root window's children, keeps those whose _NET_WM_PID matches
 * and copies title, state and geometry into plain structs. The calls share the one connection
 * opened by the constructor. Its event queue links watch() to wait_until_destroyed(): the first
 * selects the events that the second reads, so it has to come first.
 */
#include "x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace tavrin::testing {
namespace {

struct XFreeDeleter {
  void operator()(void* data) const {
    if (data != nullptr) XFree(data);
  }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// The property's items, or nothing when the window lacks it.
template <class T>
std::vector<T> property(Display* display, Window window, const char* name, Atom type) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  const Atom atom = XInternAtom(display, name, False);
  // Offset and length count 32-bit units, so up to 65536 * 4 = 262144 bytes are read from the
  // start.
  const int status = XGetWindowProperty(display, window, atom, 0, 1 << 16, False, type,
                                        &actual_type, &format, &count, &remaining, &raw);
  XPtr<unsigned char> data(raw);
  // A missing property still gives Success, with None as its actual type; the type comparison is
  // what catches it.
  if (status != Success || actual_type != type || data == nullptr) return {};
  // Xlib hands 32-bit items as longs.
  if (format == 32) {
    // Where long has 64 bits, each item takes eight bytes here despite the format's 32, so the
    // step has to be a long.
    const auto* items = reinterpret_cast<const unsigned long*>(data.get());
    return std::vector<T>(items, items + count);
  }
  const auto* items = reinterpret_cast<const unsigned char*>(data.get());
  return std::vector<T>(items, items + count);
}

// A window listed by the server may be gone by the time it is asked about; Xlib's default
// handler would end the test process for that. The failing call reports it by its result.
int ignore_gone_windows(Display*, XErrorEvent* error) {
  // Returning lets Xlib carry on: XGetWindowAttributes then gives 0, and windows_of() skips that
  // window.
  if (error->error_code == BadWindow || error->error_code == BadDrawable) return 0;
  // Any other error is a fault of the test; say it, and let the call's result fail the check.
  char text[256] = {};
  XGetErrorText(error->display, error->error_code, text, sizeof text);
  std::fprintf(stderr, "X error: %s (request %d)\n", text, error->request_code);
  return 0;
}

}  // namespace

XDisplay::XDisplay() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) throw std::runtime_error("can't open the X display");
  // Xlib keeps one error handler for the whole process, not one for each display.
  XSetErrorHandler(ignore_gone_windows);
}

XDisplay::~XDisplay() { XCloseDisplay(display_); }

std::vector<XWindow> XDisplay::windows_of(pid_t pid) {
  Window root = DefaultRootWindow(display_);
  Window parent = 0;
  Window* raw_children = nullptr;
  unsigned int count = 0;
  std::vector<XWindow> found;
  if (!XQueryTree(display_, root, &root, &parent, &raw_children, &count)) return found;
  XPtr<Window> children(raw_children);
  for (unsigned int i = 0; i < count; ++i) {
    const Window window = children.get()[i];
    const auto pids = property<unsigned long>(display_, window, "_NET_WM_PID", XA_CARDINAL);
    // The emptiness check has to precede pids[0], as a window may carry no PID or have just
    // vanished.
    if (pids.empty() || pids[0] != static_cast<unsigned long>(pid)) continue;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) continue;
    const auto title = property<char>(display_, window, "_NET_WM_NAME",
                                      XInternAtom(display_, "UTF8_STRING", False));
    // The position is relative to the parent, here the root, so x and y are screen coordinates.
    found.push_back({window, std::string(title.begin(), title.end()),
                     attributes.map_state == IsViewable, attributes.x, attributes.y,
                     attributes.width, attributes.height});
  }
  return found;
}

std::vector<XWindow> XDisplay::viewable_windows_of(pid_t pid) {
  std::vector<XWindow> viewable;
  for (auto& window : windows_of(pid)) {
    if (window.viewable) viewable.push_back(std::move(window));
  }
  return viewable;
}

ScreenSize XDisplay::screen() {
  const int number = DefaultScreen(display_);
  return {DisplayWidth(display_, number), DisplayHeight(display_, number)};
}

void XDisplay::request_close(unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window,
  // whatever events that client selected.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

void XDisplay::watch(unsigned long window) {
  XSelectInput(display_, window, StructureNotifyMask);
  XFlush(display_);
}

bool XDisplay::wait_until_destroyed(unsigned long window, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Draining the queue before looking at the clock makes an event that has already arrived count
    // even with a limit of zero.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == DestroyNotify && event.xdestroywindow.window == window) return true;
    }
    // Rounding up turns 0.4 ms into 1, so the wait neither ends early nor spins on zero-length
    // polls.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd connection{ConnectionNumber(display_), POLLIN, 0};
    // The result isn't needed: after data, a timeout or a signal, the loop checks both queue and
    // deadline again.
    poll(&connection, 1, static_cast<int>(left.count()));
  }
}

}  // namespace tavrin::testing
