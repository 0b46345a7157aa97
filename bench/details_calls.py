#!/usr/bin/env python3
"""The platform calls of a start on scenario files, with the records and how many of them are on a
USB bus (they have a port path). Run against a library without the details and one with them,
the difference is what the details cost.

    python3 bench/details_calls.py build/native/src/libdevwatch_sim.so examples/scenarios/*.json
"""
import ctypes
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "bindings", "python", "src"))
os.environ["DEVWATCH_SIM_LIBRARY"] = sys.argv[1]
import devwatch  # noqa: E402
import devwatch.sim  # noqa: E402

CALLS_ALL, CALLS_CONFIG_MANAGER = 0, 2

lib = devwatch.load(simulator=True).lib
lib.DWSIM_CallCount.restype = ctypes.c_uint64
lib.DWSIM_CallCount.argtypes = [ctypes.c_int32]
print("| scenario | records | on a USB bus | calls of the start | configuration-manager calls |")
print("|---|---:|---:|---:|---:|")
for scenario in sys.argv[2:]:
    devwatch.sim.load_scenario(scenario)
    lib.DWSIM_ResetCallCounts()
    with devwatch.Session():
        calls, cm = lib.DWSIM_CallCount(CALLS_ALL), lib.DWSIM_CallCount(CALLS_CONFIG_MANAGER)
        devices = devwatch.present()
        on_usb = sum(1 for d in devices if d.port_path)
    print(f"| {os.path.basename(scenario)} | {len(devices)} | {on_usb} | {calls} | {cm} |")
    devwatch.sim.reset()
