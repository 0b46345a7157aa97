#!/usr/bin/env python3
"""A Python host of the library through ctypes, on the simulated machine.

Loads libdevwatch_sim.so (the library on the simulated machine), loads a scenario, opens the
library, subscribes a callback of the handle interface (devwatch_api.h) with a context object,
runs the scenario's timeline step by step and prints every arrival (+) and removal (-).

    python3 examples/python/monitor.py [--library build/native/src/libdevwatch_sim.so] [scenario.json]

The library is looked for in --library, then $DEVWATCH_LIBRARY, then the usual build folders
(run from the source tree), then the installed tree this script belongs to
(<prefix>/share/doc/<package>/examples/python: <prefix>/lib, lib64 or lib/<multiarch>, and
<prefix>/bin on Windows), then the system's own search (ld.so.conf, LD_LIBRARY_PATH; PATH on
Windows). Without a scenario it runs the examples' desk scenario (../scenarios/desk.json).
(bindings/python has the same as a package: import devwatch.)
"""
import argparse
import ctypes
import glob
import os
import queue
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

KINDS = {1: "usb", 2: "hid", 3: "capture", 4: "com"}
ARRIVED, REMOVED = 1, 0


class UsbInfo(ctypes.Structure):
    """The 1936-byte record, field for field (ctypes lays it out as a C compiler does)."""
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


assert ctypes.sizeof(UsbInfo) == 1936, ctypes.sizeof(UsbInfo)
assert UsbInfo.instanceId.offset == 1678


