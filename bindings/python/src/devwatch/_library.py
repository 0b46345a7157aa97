"""Finding and loading the devwatch library, and the C declarations of its handle interface.

One library is loaded per process: the real machine's (libdevwatch.so, devwatch.dll) or the
simulated machine's (libdevwatch_sim.so, devwatch_sim.dll, which devwatch.sim needs). It is
looked for, in this order, at an explicit path, at the path an environment variable names
(DEVWATCH_LIBRARY, or DEVWATCH_SIM_LIBRARY for the simulator), below the installed prefix this
package belongs to (and the Python environment's prefix), in the build folders of the source
tree this package is run from, and last through the system's own library search.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import glob
import os
import sys
import threading
from pathlib import Path
from typing import List, Mapping, Optional, Sequence

WINDOWS = sys.platform == "win32"

# Statuses of the handle interface (devwatch_api.h).
OK = 0
ERROR_INVALID_ARGUMENT = -1
ERROR_NO_MEMORY = -2
ERROR_NOT_STARTED = -3
ERROR_SYSTEM = -4
ERROR_IN_CALLBACK = -5
ERROR_NOT_SUPPORTED = -6
ERROR_BUFFER_TOO_SMALL = -7
ERROR_NOT_FOUND = -8

SUBSCRIBE_ENUMERATE = 0x1
SUBSCRIBE_ENUMERATED = 0x2
ANY_ID = -1


class DevwatchError(Exception):
    """A devwatch_ function returned an error status: `status` is it, `call` the function."""

    def __init__(self, call: str, status: int, detail: str = "") -> None:
        self.call = call
        self.status = status
        name = _status_name(status)
        super().__init__(f"{call}: {name}" + (f" ({detail})" if detail else ""))


class NotSupportedError(DevwatchError):
    """The loaded library does not offer what was asked for (such as the device details)."""


class LibraryNotFoundError(DevwatchError):
    """No devwatch library was found; the message lists every place that was looked at."""

    def __init__(self, looked: Sequence[str], simulator: bool) -> None:
        self.looked = list(looked)
        variable = SIM_VARIABLE if simulator else VARIABLE
        what = "the simulator library (libdevwatch_sim)" if simulator else "the devwatch library"
        message = (f"{what} was not found; looked for\n  " + "\n  ".join(self.looked) +
                   f"\n(pass its path to devwatch.load(path=...) or set {variable})")
        Exception.__init__(self, message)
        self.call = "load"
        self.status = ERROR_NOT_FOUND


class LibraryLoadError(DevwatchError):
    """The library was found (or named) but cannot be loaded, or is not a devwatch library with
    the functions needed; the message says which file and why."""

    def __init__(self, path: str, reason: str) -> None:
        Exception.__init__(self, f"{path} cannot be loaded: {reason}")
        self.call = "load"
        self.status = ERROR_NOT_SUPPORTED
        self.path = path


VARIABLE = "DEVWATCH_LIBRARY"
SIM_VARIABLE = "DEVWATCH_SIM_LIBRARY"


def file_names(simulator: bool) -> List[str]:
    """The file names of the library: the one a build leaves first, then the runtime name."""
    base = "devwatch_sim" if simulator else "devwatch"
    if WINDOWS:
        return [f"{base}.dll"]
    if sys.platform == "darwin":
        return [f"lib{base}.dylib", f"lib{base}.0.dylib"]
    return [f"lib{base}.so", f"lib{base}.so.0"]


def _prefix_candidates(prefix: Path, names: Sequence[str]) -> List[Path]:
    folders = [prefix / "bin"] if WINDOWS else [prefix / "lib", prefix / "lib64"]
    if not WINDOWS:
        folders += sorted(Path(p) for p in glob.glob(str(prefix / "lib" / "*-*-*")))
    return [folder / name for folder in folders for name in names]


def _package_prefixes(package_dir: Path) -> List[Path]:
    """The prefix this package is installed below, if it is: <prefix>/lib/pythonX/site-packages,
    <prefix>/lib/python3/dist-packages, <prefix>/Lib/site-packages."""
    prefixes: List[Path] = []
    for parent in package_dir.parents:
        if parent.name.lower() in ("site-packages", "dist-packages"):
            up = parent.parent
            if up.name.lower() == "lib":
                prefixes.append(up.parent)
            elif up.parent.name.lower() == "lib":
                prefixes.append(up.parent.parent)
            break
    return prefixes


def _environment_prefixes(known: Sequence[Path]) -> List[Path]:
    """The Python environment's prefixes not among those already known."""
    prefixes: List[Path] = []
    for prefix in (sys.prefix, sys.base_prefix):
        if Path(prefix) not in known and Path(prefix) not in prefixes:
            prefixes.append(Path(prefix))
    return prefixes


