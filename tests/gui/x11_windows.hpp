#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// Xlib's display, declared here so its macros stay out of the tests.
struct _XDisplay;

namespace tavrin::testing {

// A top-level X window as a window manager would see it.
struct XWindow {
  unsigned long id = 0;
  std::string title;
  bool viewable = false;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct ScreenSize {
  int width;
  int height;
};

// Talks to the X server of DISPLAY (Xvfb in these tests, which runs no window manager).
class XDisplay {
 public:
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // The top-level windows that the process made (_NET_WM_PID).
  std::vector<XWindow> windows_of(pid_t pid);
  std::vector<XWindow> viewable_windows_of(pid_t pid);
  ScreenSize screen();
  // Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
  void request_close(unsigned long window);
  // Starts listening for the window's end; call it while the window surely exists.
  void watch(unsigned long window);
  // Waits until the watched window is destroyed; false when the limit passes first.
  bool wait_until_destroyed(unsigned long window, std::chrono::milliseconds limit);

 private:
  ::_XDisplay* display_;
};

}  // namespace tavrin::testing
