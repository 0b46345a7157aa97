#!/usr/bin/env python3
"""Boots a QEMU guest (TCG, no KVM) with emulated USB devices behind an xHCI controller, runs
the Linux backend's test host in it against the real kernel drivers, checks the records present
at start-up against what QEMU was told, then plugs and unplugs devices through QMP and checks
every arrival and removal. Prints one result line:

    test-linux: PASS ...      exit 0
    test-linux: FAIL: ...     exit 1
    test-linux: SKIPPED: ...  exit 77 (QEMU, the kernel or busybox is not there)
"""

import argparse
import glob
import json
import os
import queue
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77

# What QEMU 7.2's emulated devices say of themselves, and the nodes their drivers make.
QEMU_DEVICES = {
    "usb-hub": {"vendorId": 0x0409, "productId": 0x55AA, "bcdDevice": 0x0101, "product": "QEMU USB Hub",
                "nodes": []},
    "usb-kbd": {"vendorId": 0x0627, "productId": 0x0001, "bcdDevice": 0x0000, "product": "QEMU USB Keyboard",
                "nodes": ["hid"]},
    "usb-tablet": {"vendorId": 0x0627, "productId": 0x0001, "bcdDevice": 0x0000, "product": "QEMU USB Tablet",
                   "nodes": ["hid"]},
    "usb-mouse": {"vendorId": 0x0627, "productId": 0x0001, "bcdDevice": 0x0000, "product": "QEMU USB Mouse",
                  "nodes": ["hid"]},
    "usb-serial": {"vendorId": 0x0403, "productId": 0x6001, "bcdDevice": 0x0400, "product": "QEMU USB SERIAL",
                   "nodes": ["com"]},
    "usb-storage": {"vendorId": 0x46F4, "productId": 0x0001, "bcdDevice": 0x0000, "product": "QEMU USB HARDDRIVE",
                    "nodes": []},
}
MANUFACTURER = "QEMU"
# QEMU's xHCI port N has a USB 2 half (Linux bus 1) and a USB 3 half (bus 2); a device that can
# run at SuperSpeed takes the USB 3 half.
SUPERSPEED = {"usb-storage"}


def bus_of(device):
    return 2 if device in SUPERSPEED else 1

# The devices on the command line: (QEMU device, id, port, serial).
BOOT_DEVICES = [
    ("usb-hub", "hub1", "1", "DWHUB1"),
    ("usb-kbd", "kbd1", "1.1", "DWKBD1"),
    ("usb-tablet", "tab1", "2", "DWTAB1"),
    ("usb-serial", "ser1", "3", "DWSER1"),
    ("usb-storage", "disk1", "4", "DWDISK1"),
]

# While the test host's backend listens but has not listed yet (it waits RACE_SECONDS there),
# a device is plugged in and one present at boot is unplugged: the start-up list must hold the
# new one once and the old one not at all, and neither may be reported again afterwards.
RACE_SECONDS = 3
RACE_ADD = ("usb-kbd", "kbd3", "1.4", "DWKBD3")
RACE_DEL = "ser1"
STARTUP_DEVICES = [d for d in BOOT_DEVICES if d[1] != RACE_DEL] + [RACE_ADD]

# Hot-plug steps from the host side: ("add", device, id, port, serial) and ("del", id) through
# QMP; ("off", id) and ("on", id) through a command on the guest's console (GUEST_COMMANDS).
STEPS = [
    ("add", "usb-kbd", "kbd2", "1.2", "DWKBD2"),
    ("del", "kbd2"),
    ("add", "usb-serial", "ser2", "1.3", "DWSER2"),
    ("del", "ser2"),
    ("add", "usb-mouse", "mouse1", "5", "DWMOUSE1"),
    ("del", "mouse1"),
    ("del", "tab1"),  # a device present at start-up: its removal carries the start-up details
    ("off", "gadget"),  # the gadget leaves its UDC: removals of its nodes and device
    ("on", "gadget"),   # and comes back
    ("off", "vivid"),   # the video capture driver unloaded: its node's removal
    ("on", "vivid"),    # and loaded again: the capture probe asks the new node at once
    ("off", "aloop"),   # the sound loopback unloaded: both capture PCMs' removals
    ("on", "aloop"),
]

MODULES = ["xhci_pci", "usbhid", "hid_generic", "ftdi_sio", "usb_storage", "vivid", "snd_aloop",
           "cdc_acm", "dummy_hcd", "libcomposite", "usb_f_acm", "usb_f_hid"]
MODULE_OPTIONS = {"vivid": "n_devs=1 node_types=0x1", "snd_aloop": "index=0 pcm_substreams=1"}

# Start-up capture devices from the test drivers: vivid's video capture node, snd-aloop's two
# capture PCMs.
BOOT_CAPTURE = [
    {"interfacePath": "/dev/video0", "instanceId": r"/sys/devices/platform/vivid\.0/video4linux/video0"},
    {"interfacePath": "/dev/snd/pcmC0D0c", "instanceId": r"/sys/devices/platform/snd_aloop\.0/sound/card0/pcmC0D0c"},
    {"interfacePath": "/dev/snd/pcmC0D1c", "instanceId": r"/sys/devices/platform/snd_aloop\.0/sound/card0/pcmC0D1c"},
]

