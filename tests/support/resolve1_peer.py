#!/usr/bin/python3
# A stand-in for systemd-resolved on a test's own message bus: owns org.freedesktop.resolve1 and
# answers the manager methods the tun layer calls (FlushCaches, SetLinkDNS, SetLinkDomains,
# SetLinkDefaultRoute, RevertLink) with resolved's own signatures, writing each call as one JSON
# line {"method": ..., "args": [...]} to the log. Prints READY once the name is owned.
#   resolve1_peer.py --address unix:path=/tmp/x/bus --log calls.jsonl
import argparse
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MANAGER = "org.freedesktop.resolve1.Manager"


def plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64, dbus.Int16, dbus.UInt16)):
        return int(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (list, tuple, dbus.Array, dbus.Struct)):
        return [plain(item) for item in value]
    return value


class Manager(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/org/freedesktop/resolve1")
        self.log = log

    def record(self, method, *args):
        with open(self.log, "a") as out:
            out.write(json.dumps({"method": method, "args": [plain(a) for a in args]}) + "\n")

    @dbus.service.method(MANAGER, in_signature="", out_signature="")
    def FlushCaches(self):
        self.record("FlushCaches")

    @dbus.service.method(MANAGER, in_signature="ia(iay)", out_signature="")
    def SetLinkDNS(self, ifindex, servers):
        self.record("SetLinkDNS", ifindex, servers)

    @dbus.service.method(MANAGER, in_signature="ia(sb)", out_signature="")
    def SetLinkDomains(self, ifindex, domains):
        self.record("SetLinkDomains", ifindex, domains)

    @dbus.service.method(MANAGER, in_signature="ib", out_signature="")
    def SetLinkDefaultRoute(self, ifindex, enable):
        self.record("SetLinkDefaultRoute", ifindex, enable)

    @dbus.service.method(MANAGER, in_signature="i", out_signature="")
    def RevertLink(self, ifindex):
        self.record("RevertLink", ifindex)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--log", required=True)
    options = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(options.address)
    name = dbus.service.BusName("org.freedesktop.resolve1", bus)
    manager = Manager(bus, options.log)
    print("READY", flush=True)
    GLib.MainLoop().run()
    del name, manager


if __name__ == "__main__":
    sys.exit(main())
