"""A stand-in file manager on the D-Bus session bus for the reveal tests (native and page): it
owns org.freedesktop.FileManager1 as the real ones do, appends the items each ShowItems call
names to the file argv[1] (one line a call), and creates the file argv[2] once it owns the name.
"""
import sys
from gi.repository import Gio, GLib
XML = ('<node><interface name="org.freedesktop.FileManager1"><method name="ShowItems">'
       '<arg type="as" name="uris" direction="in"/><arg type="s" name="startupId" direction="in"/>'
       '</method></interface></node>')
iface = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
def call(conn, sender, path, interface, method, params, invocation):
    with open(sys.argv[1], "a") as f:
        f.write(" ".join(params.unpack()[0]) + "\n")
    invocation.return_value(None)
def acquired(conn, name):
    conn.register_object("/org/freedesktop/FileManager1", iface, call, None, None)
def owned(conn, name):
    open(sys.argv[2], "w").close()
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                 acquired, owned, None)
GLib.MainLoop().run()
