#include "x_test_client.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quorvel::desktop::testing {

bool send_wm_delete_window(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

bool publish_work_area(long x, long y, long width, long height) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  // The check window must outlive this connection.
  XSetCloseDownMode(display, RetainPermanent);
  Window root = DefaultRootWindow(display);
  Window check = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  Atom supporting = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
  Atom work_area = XInternAtom(display, "_NET_WORKAREA", False);
  Atom current_desktop = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
  Atom hints[] = {work_area, current_desktop, supporting};
  long area[] = {x, y, width, height};
  long desktop = 0;
  auto set_window = [&](Window on) {
    XChangeProperty(display, on, supporting, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
  };
  set_window(root);
  set_window(check);
  XChangeProperty(display, root, supported, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(hints),
                  3);
  XChangeProperty(display, root, work_area, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(area), 4);
  XChangeProperty(display, root, current_desktop, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&desktop), 1);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

}  // namespace quorvel::desktop::testing