# A USB gadget inside the guest (configfs on dummy_hcd, bus 3): a CDC ACM function and a HID
# keyboard function with identifiers and UTF-8 strings of our own. Its host side gives ttyACM0
# and a hidraw node; its gadget side gives ttyGS0 (virtual: never reported) and hidg0.
GADGET = {"vendorId": 0x1209, "productId": 0xD0E5, "bcdDevice": 0x0310,
          "manufacturer": "Gadget Werkst\u00e4tte", "product": "DW \u00abSerial+HID\u00bb \U0001F600",
          "serialNumber": "GW-\u00c4\u00d6\u00dc-0042", "nodes": ["com", "hid"]}
GADGET_BUS, GADGET_PORT = 3, "1"
# A boot keyboard's report descriptor.
KEYBOARD_REPORT = bytes.fromhex(
    "05010906a101050719e029e715002501750195088102950175088103950575010508190129059102"
    "950175039103950675081500256505071900296581 00c0".replace(" ", ""))

# The nodes recorded by --record-umockdev: the FTDI adapter's and the gadget's serial ports,
# vivid's capture node and the loopback card's capture PCMs, each with its parents.
RECORDED_NODES = ["/dev/ttyUSB0", "/dev/ttyACM0", "/dev/video0", "/dev/snd/pcmC0D0c", "/dev/snd/pcmC0D1c"]
UMOCKDEV_RECORD = "/usr/bin/umockdev-record"

# The console commands of the guest's init, by step.
GUEST_COMMANDS = {
    ("off", "gadget"): "echo > $G/UDC",
    ("on", "gadget"): "echo $UDC > $G/UDC",
    ("off", "vivid"): "$B rmmod vivid",
    ("on", "vivid"): f"$B insmod /modules/vivid.ko {MODULE_OPTIONS['vivid']}",
    ("off", "aloop"): "$B rmmod snd_aloop",
    ("on", "aloop"): f"$B insmod /modules/snd-aloop.ko {MODULE_OPTIONS['snd_aloop']}",
    ("dump", "present"): "$B kill -USR1 $($B pidof dw-guest-host)",
    # dwmon on the real machine, its lines marked for the host side, then an end mark.
    ("dwmon", "table"): "DEVWATCH_LINUX_SOURCE=$S /dwmon --list | $B sed 's/^/DWMON /'; echo DWMON-END",
    ("dwmon", "json"): "DEVWATCH_LINUX_SOURCE=$S /dwmon --list --json | $B sed 's/^/DWMON /'; echo DWMON-END",
    # dwmon watching, in the background until told to stop (SIGINT, as Ctrl-C).
    # (A shell loop marks its lines: busybox sed would hold them in its buffer.)
    ("dwmon", "live"): "(DEVWATCH_LINUX_SOURCE=$S /dwmon --json | while read -r l; do echo \"DWMONLIVE $l\"; done; "
                       "echo DWMONLIVE-END) &",
    ("dwmon", "stop"): "$B kill -INT $($B pidof dwmon)",
    # umockdev-record of the nodes no public recording holds (serial, video, sound), its lines
    # marked for the host side, then its error lines, then an end mark.
    ("record", "umockdev"): f"/usr/bin/umockdev-record {' '.join(RECORDED_NODES)} 2>/tmp/umrec.err "
                            "| $B sed 's/^/UMREC /'; $B sed 's/^/UMRECERR /' /tmp/umrec.err; echo UMREC-END",
}
# The device plugged and unplugged while dwmon watches.
LIVE_DEVICE = ("usb-mouse", "mouse2", "1.2", "DWMOUSE2")
KIND_NAMES = {1: "usb", 2: "hid", 3: "capture", 4: "com"}

UART_RECORD = {"type": 4, "interfacePath": "/dev/ttyS0", "comPortName": "/dev/ttyS0",
               "instanceId": r"/sys/devices/pnp0/.*/tty/ttyS0"}

TYPE_USB, TYPE_HID, TYPE_CAPTURE, TYPE_COM = 1, 2, 3, 4


class Failure(Exception):
    pass


def skip(reason):
    print(f"test-linux: SKIPPED: {reason}")
    sys.exit(SKIP)


# --- the guest's initramfs -------------------------------------------------------------------

def cpio_newc(entries):
    """A newc cpio archive of (path, mode, data or link target) entries."""
    out = bytearray()
    ino = 1
    for path, mode, data in entries + [("TRAILER!!!", 0, b"")]:
        name = path.encode() + b"\0"
        header = "070701" + "".join(f"{v:08X}" for v in [
            ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name), 0])
        out += header.encode() + name
        out += b"\0" * ((-len(out)) % 4)
        out += data
        out += b"\0" * ((-len(out)) % 4)
        ino += 1
    return bytes(out)


def module_files(release, names):
    """The module files to load, dependencies first, of every module in names."""
    base = f"/lib/modules/{release}"
    deps = {}
    with open(f"{base}/modules.dep") as f:
        for line in f:
            target, _, rest = line.partition(":")
            deps[target] = rest.split()
    by_name = {os.path.basename(p)[:-3].replace("-", "_"): p for p in deps}
    builtin = set()
    if os.path.exists(f"{base}/modules.builtin"):
        with open(f"{base}/modules.builtin") as f:
            builtin = {os.path.basename(l.strip())[:-3].replace("-", "_") for l in f}
    order = []
    for name in names:
        if name not in by_name:
            if name in builtin:
                continue
            raise Failure(f"module {name} not in {base}")
        path = by_name[name]
        for dep in reversed(deps[path]):
            if dep not in order:
                order.append(dep)
        if path not in order:
            order.append(path)
    return [(p, os.path.join(base, p)) for p in order]


