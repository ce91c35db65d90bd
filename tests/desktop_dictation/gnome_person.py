#!/usr/bin/python3
"""What a person at a GNOME desktop does, for desktop tests on a headless mutter.

  keyboard FD     plugs a keyboard into the seat, which a headless mutter has none of: a remote
                  desktop session of mutter's own with its virtual keyboard, kept until killed;
                  writes "ready" to descriptor FD once it is there.
  dialogs         prints how many windows the desktop portal's GNOME back end shows now.
  answer LABEL S [BOX...]
                  waits up to S seconds for a window of the portal's GNOME back end, ticks its
                  check boxes named BOX and presses its button LABEL once that can be pressed,
                  through the accessibility bus, as a person's clicks would; prints the window's
                  texts, or the buttons it has when LABEL is not one of them (and exits with 1)."""

import os
import sys
import time

import dbus
import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

sys.dont_write_bytecode = True  # the reader beside this file leaves no cache in the source tree
from accessible_texts import children, walk  # noqa: E402

PORTAL_APP = "xdg-desktop-portal-gnome"


def keyboard(fd):
    bus = dbus.SessionBus()
    name = "org.gnome.Mutter.RemoteDesktop"
    remote = bus.get_object(name, "/org/gnome/Mutter/RemoteDesktop")
    path = remote.CreateSession(dbus_interface=name)
    session = dbus.Interface(bus.get_object(name, path), name + ".Session")
    session.Start()
    # Its first key makes the seat's keyboard live (clients get their keyboard focus from then
    # on), as a person's typing before would have: Shift, which types nothing.
    shift = dbus.UInt32(0xFFE1)
    session.NotifyKeyboardKeysym(shift, True)
    session.NotifyKeyboardKeysym(shift, False)
    with os.fdopen(fd, "w") as ready:
        ready.write("ready\n")
    while True:
        time.sleep(3600)


def portal_windows():
    windows = []
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        if (app.get_name() or "") != PORTAL_APP:
            continue
        for window in children(app):
            if window.get_state_set().contains(Atspi.StateType.VISIBLE):
                windows.append(window)
    return windows


def named(node, label):
    # GTK 4 names a button by its mnemonic label and its text: "_Share Share".
    return label in (node.get_name() or "").replace("_", "").split() or node.get_name() == label


def answer(label, seconds, boxes):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for window in portal_windows():
            nodes = list(walk(window))
            texts = [n.get_name() for n in nodes if n.get_role() == Atspi.Role.LABEL and n.get_name()]
            for box in nodes:
                if box.get_role() == Atspi.Role.CHECK_BOX and box.get_name() in boxes and \
                        not box.get_state_set().contains(Atspi.StateType.CHECKED):
                    Atspi.Action.do_action(box, 0)
            buttons = [n for n in nodes if n.get_role() == Atspi.Role.PUSH_BUTTON]
            wanted = [b for b in buttons if named(b, label)]
            if not wanted and buttons:
                print("no button %r among %r" % (label, [b.get_name() for b in buttons]))
                return 1
            if wanted and wanted[0].get_state_set().contains(Atspi.StateType.SENSITIVE):
                print("\n".join([window.get_name() or ""] + texts))
                Atspi.Action.do_action(wanted[0], 0)
                return 0
        time.sleep(0.1)
    print("no dialog of %s with a button %r to press within %s s" % (PORTAL_APP, label, seconds))
    return 1


def main():
    command = sys.argv[1]
    if command == "keyboard":
        return keyboard(int(sys.argv[2]))
    if command == "dialogs":
        print(len(portal_windows()))
        return 0
    if command == "answer":
        return answer(sys.argv[2], float(sys.argv[3]), sys.argv[4:])
    return 2


if __name__ == "__main__":
    sys.exit(main())
