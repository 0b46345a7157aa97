#!/usr/bin/env python3
"""A Python host of the handle interface through ctypes alone, on the simulated machine.

Callbacks get their context object through user_data, a one-shot callback ends its own
subscription inside its call, filters and the enumerated event work, and every function answers
with a status instead of unwinding through the interpreter.

    python3 tests/python_host/handle_host.py <libdevwatch_sim.so> [unittest arguments]
"""
import ctypes
import sys
import threading
import unittest

LIBRARY = None  # the path given first on the command line


class UsbInfo(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int32),
        ("vendorId", ctypes.c_uint16),
        ("productId", ctypes.c_uint16),
        ("reserved", ctypes.c_uint32),
        ("bcdDevice", ctypes.c_uint16),
        ("product", ctypes.c_char * 256),
        ("manufacturer", ctypes.c_char * 256),
        ("serialNumber", ctypes.c_char * 256),
        ("interfacePath", ctypes.c_char * 512),
        ("portPath", ctypes.c_char * 128),
        ("hubPath", ctypes.c_char * 128),
        ("comPortName", ctypes.c_char * 128),
        ("instanceId", ctypes.c_char * 256),
    ]


class Filter(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("kinds", ctypes.c_uint32),
        ("events", ctypes.c_uint32),
        ("vendor_id", ctypes.c_int32),
        ("product_id", ctypes.c_int32),
    ]

    def __init__(self, **fields):
        super().__init__(ctypes.sizeof(Filter), 0, 0, -1, -1)
        for name, value in fields.items():
            setattr(self, name, value)


OK, INVALID_ARGUMENT, NOT_STARTED, IN_CALLBACK, NOT_FOUND = 0, -1, -3, -5, -8
REMOVED, ARRIVED, ENUMERATED = 0, 1, 2
KIND_COM = 4
ENUMERATE, WANT_ENUMERATED = 0x1, 0x2
Callback = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.POINTER(UsbInfo), ctypes.c_void_p)

WORLD = b"""{ "name": "python host", "controllers": [ { "id": "xhci", "ports": 4 } ],
  "devices": [
    { "id": "mouse", "port": "xhci:1", "function": "hid", "vendorId": "0x046D", "productId": "0xC077" },
    { "id": "serial", "port": "xhci:2", "function": "serial", "comName": "COM7", "vendorId": "0x2341",
      "productId": "0x0043" },
    { "id": "stick", "port": "xhci:3", "plugged": false, "vendorId": "0x0781", "productId": "0x5581" } ] }"""
PRESENT = 4


def load(path):
    lib = ctypes.CDLL(path)
    lib.devwatch_open.restype = ctypes.c_int32
    lib.devwatch_close.restype = ctypes.c_int32
    lib.devwatch_subscribe.argtypes = [ctypes.POINTER(Filter), ctypes.c_uint32, Callback, ctypes.c_void_p,
                                       ctypes.POINTER(ctypes.c_uint64)]
    lib.devwatch_subscribe.restype = ctypes.c_int32
    lib.devwatch_unsubscribe.argtypes = [ctypes.c_uint64]
    lib.devwatch_unsubscribe.restype = ctypes.c_int32
    lib.devwatch_list.argtypes = [ctypes.POINTER(Filter), ctypes.POINTER(UsbInfo), ctypes.c_void_p, ctypes.c_int32,
                                  ctypes.POINTER(ctypes.c_int32)]
    lib.devwatch_list.restype = ctypes.c_int32
    lib.devwatch_status_name.argtypes = [ctypes.c_int32]
    lib.devwatch_status_name.restype = ctypes.c_char_p
    lib.DWSIM_LoadScenarioText.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32]
    lib.DWSIM_Plug.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32]
    lib.DW_Init.restype = None
    lib.DW_Uninit.restype = None
    return lib


class Context:
    """What one subscription heard; found again from user_data in its callback."""

    def __init__(self, lib, one_shot=False):
        self.lib = lib
        self.one_shot = one_shot
        self.handle = ctypes.c_uint64(0)
        self.events = []
        self.unsubscribed = None
        self.changed = threading.Condition()

    def heard(self, event, device):
        with self.changed:
            self.events.append((event, device.contents.vendorId if device else None))
            self.changed.notify_all()
        if self.one_shot and self.unsubscribed is None:
            self.unsubscribed = self.lib.devwatch_unsubscribe(self.handle.value)

    def wait_for(self, condition):
        with self.changed:
            return self.changed.wait_for(lambda: condition(self.events), timeout=30)


