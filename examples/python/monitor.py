#!/usr/bin/env python3
"""A Python host of the library through ctypes, on the simulated machine.

Loads libdevwatch_sim.so (the library on the simulated machine), loads a scenario, subscribes a callback, starts watching, runs the
scenario's timeline step by step and prints every arrival (+) and removal (-).

    python3 examples/python/monitor.py [--library build/native/src/libdevwatch_sim.so] [scenario.json]

The library is looked for in --library, then $DEVWATCH_LIBRARY, then the usual build folders
(run from the source tree), then the installed tree this script belongs to
(<prefix>/share/doc/<package>/examples/python: <prefix>/lib, lib64 or lib/<multiarch>, and
<prefix>/bin on Windows), then the system's own search (ld.so.conf, LD_LIBRARY_PATH; PATH on
Windows). Without a scenario it runs the examples' desk scenario (../scenarios/desk.json).
"""
import argparse
import ctypes
import glob
import os
import queue
import sys
import time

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

NotificationCallback = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.POINTER(UsbInfo))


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
    lib.DW_Init.restype = None
    lib.DW_Uninit.restype = None
    lib.DW_RegisterNotification.argtypes = [NotificationCallback]
    lib.DW_UnregisterNotification.argtypes = [NotificationCallback]
    lib.DW_UsbInfoList.argtypes = [ctypes.POINTER(UsbInfo), ctypes.c_int32, ctypes.POINTER(ctypes.c_int32)]
    lib.DW_UsbInfoList.restype = ctypes.c_int32
    lib.DWSIM_LoadScenarioFile.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32]
    lib.DWSIM_Step.argtypes = [ctypes.c_char_p, ctypes.c_int32]
    lib.DWSIM_AnsiCodePage.restype = ctypes.c_uint32
    lib.DWSIM_Reset.restype = None
    return lib


def text(field, encoding):
    # The record's text is in the simulated machine's ANSI code page.
    return field.decode(encoding, errors="replace")


def present_paths(lib):
    total = ctypes.c_int32(0)
    lib.DW_UsbInfoList(None, 0, ctypes.byref(total))
    infos = (UsbInfo * (total.value + 8))()
    copied = lib.DW_UsbInfoList(infos, len(infos), ctypes.byref(total))
    return {bytes(infos[i].interfacePath) for i in range(copied)}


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

    events = queue.Queue()

    def on_device(event, info):
        # On the library's dispatcher thread: copy what is needed, the record is only lent.
        events.put((event, UsbInfo.from_buffer_copy(info.contents)))

    callback = NotificationCallback(on_device)  # keep a reference while it is subscribed
    lib.DW_RegisterNotification(callback)
    lib.DW_Init()

    seen = set()

    def drain_until_settled():
        """Prints events until those delivered agree with the library's present list."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                event, info = events.get(timeout=0.05)
            except queue.Empty:
                if seen == present_paths(lib):
                    return
                continue
            sign = "+" if event == ARRIVED else "-"
            (seen.add if event == ARRIVED else seen.discard)(bytes(info.interfacePath))
            print(f"{sign} {KINDS.get(info.type, '?'):<7} {info.vendorId:04X}:{info.productId:04X}  "
                  f"{text(info.manufacturer, encoding) or '-'}  {text(info.product, encoding) or '-'}  "
                  f"port {text(info.portPath, encoding) or '-'}  {text(info.comPortName, encoding)}".rstrip(),
                  flush=True)

    drain_until_settled()
    print("--- timeline", flush=True)
    while True:
        ran = lib.DWSIM_Step(error, len(error))
        if ran < 0:
            sys.exit("monitor.py: " + error.value.decode())
        if ran == 0:
            break
        drain_until_settled()

    lib.DW_Uninit()
    lib.DW_UnregisterNotification(callback)
    lib.DWSIM_Reset()
    print("--- done", flush=True)


if __name__ == "__main__":
    main()
