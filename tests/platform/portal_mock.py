#!/usr/bin/python3
"""Stand-in for the desktop's screen-cast and remote-desktop portals.

Serves org.freedesktop.portal.Desktop on the session bus it is started on
(tests start it on a private bus), answers the session handshake with one
stream (the PipeWire node given with --node) of the selected source type, hands over a PipeWire
remote (a connection to $XDG_RUNTIME_DIR/pipewire-0) and records every call.
A test reads the record and ends the session through the control interface
org.veylis.test.PortalMock (Calls, CloseSession).
"""
import argparse
import json
import os
import socket
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SCREEN_CAST = "org.freedesktop.portal.ScreenCast"
REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
PROPERTIES = "org.freedesktop.DBus.Properties"
CONTROL = "org.veylis.test.PortalMock"


def plain(value):
    """D-Bus values as JSON-friendly Python values, for the record."""
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, (int, dbus.Byte)):
        return int(value)
    return str(value)


class Request(dbus.service.Object):
    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, code, results):
        pass

    @dbus.service.method(REQUEST)
    def Close(self):
        self.remove_from_connection()


class Session(dbus.service.Object):
    def __init__(self, portal, path):
        super().__init__(portal.connection, path)
        self.portal = portal
        self.path = path
        self.open = True

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass

    @dbus.service.method(SESSION)
    def Close(self):
        self.portal.record(SESSION + ".Close")
        self.end()

    def end(self):
        if self.open:
            self.open = False
            self.remove_from_connection()


class RemoteDesktop(dbus.service.Object):
    """The remote-desktop half. Both portals have a CreateSession and a Start:
    the bus library finds a method by name along the class hierarchy, first
    one whose interface matches, so each portal's live in its own class."""

    @dbus.service.method(REMOTE_DESKTOP, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        if self.args.no_remote_desktop:
            raise dbus.exceptions.DBusException("no remote desktop", name="org.freedesktop.DBus.Error.UnknownMethod")
        return self.create_session(REMOTE_DESKTOP, options, sender)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectDevices(self, session, options, sender=None):
        self.record(REMOTE_DESKTOP + ".SelectDevices", session, options)
        return self.answer(sender, options, 0, {})

    @dbus.service.method(REMOTE_DESKTOP, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent, options, sender=None):
        return self.start(REMOTE_DESKTOP, session, options, sender)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}udd")
    def NotifyPointerMotionAbsolute(self, session, options, stream, x, y):
        self.record("NotifyPointerMotionAbsolute", stream, x, y)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}iu")
    def NotifyPointerButton(self, session, options, button, state):
        self.record("NotifyPointerButton", button, state)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}ui")
    def NotifyPointerAxisDiscrete(self, session, options, axis, steps):
        self.record("NotifyPointerAxisDiscrete", axis, steps)

    @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}iu")
    def NotifyKeyboardKeysym(self, session, options, keysym, state):
        self.record("NotifyKeyboardKeysym", keysym, state)


class Portal(RemoteDesktop):
    def __init__(self, bus, args):
        super().__init__(bus, PATH)
        self.args = args
        self.calls = []
        self.sessions = {}
        self.source_types = {}
        self.tokens = 0

    def record(self, name, *values):
        self.calls.append(json.dumps([name] + [plain(v) for v in values]))

    def answer(self, sender, options, code, results):
        token = str(options.get("handle_token", "t%d" % len(self.calls)))
        path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        request = Request(self.connection, path)

        def respond():
            request.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False

        GLib.timeout_add(self.args.answer_delay_ms, respond)
        return dbus.ObjectPath(path)

    def create_session(self, interface, options, sender):
        self.record(interface + ".CreateSession", options)
        path = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"), options.get("session_handle_token", "s"))
        self.sessions[path] = Session(self, path)
        return self.answer(sender, options, 0, {"session_handle": dbus.String(path)})

    def start(self, interface, session, options, sender):
        self.record(interface + ".Start", session, options)
        if self.args.refuse or str(session) not in self.sessions:
            return self.answer(sender, options, 1, {})
        width, height = (int(v) for v in self.args.size.split("x"))
        stream = dbus.Struct((dbus.UInt32(self.args.node), dbus.Dictionary({
            "position": dbus.Struct((dbus.Int32(0), dbus.Int32(0)), signature="ii"),
            "size": dbus.Struct((dbus.Int32(width), dbus.Int32(height)), signature="ii"),
            "source_type": dbus.UInt32(4 if self.source_types.get(str(session)) == 4 else 1)},
            signature="sv")), signature="ua{sv}")
        self.tokens += 1
        results = {"streams": dbus.Array([stream], signature="(ua{sv})"),
                   "restore_token": dbus.String("mock-token-%d" % self.tokens)}
        if interface == REMOTE_DESKTOP:
            results["devices"] = dbus.UInt32(3)
        return self.answer(sender, options, 0, results)

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == SCREEN_CAST and name == "version":
            return dbus.UInt32(4)
        if interface == SCREEN_CAST and name == "AvailableCursorModes":
            return dbus.UInt32(self.args.cursor_modes)
        if interface == SCREEN_CAST and name == "AvailableSourceTypes":
            return dbus.UInt32(self.args.source_types)
        if interface == REMOTE_DESKTOP and not self.args.no_remote_desktop:
            if name == "version":
                return dbus.UInt32(2)
            if name == "AvailableDeviceTypes":
                return dbus.UInt32(3)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(SCREEN_CAST, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        return self.create_session(SCREEN_CAST, options, sender)

    @dbus.service.method(SCREEN_CAST, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectSources(self, session, options, sender=None):
        self.record(SCREEN_CAST + ".SelectSources", session, options)
        self.source_types[str(session)] = int(options.get("types", 1))
        return self.answer(sender, options, 0, {})

    @dbus.service.method(SCREEN_CAST, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent, options, sender=None):
        return self.start(SCREEN_CAST, session, options, sender)

    @dbus.service.method(SCREEN_CAST, in_signature="oa{sv}", out_signature="h")
    def OpenPipeWireRemote(self, session, options):
        self.record(SCREEN_CAST + ".OpenPipeWireRemote", session)
        remote = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        remote.connect(os.path.join(os.environ["XDG_RUNTIME_DIR"], "pipewire-0"))
        fd = dbus.types.UnixFd(remote)
        remote.close()
        return fd

    @dbus.service.method(CONTROL, out_signature="as")
    def Calls(self):
        return dbus.Array(self.calls, signature="s")

    @dbus.service.method(CONTROL)
    def CloseSession(self):
        for session in list(self.sessions.values()):
            if session.open:
                session.Closed(dbus.Dictionary({}, signature="sv"))
                session.end()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--node", type=int, required=True, help="PipeWire node id of the shared screen")
    parser.add_argument("--size", default="320x240", help="the screen's size the portal reports, WxH")
    parser.add_argument("--cursor-modes", type=int, default=3, help="AvailableCursorModes bits (1 hidden, 2 embedded, 4 metadata)")
    parser.add_argument("--source-types", type=int, default=3,
                        help="AvailableSourceTypes bits (1 monitor, 2 window, 4 virtual monitor)")
    parser.add_argument("--refuse", action="store_true", help="the presenter refuses to share")
    parser.add_argument("--no-remote-desktop", action="store_true", help="offer the screen-cast portal only")
    parser.add_argument("--answer-delay-ms", type=int, default=10, help="delay of each request's answer")
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, args)
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del name, portal


if __name__ == "__main__":
    sys.exit(main())
