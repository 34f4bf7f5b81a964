#!/usr/bin/python3
"""A test tray host: the status-notifier watcher on the session bus. Once an item registers, its menu
(com.canonical.dbusmenu) is written to OUT/layout every half second, one line per entry ("entry LABEL")
or separator; a label written to OUT/click is sent to the menu as a "clicked" event."""
import os
import sys

from gi.repository import Gio, GLib

OUT = sys.argv[1]
WATCHER_XML = """
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>"""

items = []
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(name, path, interface, method, args, reply):
    return bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 2000, None).unpack()


def menu_of(sender, path):
    (menu,) = call(sender, path, "org.freedesktop.DBus.Properties", "Get",
                   GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)")
    return menu


def entries(sender, menu):
    _, layout = call(sender, menu, "com.canonical.dbusmenu", "GetLayout",
                     GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    found = []
    for child in layout[2]:
        ident, props, _ = child
        if props.get("visible", True) is False:
            continue
        if props.get("type") == "separator":
            found.append((ident, None))
        else:
            found.append((ident, props.get("label", "")))
    return found


def refresh():
    if not items:
        return True
    sender, path = items[0]
    try:
        menu = menu_of(sender, path)
        listed = entries(sender, menu)
        click = os.path.join(OUT, "click")
        if os.path.exists(click):
            with open(click) as wanted_file:
                wanted = wanted_file.read().strip()
            os.remove(click)
            for ident, label in listed:
                if label == wanted:
                    # a host tells the menu it opens before the user picks an entry
                    call(sender, menu, "com.canonical.dbusmenu", "AboutToShow", GLib.Variant("(i)", (0,)), "(b)")
                    bus.call_sync(sender, menu, "com.canonical.dbusmenu", "Event",
                                  GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("s", ""), int(GLib.get_real_time() / 1000000))),
                                  None, Gio.DBusCallFlags.NONE, 2000, None)
        lines = ["separator" if label is None else "entry " + label for _, label in listed]
        with open(os.path.join(OUT, "layout.new"), "w") as layout_file:
            layout_file.write("\n".join(lines) + "\n")
        os.replace(os.path.join(OUT, "layout.new"), os.path.join(OUT, "layout"))
    except GLib.Error as error:
        print("tray host:", error.message, file=sys.stderr)
    return True


def method_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        item_path = service if service.startswith("/") else "/StatusNotifierItem"
        items.append((sender, item_path))
        connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                               "StatusNotifierItemRegistered", GLib.Variant("(s)", (sender + item_path,)))
    invocation.return_value(None)


def get_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [s + p for s, p in items])
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], method_call, get_property, None)


def acquired(*_):
    open(os.path.join(OUT, "watcher"), "w").close()


Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, acquired, None)
GLib.timeout_add(500, refresh)
GLib.MainLoop().run()
