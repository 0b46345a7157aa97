"""python -m devwatch: the present devices, then (with --watch) their arrivals and removals.

    python -m devwatch                          the real machine's devices
    python -m devwatch --kind com --watch 60    COM ports, then a minute of changes
    python -m devwatch --scenario desk.json --watch 5 --timeline
                                                a scenario on the simulated machine
"""
from __future__ import annotations

import argparse
import sys
from typing import List, Optional

import devwatch
import devwatch.sim


def line(sign: str, device: devwatch.Device) -> str:
    return (f"{sign} {device.kind.name.lower():<7} {device.vendor_id:04X}:{device.product_id:04X}  "
            f"{device.manufacturer or '-'}  {device.product or '-'}  port {device.port_path or '-'}  "
            f"{device.com_port_name}").rstrip()


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m devwatch", description=__doc__.splitlines()[0])
    parser.add_argument("--kind", action="append", choices=[k.name.lower() for k in devwatch.Kind],
                        help="only this kind (may be given more than once)")
    parser.add_argument("--vendor", type=lambda v: int(v, 0), help="only this vendor id (0x046D or 1133)")
    parser.add_argument("--watch", type=float, metavar="SECONDS",
                        help="then show changes until none has come for this long")
    parser.add_argument("--scenario", help="run on the simulated machine, built from this scenario file")
    parser.add_argument("--timeline", action="store_true", help="with --scenario: run its timeline while watching")
    parser.add_argument("--library", help="the library file to load")
    args = parser.parse_args(argv)
    try:
        devwatch.load(args.library, simulator=args.scenario is not None)
        if args.scenario:
            devwatch.sim.load_scenario(args.scenario)
        if args.watch is None:
            for device in devwatch.present(args.kind, args.vendor):
                print(line("=", device))
            return 0
        with devwatch.watch(args.kind, args.vendor, present=True, enumerated=True, timeout=args.watch) as events:
            for event, device in events:
                if event == devwatch.Event.ENUMERATED:
                    print("--- changes", flush=True)
                    if args.timeline and args.scenario:
                        devwatch.sim.run_timeline()
                    continue
                assert device is not None
                print(line("+" if event == devwatch.Event.ARRIVED else "-", device), flush=True)
        return 0
    except devwatch.DevwatchError as e:
        print(f"python -m devwatch: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
