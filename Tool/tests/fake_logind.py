"""A login manager for the tests, on the bus that DBUS_SYSTEM_BUS_ADDRESS
names: it prints each Suspend call it receives and accepts it, or refuses
it with --refuse."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

REFUSE = "--refuse" in sys.argv


class Manager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="b", out_signature="")
    def Suspend(self, interactive):
        print("Suspend %s" % bool(interactive), flush=True)
        if REFUSE:
            raise dbus.exceptions.DBusException("Access denied by the test", name="org.freedesktop.DBus.Error.AccessDenied")


DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
name = dbus.service.BusName("org.freedesktop.login1", bus)
manager = Manager(bus, "/org/freedesktop/login1")
print("ready", flush=True)
GLib.MainLoop().run()