def _build_tree_candidates(package_dir: Path, names: Sequence[str]) -> List[Path]:
    """The library in the build folders of the source tree, when this package is run from it
    (bindings/python/src/devwatch)."""
    root = package_dir.parent.parent.parent.parent
    if not (root / "CMakePresets.json").is_file():
        return []
    builds = ["native", "release", "dwmon", "clang", "bench"] if not WINDOWS else ["mingw"]
    return [root / "build" / build / "src" / name for build in builds for name in names]


def library_candidates(simulator: bool, package_dir: Optional[Path] = None) -> List[Path]:
    """The paths looked at, in order: below the prefix the package is installed in, in the source
    tree's builds when the package runs from it (so that a source tree uses its own build, not a
    library installed on the machine), then below the Python environment's prefixes."""
    here = package_dir if package_dir is not None else Path(__file__).resolve().parent
    names = file_names(simulator)
    own = _package_prefixes(here)
    candidates: List[Path] = []
    for prefix in own:
        candidates += _prefix_candidates(prefix, names)
    candidates += _build_tree_candidates(here, names)
    for prefix in _environment_prefixes(own):
        candidates += _prefix_candidates(prefix, names)
    return candidates


def find_library(simulator: bool = False, path: Optional[str] = None,
                 environ: Optional[Mapping[str, str]] = None, package_dir: Optional[Path] = None) -> str:
    """The path (or, for the system's search, the name) of the library to load.

    An explicit path is taken as it is (loading it then says what is wrong with it); then the
    environment variable; then the installed prefixes and the build tree; then the system's
    search. Raises LibraryNotFoundError, naming every place looked at, when none has it.
    """
    if path:
        return str(path)
    env = os.environ if environ is None else environ
    variable = SIM_VARIABLE if simulator else VARIABLE
    if env.get(variable):
        return env[variable]
    looked: List[str] = [f"${variable} (not set)"]
    for candidate in library_candidates(simulator, package_dir):
        looked.append(str(candidate))
        if candidate.is_file():
            return str(candidate)
    base = "devwatch_sim" if simulator else "devwatch"
    found = ctypes.util.find_library(base)
    if found:
        return found
    for name in file_names(simulator)[-1:]:
        try:
            ctypes.CDLL(name)
            return name
        except OSError:
            looked.append(f"{name} through the system's library search")
    raise LibraryNotFoundError(looked, simulator)


# ---- The C declarations --------------------------------------------------------------------

class UsbInfo(ctypes.Structure):
    """The 1936-byte device record of devwatch.h, field for field."""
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
    """devwatch_filter: versioned by its size; -1 matches any identifier."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("kinds", ctypes.c_uint32),
        ("events", ctypes.c_uint32),
        ("vendor_id", ctypes.c_int32),
        ("product_id", ctypes.c_int32),
    ]


class DetailsRecord(ctypes.Structure):
    """devwatch_details: versioned by its size."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("interface_number", ctypes.c_int32),
        ("bus_speed", ctypes.c_int32),
        ("bus_number", ctypes.c_int32),
        ("location", ctypes.c_char * 512),
        ("friendly_name", ctypes.c_char * 256),
        ("parent_instance_id", ctypes.c_char * 256),
    ]


assert ctypes.sizeof(UsbInfo) == 1936 and UsbInfo.instanceId.offset == 1678
assert ctypes.sizeof(Filter) == 20 and ctypes.sizeof(DetailsRecord) == 1040

# devwatch_callback: (event, const UsbInfo* device, void* user_data).
CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.POINTER(UsbInfo), ctypes.c_void_p)


