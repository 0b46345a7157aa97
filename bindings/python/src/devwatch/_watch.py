"""References to the running library, subscriptions with a callback, and watches that turn the
events into an iterator and an asynchronous iterator."""
from __future__ import annotations

import asyncio
import atexit
import collections
import ctypes
import itertools
import sys
import threading
import time
import traceback
from typing import Callable, Deque, Dict, List, Optional, Tuple

from . import _library
from ._records import Device, Event, record_encoding, to_device

Item = Tuple[Event, Optional[Device]]
Callback = Callable[[Event, Optional[Device]], None]

# The subscriptions of this process, by the key their C subscription carries as user_data: the
# one callback of the library (below) finds them here, so that no Python object's address is
# handed to the library.
_subscriptions: Dict[int, "Subscription"] = {}
_keys = itertools.count(1)
# References taken through this package, given back at exit.
_opens = 0
_state = threading.Lock()


@_library.CALLBACK
def _deliver(event: int, device: "ctypes._Pointer[_library.UsbInfo]", user_data: Optional[int]) -> None:
    subscription = _subscriptions.get(user_data or 0)
    if subscription is not None:
        subscription._call(event, device)


def open() -> None:  # noqa: A001 - the library's own name for it
    """Takes a reference to the running library: the first one (of this process, C hosts and
    DW_Init included) starts it, which reports the present devices to the subscriptions. Raises
    DevwatchError when the library cannot start."""
    global _opens
    library = _library.loaded()
    library.check("devwatch_open", library.lib.devwatch_open())
    with _state:
        _opens += 1


def close() -> None:
    """Gives back a reference taken by open(); the last one stops the library. Raises
    DevwatchError inside a callback for the last reference (the stop would wait for it)."""
    global _opens
    library = _library.loaded()
    library.check("devwatch_close", library.lib.devwatch_close())
    with _state:
        _opens -= 1


class Session:
    """A reference to the running library for the life of a with block: the library runs while
    any Session (or other reference) is held.

        with devwatch.Session():
            ...
    """

    def __init__(self) -> None:
        self._held = False

    def __enter__(self) -> "Session":
        open()
        self._held = True
        return self

    def __exit__(self, *exc: object) -> None:
        if self._held:
            self._held = False
            close()


class Subscription:
    """A callback called as callback(event, device) on the library's dispatcher thread, for the
    events its filter accepts, until close() (or the end of its with block). device is None for
    Event.ENUMERATED. What the callback raises is printed and ends only that call."""

    def __init__(self, callback: Callback, c_filter: "_library.Filter", flags: int) -> None:
        self._library = _library.loaded()
        self._callback = callback
        self._key = next(_keys)
        self._handle = 0
        _subscriptions[self._key] = self
        handle = ctypes.c_uint64(0)
        status = self._library.lib.devwatch_subscribe(ctypes.byref(c_filter), flags, _deliver,
                                                      ctypes.c_void_p(self._key), ctypes.byref(handle))
        if status != _library.OK:
            del _subscriptions[self._key]
            self._library.check("devwatch_subscribe", status)
        self._handle = handle.value

    def _call(self, event: int, device: "ctypes._Pointer[_library.UsbInfo]") -> None:
        try:
            value = to_device(device.contents, record_encoding(self._library)) if device else None
            self._callback(Event(event), value)
        except BaseException:  # the library's thread must go on
            print("devwatch: a subscription's callback raised:", file=sys.stderr)
            traceback.print_exc()

    @property
    def active(self) -> bool:
        """Whether the subscription has not been closed."""
        return self._handle != 0

    def close(self) -> None:
        """Ends the subscription. Outside a callback it waits for a running call of the callback
        to return; inside any callback (its own included) it never waits. Closing twice does
        nothing."""
        handle, self._handle = self._handle, 0
        if handle:
            self._library.lib.devwatch_unsubscribe(handle)
            _subscriptions.pop(self._key, None)

    def __enter__(self) -> "Subscription":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


