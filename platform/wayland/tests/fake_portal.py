#!/usr/bin/python3
"""A desktop portal for tests on a private session bus: the GlobalShortcuts and RemoteDesktop
interfaces of org.freedesktop.portal.Desktop, answering every request at once, and a control
interface (org.quorvel.test.Portal) through which a test presses bound shortcuts, reads the
keys sent, and has the next request declined as a user would in the desktop's dialog (a
shortcut is bound only once its dialog is allowed). The remote desktop keeps permissions as
version 2 does: a Start whose SelectDevices brought a valid restore token shows no dialog, one
with persist_mode hands out a new token. The control counts the remote desktop's dialogs shown,
can hold them and the shortcuts' dialogs open until it answers them, and can end every session
as a user stopping the remote session would.
Writes "ready" to the descriptor named by its argument once it owns its name. Started by a bus
for a call to its name (D-Bus activation), it takes no argument and serves the bus that started
it; with "--stall" it joins that bus but never takes the name, as a portal that hangs at start."""

import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REMOTE = "org.freedesktop.portal.RemoteDesktop"
CONTROL = "org.quorvel.test.Portal"


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, portal, path):
        super().__init__(portal.bus, path)
        self.portal = portal
        self.path = path
        self.shortcuts = {}  # id -> preferred trigger
        self.devices = 0
        self.persist = 0
        self.restored = False

    @dbus.service.method("org.freedesktop.portal.Session", in_signature="", out_signature="")
    def Close(self):
        self.portal.sessions.pop(self.path, None)
        self.remove_from_connection()


