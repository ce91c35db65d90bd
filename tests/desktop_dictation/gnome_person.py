#!/usr/bin/python3
"""What a person at a GNOME desktop does, for desktop tests on a headless mutter.

  keyboard FD     plugs a keyboard into the seat, which a headless mutter has none of: a remote
                  desktop session of mutter's own with its virtual keyboard, kept until killed;
                  writes "ready" to descriptor FD once it is there.
  dialogs         prints how many windows the desktop portal's GNOME back end shows now.
  answer LABEL S  waits up to S seconds for a window of the portal's GNOME back end and presses
                  its button LABEL through the accessibility bus, as a person's click would;
                  prints the window's texts, or the buttons it has when LABEL is not one of them
                  (and exits with 1)."""

import os
import sys
import time

import dbus
import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

PORTAL_APP = "xdg-desktop-portal-gnome"


def keyboard(fd):
    bus = dbus.SessionBus()
    name = "org.gnome.Mutter.RemoteDesktop"
    remote = bus.get_object(name, "/org/gnome/Mutter/RemoteDesktop")
    path = remote.CreateSession(dbus_interface=name)
    session = dbus.Interface(bus.get_object(name, path), name + ".Session")
    session.Start()
    with os.fdopen(fd, "w") as ready:
        ready.write("ready\n")
    while True:
        time.sleep(3600)


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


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


def walk(node, depth=0):
    yield node
    if depth < 30:
        for child in children(node):
            yield from walk(child, depth + 1)


def answer(label, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for window in portal_windows():
            nodes = list(walk(window))
            buttons = [n for n in nodes if n.get_role() in (Atspi.Role.PUSH_BUTTON, Atspi.Role.BUTTON)]
            texts = [n.get_name() for n in nodes if n.get_role() == Atspi.Role.LABEL and n.get_name()]
            for button in buttons:
                if button.get_name() == label:
                    print("\n".join([window.get_name() or ""] + texts))
                    Atspi.Action.do_action(button, 0)
                    return 0
            if buttons:
                print("no button %r among %r" % (label, [b.get_name() for b in buttons]))
                return 1
        time.sleep(0.1)
    print("no dialog of %s within %s s" % (PORTAL_APP, seconds))
    return 1


def main():
    command = sys.argv[1]
    if command == "keyboard":
        return keyboard(int(sys.argv[2]))
    if command == "dialogs":
        print(len(portal_windows()))
        return 0
    if command == "answer":
        return answer(sys.argv[2], float(sys.argv[3]))
    return 2


if __name__ == "__main__":
    sys.exit(main())
