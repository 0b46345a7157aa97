"""The simulated machine, for a host's tests: load a scenario (a file or its JSON text), plug and
unplug its devices by id, run its timeline; devwatch's own functions then report what the
library sees of it.

    import devwatch, devwatch.sim

    devwatch.sim.load_scenario("examples/scenarios/desk.json")
    with devwatch.watch(present=True, timeout=5) as events:
        devwatch.sim.plug("stick")
        ...

It runs on the library of the simulated machine (libdevwatch_sim.so, devwatch_sim.dll), which is
loaded at its first use unless devwatch.load(simulator=True, path=...) was called; looked for as
devwatch.load says, with DEVWATCH_SIM_LIBRARY as its variable. A process that loaded the real
machine's library cannot use it. Scenario files are described in docs/scenarios.md; a call that
plugs or unplugs returns once the library has taken the change in (its present list shows it).
"""
from __future__ import annotations

import ctypes
import os
from typing import Optional, Union

from . import _library

__all__ = ["SimulatorError", "code_page", "load_scenario", "load_scenario_text", "plug", "reset", "rewind",
           "run_timeline", "step", "stop_timeline", "timeline_length", "timeline_position"]


class SimulatorError(_library.DevwatchError):
    """A call of the simulated machine failed; the message is the simulator's own."""

    def __init__(self, call: str, message: str) -> None:
        Exception.__init__(self, f"{call}: {message}")
        self.call = call
        self.status = _library.ERROR_INVALID_ARGUMENT
        self.message = message


def _lib() -> ctypes.CDLL:
    return _library.loaded(simulator=True).lib


def _run(call: str, function: "ctypes._FuncPointer", *arguments: object) -> int:
    error = ctypes.create_string_buffer(2048)
    result = function(*arguments, error, len(error))
    if result < 0:
        raise SimulatorError(call, error.value.decode("utf-8", errors="replace"))
    return int(result)


def _bytes(text: Optional[Union[str, bytes]]) -> Optional[bytes]:
    if text is None or isinstance(text, bytes):
        return text
    return text.encode("utf-8")


def load_scenario(path: Union[str, "os.PathLike[str]"]) -> None:
    """Builds the machine a scenario file describes (checked whole first: a bad one changes
    nothing and raises SimulatorError with the file, the element and what is wrong). Load it
    while the library does not run."""
    _run("load_scenario", _lib().DWSIM_LoadScenarioFile, os.fsencode(path))


def load_scenario_text(text: Union[str, bytes], name: Optional[str] = None) -> None:
    """As load_scenario, from the scenario's JSON text; name stands for it in messages."""
    _run("load_scenario_text", _lib().DWSIM_LoadScenarioText, _bytes(text), _bytes(name))


def plug(device_id: str, port: Optional[str] = None) -> None:
    """Plugs the scenario's device into port ("<hub id>:<number>"; None: its own port)."""
    _run("plug", _lib().DWSIM_Plug, _bytes(device_id), _bytes(port))


def unplug(device_id: str) -> None:
    """Unplugs the scenario's device (and what hangs on it, for a hub)."""
    _run("unplug", _lib().DWSIM_Unplug, _bytes(device_id))


def step() -> bool:
    """Runs the next step of the timeline: True when one ran, False at its end."""
    return _run("step", _lib().DWSIM_Step) == 1


def run_timeline() -> int:
    """Runs the rest of the timeline; returns the number of steps run."""
    return _run("run_timeline", _lib().DWSIM_RunTimeline)


def stop_timeline() -> None:
    """Ends a wait of the timeline in progress on another thread at once."""
    _lib().DWSIM_StopTimeline()


def rewind() -> None:
    """Returns the devices to the ports they held at the load, and the timeline to its start."""
    _run("rewind", _lib().DWSIM_RewindTimeline)


def timeline_length() -> int:
    return int(_lib().DWSIM_TimelineLength())


def timeline_position() -> int:
    return int(_lib().DWSIM_TimelinePosition())


def reset() -> None:
    """Empties the machine: no device, no scenario."""
    _lib().DWSIM_Reset()


def code_page() -> int:
    """The simulated machine's ANSI code page (the records' text): 1252 unless the scenario sets
    another."""
    return int(_lib().DWSIM_AnsiCodePage())
