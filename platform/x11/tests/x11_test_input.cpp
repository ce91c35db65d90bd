// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "x11_test_input.h"

#include <X11/extensions/XTest.h>
#include <poll.h>

#include <algorithm>
#include <stdexcept>

namespace quorvel::platform::x11::testing {

XTestInput::XTestInput(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {
  if (!display_) throw std::runtime_error("cannot open " + display_name);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
    throw std::runtime_error("no XTest on " + display_name);
  }
}

XTestInput::~XTestInput() { XCloseDisplay(display_); }

void XTestInput::key(unsigned keycode, bool press) {
  XTestFakeKeyEvent(display_, keycode, press ? True : False, CurrentTime);
  XFlush(display_);
}

void XTestInput::tap(unsigned keycode) {
  key(keycode, true);
  key(keycode, false);
}

void XTestInput::button(unsigned number, bool press) {
  XTestFakeButtonEvent(display_, number, press ? True : False, CurrentTime);
  XFlush(display_);
}

void XTestInput::sync() { XSync(display_, False); }

FocusedWindow::FocusedWindow(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {
  if (!display_) throw std::runtime_error("cannot open " + display_name);
  const int screen = DefaultScreen(display_);
  window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 10, 10, 200, 100, 0,
                                BlackPixel(display_, screen), WhitePixel(display_, screen));
  XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapWindow(display_, window_);
  // Without a window manager the map happens at once; wait for its notice, then take the focus.
  XEvent event;
  do {
    XWindowEvent(display_, window_, StructureNotifyMask, &event);
  } while (event.type != MapNotify);
  XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
  XSync(display_, False);
}

FocusedWindow::~FocusedWindow() {
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

std::vector<unsigned> FocusedWindow::presses_until(unsigned sentinel, std::chrono::milliseconds limit) {
  std::vector<unsigned> presses;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != KeyPress) continue;
      if (event.xkey.keycode == sentinel) return presses;
      presses.push_back(event.xkey.keycode);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::max<long>(1, left.count())));
  }
  ADD_FAILURE() << "the window never received key code " << sentinel;
  return {};
}

PastingWindow::PastingWindow(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {
  const int screen = DefaultScreen(display_);
  window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 100, 100, 0, 0, 0);
  XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
  XMapWindow(display_, window_);
  XEvent event;
  do {
    XWindowEvent(display_, window_, StructureNotifyMask, &event);
  } while (event.type != MapNotify);
  XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
  XSync(display_, False);
}

PastingWindow::~PastingWindow() {
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

std::string PastingWindow::wait_for_paste() {
  const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  const Atom property = XInternAtom(display_, "PASTED", False);
  while (true) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == KeyPress && (event.xkey.state & ControlMask) && event.xkey.keycode == 55) {
      XConvertSelection(display_, clipboard, utf8, property, window_, event.xkey.time);
    } else if (event.type == SelectionNotify) {
      if (event.xselection.property == None) return "(refused)";
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(display_, window_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                         &after, &data);
      std::string text(reinterpret_cast<const char*>(data), count);
      XFree(data);
      return text;
    }
  }
}

}  // namespace quorvel::platform::x11::testing
