#!/usr/bin/python3
# Desktop services for the end-to-end tests, on the session bus: a session manager that keeps
# inhibitors (org.gnome.SessionManager, as GTK asks it) and a notification server
# (org.freedesktop.Notifications), and a StatusNotifierWatcher (org.kde.StatusNotifierWatcher)
# that lists what registers, or drops it again 0.5 s later as GNOME's AppIndicator extension does
# when its proxy fails: FAKE_WATCHER_DROP=first drops the first registration and lists the later
# ones, =all drops the first and answers the later ones without ever listing them.
# Every call is printed as one JSON line on standard output.
import json
import os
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


class Watcher(dbus.service.Object):
    IFACE = 'org.kde.StatusNotifierWatcher'
    PROPS = 'org.freedesktop.DBus.Properties'

    def __init__(self, bus):
        super().__init__(bus, '/StatusNotifierWatcher')
        self.items = []
        self.registrations = 0
        self.drop = os.environ.get('FAKE_WATCHER_DROP', '')

    def props(self):
        return {'RegisteredStatusNotifierItems': dbus.Array(self.items, signature='s'),
                'IsStatusNotifierHostRegistered': dbus.Boolean(True), 'ProtocolVersion': dbus.Int32(0)}

    @dbus.service.method(IFACE, in_signature='s', out_signature='', sender_keyword='sender')
    def RegisterStatusNotifierItem(self, service, sender=None):
        self.registrations += 1
        # An object path stands for the caller's connection, as real watchers list it.
        name = str(sender) + str(service) if str(service).startswith('/') else str(service)
        out(call='RegisterStatusNotifierItem', service=name, n=self.registrations)
        if self.drop == 'all' and self.registrations > 1:
            return
        if name not in self.items:
            self.items.append(name)
        self.StatusNotifierItemRegistered(name)
        self.PropertiesChanged(self.IFACE, {'RegisteredStatusNotifierItems': self.props()['RegisteredStatusNotifierItems']}, [])
        if self.drop and self.registrations == 1:
            GLib.timeout_add(500, self.drop_item, name)

    def drop_item(self, name):
        if name in self.items:
            self.items.remove(name)
        out(call='Dropped', service=name)
        self.StatusNotifierItemUnregistered(name)
        self.PropertiesChanged(self.IFACE, {'RegisteredStatusNotifierItems': self.props()['RegisteredStatusNotifierItems']}, [])
        return False

    @dbus.service.method(IFACE, in_signature='s', out_signature='')
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(IFACE, signature='s')
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(IFACE, signature='s')
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(IFACE, signature='')
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.method(PROPS, in_signature='ss', out_signature='v')
    def Get(self, iface, prop):
        return self.props()[str(prop)]

    @dbus.service.method(PROPS, in_signature='s', out_signature='a{sv}')
    def GetAll(self, iface):
        return self.props()

    @dbus.service.signal(PROPS, signature='sa{sv}as')
    def PropertiesChanged(self, iface, changed, invalidated):
        pass


SERVICES = {'org.gnome.SessionManager': SessionManager, 'org.freedesktop.Notifications': Notifications,
            'org.kde.StatusNotifierWatcher': Watcher}


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    names = [dbus.service.BusName(n, bus, do_not_queue=True) for n in sys.argv[1:]]
    objects = []
    for n in sys.argv[1:]:
        objects.append(SERVICES[n](bus))
    out(call='ready', names=[n.get_name() for n in names])
    GLib.MainLoop().run()


main()