def check_dwmon(checker, form, lines, present):
    """dwmon --list on the real machine, as a table or as JSON Lines, against the present list.
    dwmon's library lists afresh, in start-up order, so records are matched by sysfs path."""
    by_path = {r["instanceId"]: r for r in present}
    if form == "json":
        records = []
        for line in lines:
            try:
                records.append(json.loads(line))
            except json.JSONDecodeError:
                raise Failure(f"dwmon --json: not JSON: {line}")
        checker.that([r.get("event") for r in records] == ["present"] * len(present),
                     f"dwmon --json: expected {len(present)} present records, got {records}")
        checker.that(sorted(r.get("instanceId", "") for r in records) == sorted(by_path),
                     f"dwmon --json: listed {[r.get('instanceId') for r in records]}, not {list(by_path)}")
        for got in records:
            want = by_path[got["instanceId"]]
            checker.that(got.get("kind") == KIND_NAMES[want["type"]], f"dwmon --json: kind of {got}")
            for key, value in want.items():
                if key != "event":
                    checker.that(got.get(key) == value, f"dwmon --json: {key} is {got.get(key)!r}, not {value!r}")
        return
    checker.that(lines and lines[0].startswith("TIME") and "VID:PID" in lines[0] and "INSTANCE ID" in lines[0],
                 f"dwmon table: no header: {lines[:1]}")
    rows = lines[1:]
    checker.that(len(rows) == len(present), f"dwmon table: {len(rows)} rows for {len(present)} devices: {rows}")
    paths = [row.split()[-1] if row.split() else "" for row in rows]
    checker.that(sorted(paths) == sorted(by_path), f"dwmon table: listed {paths}, not {list(by_path)}")
    for row, path in zip(rows, paths):
        want = by_path[path]
        cells = row.split()
        ident = f"{want['vendorId']:04X}:{want['productId']:04X}"
        checker.that(len(cells) > 3 and cells[1] == KIND_NAMES[want["type"]] and cells[2] == ident,
                     f"dwmon table: row {row!r} is not a {KIND_NAMES[want['type']]} {ident}")
        checker.that(row.rstrip().endswith(want["instanceId"]), f"dwmon table: row {row!r} does not end in {want['instanceId']}")
        for text in (want["product"], want["serialNumber"], want["comPortName"]):
            checker.that(not text or text in row, f"dwmon table: row {row!r} lacks {text!r}")


def shared_libraries(binary):
    out = subprocess.run(["ldd", binary], capture_output=True, text=True, check=True).stdout
    libs = []
    for line in out.splitlines():
        m = re.search(r"(/\S+) \(0x", line)
        if m:
            libs.append(m.group(1))
    return libs


UDEVD = "/lib/systemd/systemd-udevd"
V4L_ID = "/lib/udev/v4l_id"


