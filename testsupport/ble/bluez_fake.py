#!/usr/bin/python3
# A BlueZ stand-in for the Bluetooth tests: python3-dbusmock's bluez5
# template on the bus named by DBUS_SYSTEM_BUS_ADDRESS, with GATT services
# and characteristics, a Connect that resolves services, and commands read
# from standard input, one per line:
#   device ADDR NAME|- RSSI ADVERTISED|- SERVICE CHAR:FLAGS[,CHAR:FLAGS]
#   rssi ADDR VALUE | power on|off | drop ADDR | failconnect ADDR
# Every command answers "ok"; writes are reported as
#   write ADDR CHAR HEX command|request
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
import dbusmock
from dbusmock import mockobject
from gi.repository import GLib

DEVICE = 'org.bluez.Device1'
ADAPTER = 'org.bluez.Adapter1'
GATT_SERVICE = 'org.bluez.GattService1'
GATT_CHAR = 'org.bluez.GattCharacteristic1'
PROPS = dbus.PROPERTIES_IFACE
BASE = '-0000-1000-8000-00805f9b34fb'


def full_uuid(text):
    text = text.lower()
    if len(text) == 4:
        return '0000' + text + BASE
    if len(text) == 8:
        return text + BASE
    return text


def out(line):
    sys.stdout.write(line + '\n')
    sys.stdout.flush()


failing = set()


def set_props(obj, iface, changes):
    for k, v in changes.items():
        obj.props[iface][k] = v
    obj.EmitSignal(PROPS, 'PropertiesChanged', 'sa{sv}as', [iface, changes, []])


@dbus.service.method(DEVICE, in_signature='', out_signature='')
def Connect(device):
    if device.props[DEVICE]['Address'] in failing:
        raise dbus.exceptions.DBusException('Connection refused', name='org.bluez.Error.Failed')
    set_props(device, DEVICE, {'Connected': dbus.Boolean(True, variant_level=1)})
    set_props(device, DEVICE, {'ServicesResolved': dbus.Boolean(True, variant_level=1)})


@dbus.service.method(DEVICE, in_signature='', out_signature='')
def Disconnect(device):
    set_props(device, DEVICE, {'ServicesResolved': dbus.Boolean(False, variant_level=1),
                               'Connected': dbus.Boolean(False, variant_level=1)})


@dbus.service.method(GATT_CHAR, in_signature='aya{sv}', out_signature='')
def WriteValue(char, value, options):
    kind = str(options.get('type', 'request'))
    out('write %s %s %s %s' % (char.address, char.uuid_text, bytes(value).hex().upper(), kind))


@dbus.service.method(GATT_CHAR, in_signature='a{sv}', out_signature='ay')
def ReadValue(char, options):
    return dbus.Array([], signature='y')


def add_device(mock, addr, name, rssi, advertised, service, chars):
    path = mock.AddDevice('hci0', addr, name if name != '-' else '')
    dev = mockobject.objects[path]
    dev.AddMethods(DEVICE, [('Connect', '', '', Connect), ('Disconnect', '', '', Disconnect)])
    if name == '-':
        del dev.props[DEVICE]['Name']
        del dev.props[DEVICE]['Alias']
    uuids = [full_uuid(u) for u in advertised.split(',')] if advertised != '-' else []
    set_props(dev, DEVICE, {'RSSI': dbus.Int16(int(rssi), variant_level=1),
                            'UUIDs': dbus.Array(uuids, signature='s', variant_level=1)})
    spath = path + '/service0010'
    mock.AddObject(spath, GATT_SERVICE, {
        'UUID': dbus.String(full_uuid(service), variant_level=1),
        'Device': dbus.ObjectPath(path, variant_level=1),
        'Primary': dbus.Boolean(True, variant_level=1),
        'Includes': dbus.Array([], signature='o', variant_level=1),
    }, [])
    manager = mockobject.objects['/']
    manager.EmitSignal(dbusmock.OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                       [dbus.ObjectPath(spath), {GATT_SERVICE: mockobject.objects[spath].props[GATT_SERVICE]}])
    for i, spec in enumerate(chars.split(',')):
        uuid, flags = spec.split(':')
        cpath = spath + '/char%04x' % (0x11 + i)
        mock.AddObject(cpath, GATT_CHAR, {
            'UUID': dbus.String(full_uuid(uuid), variant_level=1),
            'Service': dbus.ObjectPath(spath, variant_level=1),
            'Value': dbus.Array([], signature='y', variant_level=1),
            'Flags': dbus.Array(flags.split('+'), signature='s', variant_level=1),
        }, [('WriteValue', 'aya{sv}', '', WriteValue), ('ReadValue', 'a{sv}', 'ay', ReadValue)])
        char = mockobject.objects[cpath]
        char.address = addr
        char.uuid_text = uuid.upper()
        manager.EmitSignal(dbusmock.OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                           [dbus.ObjectPath(cpath), {GATT_CHAR: char.props[GATT_CHAR]}])


def device_of(addr):
    return mockobject.objects['/org/bluez/hci0/dev_' + addr.replace(':', '_').upper()]


def command(mock, words):
    if words[0] == 'device':
        add_device(mock, *words[1:7])
    elif words[0] == 'rssi':
        set_props(device_of(words[1]), DEVICE, {'RSSI': dbus.Int16(int(words[2]), variant_level=1)})
    elif words[0] == 'power':
        set_props(mockobject.objects['/org/bluez/hci0'], ADAPTER,
                  {'Powered': dbus.Boolean(words[1] == 'on', variant_level=1)})
    elif words[0] == 'drop':
        Disconnect(device_of(words[1]))
    elif words[0] == 'failconnect':
        failing.add(words[1])


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(__import__('os').environ['DBUS_SYSTEM_BUS_ADDRESS'])
    name = dbus.service.BusName('org.bluez', bus, allow_replacement=True, replace_existing=True, do_not_queue=True)
    mock = mockobject.DBusMockObject(name, '/', dbusmock.OBJECT_MANAGER_IFACE, {}, '/dev/null', True)
    mockobject.objects['/'] = mock
    mock.AddTemplate('bluez5', None)
    mock.AddAdapter('hci0', 'kiosk')
    loop = GLib.MainLoop()

    def on_input(source, _condition):
        line = source.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if words:
            try:
                command(mock, words)
                out('ok')
            except Exception as error:  # reported to the test, which fails on it
                out('error %s' % error)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    out('ready')
    loop.run()


main()