def _declare(lib: ctypes.CDLL, simulator: bool) -> None:
    i32, u32, u64, cp, vp = ctypes.c_int32, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_char_p, ctypes.c_void_p
    signatures = {
        "devwatch_open": ([], i32),
        "devwatch_close": ([], i32),
        "devwatch_subscribe": ([ctypes.POINTER(Filter), u32, CALLBACK, vp, ctypes.POINTER(u64)], i32),
        "devwatch_unsubscribe": ([u64], i32),
        "devwatch_list": ([ctypes.POINTER(Filter), ctypes.POINTER(UsbInfo), ctypes.POINTER(DetailsRecord), i32,
                           ctypes.POINTER(i32)], i32),
        "devwatch_get_details": ([cp, ctypes.POINTER(DetailsRecord)], i32),
        "devwatch_status_name": ([i32], cp),
        "devwatch_version": ([], i32),
    }
    if simulator:
        signatures.update({
            "DWSIM_LoadScenarioText": ([cp, cp, cp, i32], i32),
            "DWSIM_LoadScenarioFile": ([cp, cp, i32], i32),
            "DWSIM_Plug": ([cp, cp, cp, i32], i32),
            "DWSIM_Unplug": ([cp, cp, i32], i32),
            "DWSIM_Step": ([cp, i32], i32),
            "DWSIM_RunTimeline": ([cp, i32], i32),
            "DWSIM_StopTimeline": ([], None),
            "DWSIM_RewindTimeline": ([cp, i32], i32),
            "DWSIM_TimelineLength": ([], i32),
            "DWSIM_TimelinePosition": ([], i32),
            "DWSIM_Reset": ([], None),
            "DWSIM_AnsiCodePage": ([], u32),
        })
    for name, (arguments, result) in signatures.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            what = "the simulator's functions (DWSIM_)" if name.startswith("DWSIM_") else "the handle interface"
            raise LibraryLoadError(lib._name, f"it has no {name}: not a devwatch library with {what}") from None
        function.argtypes = arguments
        function.restype = result


class Library:
    """The loaded library: its ctypes handle, where it came from, and whether it is the
    simulator's."""

    def __init__(self, path: str, simulator: bool) -> None:
        self.path = path
        self.simulator = simulator
        try:
            self.lib = ctypes.CDLL(path)
        except OSError as e:
            raise LibraryLoadError(path, str(e)) from None
        _declare(self.lib, simulator)

    def status_name(self, status: int) -> str:
        return self.lib.devwatch_status_name(status).decode()

    def check(self, call: str, status: int) -> None:
        """Raises the error of a status other than OK."""
        if status == OK:
            return
        error = NotSupportedError if status == ERROR_NOT_SUPPORTED else DevwatchError
        raise error(call, status)


_lock = threading.Lock()
_loaded: Optional[Library] = None

_NAMES = {
    OK: "ok", ERROR_INVALID_ARGUMENT: "invalid argument", ERROR_NO_MEMORY: "out of memory",
    ERROR_NOT_STARTED: "not started", ERROR_SYSTEM: "system error",
    ERROR_IN_CALLBACK: "not allowed inside a callback", ERROR_NOT_SUPPORTED: "not supported",
    ERROR_BUFFER_TOO_SMALL: "buffer too small", ERROR_NOT_FOUND: "not found",
}


def _status_name(status: int) -> str:
    if _loaded is not None:
        return _loaded.status_name(status)
    return _NAMES.get(status, "unknown status")


def load(path: Optional[str] = None, *, simulator: bool = False) -> Library:
    """Loads the devwatch library, once per process, and returns it.

    path names the file (otherwise it is looked for: see find_library). simulator=True loads the
    library of the simulated machine, which devwatch.sim needs. A second call with another path
    or kind raises DevwatchError: the first one stays loaded.
    """
    global _loaded
    with _lock:
        if _loaded is not None:
            if _loaded.simulator != simulator or (path and os.path.abspath(path) != os.path.abspath(_loaded.path)):
                kind = "the simulator library" if _loaded.simulator else "the real machine's library"
                raise DevwatchError("load", ERROR_INVALID_ARGUMENT,
                                    f"{kind} {_loaded.path} is loaded already; one library per process")
            return _loaded
        _loaded = Library(find_library(simulator, path), simulator)
        return _loaded


def loaded(simulator: Optional[bool] = None) -> Library:
    """The loaded library, loading the default one (the real machine's, or the simulator's when
    simulator is True) when none is loaded yet."""
    if _loaded is not None and simulator is None:
        return _loaded
    return load(simulator=bool(simulator))


def current() -> Optional[Library]:
    """The loaded library, or None."""
    return _loaded
