"""devwatch for Python: the USB devices, HID devices, COM ports and capture devices of the
machine, and their arrivals and removals, through the devwatch library's handle interface.

    import devwatch

    for device in devwatch.present(kind="com"):
        print(device.com_port_name, device.product)

    with devwatch.watch(kind=["usb", "hid"], timeout=30) as events:
        for event, device in events:
            print(event.name, device.vendor_id, device.product)

Pure Python over ctypes: the library itself (libdevwatch.so, devwatch.dll) is found as
devwatch.load() says; devwatch.sim drives the simulated machine (libdevwatch_sim.so,
devwatch_sim.dll) for a host's tests.
"""
from __future__ import annotations

import ctypes
from typing import List, Optional, Tuple, Union

from . import _library
from ._library import (DevwatchError, Library, LibraryLoadError, LibraryNotFoundError, NotSupportedError,
                       find_library, load)
from ._records import Details, Device, Event, EventsArgument, Kind, KindsArgument, Speed, make_filter, \
    record_encoding, to_details, to_device
from ._watch import Callback, Session, Subscription, Watch, close, open

__version__ = "0.1.0"

__all__ = [
    "Callback", "Details", "Device", "DevwatchError", "Event", "Kind", "Library", "LibraryLoadError",
    "LibraryNotFoundError",
    "NotSupportedError", "Session", "Speed", "Subscription", "Watch", "close", "details", "find_library",
    "library_version", "load", "open", "present", "subscribe", "watch",
]


def _flags(present: bool, enumerated: bool) -> int:
    return (_library.SUBSCRIBE_ENUMERATE if present else 0) | (_library.SUBSCRIBE_ENUMERATED if enumerated else 0)


def _copy_present(library: Library, c_filter: "_library.Filter") -> Optional[List[Device]]:
    """The present devices the filter accepts, or None while the library is not started."""
    lib = library.lib
    count = ctypes.c_int32(0)
    status = lib.devwatch_list(ctypes.byref(c_filter), None, None, 0, ctypes.byref(count))
    records = (_library.UsbInfo * 0)()
    while status == _library.ERROR_BUFFER_TOO_SMALL:
        records = (_library.UsbInfo * (count.value + 8))()
        status = lib.devwatch_list(ctypes.byref(c_filter), records, None, len(records), ctypes.byref(count))
    if status == _library.ERROR_NOT_STARTED:
        return None
    library.check("devwatch_list", status)
    encoding = record_encoding(library)
    return [to_device(records[i], encoding) for i in range(count.value)]


def present(kind: KindsArgument = None, vendor_id: Optional[int] = None,
            product_id: Optional[int] = None) -> List[Device]:
    """The present devices that match, in order of arrival, from one snapshot.

    kind is a Kind, its name ("usb", "hid", "capture", "com") or several of them; vendor_id and
    product_id match one identifier; None matches any. When the library is not running, it is
    started for the call (listing every present device) and stopped again.
    """
    library = _library.loaded()
    c_filter = make_filter(kind, vendor_id, product_id)
    devices = _copy_present(library, c_filter)
    if devices is None:
        with Session():
            devices = _copy_present(library, c_filter)
    return devices or []


def subscribe(callback: Callback, kind: KindsArgument = None, vendor_id: Optional[int] = None,
              product_id: Optional[int] = None, *, events: EventsArgument = None, present: bool = False,
              enumerated: bool = False) -> Subscription:
    """Calls callback(event, device) on the library's dispatcher thread for every event that
    matches (events: Event.ARRIVED, Event.REMOVED or both; None: both), until the returned
    Subscription is closed. present=True delivers the devices present now first, as arrivals;
    enumerated=True sends (Event.ENUMERATED, None) once those, or a start's arrivals, have been
    delivered. The library runs only while a reference is held: with devwatch.Session(), or
    devwatch.open() and devwatch.close().
    """
    return Subscription(callback, make_filter(kind, vendor_id, product_id, events), _flags(present, enumerated))


def watch(kind: KindsArgument = None, vendor_id: Optional[int] = None, product_id: Optional[int] = None, *,
          events: EventsArgument = None, present: bool = False, enumerated: bool = False,
          timeout: Optional[float] = None) -> Watch:
    """The events that match, as an iterator (and asynchronous iterator) of (event, device).

    It holds a reference to the running library (starting it when it does not run) from now
    until it is closed (at the end of a with block, or once its iteration ends), and yields the
    changes from the moment it is made. present=True yields the devices present now first, as
    arrivals; enumerated=True yields (Event.ENUMERATED, None) once those have been yielded (at
    once without present). Iteration
    ends when no event has come for timeout seconds (None: never); Watch.wait(timeout) raises
    TimeoutError instead.
    """
    return Watch(make_filter(kind, vendor_id, product_id, events), _flags(present, enumerated), timeout)


def details(device: Union[Device, str]) -> Details:
    """What the record of a present device has no room for: its location, unique on the
    machine, its interface number, friendly name, parent's instance id and bus speed.

    When the library is not running, it is started for the call and stopped again. Raises
    DevwatchError (status not found) when no present device has the interface path.
    """
    library = _library.loaded()
    if isinstance(device, Device):
        path = device.interface_path_bytes.split(b"\0", 1)[0] or device.interface_path.encode(record_encoding(library))
    else:
        path = device.encode(record_encoding(library))
    record = _library.DetailsRecord()
    record.size = ctypes.sizeof(_library.DetailsRecord)
    status = library.lib.devwatch_get_details(path, ctypes.byref(record))
    if status == _library.ERROR_NOT_STARTED:
        with Session():
            status = library.lib.devwatch_get_details(path, ctypes.byref(record))
    library.check("devwatch_get_details", status)
    return to_details(record, record_encoding(library))


def library_version() -> Tuple[int, int, int]:
    """The loaded library's version as (major, minor, patch)."""
    value = int(_library.loaded().lib.devwatch_version())
    return value // 1000000, value // 1000 % 1000, value % 1000
