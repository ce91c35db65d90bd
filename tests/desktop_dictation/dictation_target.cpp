// quorvel_dictation_target: the application a desktop dictation types into. A mapped window
// named "Dictation target" that takes the input focus and names itself the active window (as a
// window manager would); it prints "ready <window id>", then "pasted <text>" for every paste
// (Ctrl+V, Shift+Insert or Ctrl+Shift+V converts CLIPBOARD to UTF-8 text) with backslashes and
// newlines escaped, "(refused)" when the clipboard owner refused. It runs until it is killed.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

bool is_paste(XKeyEvent& key) {
  const KeySym sym = XLookupKeysym(&key, 0);
  const bool control = key.state & ControlMask;
  const bool shift = key.state & ShiftMask;
  return (sym == XK_v && control) || (sym == XK_Insert && shift && !control);
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fputs("cannot open the display\n", stderr);
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const Window window = XCreateSimpleWindow(display, root, 40, 40, 320, 120, 0, BlackPixel(display, screen),
                                            WhitePixel(display, screen));
  XStoreName(display, window, "Dictation target");
  XClassHint class_hint{const_cast<char*>("dictation-target"), const_cast<char*>("DictationTarget")};
  XSetClassHint(display, window, &class_hint);
  long pid = ::getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
  XMapWindow(display, window);
  XEvent event;
  do {
    XWindowEvent(display, window, StructureNotifyMask, &event);
  } while (event.type != MapNotify);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  long active = static_cast<long>(window);
  XChangeProperty(display, root, XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&active), 1);
  XSync(display, False);
  say("ready " + std::to_string(window));

  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom property = XInternAtom(display, "PASTED", False);
  while (true) {
    XNextEvent(display, &event);
    if (event.type == KeyPress && is_paste(event.xkey)) {
      XConvertSelection(display, clipboard, utf8, property, window, event.xkey.time);
    } else if (event.type == SelectionNotify) {
      if (event.xselection.property == 0) {
        say("pasted (refused)");
        continue;
      }
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                         &data);
      const std::string text = data ? std::string(reinterpret_cast<const char*>(data), count) : std::string();
      if (data) XFree(data);
      say("pasted " + escaped(text));
    }
  }
}
