"""Devices as Python values: the record's kind and event codes as enums, its text as str."""
from __future__ import annotations

import ctypes
import enum
import sys
from dataclasses import dataclass, field
from typing import Iterable, Optional, Union

from . import _library


class Kind(enum.IntEnum):
    """The kind of a device interface (UsbInfo.type)."""

    USB = 1
    HID = 2
    CAPTURE = 3
    COM = 4

    @classmethod
    def of(cls, value: Union["Kind", str, int]) -> "Kind":
        """A Kind from itself, its value, or its name in any case ("usb", "COM")."""
        if isinstance(value, str):
            try:
                return cls[value.upper()]
            except KeyError:
                raise ValueError(f"{value!r} is not a kind: usb, hid, capture or com") from None
        return cls(value)


class Event(enum.IntEnum):
    """What happened: a device arrived or was removed, or (asked for) the present devices have
    been delivered."""

    REMOVED = 0
    ARRIVED = 1
    ENUMERATED = 2


class Speed(enum.IntEnum):
    """A device's bus speed, in its details."""

    UNKNOWN = 0
    LOW = 1
    FULL = 2
    HIGH = 3
    SUPER = 4
    SUPER_PLUS = 5


@dataclass(frozen=True)
class Device:
    """One device interface, as the library's record describes it. A removal carries the same
    interface_path as the arrival it ends."""

    kind: Kind
    vendor_id: int
    product_id: int
    bcd_device: int
    product: str
    manufacturer: str
    serial_number: str
    interface_path: str
    port_path: str
    hub_path: str
    com_port_name: str
    instance_id: str
    # The path's bytes as the record holds them, for the queries that take it.
    interface_path_bytes: bytes = field(default=b"", repr=False, compare=False)


@dataclass(frozen=True)
class Details:
    """What a device's record has no room for: its location, unique on the machine (the host
    controller included), the interface number of its composite function (None when it is
    none), its friendly name or description, the instance id of the USB device it belongs to,
    its bus speed and bus number (0 where the platform numbers no buses). Parts the platform
    does not give are empty."""

    location: str
    interface_number: Optional[int]
    friendly_name: str
    parent_instance_id: str
    bus_speed: Speed
    bus_number: int


def _windows_code_page() -> int:
    return int(ctypes.windll.kernel32.GetACP())  # type: ignore[attr-defined]


def record_encoding(library: "_library.Library") -> str:
    """The Python codec of the records' text: the simulated machine's ANSI code page for the
    simulator, the process's ANSI code page on Windows, UTF-8 elsewhere."""
    if library.simulator:
        page = int(library.lib.DWSIM_AnsiCodePage())
    elif sys.platform == "win32":
        page = _windows_code_page()
    else:
        return "utf-8"
    return "utf-8" if page == 65001 else f"cp{page}"


def _text(raw: bytes, encoding: str) -> str:
    try:
        return raw.decode(encoding, errors="replace")
    except LookupError:  # a code page Python has no codec for
        return raw.decode("latin-1")


def to_device(info: "_library.UsbInfo", encoding: str) -> Device:
    """The record as a Device, its text decoded with the codec."""
    try:
        kind = Kind(info.type)
    except ValueError:
        kind = Kind.USB
    return Device(
        kind=kind,
        vendor_id=info.vendorId,
        product_id=info.productId,
        bcd_device=info.bcdDevice,
        product=_text(info.product, encoding),
        manufacturer=_text(info.manufacturer, encoding),
        serial_number=_text(info.serialNumber, encoding),
        interface_path=_text(info.interfacePath, encoding),
        port_path=_text(info.portPath, encoding),
        hub_path=_text(info.hubPath, encoding),
        com_port_name=_text(info.comPortName, encoding),
        instance_id=_text(info.instanceId, encoding),
        interface_path_bytes=bytes(info.interfacePath),
    )


def to_details(record: "_library.DetailsRecord", encoding: str) -> Details:
    return Details(
        location=_text(record.location, encoding),
        interface_number=record.interface_number if record.interface_number >= 0 else None,
        friendly_name=_text(record.friendly_name, encoding),
        parent_instance_id=_text(record.parent_instance_id, encoding),
        bus_speed=Speed(record.bus_speed) if record.bus_speed in Speed._value2member_map_ else Speed.UNKNOWN,
        bus_number=record.bus_number,
    )


KindsArgument = Union[None, Kind, str, int, Iterable[Union[Kind, str, int]]]
EventsArgument = Union[None, Event, int, Iterable[Union[Event, int]]]


def make_filter(kind: KindsArgument = None, vendor_id: Optional[int] = None, product_id: Optional[int] = None,
                events: EventsArgument = None) -> "_library.Filter":
    """The C filter of the arguments; None matches anything. Raises ValueError for a value out
    of range, before the library is asked."""
    kinds = 0
    if kind is not None:
        items = [kind] if isinstance(kind, (Kind, str, int)) else list(kind)
        for item in items:
            kinds |= 1 << Kind.of(item)
    mask = 0
    if events is not None:
        items = [events] if isinstance(events, int) else list(events)
        for item in items:
            event = Event(item)
            if event == Event.ENUMERATED:
                raise ValueError("the enumerated event is asked for with enumerated=True, not in events")
            mask |= 1 << event
    for name, value in (("vendor_id", vendor_id), ("product_id", product_id)):
        if value is not None and not 0 <= value <= 0xFFFF:
            raise ValueError(f"{name} {value} is outside 0 to 0xFFFF")
    return _library.Filter(ctypes.sizeof(_library.Filter), kinds, mask,
                           _library.ANY_ID if vendor_id is None else vendor_id,
                           _library.ANY_ID if product_id is None else product_id)
