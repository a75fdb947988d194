// An X client that records the pointer events it receives, for tests and benchmarks.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmar::testing {

// An override-redirect window over the given root area (no window manager needed) that keeps
// every motion, press and release it gets, with the X server's timestamps.
class EventRecorder {
public:
  struct Event {
    int type; // MotionNotify, ButtonPress, ButtonRelease (KeyPress, KeyRelease in `keys`)
    unsigned button;
    int x, y; // root coordinates
    unsigned state;
    Time time;
  };

  EventRecorder(const std::string &display, int x, int y, unsigned width, unsigned height) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr)
      throw std::runtime_error("cannot open " + display);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask =
        ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(display_, window_);
    XEvent e;
    do
      XWindowEvent(display_, window_, StructureNotifyMask, &e);
    while (e.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    drain();
  }
  ~EventRecorder() { XCloseDisplay(display_); }
  EventRecorder(const EventRecorder &) = delete;
  EventRecorder &operator=(const EventRecorder &) = delete;

  // Every pointer event received up to a round trip with the server, oldest first, and forgotten
  // here; key events go to `keys` (the window has the focus).
  std::vector<Event> drain() {
    XSync(display_, False);
    std::vector<Event> out;
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == MotionNotify)
        out.push_back({e.type, 0, e.xmotion.x_root, e.xmotion.y_root, e.xmotion.state, e.xmotion.time});
      else if (e.type == ButtonPress || e.type == ButtonRelease)
        out.push_back({e.type, e.xbutton.button, e.xbutton.x_root, e.xbutton.y_root, e.xbutton.state, e.xbutton.time});
      else if (e.type == KeyPress || e.type == KeyRelease)
        keys.push_back({e.type, e.xkey.keycode, e.xkey.x_root, e.xkey.y_root, e.xkey.state, e.xkey.time});
    }
    return out;
  }

  // The buttons and modifiers held now (the pointer's state mask) and whether any key is down.
  unsigned heldMask() {
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return mask;
  }
  bool anyKeyDown() {
    char down[32];
    XQueryKeymap(display_, down);
    for (char k : down)
      if (k != 0)
        return true;
    return false;
  }

  Display *display() const { return display_; }

  std::vector<Event> keys; // KeyPress and KeyRelease; `button` holds the keycode

private:
  Display *display_ = nullptr;
  Window window_ = 0;
};

} // namespace quillmar::testing