class RemoteDesktopPortal(dbus.service.Object):
    """The remote desktop's methods; a base class, because dbus-python finds a method by its name
    along the class hierarchy, so the two interfaces' CreateSession live one class apart."""

    @dbus.service.method(REMOTE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        path = self.new_session(sender, options)
        return self.answer(sender, options, {"session_handle": dbus.String(path)})

    @dbus.service.method(REMOTE, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectDevices(self, session, options, sender=None):
        state = self.sessions[session]
        state.devices = int(options.get("types", 0))
        state.persist = int(options.get("persist_mode", 0))
        token = str(options.get("restore_token", ""))
        state.restored = token in self.tokens
        self.tokens.discard(token)  # each token serves once
        self.select_options.append(sorted(str(k) for k in options.keys() if k != "handle_token"))
        return self.answer(sender, options, {})

    @dbus.service.method(REMOTE, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent_window, options, sender=None):
        state = self.sessions[session]
        results = {"devices": dbus.UInt32(state.devices)}
        if state.persist:
            self.issued += 1
            token = "grant-%d" % self.issued
            self.tokens.add(token)
            results["restore_token"] = dbus.String(token)
        if state.restored:
            return self.answer(sender, options, results)
        self.dialogs += 1
        return self.answer(sender, options, results, self.hold_dialogs)

    @dbus.service.method(REMOTE, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeysym(self, session, options, keysym, state):
        if session not in self.sessions or not self.sessions[session].devices & 1:
            raise dbus.exceptions.DBusException("session has no keyboard", name="org.freedesktop.DBus.Error.AccessDenied")
        self.keys.append((int(keysym), int(state)))



class Portal(RemoteDesktopPortal):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.sessions = {}
        self.keys = []
        self.decline_next = False
        self.tokens = set()
        self.issued = 0
        self.dialogs = 0
        self.hold_dialogs = False
        self.held = []
        self.select_options = []
        self.remote_version = 2
        self.shortcut_style = "dialog"
        self.bind_calls = 0

    def answer(self, sender, options, results, hold=False, granted=None):
        token = str(options["handle_token"])
        path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        request = Request(self.bus, path)

        def send(response, results):
            if response != 0:
                results = {}
            elif granted:
                granted()
            request.Response(dbus.UInt32(response), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False

        if hold:
            self.held.append(lambda response: send(response, results))
        elif self.decline_next:
            self.decline_next = False
            GLib.idle_add(send, 1, {})
        else:
            GLib.idle_add(send, 0, results)
        return dbus.ObjectPath(path)

    def new_session(self, sender, options):
        token = str(options["session_handle_token"])
        path = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        self.sessions[path] = Session(self, path)
        return path

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if name == "version" and interface == SHORTCUTS:
            return dbus.UInt32(1)
        if name == "version" and interface == REMOTE:
            return dbus.UInt32(self.remote_version)
        if name == "AvailableDeviceTypes" and interface == REMOTE:
            return dbus.UInt32(7)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    # GlobalShortcuts
    @staticmethod
    def described(shortcuts, keys):
        """The shortcuts as a portal reports them, and by id the keys bound."""
        wanted = {}
        bound = []
        for shortcut_id, properties in shortcuts:
            trigger = str(properties.get("preferred_trigger", "")) if keys else ""
            wanted[str(shortcut_id)] = trigger
            bound.append((shortcut_id, {"description": properties.get("description", ""),
                                        "trigger_description": "Press " + trigger if trigger else ""}))
        return dbus.Array(bound, signature="(sa{sv})"), wanted

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        path = self.new_session(sender, options)
        results = {"session_handle": dbus.String(path)}
        if self.shortcut_style == "session_binds" and "shortcuts" in options:
            # As Plasma 5.27's portal: the session's shortcuts are bound with their preferred keys.
            results["shortcuts"], wanted = self.described(options["shortcuts"], True)
            self.sessions[path].shortcuts.update(wanted)
        return self.answer(sender, options, results)

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
        state = self.sessions[session]
        self.bind_calls += 1
        if self.shortcut_style == "session_binds":
            # Plasma 5.27 binds nothing here (it opens System Settings).
            return self.answer(sender, options, {"shortcuts": dbus.Array([], signature="(sa{sv})")})
        bound, wanted = self.described(shortcuts, self.shortcut_style != "keyless")
        return self.answer(sender, options, {"shortcuts": bound},
                           self.hold_dialogs, lambda: state.shortcuts.update(wanted))

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session, shortcut_id, timestamp, options):
        pass

    # The test's control
    @dbus.service.method(CONTROL, in_signature="sb", out_signature="b")
    def Press(self, shortcut_id, pressed):
        for path, session in self.sessions.items():
            if shortcut_id in session.shortcuts:
                signal = self.Activated if pressed else self.Deactivated
                signal(dbus.ObjectPath(path), shortcut_id, dbus.UInt64(0), dbus.Dictionary({}, signature="sv"))
                return True
        return False

    @dbus.service.method(CONTROL, in_signature="", out_signature="a(ss)")
    def Bound(self):
        return [(i, t) for s in self.sessions.values() for i, t in s.shortcuts.items()]

    @dbus.service.method(CONTROL, in_signature="", out_signature="a(ii)")
    def Keys(self):
        return self.keys

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def DeclineNext(self):
        self.decline_next = True

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def ShortcutStyle(self, style):
        """"dialog" (binds in BindShortcuts), "session_binds" (as Plasma 5.27) or "keyless" (BindShortcuts
        takes the shortcuts without keys, as a portal leaving them to the desktop's settings)."""
        self.shortcut_style = str(style)

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def BindCalls(self):
        return self.bind_calls

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def Dialogs(self):
        return self.dialogs

    @dbus.service.method(CONTROL, in_signature="b", out_signature="")
    def HoldDialogs(self, hold):
        self.hold_dialogs = bool(hold)

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def Held(self):
        return len(self.held)

    @dbus.service.method(CONTROL, in_signature="u", out_signature="u")
    def AnswerHeld(self, response):
        held, self.held = self.held, []
        for answer in held:
            answer(response)
        return len(held)

    @dbus.service.method(CONTROL, in_signature="", out_signature="aas")
    def SelectOptions(self):
        return self.select_options

    @dbus.service.method(CONTROL, in_signature="u", out_signature="")
    def SetRemoteVersion(self, version):
        self.remote_version = int(version)

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def EndSessions(self):
        for session in list(self.sessions.values()):
            session.devices = 0


def main():
    DBusGMainLoop(set_as_default=True)
    activated = len(sys.argv) < 2 or sys.argv[1] == "--stall"
    # Ended with the bus that started it.
    bus = dbus.StarterBus() if activated else dbus.SessionBus()
    if sys.argv[1:] == ["--stall"]:
        GLib.MainLoop().run()
        return 0
    portal = Portal(bus)
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    if not activated:
        with os.fdopen(int(sys.argv[1]), "w") as ready:
            ready.write("ready\n")
    GLib.MainLoop().run()
    del name
    return 0


if __name__ == "__main__":
    sys.exit(main())