class _Inbox:
    """Events from the dispatcher thread to a waiting thread or coroutine."""

    def __init__(self) -> None:
        self._items: Deque[Item] = collections.deque()
        self._ready = threading.Condition()
        self._loops: List[Tuple[asyncio.AbstractEventLoop, asyncio.Event]] = []

    def put(self, event: Event, device: Optional[Device]) -> None:
        with self._ready:
            self._items.append((event, device))
            self._ready.notify_all()
            waiting = list(self._loops)
        for loop, flag in waiting:
            try:
                loop.call_soon_threadsafe(flag.set)
            except RuntimeError:  # that loop has been closed
                pass

    def get(self, timeout: Optional[float]) -> Optional[Item]:
        with self._ready:
            if not self._ready.wait_for(lambda: self._items, timeout):
                return None
            return self._items.popleft()

    async def get_async(self, timeout: Optional[float]) -> Optional[Item]:
        loop = asyncio.get_running_loop()
        flag = asyncio.Event()
        with self._ready:
            if self._items:
                return self._items.popleft()
            self._loops.append((loop, flag))
        deadline = None if timeout is None else time.monotonic() + timeout
        try:
            while True:
                remaining = None if deadline is None else max(0.0, deadline - time.monotonic())
                try:
                    await asyncio.wait_for(flag.wait(), remaining)
                except asyncio.TimeoutError:
                    return None
                with self._ready:
                    flag.clear()
                    if self._items:
                        return self._items.popleft()
        finally:
            with self._ready:
                self._loops.remove((loop, flag))


class Watch:
    """The events of a subscription as an iterator of (event, device), synchronous and
    asynchronous. It subscribes and takes a reference to the running library when made, and
    gives both back at close() (or at the end of its with block, or once its iteration has
    ended). The iteration ends when no event has come for `timeout` seconds (None: it waits for
    ever).

        with devwatch.watch(kind="com", timeout=10) as events:
            for event, device in events: ...

        async for event, device in devwatch.watch(vendor_id=0x2341): ...
    """

    def __init__(self, c_filter: "_library.Filter", flags: int, timeout: Optional[float]) -> None:
        self.timeout = timeout
        self._inbox = _Inbox()
        self._subscription: Optional[Subscription] = None
        # The library is started first, so that a watch hears the same whether it started it
        # or not: the present devices only when it asks for them, then the changes.
        self._session: Optional[Session] = Session().__enter__()
        try:
            self._subscription = Subscription(self._inbox.put, c_filter, flags)
        except BaseException:
            self._session.__exit__()
            self._session = None
            raise

    def wait(self, timeout: Optional[float] = None) -> Item:
        """The next event; raises TimeoutError when none came within timeout seconds."""
        item = self._inbox.get(timeout)
        if item is None:
            raise TimeoutError(f"no device event within {timeout} s")
        return item

    def close(self) -> None:
        """Ends the subscription and gives back the reference (nothing when done already)."""
        subscription, self._subscription = self._subscription, None
        session, self._session = self._session, None
        if subscription is not None:
            subscription.close()
        if session is not None:
            session.__exit__()

    @property
    def closed(self) -> bool:
        """Whether the watch has ended (closed, or its iteration ran out)."""
        return self._subscription is None

    def __iter__(self) -> "Watch":
        return self

    def __next__(self) -> Item:
        if self.closed:
            raise StopIteration
        item = self._inbox.get(self.timeout)
        if item is None:
            self.close()
            raise StopIteration
        return item

    def __aiter__(self) -> "Watch":
        return self

    async def __anext__(self) -> Item:
        if self.closed:
            raise StopAsyncIteration
        item = await self._inbox.get_async(self.timeout)
        if item is None:
            self.close()
            raise StopAsyncIteration
        return item

    def __enter__(self) -> "Watch":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    async def __aenter__(self) -> "Watch":
        return self

    async def __aexit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass


@atexit.register
def _end_at_exit() -> None:
    """No callback may run once the interpreter is going away: every subscription of this
    package is ended and every reference it took given back."""
    global _opens
    for subscription in list(_subscriptions.values()):
        subscription.close()
    library = _library.current()
    with _state:
        opens, _opens = _opens, 0
    for _ in range(opens):
        if library is not None:
            library.lib.devwatch_close()
