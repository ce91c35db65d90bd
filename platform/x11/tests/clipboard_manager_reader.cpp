// quorvel_clipboard_manager_reader DISPLAY FD: behaves as a clipboard manager that ignores the
// password-manager hint: it converts every new CLIPBOARD to UTF8_STRING, from a connection of its
// own, and writes each text it got to FD on a line ("read <text>"). It reads a new clipboard at
// the first key press after the owner changed, so its read always lands after a paste keystroke
// (as a manager's read does when it comes a moment late). Writes "watching" once it watches;
// runs until it is ended.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int out = std::atoi(argv[2]);
  Display* display = XOpenDisplay(argv[1]);
  if (!display) return 1;
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(display, &event_base, &error_base)) return 1;
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom property = XInternAtom(display, "QUORVEL_MANAGER_READ", False);
  XFixesSelectSelectionInput(display, window, clipboard, XFixesSetSelectionOwnerNotifyMask);
  int xi_opcode = 0, xi_event = 0, xi_error = 0;
  if (!XQueryExtension(display, "XInputExtension", &xi_opcode, &xi_event, &xi_error)) return 1;
  unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(mask_bits, XI_RawKeyPress);
  XIEventMask mask{XIAllMasterDevices, sizeof mask_bits, mask_bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  XSync(display, False);
  bool fresh = false;
  dprintf(out, "watching\n");

  while (true) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == event_base + XFixesSelectionNotify) {
      const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      fresh = notify.owner != None && notify.owner != window;
    } else if (event.type == GenericEvent && event.xcookie.extension == xi_opcode &&
               event.xcookie.evtype == XI_RawKeyPress) {
      if (fresh) {
        fresh = false;
        XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
        XFlush(display);
      }
    } else if (event.type == SelectionNotify && event.xselection.property != None) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                         &after, &data);
      dprintf(out, "read %s\n", data ? std::string(reinterpret_cast<char*>(data), count).c_str() : "");
      if (data) XFree(data);
    }
  }
}