def build_initramfs(host_binary, dwmon, release, busybox, wait_for, source, record=False):
    entries = []
    dirs = set()
    files = set()

    def add_dir(path):
        parts = path.strip("/").split("/")
        for i in range(1, len(parts) + 1):
            d = "/".join(parts[:i])
            if d and d not in dirs:
                dirs.add(d)
                entries.append((d, stat.S_IFDIR | 0o755, b""))

    def add_file(path, data, mode=0o755):
        if path in files:
            return
        files.add(path)
        add_dir(os.path.dirname(path))
        entries.append((path.strip("/"), stat.S_IFREG | mode, data))

    for d in ["proc", "sys", "dev", "tmp", "modules"]:
        add_dir(d)
    with open(busybox, "rb") as f:
        add_file("bin/busybox", f.read())
    for lib in shared_libraries(host_binary):
        with open(lib, "rb") as f:
            add_file(lib, f.read())
    with open(host_binary, "rb") as f:
        add_file("dw-guest-host", f.read())
    for lib in shared_libraries(dwmon):
        with open(lib, "rb") as f:
            add_file(lib, f.read())
    with open(dwmon, "rb") as f:
        add_file("dwmon", f.read())
    if record:
        # umockdev-record asks udevadm (the same program as udevd, by another name) for udev's
        # properties; the udev run has udevd's libraries in the image already.
        with open(os.path.realpath(UDEVD), "rb") as f:
            add_file("usr/bin/udevadm", f.read())
        for lib in shared_libraries(UMOCKDEV_RECORD):
            with open(lib, "rb") as f:
                add_file(lib, f.read())
        with open(UMOCKDEV_RECORD, "rb") as f:
            add_file(UMOCKDEV_RECORD, f.read())
    udev_start = ""
    if source == "udev":
        # udevd with one rule of ours: v4l_id records a video node's capabilities, which the
        # backend's capture probe reads where udevd runs. Devices present before udevd started
        # have no record (nothing triggers them), so the probe asks the driver for those.
        # Otherwise udevd sets nothing up, but forwards every event to its monitor.
        udevadm = os.path.realpath(UDEVD)
        with open(V4L_ID, "rb") as f:
            add_file(V4L_ID, f.read())
        add_file("etc/udev/rules.d/60-dw-v4l.rules",
                 f'ACTION!="remove", SUBSYSTEM=="video4linux", IMPORT{{program}}="{V4L_ID} $devnode"\n'.encode(),
                 0o644)
        for lib in shared_libraries(udevadm):
            with open(lib, "rb") as f:
                add_file(lib, f.read())
        with open(udevadm, "rb") as f:
            add_file(UDEVD, f.read())
        udev_start = "\n".join([
            "$B mkdir -p /run /etc/udev",
            "$B mount -t tmpfs tmpfs /run",
            f"{UDEVD} --daemon",
            "n=0; while [ ! -e /run/udev/control ] && [ $n -lt 100 ]; do $B sleep 0.1; n=$((n+1)); done",
        ])

    loads = []
    for relative, path in module_files(release, MODULES):
        name = os.path.basename(relative)
        with open(path, "rb") as f:
            add_file(f"modules/{name}", f.read(), 0o644)
        key = name[:-3].replace("-", "_")
        loads.append(f"$B insmod /modules/{name} {MODULE_OPTIONS.get(key, '')}".rstrip())

    add_file("keyboard-report", KEYBOARD_REPORT, 0o644)
    commands = "\n".join(f"    {a}-{b}) {line} ;;" for (a, b), line in GUEST_COMMANDS.items())
    waits = " ".join(wait_for)
    g = "/sys/kernel/config/usb_gadget/dw"
    strings = {"manufacturer": GADGET["manufacturer"], "product": GADGET["product"],
               "serialnumber": GADGET["serialNumber"]}
    gadget = "\n".join([
        "$B mount -t configfs none /sys/kernel/config",
        f"G={g}",
        "$B mkdir -p $G/strings/0x409 $G/configs/c.1 $G/functions/acm.gs0 $G/functions/hid.h0",
        f"echo 0x{GADGET['vendorId']:04x} > $G/idVendor",
        f"echo 0x{GADGET['productId']:04x} > $G/idProduct",
        f"echo 0x{GADGET['bcdDevice']:04x} > $G/bcdDevice",
        *[f"echo '{text}' > $G/strings/0x409/{name}" for name, text in strings.items()],
        "echo 1 > $G/functions/hid.h0/protocol",
        "echo 1 > $G/functions/hid.h0/subclass",
        "echo 8 > $G/functions/hid.h0/report_length",
        "$B cat /keyboard-report > $G/functions/hid.h0/report_desc",
        "$B ln -s $G/functions/acm.gs0 $G/configs/c.1/",
        "$B ln -s $G/functions/hid.h0 $G/configs/c.1/",
        "UDC=$($B ls /sys/class/udc | $B head -n 1)",
        "echo $UDC > $G/UDC",
    ])
    init = f"""#!/bin/busybox sh
B=/bin/busybox
S={source}
unset COLUMNS
$B mount -t proc proc /proc
$B mount -t sysfs sysfs /sys
$B mount -t devtmpfs devtmpfs /dev
{udev_start}
{chr(10).join(loads)}
{gadget}
# The emulated devices bind asynchronously: wait (at most 30 s) until every node the host side
# expects at start-up is there, so that the start-up listing is complete.
n=0
for p in {waits}; do
  while [ ! -e "$p" ] && [ $n -lt 100 ]; do $B sleep 0.1; n=$((n+1)); done
  if [ ! -e "$p" ]; then
    $B ls /sys/bus/usb/devices /sys/class/tty /sys/class/hidraw; $B dmesg | $B tail -n 40
    echo "DW {{\\"event\\":\\"missing\\",\\"path\\":\\"$p\\"}}"
  fi
done
echo 'DW {{"event":"booted"}}'
# Commands from the host side arrive on the console (named explicitly: a command in the
# background would read /dev/null).
(while read -r command; do
  case "$command" in
{commands}
  esac
done < /dev/console) &
# The library's event source ($S), its wait between opening it and listing (so that the host
# side changes devices then), and its diagnostic lines, one of which says when the source listens.
DEVWATCH_LINUX_SOURCE=$S DEVWATCH_LINUX_LISTING_DELAY_MS={RACE_SECONDS * 1000} DEVWATCH_LOG=info exec /dw-guest-host
"""
    add_file("init", init.encode())
    return cpio_newc(entries)


# --- QEMU and QMP ----------------------------------------------------------------------------

class Qmp:
    def __init__(self, path, deadline):
        self.sock = None
        while time.monotonic() < deadline:
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(path)
                self.sock = s
                break
            except OSError:
                time.sleep(0.05)
        if self.sock is None:
            raise Failure("QMP socket never opened")
        self.buffer = b""
        self.read()  # greeting
        self.command("qmp_capabilities")

    def read(self):
        while b"\n" not in self.buffer:
            try:
                chunk = self.sock.recv(65536)
            except OSError as error:
                raise Failure(f"QMP connection lost: {error}")
            if not chunk:
                raise Failure("QMP connection closed")
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return json.loads(line)

    def command(self, name, **arguments):
        message = {"execute": name}
        if arguments:
            message["arguments"] = arguments
        self.sock.sendall(json.dumps(message).encode() + b"\n")
        while True:
            reply = self.read()
            if "event" in reply:
                continue
            if "error" in reply:
                raise Failure(f"QMP {name} {arguments}: {reply['error']}")
            return reply.get("return")


