#!/usr/bin/python3
"""What an application's windows show, read through the accessibility bus as a screen reader
reads them.

  texts APP S TEXT...
      waits up to S seconds until the application named APP shows every TEXT within the name or
      the text of one of its nodes; prints the role and the text of each node that holds one, or,
      when some TEXT does not show, every text it shows (and exits with 1).
  press APP S LABEL
      waits up to S seconds for a button named LABEL in the application named APP and presses it
      through its accessible action, as a person's assistive tool would; exits with 1 when none
      comes.
  focused APP S
      waits up to S seconds until a window of the application named APP is active and holds the
      focused object; prints that object's role and text; exits with 1 when it does not come."""

import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def walk(node, depth=0):
    yield node
    if depth < 80:
        for child in children(node):
            yield from walk(child, depth + 1)


def shown(node):
    """The node's name and its text, where it has either."""
    parts = [node.get_name() or ""]
    if "Text" in node.get_interfaces():
        parts.append(Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)) or "")
    return " | ".join(part.strip() for part in parts if part.strip())


def application(name):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        if (app.get_name() or "") == name:
            return app
    return None


def texts(name, seconds, wanted):
    deadline = time.monotonic() + seconds
    seen = []
    while True:
        app = application(name)
        seen = []
        if app is not None:
            try:
                seen = [(node.get_role_name(), shown(node)) for node in walk(app)]
            except GLib.Error:
                seen = []  # a node went away while it was read: read again
        found = {text: [(role, content) for role, content in seen if text in content] for text in wanted}
        if all(found.values()):
            for text in wanted:
                for role, content in found[text]:
                    print("%s: %s" % (role, content))
            return 0
        if time.monotonic() > deadline:
            break
        time.sleep(0.5)
    print("missing: %s" % [text for text in wanted if not any(text in content for _, content in seen)])
    if application(name) is None:
        apps = [app.get_name() for app in children(Atspi.get_desktop(0))]
        print("no application %r on the accessibility bus; there are %s" % (name, apps))
    for role, content in seen:
        if content:
            print("%s: %s" % (role, content))
    return 1


def press(name, seconds, label):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        app = application(name)
        try:
            buttons = [node for node in walk(app) if node.get_role() == Atspi.Role.PUSH_BUTTON
                       and (node.get_name() or "").strip() == label] if app is not None else []
            if buttons and "Action" in buttons[0].get_interfaces():
                Atspi.Action.do_action(buttons[0], 0)
                return 0
        except GLib.Error:
            pass  # a node went away while it was read: read again
        time.sleep(0.5)
    print("no button %r in %r" % (label, name))
    return 1


def focused_object(app):
    for window in children(app):
        if not window.get_state_set().contains(Atspi.StateType.ACTIVE):
            continue
        for node in walk(window):
            if node.get_state_set().contains(Atspi.StateType.FOCUSED):
                return node
    return None


def focused(name, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        app = application(name)
        try:
            node = focused_object(app) if app is not None else None
            if node is not None:
                print("%s: %s" % (node.get_role_name(), shown(node)))
                return 0
        except GLib.Error:
            pass  # a node went away while it was read: read again
        time.sleep(0.2)
    print("no focused object in an active window of %r" % name)
    for app in children(Atspi.get_desktop(0)):
        print("%s: %s" % (app.get_name(), [(w.get_name(), w.get_state_set().contains(Atspi.StateType.ACTIVE))
                                           for w in children(app)]))
    return 1


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "texts":
        return texts(sys.argv[2], float(sys.argv[3]), sys.argv[4:])
    if len(sys.argv) == 5 and sys.argv[1] == "press":
        return press(sys.argv[2], float(sys.argv[3]), sys.argv[4])
    if len(sys.argv) == 4 and sys.argv[1] == "focused":
        return focused(sys.argv[2], float(sys.argv[3]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