class Filter(ctypes.Structure):
    """devwatch_filter: which devices a subscription hears; size first, -1 for any identifier."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("kinds", ctypes.c_uint32),
        ("events", ctypes.c_uint32),
        ("vendor_id", ctypes.c_int32),
        ("product_id", ctypes.c_int32),
    ]


EVENT_ENUMERATED = 2
SUBSCRIBE_ENUMERATED = 0x2  # one enumerated event once the start's arrivals are delivered

# devwatch_callback: (event, const UsbInfo* device, void* user_data).
Callback = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.POINTER(UsbInfo), ctypes.c_void_p)


WINDOWS = sys.platform == "win32"
# The file a program loads at run time: the DLL, or the shared library by its SONAME (which the
# runtime package installs without the development package's unversioned link).
LIBRARY_FILE = "devwatch_sim.dll" if WINDOWS else "libdevwatch_sim.so.0"


def installed_candidates():
    """The library of the installed tree this script is part of, if it is installed."""
    # <prefix>/share/doc/<package>/examples/python/monitor.py
    share = os.path.dirname(os.path.dirname(ROOT))
    if os.path.basename(share) != "share":
        return []
    prefix = os.path.dirname(share)
    if WINDOWS:
        return [os.path.join(prefix, "bin", LIBRARY_FILE)]
    found = [os.path.join(prefix, lib, LIBRARY_FILE) for lib in ("lib", "lib64")]
    return found + sorted(glob.glob(os.path.join(prefix, "lib", "*", LIBRARY_FILE)))


def find_library(explicit):
    """The path of the library to load: the first of the places below that holds it."""
    if explicit:
        return explicit  # as given: a wrong path is the user's to see in the loader's message
    if os.environ.get("DEVWATCH_LIBRARY"):
        return os.environ["DEVWATCH_LIBRARY"]
    looked = []
    build_name = "devwatch_sim.dll" if WINDOWS else "libdevwatch_sim.so"
    candidates = [os.path.join(ROOT, build, "src", build_name) for build in ("build/dwmon", "build/native", "build/clang")]
    for path in candidates + installed_candidates():
        looked.append(path)
        if os.path.exists(path):
            return path
    # The system's own search, by file name.
    try:
        ctypes.CDLL(LIBRARY_FILE)
        return LIBRARY_FILE
    except OSError:
        looked.append(LIBRARY_FILE + " through the system's library search")
    sys.exit("monitor.py: the simulator library was not found; looked for\n  " + "\n  ".join(looked) +
             "\n(give --library PATH or set DEVWATCH_LIBRARY)")


def load(path):
    lib = ctypes.CDLL(path)
    lib.devwatch_open.restype = ctypes.c_int32
    lib.devwatch_close.restype = ctypes.c_int32
    lib.devwatch_subscribe.argtypes = [ctypes.POINTER(Filter), ctypes.c_uint32, Callback, ctypes.c_void_p,
                                       ctypes.POINTER(ctypes.c_uint64)]
    lib.devwatch_subscribe.restype = ctypes.c_int32
    lib.devwatch_unsubscribe.argtypes = [ctypes.c_uint64]
    lib.devwatch_unsubscribe.restype = ctypes.c_int32
    lib.devwatch_status_name.argtypes = [ctypes.c_int32]
    lib.devwatch_status_name.restype = ctypes.c_char_p
    lib.DWSIM_LoadScenarioFile.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32]
    lib.DWSIM_Step.argtypes = [ctypes.c_char_p, ctypes.c_int32]
    lib.DWSIM_AnsiCodePage.restype = ctypes.c_uint32
    lib.DWSIM_Reset.restype = None
    return lib


def check(lib, call, status):
    if status != 0:
        sys.exit(f"monitor.py: {call}: {lib.devwatch_status_name(status).decode()}")


class Monitor:
    """The context of the subscription: the callback finds it again through user_data."""

    def __init__(self, lib, encoding):
        self.lib = lib
        self.encoding = encoding
        self.events = queue.Queue()
        self.handle = ctypes.c_uint64(0)

    def heard(self, event, device):
        # On the library's dispatcher thread: copy what is needed, the record is only lent.
        self.events.put((event, UsbInfo.from_buffer_copy(device.contents) if device else None))

    def text(self, field):
        # The record's text is in the simulated machine's ANSI code page.
        return field.decode(self.encoding, errors="replace")

    def print_until_enumerated(self):
        """Prints the events until the enumerated event of the marker subscription has come."""
        while True:
            try:
                event, info = self.events.get(timeout=10)
            except queue.Empty:
                sys.exit("monitor.py: the library delivered nothing for 10 s")
            if event == EVENT_ENUMERATED:
                return
            sign = "+" if event == ARRIVED else "-"
            print(f"{sign} {KINDS.get(info.type, '?'):<7} {info.vendorId:04X}:{info.productId:04X}  "
                  f"{self.text(info.manufacturer) or '-'}  {self.text(info.product) or '-'}  "
                  f"port {self.text(info.portPath) or '-'}  {self.text(info.comPortName)}".rstrip(),
                  flush=True)

    def drain(self):
        """Prints what has happened so far: a subscription made now hears its enumerated event
        after every event posted before it (and is called after this one)."""
        marker = ctypes.c_uint64(0)
        check(self.lib, "devwatch_subscribe",
              self.lib.devwatch_subscribe(None, SUBSCRIBE_ENUMERATED, on_marker, ctypes.c_void_p(id(self)),
                                          ctypes.byref(marker)))
        self.print_until_enumerated()
        self.lib.devwatch_unsubscribe(marker.value)


@Callback
def on_device(event, device, user_data):
    # user_data is the address of the Monitor, which main() keeps alive.
    ctypes.cast(user_data, ctypes.py_object).value.heard(event, device)


@Callback
def on_marker(event, device, user_data):
    if event == EVENT_ENUMERATED:
        ctypes.cast(user_data, ctypes.py_object).value.heard(event, None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library")
    parser.add_argument("scenario", nargs="?", default=os.path.join(ROOT, "examples", "scenarios", "desk.json"))
    args = parser.parse_args()

    lib = load(find_library(args.library))
    error = ctypes.create_string_buffer(1024)
    if lib.DWSIM_LoadScenarioFile(args.scenario.encode(), error, len(error)) != 0:
        sys.exit("monitor.py: " + error.value.decode())
    encoding = "utf-8" if lib.DWSIM_AnsiCodePage() == 65001 else "cp1252"

    monitor = Monitor(lib, encoding)  # kept alive while it is subscribed
    # Subscribed before the start: it hears every present device as an arrival.
    check(lib, "devwatch_subscribe",
          lib.devwatch_subscribe(None, 0, on_device, ctypes.c_void_p(id(monitor)), ctypes.byref(monitor.handle)))
    check(lib, "devwatch_open", lib.devwatch_open())
    monitor.drain()
    print("--- timeline", flush=True)
    while True:
        ran = lib.DWSIM_Step(error, len(error))
        if ran < 0:
            sys.exit("monitor.py: " + error.value.decode())
        if ran == 0:
            break
        monitor.drain()

    check(lib, "devwatch_close", lib.devwatch_close())
    lib.devwatch_unsubscribe(monitor.handle.value)
    lib.DWSIM_Reset()
    print("--- done", flush=True)


if __name__ == "__main__":
    main()