class Console:
    """The guest's serial console: every line, and the test host's records as they come."""

    def __init__(self, stream):
        self.records = queue.Queue()
        self.live = queue.Queue()  # the lines of the dwmon that watches
        self.lines = []
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            self.lines.append(line)
            at = line.find("DW {")
            if line.startswith("DWMONLIVE "):
                self.live.put(line[len("DWMONLIVE "):])
            elif line.startswith("DWMONLIVE-END"):
                self.live.put(None)
            elif line.startswith("DWMON "):
                self.records.put({"event": "dwmon", "line": line[len("DWMON "):]})
            elif line.startswith("DWMON-END"):
                self.records.put({"event": "dwmon-end"})
            elif line.startswith("UMREC "):
                self.records.put({"event": "umrec", "line": line[len("UMREC "):]})
            elif line.startswith("UMRECERR "):
                self.records.put({"event": "umrec-error", "line": line[len("UMRECERR "):]})
            elif line.startswith("UMREC-END"):
                self.records.put({"event": "umrec-end"})
            elif "devwatch info start: listening to " in line:
                # The library's diagnostic line: its event source listens, the listing waits.
                self.records.put({"event": "source-open"})
            elif at >= 0:
                try:
                    self.records.put(json.loads(line[at + 3:]))
                except json.JSONDecodeError:
                    self.records.put({"event": "garbled", "line": line})
        self.records.put({"event": "console closed"})

    def next_live(self, timeout):
        try:
            line = self.live.get(timeout=timeout)
        except queue.Empty:
            raise Failure(f"no line from the watching dwmon within {timeout} s")
        if line is None:
            return None
        try:
            return json.loads(line)
        except json.JSONDecodeError:
            raise Failure(f"watching dwmon: not JSON: {line}")

    def next(self, timeout):
        try:
            return self.records.get(timeout=timeout)
        except queue.Empty:
            raise Failure(f"no record from the guest within {timeout} s; last console lines: "
                          + " | ".join(self.lines[-5:]))


# --- expectations ----------------------------------------------------------------------------

def usb_expectations(device, port, serial):
    """The records a QEMU device plugged at port makes: its USB device, then its nodes."""
    info = dict(QEMU_DEVICES[device], manufacturer=MANUFACTURER, serialNumber=serial)
    return device_expectations(info, bus_of(device), port)


def gadget_expectations():
    return device_expectations(GADGET, GADGET_BUS, GADGET_PORT)


def device_expectations(info, bus, port):
    """The records of a USB device at bus-port: the device, then its nodes in interface order."""
    hub = port.rpartition(".")[0]
    common = {k: info[k] for k in ("vendorId", "productId", "bcdDevice", "product", "manufacturer",
                                   "serialNumber")}
    common.update(portPath=port, hubPath=hub)
    name = re.escape(f"{bus}-{port}")
    records = [dict(common, type=TYPE_USB, interfacePath=rf"/dev/bus/usb/00{bus}/\d{{3}}", comPortName="",
                    instanceId=rf"/sys/devices/.*/usb{bus}/(.*/)?{name}")]
    for node in info["nodes"]:
        if node == "hid":
            records.append(dict(common, type=TYPE_HID, interfacePath=r"/dev/hidraw\d+", comPortName="",
                                instanceId=rf"/sys/devices/.*/{name}:1\.\d+/.*/hidraw/hidraw\d+"))
        elif node == "com":
            records.append(dict(common, type=TYPE_COM, interfacePath=r"/dev/tty(USB|ACM)\d+",
                                comPortName=r"/dev/tty(USB|ACM)\d+",
                                instanceId=rf"/sys/devices/.*/{name}:1\.\d+/(ttyUSB\d+/)?tty/tty(USB|ACM)\d+"))
    return records


def no_identity(record):
    return dict({"vendorId": 0, "productId": 0, "bcdDevice": 0, "product": "", "manufacturer": "", "serialNumber": "",
                 "portPath": "", "hubPath": "", "comPortName": ""}, **record)


PATTERN_FIELDS = {"interfacePath", "comPortName", "instanceId"}


def mismatch(expected, record):
    """The first field of record that differs from expected, or None."""
    for key, want in expected.items():
        got = record.get(key)
        if key in PATTERN_FIELDS:
            if not re.fullmatch(want, got or ""):
                return f"{key} {got!r} does not match {want!r}"
        elif got != want:
            return f"{key} {got!r} != {want!r}"
    return None


def same_record(a, b):
    """True when two records agree on every field (the event aside)."""
    return {k: v for k, v in a.items() if k != "event"} == {k: v for k, v in b.items() if k != "event"}


def natural_key(text):
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", text)]


class Checker:
    def record(self, expected, record, what):
        problem = mismatch(expected, record)
        if problem:
            raise Failure(f"{what}: {problem} in {json.dumps(record)}")

    def that(self, condition, what):
        if not condition:
            raise Failure(what)


def check_startup(checker, present):
    order = [TYPE_USB, TYPE_COM, TYPE_HID, TYPE_CAPTURE]
    types = [r["type"] for r in present]
    checker.that(types == sorted(types, key=order.index), f"start-up classes out of order: {types}")
    for t in order:
        # USB devices in order of their kernel names (1-1, 1-1.1, 1-2, 2-4), the others of their nodes.
        nodes = [r["instanceId"].rpartition("/")[2] if t == TYPE_USB else r["interfacePath"]
                 for r in present if r["type"] == t]
        # Capture: the video nodes, then the sound PCMs.
        key = lambda n: (n.startswith("/dev/snd/"), natural_key(n))
        checker.that(nodes == sorted(nodes, key=key), f"class {t} out of order: {nodes}")

    expected = []
    for device, _, port, serial in STARTUP_DEVICES:
        expected += usb_expectations(device, port, serial)
    expected += gadget_expectations()
    expected.append(no_identity(UART_RECORD))
    expected += [no_identity(dict(c, type=TYPE_CAPTURE)) for c in BOOT_CAPTURE]

    unmatched = list(present)
    for want in expected:
        match = next((r for r in unmatched if mismatch(want, r) is None), None)
        if match is None:
            close = [r for r in unmatched if r["type"] == want["type"]]
            raise Failure(f"start-up: no record for {want}; candidates: {close}")
        unmatched.remove(match)
    checker.that(not unmatched, f"start-up: records nobody plugged in: {unmatched}")


