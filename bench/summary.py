#!/usr/bin/env python3
"""The summary of a benchmark run, as Markdown on standard output: the query exports, posting
and taking events, notification latency, live arrivals and starts (through changes_table.py),
and memory, each beside its reference where it has one.

    python3 bench/summary.py OUT NAME...

OUT is the folder scripts/bench writes to; each NAME is a benchmark executable whose results
are in OUT/NAME.json.
"""
import json
import os
import re
import sys

import changes_table

out, names = sys.argv[1], sys.argv[2:]
runs = {}
context = None
for name in names:
    path = os.path.join(out, name + ".json")
    if not os.path.exists(path):
        continue
    with open(path) as f:
        data = json.load(f)
    context = context or data.get("context", {})
    # A repeated benchmark is represented by the median of its repetitions, any other by its
    # one run.
    medians = {}
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            continue
        # Without the run options Google Benchmark adds to the name.
        key = re.sub(r"/(min_time:[^/]*|repeats:\d+|iterations:\d+|manual_time|real_time)", "",
                     b.get("run_name", b["name"]))
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[key] = dict(b, name=key)
        elif key not in runs:
            runs[key] = dict(b, name=key)
    runs.update(medians)

def ns(b):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
    return b["real_time"] * scale

def fmt_time(v):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if v >= scale:
            return f"{v / scale:.3g} {unit}"
    return f"{v:.3g} ns"

def ratio(a, b):
    return f"{a / b:.2f}" if b else "-"

if context:
    print(f"Machine: {context.get('num_cpus')} CPUs at {context.get('mhz_per_cpu')} MHz, "
          f"run {context.get('date')}\n")

def pair_table(title, pattern, reference_of):
    rows = []
    for name, b in runs.items():
        if re.fullmatch(pattern, name):
            ref = runs.get(reference_of(name))
            if ref:
                rows.append((name, ns(b), ref["name"], ns(ref)))
    if not rows:
        return
    print(f"## {title}\n")
    print("| benchmark | time | reference | reference time | ratio |")
    print("|---|---|---|---|---|")
    for name, t, rname, rt in rows:
        print(f"| {name} | {fmt_time(t)} | {rname} | {fmt_time(rt)} | {ratio(t, rt)} |")
    print()

pair_table("Query exports", r"BM_DW_UsbInfo(s|List)/\d+",
           lambda n: "BM_MemcpyReference/" + n.split("/")[1])
pair_table("PostDeviceEvent (time per pair of posts)", r"BM_PostDeviceEvent_\w+/.*",
           lambda n: n.replace("BM_PostDeviceEvent_", "BM_PathComparisons_"))
pair_table("Taking the oldest waiting event (and posting it again)", r"BM_TakeOldestThenRepost/.*",
           lambda n: n.replace("BM_TakeOldestThenRepost", "BM_QueueShiftReference"))

pair_table("Delivery of the initial arrivals (reference: a std::deque under a std::mutex)",
           r"InitialDelivery/\d+", lambda n: n.replace("InitialDelivery", "DequeDelivery"))
small, large = runs.get("InitialDelivery/1000"), runs.get("InitialDelivery/10000")
if small and large:
    print(f"Delivery of 10,000 initial arrivals against 1,000: {ns(large) / ns(small):.1f}x (limit 12x)\n")

pair_table("Watcher pile-up: the healthy device's arrival behind dead devices (reference: alone)",
           r"BM_PileUpHealthyArrival/[1-9]\d*", lambda n: "BM_PileUpHealthyArrival/0")

latency = [(n, b) for n, b in runs.items() if n.startswith("BM_PlugToFirstCall")]
parts = [(n, b) for n, b in runs.items() if n.startswith("BM_RelistUsbClass")]
wake = {int(b["hops"]): b for n, b in runs.items() if n.startswith("BM_WakeUpReference")}
if latency and 2 in wake:
    ref = wake[2]
    print("## Notification latency (reference: bare wake-up over two threads)\n")
    print("| benchmark | samples | median µs | p99 µs | modelled I/O µs | median / ref median | p99 / ref p99 |")
    print("|---|---|---|---|---|---|---|")
    for n, b in latency:
        print(f"| {n} | {b['samples']:.0f} | {b['median_us']:.1f} | {b['p99_us']:.1f} | "
              f"{b.get('modelled_io_us_per_arrival', 0):.0f} | {ratio(b['median_us'], ref['median_us'])} | "
              f"{ratio(b['p99_us'], ref['p99_us'])} |")
    for n, b in parts:
        print(f"| {n} (the listing alone) | {b['samples']:.0f} | {b['median_us']:.1f} | {b['p99_us']:.1f} | | | |")
    for hops, b in sorted(wake.items()):
        print(f"| BM_WakeUpReference/hops:{hops} | {b['samples']:.0f} | {b['median_us']:.1f} | {b['p99_us']:.1f} | | | |")
    print()

def counts_table(title, prefix):
    rows = [(n, b) for n, b in runs.items() if n.startswith(prefix)]
    if not rows:
        return
    skip = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations",
            "real_time", "cpu_time", "time_unit", "family_index", "per_family_instance_index",
            "aggregate_name", "aggregate_unit", "label"}
    keys = []
    for _, b in rows:
        for k, v in b.items():
            if k not in skip and isinstance(v, (int, float)) and k not in keys:
                keys.append(k)
    print(f"## {title}\n")
    print("| benchmark | " + " | ".join(keys) + " |")
    print("|---|" + "---|" * len(keys))
    for n, b in rows:
        print(f"| {n} | " + " | ".join(f"{b[k]:.6g}" if k in b else "" for k in keys) + " |")
    print()

# Live arrivals and starts, the library's discovery beside the reference.
changes = os.path.join(out, "end_to_end_bench.json")
if any(n.startswith(("BM_LiveArrival", "BM_Start")) for n in runs) and os.path.exists(changes):
    print("## Live arrivals and starts (library / reference)")
    changes_table.main(changes)
    print()
counts_table("Linux: a uevent to the subscriber, beside a raw netlink reader of the same message", "BM_LinuxUevent")
counts_table("Memory", "BM_PresentDevices")
counts_table("Memory: known devices", "BM_KnownDevices")
counts_table("Memory: DW_Init", "BM_InitPeakMemory")
counts_table("The simulated machine at scale", "BM_ScenarioAtScale")
counts_table("The simulated machine at scale: 32,000 devices / 16,000", "BM_ScenarioScaling")
