#!/usr/bin/python3
"""What a person at a KDE Plasma desktop does, for desktop tests on a virtual KWin.

  keyboard FD     plugs a keyboard into the seat, which a virtual KWin has none of: a remote
                  desktop session of the person's own through the desktop portal (KWin's fake
                  input), kept until killed; writes "ready" to descriptor FD once its first key
                  went through.
  activate TITLE  makes the window titled TITLE the active one, as a person's click on it would
                  (KWin gives a new Wayland window no focus of its own accord): a KWin script."""

import json
import os
import sys
import tempfile
import time

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
REMOTE = "org.freedesktop.portal.RemoteDesktop"


def keyboard(fd):
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = bus.get_object(PORTAL, PATH)
    sender = bus.get_unique_name()[1:].replace(".", "_")
    asked = [0]

    def request(method, *arguments, refusal=None):
        asked[0] += 1
        token = "person%d" % asked[0]
        answer = {}
        loop = GLib.MainLoop()

        def answered(response, results):
            answer["response"] = (int(response), results)
            loop.quit()

        bus.add_signal_receiver(answered, "Response", "org.freedesktop.portal.Request",
                                path="%s/request/%s/%s" % (PATH, sender, token))
        options = dict(arguments[-1], handle_token=token)
        getattr(dbus.Interface(portal, REMOTE), method)(*arguments[:-1], options)
        GLib.timeout_add_seconds(20, loop.quit)
        loop.run()
        if answer.get("response", (1,))[0] != 0:
            if refusal is not None:
                refusal.append(answer)
                return None
            raise SystemExit("the portal refused %s: %r" % (method, answer))
        return answer["response"][1]

    # The KDE back end is on the bus before it has learnt KWin's outputs, and refuses Start until
    # then ("no screen to select"; seen on a loaded machine): a refused session is closed and a
    # new one asked for, until the back end is ready.
    deadline = time.monotonic() + 20
    refusals = []
    while True:
        session = request("CreateSession", {"session_handle_token": "person%d" % asked[0]})["session_handle"]
        request("SelectDevices", dbus.ObjectPath(session), {"types": dbus.UInt32(1)})
        if request("Start", dbus.ObjectPath(session), "", {}, refusal=refusals) is not None:
            break
        dbus.Interface(bus.get_object(PORTAL, session), "org.freedesktop.portal.Session").Close()
        if time.monotonic() > deadline:
            raise SystemExit("the portal refused Start %d times in 20 s, last: %r" % (len(refusals), refusals[-1]))
        time.sleep(0.5)
    # Its first key makes the seat's keyboard live (clients get their keyboard focus from then
    # on), as a person's typing before would have: Shift, which types nothing.
    for pressed in (1, 0):
        dbus.Interface(portal, REMOTE).NotifyKeyboardKeysym(dbus.ObjectPath(session), {}, dbus.Int32(0xFFE1),
                                                            dbus.UInt32(pressed))
    with os.fdopen(fd, "w") as ready:
        ready.write("ready\n")
    while True:
        time.sleep(3600)


def activate(title):
    bus = dbus.SessionBus()
    script = ("for (const window of workspace.clientList()) {\n"
              "  if (window.caption === %s) workspace.activeClient = window;\n"
              "}\n" % json.dumps(title))
    with tempfile.NamedTemporaryFile("w", suffix=".js", delete=False) as file:
        file.write(script)
    try:
        scripting = dbus.Interface(bus.get_object("org.kde.KWin", "/Scripting"), "org.kde.kwin.Scripting")
        number = scripting.loadScript(file.name)
        # KWin 5 puts the loaded script at /<number> (KWin 6 at /Scripting/Script<number>).
        dbus.Interface(bus.get_object("org.kde.KWin", "/%d" % number), "org.kde.kwin.Script").run()
        scripting.unloadScript(file.name)
    finally:
        os.unlink(file.name)
    return 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "keyboard":
        return keyboard(int(sys.argv[2]))
    if len(sys.argv) == 3 and sys.argv[1] == "activate":
        return activate(sys.argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