def qemu_runs(qemu):
    """Nothing when QEMU starts here with TCG, else why it does not."""
    try:
        run = subprocess.run([qemu, "-machine", "none", "-accel", "tcg", "-display", "none", "-nodefaults",
                              "-no-user-config", "-qmp", "stdio"],
                             input=b'{"execute":"qmp_capabilities"}\n{"execute":"quit"}\n',
                             capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as error:
        return str(error)
    if run.returncode != 0:
        return (run.stderr.decode(errors="replace").strip() or f"exit code {run.returncode}")[:300]
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True, help="the test host binary")
    parser.add_argument("--dwmon", required=True, help="dwmon, over the real libdevwatch.so")
    parser.add_argument("--timeout", type=float, default=110, help="all runs together, in seconds")
    parser.add_argument("--keep-log", help="write the guest's console here")
    parser.add_argument("--kernel-log", action="store_true", help="let the guest kernel print its messages")
    parser.add_argument("--source", choices=["kernel", "udev", "both"], default="both",
                        help="the backend's event source in the guest: the kernel's uevents (no udevd), "
                             "udev's monitor (udevd started without rules), or one run of each")
    parser.add_argument("--record-umockdev", metavar="FILE",
                        help="instead of the suite: boot once with udevd, record the guest's serial, video and "
                             "sound nodes with umockdev-record into FILE, and end")
    args = parser.parse_args()
    started = time.monotonic()
    if args.record_umockdev:
        args.source = "udev"

    qemu = shutil.which("qemu-system-x86_64")
    if qemu is None:
        skip("qemu-system-x86_64 not installed (scripts/install-deps installs qemu-system-x86)")
    why = qemu_runs(qemu)
    if why:
        skip(f"QEMU cannot run here: {why}")
    kernels = sorted(glob.glob("/boot/vmlinuz-*"), key=natural_key)
    kernels = [k for k in kernels if os.path.isdir("/lib/modules/" + k[len("/boot/vmlinuz-"):])]
    if not kernels:
        skip("no kernel image with modules in /boot (scripts/install-deps installs linux-image-amd64)")
    kernel = kernels[-1]
    if not os.access(kernel, os.R_OK):
        skip(f"{kernel} is not readable by this user")
    release = kernel[len("/boot/vmlinuz-"):]
    busybox = "/bin/busybox"
    if not os.path.exists(busybox):
        skip("no static busybox (scripts/install-deps installs busybox-static)")
    if not os.path.exists(args.host):
        raise SystemExit(f"test-linux: FAIL: no test host at {args.host}")

    if args.record_umockdev and not os.path.exists(UMOCKDEV_RECORD):
        skip(f"no {UMOCKDEV_RECORD} (Debian package umockdev)")
    sources = ["kernel", "udev"] if args.source == "both" else [args.source]
    if "udev" in sources and not (os.path.exists(UDEVD) and os.path.exists(V4L_ID)):
        skip(f"no {UDEVD} for the udev run (Debian package udev); --source kernel runs without it")
    summaries = []
    for source in sources:
        try:
            summaries.append(run_guest(args, qemu, kernel, release, busybox, source))
        except Failure as failure:
            print(f"test-linux: FAIL ({source} source): {failure}")
            return 1
    print(f"test-linux: PASS: {'; '.join(summaries)}; total {time.monotonic() - started:.1f} s "
          f"(kernel {release})")
    return 0


def next_record_of(console, deadline):
    return lambda: console.next(min(15.0, max(1.0, deadline - time.monotonic())))


def record_umockdev(path, process, next_record, release):
    """Has umockdev-record write the recorded nodes in the guest and keeps its lines in path."""
    process.stdin.write(b"record-umockdev\n")
    process.stdin.flush()
    lines, errors = [], []
    while True:
        record = next_record()
        if record["event"] == "umrec-end":
            break
        if record["event"] == "umrec":
            lines.append(record["line"])
        elif record["event"] == "umrec-error":
            errors.append(record["line"])
    if not any(line.startswith("P: ") for line in lines):
        raise Failure("umockdev-record wrote no device: " + " | ".join(errors[-5:]))
    header = [
        "# The serial, video and sound nodes of the QEMU guest of scripts/test-linux (udev run), recorded",
        f"# there with umockdev-record {' '.join(RECORDED_NODES)}",
        f"# (tests/linux_guest/run_guest.py --record-umockdev; Debian kernel {release}): an FTDI adapter",
        "# (QEMU usb-serial) behind the emulated xHCI controller, a CDC ACM gadget on dummy_hcd, vivid's",
        "# capture node and snd-aloop's capture PCMs, all real kernel drivers. Lines starting with # are",
        "# not part of the recording (the tests' loader drops them; umockdev-run wants them gone).",
    ]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(header + lines) + "\n")
    return f"recorded {sum(line.startswith('P: ') for line in lines)} devices into {path}"


