#!/usr/bin/python3
# Desktop services for the end-to-end tests, on the session bus: a session manager that keeps
# inhibitors (org.gnome.SessionManager, as GTK asks it) and a notification server
# (org.freedesktop.Notifications). Every call is printed as one JSON line on standard output.
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib


def out(**record):
    print(json.dumps(record), flush=True)


def plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    return repr(value)


class SessionManager(dbus.service.Object):
    IFACE = 'org.gnome.SessionManager'

    def __init__(self, bus):
        super().__init__(bus, '/org/gnome/SessionManager')
        self.next = 1
        self.held = {}

    @dbus.service.method(IFACE, in_signature='ss', out_signature='o')
    def RegisterClient(self, app_id, startup_id):
        out(call='RegisterClient', app_id=str(app_id))
        return dbus.ObjectPath('/org/gnome/SessionManager/Client%d' % self.next)

    @dbus.service.method(IFACE, in_signature='o', out_signature='')
    def UnregisterClient(self, path):
        out(call='UnregisterClient', path=str(path))

    @dbus.service.method(IFACE, in_signature='susu', out_signature='u')
    def Inhibit(self, app_id, toplevel, reason, flags):
        cookie = self.next
        self.next += 1
        self.held[cookie] = int(flags)
        out(call='Inhibit', app_id=str(app_id), reason=str(reason), flags=int(flags), cookie=cookie)
        return dbus.UInt32(cookie)

    @dbus.service.method(IFACE, in_signature='u', out_signature='')
    def Uninhibit(self, cookie):
        self.held.pop(int(cookie), None)
        out(call='Uninhibit', cookie=int(cookie))

    @dbus.service.method(IFACE, in_signature='u', out_signature='b')
    def IsInhibited(self, flags):
        return any(f & int(flags) for f in self.held.values())


class Notifications(dbus.service.Object):
    IFACE = 'org.freedesktop.Notifications'

    def __init__(self, bus):
        super().__init__(bus, '/org/freedesktop/Notifications')
        self.next = 1

    @dbus.service.method(IFACE, in_signature='susssasa{sv}i', out_signature='u')
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        nid = int(replaces)
        if not nid:
            nid = self.next
            self.next += 1
        shown = {}
        for key, value in hints.items():
            if key in ('image-data', 'image_data', 'icon_data'):
                shown[str(key)] = {'width': int(value[0]), 'height': int(value[1]), 'bytes': len(value[6])}
            else:
                shown[str(key)] = plain(value)
        out(call='Notify', id=nid, app=str(app), replaces_id=int(replaces), icon=str(icon), summary=str(summary),
            body=str(body), actions=[str(a) for a in actions], hints=shown, timeout=int(timeout))
        return dbus.UInt32(nid)

    @dbus.service.method(IFACE, in_signature='u', out_signature='')
    def CloseNotification(self, nid):
        out(call='CloseNotification', id=int(nid))

    @dbus.service.method(IFACE, in_signature='', out_signature='as')
    def GetCapabilities(self):
        return ['body', 'body-markup', 'icon-static']

    @dbus.service.method(IFACE, in_signature='', out_signature='ssss')
    def GetServerInformation(self):
        return ('velmoran-e2e', 'velmoran', '1', '1.2')


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    names = [dbus.service.BusName(n, bus, do_not_queue=True) for n in sys.argv[1:]]
    objects = []
    for n in sys.argv[1:]:
        objects.append(SessionManager(bus) if n == SessionManager.IFACE else Notifications(bus))
    out(call='ready', names=[n.get_name() for n in names])
    GLib.MainLoop().run()


main()
