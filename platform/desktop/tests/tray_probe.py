#!/usr/bin/python3
"""Looks at a StatusNotifierItem from outside, as a tray host would.

  tray_probe.py property DEST PATH NAME     prints the item's property NAME
  tray_probe.py layout DEST PATH            prints the item's menu as JSON
  tray_probe.py click DEST PATH LABEL       clicks the menu entry labelled LABEL
"""
import json
import sys

import dbus

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.Byte)):
        return int(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    return str(value)


def node(entry):
    item_id, properties, children = entry
    out = {key: plain(value) for key, value in properties.items() if key != "shortcut"}
    if "shortcut" in properties:
        out["shortcut"] = [[str(k) for k in keys] for keys in properties["shortcut"]]
    out["children"] = [node(child) for child in children]
    out["_id"] = int(item_id)
    return out


def menu_of(bus, dest, path):
    item = bus.get_object(dest, path)
    menu_path = item.Get(ITEM, "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
    return bus.get_object(dest, menu_path)


def find(tree, label):
    if tree.get("label") == label:
        return tree
    for child in tree["children"]:
        found = find(child, label)
        if found:
            return found
    return None


def main():
    bus = dbus.SessionBus()
    command, dest, path = sys.argv[1:4]
    if command == "property":
        item = bus.get_object(dest, path)
        print(plain(item.Get(ITEM, sys.argv[4], dbus_interface=dbus.PROPERTIES_IFACE)))
    elif command == "layout":
        _, layout = menu_of(bus, dest, path).GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
        print(json.dumps(node(layout)))
    elif command == "click":
        menu = menu_of(bus, dest, path)
        _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
        entry = find(node(layout), sys.argv[4])
        if entry is None:
            sys.exit("no entry " + sys.argv[4])
        menu.Event(dbus.Int32(entry["_id"]), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                   dbus_interface=MENU)
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