def run_guest(args, qemu, kernel, release, busybox, source):
    """One guest run with the backend on the given event source; a summary of its timings."""
    started = time.monotonic()
    deadline = started + args.timeout / 2
    work = tempfile.mkdtemp(prefix="dw-qemu-")
    process = None
    console = None
    try:
        boot_nodes = ["/sys/class/tty/ttyUSB0", "/sys/class/video4linux/video0", "/sys/class/sound/pcmC0D1c"]
        boot_nodes += [f"/sys/bus/usb/devices/{bus_of(d)}-{port}" for d, _, port, _ in BOOT_DEVICES]
        boot_nodes += [f"/sys/class/hidraw/hidraw{i}" for i in range(3)]
        boot_nodes += ["/sys/class/tty/ttyACM0", f"/sys/bus/usb/devices/{GADGET_BUS}-{GADGET_PORT}"]
        initramfs = os.path.join(work, "initramfs.cpio")
        with open(initramfs, "wb") as f:
            f.write(build_initramfs(args.host, args.dwmon, release, busybox, boot_nodes, source,
                                    record=bool(args.record_umockdev)))
        disk = os.path.join(work, "disk.img")
        with open(disk, "wb") as f:
            f.truncate(1024 * 1024)
        qmp_path = os.path.join(work, "qmp.sock")

        command = [qemu, "-accel", "tcg", "-m", "512", "-smp", "1", "-nodefaults", "-no-user-config",
                   "-display", "none", "-serial", "stdio", "-no-reboot",
                   "-kernel", kernel, "-initrd", initramfs,
                   "-append", "console=ttyS0 panic=-1 rdinit=/init " + ("loglevel=7" if args.kernel_log else "loglevel=1"),
                   "-qmp", f"unix:{qmp_path},server=on,wait=off",
                   "-drive", f"if=none,id=stick,format=raw,file={disk}",
                   "-device", "qemu-xhci,id=xhci,p2=8,p3=8"]
        for device, ident, port, serial in BOOT_DEVICES:
            extra = ""
            if device == "usb-storage":
                extra = ",drive=stick"
            elif device == "usb-serial":
                command += ["-chardev", f"null,id=c{ident}"]
                extra = f",chardev=c{ident},always-plugged=on"
            command += ["-device", f"{device},id={ident},bus=xhci.0,port={port},serial={serial}{extra}"]
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
        console = Console(process.stdout)
        qmp = Qmp(qmp_path, deadline)
        checker = Checker()

        # Boot and the start-up listing.
        present = []
        booted_at = None
        while True:
            record = console.next(max(1.0, deadline - time.monotonic()))
            event = record["event"]
            if event == "booted":
                booted_at = time.monotonic()
            elif event == "source-open" and not args.record_umockdev:  # a recording keeps the boot devices
                device, ident, port, serial = RACE_ADD
                qmp.command("device_add", driver=device, id=ident, bus="xhci.0", port=port, serial=serial)
                qmp.command("device_del", id=RACE_DEL)
            elif event == "present":
                present.append(record)
            elif event == "listed":
                break
            elif event in ("missing", "error", "garbled", "console closed"):
                raise Failure(f"guest: {record}")
        listed_at = time.monotonic()
        if args.record_umockdev:
            return record_umockdev(args.record_umockdev, process, next_record_of(console, deadline), release)
        check_startup(checker, present)
        known = {r["interfacePath"]: r for r in present}
        by_id = {}
        for device, ident, port, serial in STARTUP_DEVICES:
            by_id[ident] = [r for r in present if r["portPath"] == port and r["serialNumber"] == serial]
        by_id["gadget"] = [r for r in present if r["serialNumber"] == GADGET["serialNumber"]]

        by_id["vivid"] = [r for r in present if r["interfacePath"].startswith("/dev/video")]
        by_id["aloop"] = [r for r in present if r["interfacePath"].startswith("/dev/snd/")]
        arrivals_of = {"gadget": gadget_expectations,
                       "vivid": lambda: [no_identity(dict(BOOT_CAPTURE[0], type=TYPE_CAPTURE))],
                       "aloop": lambda: [no_identity(dict(c, type=TYPE_CAPTURE)) for c in BOOT_CAPTURE[1:]]}

        def next_record():
            return console.next(min(15.0, max(1.0, deadline - time.monotonic())))

        # Hot-plug and unplug from the host side.
        for step in STEPS:
            kind = step[0]
            ident = step[2] if kind == "add" else step[1]
            if kind in ("add", "on"):
                if kind == "add":
                    _, device, ident, port, serial = step
                    options = {}
                    if device == "usb-serial":
                        qmp.command("chardev-add", id=f"c{ident}", backend={"type": "null", "data": {}})
                        options.update({"chardev": f"c{ident}", "always-plugged": True})
                    qmp.command("device_add", driver=device, id=ident, bus="xhci.0", port=port, serial=serial,
                                **options)
                    expected = usb_expectations(device, port, serial)
                else:
                    process.stdin.write(f"on-{ident}\n".encode())
                    process.stdin.flush()
                    expected = arrivals_of[ident]()
                arrivals = [next_record() for _ in expected]
                for record in arrivals:
                    checker.that(record["event"] == "arrived", f"{ident}: expected an arrival, got {record}")
                    checker.that(record["interfacePath"] not in known, f"{ident}: path already present")
                    known[record["interfacePath"]] = record
                # A USB device arrives before its nodes; sibling nodes come in the source's order,
                # which for udev (events of unrelated devices handled in parallel) is any order.
                if expected[0]["type"] == TYPE_USB:
                    checker.record(expected[0], arrivals[0], f"{ident} arrival")
                    pending, wants = arrivals[1:], expected[1:]
                else:
                    pending, wants = list(arrivals), list(expected)
                for want in wants:
                    match = next((r for r in pending if mismatch(want, r) is None), None)
                    checker.that(match is not None, f"{ident}: no arrival matches {want} among {pending}")
                    pending.remove(match)
                by_id[ident] = arrivals
            else:
                if kind == "del":
                    qmp.command("device_del", id=ident)
                else:
                    process.stdin.write(f"off-{ident}\n".encode())
                    process.stdin.flush()
                gone = list(by_id.pop(ident))
                checker.that(gone, f"{ident}: nothing known to remove")
                removals = [next_record() for _ in gone]
                for record in removals:
                    checker.that(record["event"] == "removed", f"{ident}: expected a removal, got {record}")
                # A USB device's nodes go (in an order of the kernel's own) before the device.
                if gone[0]["type"] == TYPE_USB:
                    checker.that(same_record(removals[-1], gone[0]),
                                 f"{ident}: last removal {removals[-1]} is not the device's arrival {gone[0]}")
                for record in removals:
                    arrival = next((a for a in gone if same_record(record, a)), None)
                    checker.that(arrival is not None,
                                 f"{ident}: removal {record} does not carry the details of any arrival {gone}")
                    gone.remove(arrival)
                    known.pop(record["interfacePath"], None)
        # The pipeline's present list (what DW_UsbInfos returns) is every arrival not removed,
        # in order of arrival.
        process.stdin.write(b"dump-present\n")
        process.stdin.flush()
        now = []
        while True:
            record = next_record()
            if record["event"] == "dumped":
                break
            checker.that(record["event"] == "present-now", f"expected the present list, got {record}")
            now.append(record)
        checker.that([r["interfacePath"] for r in now] == list(known),
                     f"present list {[r['interfacePath'] for r in now]} is not {list(known)}")
        for record in now:
            checker.that(same_record(record, known[record["interfacePath"]]),
                         f"present record {record} differs from its arrival {known[record['interfacePath']]}")

        steps_done = time.monotonic()
        # dwmon on the real machine lists the same devices, as a table and as JSON Lines.
        for form in ("table", "json"):
            process.stdin.write(f"dwmon-{form}\n".encode())
            process.stdin.flush()
            lines = []
            while True:
                record = next_record()
                if record["event"] == "dwmon-end":
                    break
                checker.that(record["event"] == "dwmon", f"dwmon --list ({form}): expected its lines, got {record}")
                lines.append(record["line"])
            check_dwmon(checker, form, lines, now)

        # dwmon watching: its present list, then the arrivals and removals of a mouse plugged in
        # and out, each as the test host was told it; Ctrl-C ends it.
        process.stdin.write(b"dwmon-live\n")
        process.stdin.flush()
        listed = [console.next_live(15.0) for _ in now]
        checker.that(all(r is not None and r.get("event") == "present" for r in listed)
                     and sorted(r["instanceId"] for r in listed) == sorted(r["instanceId"] for r in now),
                     f"watching dwmon: present {listed} is not the present list")
        # dwmon shows its table once its library has delivered the start-up arrivals; the mouse
        # is plugged after that.
        device, ident, port, serial = LIVE_DEVICE
        qmp.command("device_add", driver=device, id=ident, bus="xhci.0", port=port, serial=serial)
        arrivals = [next_record() for _ in QEMU_DEVICES[device]["nodes"] + [device]]
        expected = usb_expectations(device, port, serial)
        for want, record in zip(expected, arrivals):
            checker.that(record["event"] == "arrived", f"{ident}: expected an arrival, got {record}")
            checker.record(want, record, f"{ident} arrival")

        def dwmon_shows(told_records):
            for told in told_records:
                shown = console.next_live(15.0)
                checker.that(shown is not None and shown.get("event") == told["event"],
                             f"watching dwmon: {shown} where the host was told {told}")
                for key, value in told.items():
                    if key != "event":
                        checker.that(shown.get(key) == value,
                                     f"watching dwmon: {key} is {shown.get(key)!r}, not {value!r}")

        # The unplug waits for dwmon's arrivals: a device unplugged while dwmon's library still
        # reads it is (rightly) not reported there at all.
        dwmon_shows(arrivals)
        qmp.command("device_del", id=ident)
        removals = [next_record() for _ in arrivals]
        checker.that(all(r["event"] == "removed" for r in removals), f"{ident}: expected removals, got {removals}")
        dwmon_shows(removals)
        process.stdin.write(b"dwmon-stop\n")
        process.stdin.flush()
        end = console.next_live(15.0)
        checker.that(end is None, f"watching dwmon: {end} after the last event")
        dwmon_at = time.monotonic()

        # Nothing else came.
        try:
            extra = console.records.get(timeout=1.0)
        except queue.Empty:
            extra = None
        checker.that(extra is None, f"unexpected record after the last step: {extra}")
        done = time.monotonic()
        try:
            qmp.command("quit")
        except Failure:
            pass
        return (f"{source} source: boot {booted_at - started:.1f} s, "
                f"listing {listed_at - booted_at - RACE_SECONDS:.1f} s after a {RACE_SECONDS} s wait, "
                f"{len(STEPS)} plug/unplug steps {steps_done - listed_at:.1f} s, "
                f"dwmon (table, JSON, watching a plug and unplug) {dwmon_at - steps_done:.1f} s")
    except Failure:
        if console is not None:
            print("--- last guest console lines:\n" + "\n".join(console.lines[-30:]), file=sys.stderr)
        raise
    finally:
        if console is not None and args.keep_log:
            with open(f"{args.keep_log}.{source}", "w") as f:
                f.write("\n".join(console.lines) + "\n")
        if process is not None:
            process.kill()
            process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