@Callback
def on_device(event, device, user_data):
    # user_data is the address of the context object, kept alive by the test.
    ctypes.cast(user_data, ctypes.py_object).value.heard(event, device)


class HandleHost(unittest.TestCase):
    def setUp(self):
        self.lib = load(LIBRARY)
        error = ctypes.create_string_buffer(512)
        self.assertEqual(self.lib.DWSIM_LoadScenarioText(WORLD, b"python host", error, len(error)), 0, error.value)
        self.contexts = []

    def tearDown(self):
        for context in self.contexts:
            self.lib.devwatch_unsubscribe(context.handle.value)
        while self.lib.devwatch_close() == OK:
            pass
        self.lib.DW_Uninit()

    def subscribe(self, flags=0, filter=None, one_shot=False):
        context = Context(self.lib, one_shot)
        self.contexts.append(context)
        status = self.lib.devwatch_subscribe(ctypes.byref(filter) if filter else None, flags, on_device,
                                             ctypes.c_void_p(id(context)), ctypes.byref(context.handle))
        self.assertEqual(status, OK)
        return context

    def plug(self, device):
        error = ctypes.create_string_buffer(512)
        self.assertEqual(self.lib.DWSIM_Plug(device, None, error, len(error)), 0, error.value)

    def test_one_shot_callback_ends_its_own_subscription(self):
        once = self.subscribe(one_shot=True)
        everything = self.subscribe()
        self.assertEqual(self.lib.devwatch_open(), OK)
        self.assertTrue(everything.wait_for(lambda events: len(events) == PRESENT))
        self.plug(b"stick")
        self.assertTrue(everything.wait_for(lambda events: len(events) == PRESENT + 1))
        self.assertEqual(len(once.events), 1)
        self.assertEqual(once.unsubscribed, OK)
        self.assertEqual(self.lib.devwatch_unsubscribe(once.handle.value), NOT_FOUND)

    def test_filter_with_the_present_devices_and_the_enumerated_event(self):
        self.assertEqual(self.lib.devwatch_open(), OK)
        com = self.subscribe(ENUMERATE | WANT_ENUMERATED, Filter(kinds=1 << KIND_COM))
        self.assertTrue(com.wait_for(lambda events: events and events[-1][0] == ENUMERATED))
        self.assertEqual(com.events, [(ARRIVED, 0x2341), (ENUMERATED, None)])
        count = ctypes.c_int32(-1)
        records = (UsbInfo * 4)()
        self.assertEqual(self.lib.devwatch_list(Filter(kinds=1 << KIND_COM), records, None, 4, ctypes.byref(count)), OK)
        self.assertEqual((count.value, records[0].comPortName), (1, b"COM7"))

    def test_a_component_that_opened_keeps_hearing_after_dw_uninit(self):
        everything = self.subscribe()
        self.lib.DW_Init()
        self.assertEqual(self.lib.devwatch_open(), OK)
        self.lib.DW_Uninit()
        self.plug(b"stick")
        self.assertTrue(everything.wait_for(lambda events: (ARRIVED, 0x0781) in events))
        self.assertEqual(self.lib.devwatch_close(), OK)
        count = ctypes.c_int32(-1)
        self.assertEqual(self.lib.devwatch_list(None, None, None, 0, ctypes.byref(count)), NOT_STARTED)

    def test_bad_arguments_are_statuses(self):
        handle = ctypes.c_uint64(9)
        self.assertEqual(self.lib.devwatch_subscribe(None, 0x80, on_device, None, ctypes.byref(handle)), INVALID_ARGUMENT)
        self.assertEqual(handle.value, 0)
        self.assertEqual(self.lib.devwatch_subscribe(Filter(vendor_id=0x10000), 0, on_device, None,
                                                     ctypes.byref(handle)), INVALID_ARGUMENT)
        self.assertEqual(self.lib.devwatch_close(), NOT_STARTED)
        self.assertEqual(self.lib.devwatch_status_name(NOT_FOUND), b"not found")


if __name__ == "__main__":
    LIBRARY = sys.argv.pop(1)
    unittest.main()
