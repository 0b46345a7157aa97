#!/usr/bin/env python3
"""Runs dwmon (or an example host) the way a user would and checks what it prints.

Each sub-command is one kind of check; CTest runs it once per case (tests/tools/CMakeLists.txt):

  stream     dwmon --json on a scenario: the objects, time stamps left out, must equal the
             expected JSON Lines file. With --interface-paths, on a copy of the scenario that
             sets that interface-path form. DWMON_WRITE_EXPECTED=1 writes the file instead.
  usage      bad use: the exit code, nothing on standard output, one line on standard error
             that matches a pattern.
  bad        a bad scenario file: exit code 2 and the message of the error table.
  every-byte a scenario whose strings hold every Windows-1252 character: every line must be
             valid UTF-8 and valid JSON, and the strings must come back whole.
  table      the text table fits the given width (and does not with --wide).
  example    an example host runs, exits 0 and prints the expected lines in order.
  text       the text form: the table, then one line per event with a time stamp and +/-.
  interrupt  dwmon --loop repeats the timeline until SIGINT, which ends it cleanly (exit 0).
  interrupt-start
             SIGINT or SIGTERM while dwmon reads its scenario or starts the library ends it at
             once with exit code 0 and nothing printed.
  closed-output
             dwmon --loop with SIGPIPE ignored, its output closed after the first line: it ends
             by itself with exit code 1 and says why.
  record     dwmon --record FILE on a machine (the arguments after "--" choose it), then the
             machine's records (--list --json) against those of the recording replayed by the
             simulated machine's dwmon (--replay): the same, time stamps aside; recording the
             replayed machine gives the file again. --dwmon and --replay may name a program
             with its runner, separated by ";" (Wine and the program).
"""
import argparse
import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

TIMEOUT = 120  # seconds; a hang is a failure, not a wait


def run(cmd, env=None):
    full_env = dict(os.environ)
    full_env.pop("COLUMNS", None)
    if env:
        full_env.update(env)
    try:
        return subprocess.run(cmd, capture_output=True, timeout=TIMEOUT, env=full_env)
    except subprocess.TimeoutExpired:
        fail("timed out: " + " ".join(cmd))


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def text_lines(data, what):
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        fail(f"{what} is not valid UTF-8: {e}")
    return text.splitlines()


def json_objects(data):
    objects = []
    for number, line in enumerate(text_lines(data, "standard output"), 1):
        try:
            obj = json.loads(line)
        except json.JSONDecodeError as e:
            fail(f"line {number} is not valid JSON ({e}): {line!r}")
        if not isinstance(obj, dict):
            fail(f"line {number} is not an object: {line!r}")
        objects.append(obj)
    return objects


def without_time(objects):
    out = []
    for obj in objects:
        if "time" not in obj:
            fail(f"object without a time stamp: {obj}")
        obj = dict(obj)
        del obj["time"]
        out.append(obj)
    return out


def check_clean_exit(result, cmd):
    if result.returncode != 0:
        fail(f"exit code {result.returncode} from {' '.join(cmd)}; stderr: {result.stderr.decode(errors='replace')}")
    if result.stderr:
        fail("unexpected standard error: " + result.stderr.decode(errors="replace"))


def with_interface_paths(extra, form, builtin, directory):
    """The arguments with the scenario (the one given with --scenario, else the built-in desk's
    file) replaced by a copy that sets the machine's interface-path form."""
    extra = list(extra)
    if "--scenario" in extra:
        at = extra.index("--scenario") + 1
        source = extra[at]
    else:
        extra = ["--scenario", builtin] + extra
        at = 1
        source = builtin
    with open(source, encoding="utf-8") as f:
        scenario = json.load(f)
    scenario["interfacePaths"] = form
    copy = os.path.join(directory, os.path.basename(source))
    with open(copy, "w", encoding="utf-8") as f:
        json.dump(scenario, f, ensure_ascii=False)
    extra[at] = copy
    return extra


def cmd_stream(args, extra):
    if args.interface_paths:
        import tempfile
        with tempfile.TemporaryDirectory() as directory:
            extra = with_interface_paths(extra, args.interface_paths, args.builtin, directory)
            cmd = [args.dwmon, "--json"] + extra
            result = run(cmd)
    else:
        cmd = [args.dwmon, "--json"] + extra
        result = run(cmd)
    check_clean_exit(result, cmd)
    got = without_time(json_objects(result.stdout))
    if os.environ.get("DWMON_WRITE_EXPECTED") == "1":
        # For a deliberate change of the expected streams: write what dwmon gave, to be reviewed
        # with git diff before it is committed.
        with open(args.expected, "w", encoding="utf-8") as f:
            for obj in got:
                f.write(json.dumps(obj, ensure_ascii=False) + "\n")
        return
    with open(args.expected, encoding="utf-8") as f:
        expected = [json.loads(line) for line in f if line.strip()]
    if got != expected:
        print("expected:")
        for obj in expected:
            print("  " + json.dumps(obj, ensure_ascii=False))
        print("got:")
        for obj in got:
            print("  " + json.dumps(obj, ensure_ascii=False))
        for i, (e, g) in enumerate(zip(expected, got)):
            if e != g:
                print(f"first difference at object {i + 1}:")
                for key in sorted(set(e) | set(g)):
                    if e.get(key) != g.get(key):
                        print(f"  {key}: expected {e.get(key)!r}, got {g.get(key)!r}")
                break
        fail(f"{len(got)} objects differ from the {len(expected)} expected in {args.expected}")


def check_usage_error(result, code, pattern):
    if result.returncode != code:
        fail(f"exit code {result.returncode}, expected {code}; stderr: {result.stderr.decode(errors='replace')}")
    if result.stdout:
        fail("bad use printed on standard output: " + result.stdout.decode(errors="replace"))
    lines = text_lines(result.stderr, "standard error")
    if len(lines) != 1:
        fail(f"expected one line on standard error, got {len(lines)}: {lines}")
    if not re.fullmatch(pattern, lines[0]):
        fail(f"standard error {lines[0]!r} does not match {pattern!r}")


def cmd_usage(args, extra):
    check_usage_error(run([args.dwmon] + extra), args.code, args.stderr)


def cmd_bad(args, extra):
    with open(args.cases, encoding="utf-8") as f:
        case = {c["file"]: c for c in json.load(f)["cases"]}[args.file]
    with tempfile.TemporaryDirectory() as scratch:
        if "path" in case:
            path = case["path"]
        elif "generate" in case:
            # Too large (or too deep) to keep in the repository: written for the run.
            path = os.path.join(scratch, args.file)
            with open(path, "w", encoding="utf-8") as f:
                for piece, times in case["generate"]:
                    f.write(piece * times)
        else:
            path = os.path.join(args.dir, args.file)
        message = "dwmon: " + path + ": " + case["message"]
        check_usage_error(run([args.dwmon, "--scenario", path] + extra), 2, re.escape(message))


HIGH_1252 = [0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
             0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
             0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
             0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178]


def cp1252_char(byte):
    return chr(HIGH_1252[byte - 0x80]) if 0x80 <= byte < 0xA0 else chr(byte)


def cmd_every_byte(args, extra):
    cmd = [args.dwmon, "--json", "--scenario", args.scenario] + extra
    result = run(cmd)
    check_clean_exit(result, cmd)
    objects = json_objects(result.stdout)
    everything = "".join(cp1252_char(b) for b in range(1, 256))
    events = [o for o in objects if o.get("event") in ("arrived", "removed")]
    if [o["event"] for o in events] != ["arrived", "removed"]:
        fail(f"expected one arrival and one removal, got {[o.get('event') for o in objects]}")
    for obj in events:
        joined = obj["manufacturer"] + obj["product"] + obj["serialNumber"]
        if joined != everything:
            fail(f"the strings did not come back whole: {joined!r}")


def display_width(line):
    return len(line)


def cmd_table(args, extra):
    cmd = [args.dwmon, "--list"] + (["--wide"] if args.wide else []) + extra
    result = run(cmd, env={"COLUMNS": str(args.columns)})
    check_clean_exit(result, cmd)
    lines = text_lines(result.stdout, "standard output")
    if len(lines) < 2 or not lines[0].startswith("TIME"):
        fail(f"expected a header and rows, got {lines}")
    widest = max(display_width(line) for line in lines)
    if args.wide:
        if widest <= args.columns:
            fail(f"--wide cut the table to {widest} columns")
        if any("\u2026" in line for line in lines):
            fail("--wide cut a cell")
    else:
        if widest > args.columns:
            fail(f"a line is {widest} wide, more than {args.columns}: " + max(lines, key=display_width))
        if not any("\u2026" in line for line in lines):
            fail("nothing was cut, so the check proves nothing: use a narrower width")
    # Columns line up: each header starts where its column starts in every row.
    header = lines[0]
    starts = [m.start() for m in re.finditer(r"(?<=  )\S", header)]
    for line in lines[1:]:
        for start in starts:
            if start >= len(line) or line[start - 1] != " " or line[start - 2] != " ":
                fail(f"row does not line up with the header at {start}: {line!r}")


def cmd_example(args, extra):
    cmd = extra
    result = run(cmd)
    check_clean_exit(result, cmd)
    lines = text_lines(result.stdout, "standard output")
    position = 0
    for wanted in args.expect:
        while position < len(lines) and not re.search(wanted, lines[position]):
            position += 1
        if position == len(lines):
            fail(f"no line matching {wanted!r} (in order) in:\n" + "\n".join(lines))
        position += 1


def cmd_text(args, extra):
    cmd = [args.dwmon] + extra
    result = run(cmd, env={"COLUMNS": "200"})
    check_clean_exit(result, cmd)
    lines = text_lines(result.stdout, "standard output")
    stamp = r"\d\d:\d\d:\d\d\.\d{3}"
    present = [line for line in lines if re.match(stamp + "   ", line)]
    events = [line for line in lines if re.match(stamp + " [+-] ", line)]
    if not lines[0].startswith("TIME") or len(present) + len(events) + 1 != len(lines):
        fail("expected a header, the present devices and event lines only:\n" + "\n".join(lines))
    if lines[1:len(present) + 1] != present:
        fail("the present devices must come before the events")
    signs = "".join(line[13] for line in events)
    if signs != args.signs:
        fail(f"events {signs!r}, expected {args.signs!r}:\n" + "\n".join(events))
    # An event line puts its cells in the table's columns: the kind starts under KIND.
    column = lines[0].index("KIND")
    for line in present + events:
        if line[column - 1] != " " or line[column] == " ":
            fail(f"line does not line up with the header: {line!r}")


def cmd_interrupt(args, extra):
    cmd = [args.dwmon, "--json", "--loop"] + extra
    process = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    events = []
    buffered = b""
    deadline = time.monotonic() + TIMEOUT
    try:
        # Read until the timeline has run twice over (and a bit), then interrupt.
        while len(events) < 2 * args.pass_events + args.rewind_events + 1:
            if time.monotonic() > deadline:
                fail(f"only {len(events)} events before the time-out")
            ready, _, _ = select.select([process.stdout], [], [], 1.0)
            if not ready:
                continue
            chunk = os.read(process.stdout.fileno(), 65536)
            if not chunk:
                fail(f"dwmon ended by itself after {len(events)} events: {process.stderr.read().decode(errors='replace')}")
            buffered += chunk
            *lines, buffered = buffered.split(b"\n")
            for line in lines:
                obj = json.loads(line)
                if obj["event"] != "present":
                    del obj["time"]
                    events.append(obj)
        process.send_signal(signal.SIGINT)
        rest, err = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
    if process.returncode != 0:
        fail(f"exit code {process.returncode} after SIGINT; stderr: {err.decode(errors='replace')}")
    if err:
        fail("unexpected standard error: " + err.decode(errors="replace"))
    first = events[:args.pass_events]
    second = events[args.pass_events + args.rewind_events:2 * args.pass_events + args.rewind_events]
    if first != second:
        fail("the second run of the timeline differs from the first:\n" + "\n".join(map(str, first)) +
             "\n---\n" + "\n".join(map(str, second)))


def big_world(devices):
    """A scenario of many USB devices on controllers of 250 ports: slow to read and to list."""
    controllers = [{"id": f"c{i}", "ports": 250} for i in range((devices + 249) // 250)]
    world = [{"id": f"d{n}", "port": f"c{n // 250}:{n % 250 + 1}", "vendorId": 1000 + n % 50,
              "productId": n, "serialNumber": f"S{n}"} for n in range(devices)]
    return json.dumps({"controllers": controllers, "devices": world})


def cmd_interrupt_start(args, extra):
    # The scenario comes through a named pipe: dwmon is certainly reading it once the pipe's
    # writer has opened (that open waits for the reader). Either the signal comes while dwmon
    # waits for the text, or right after the whole text of a large world was written, while
    # dwmon reads it or starts the library on it.
    with tempfile.TemporaryDirectory() as scratch:
        fifo = os.path.join(scratch, "scenario.json")
        os.mkfifo(fifo)
        cmd = [args.dwmon, "--json", "--scenario", fifo] + extra
        process = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            tasks = f"/proc/{process.pid}/task"
            with open(fifo, "w", encoding="utf-8") as writer:
                if args.phase == "load":
                    # dwmon waits for the text, which never comes while the signal is handled.
                    process.send_signal(getattr(signal, "SIG" + args.signal))
                    out, err = process.communicate(timeout=TIMEOUT)
                else:
                    reading = set(os.listdir(tasks))  # the threads of dwmon while it reads
                    writer.write(big_world(args.devices))
            if args.phase == "init":
                # The library is starting once a thread that was not there during the reading
                # runs; listing a large world keeps it starting for a good while.
                deadline = time.monotonic() + TIMEOUT
                while process.poll() is None and not set(os.listdir(tasks)) - reading:
                    if time.monotonic() > deadline:
                        fail("the library did not start")
                    time.sleep(0.005)
                process.send_signal(getattr(signal, "SIG" + args.signal))
                out, err = process.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            fail(f"dwmon did not end after SIG{args.signal} during the {args.phase}")
        except BrokenPipeError:
            out, err = process.communicate(timeout=TIMEOUT)  # it ended while the text was written
        finally:
            if process.poll() is None:
                process.kill()
    if process.returncode != 0:
        fail(f"exit code {process.returncode} after SIG{args.signal} during the {args.phase}; "
             f"stderr: {err.decode(errors='replace')}")
    if out or err:
        fail(f"printed after SIG{args.signal} during the {args.phase}: {out[:300]!r} {err[:300]!r}")


def cmd_closed_output(args, extra):
    # Python ignores SIGPIPE, and without restore_signals the child inherits that.
    cmd = [args.dwmon, "--loop"] + extra
    process = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, restore_signals=False)
    try:
        first = process.stdout.readline()
        if not first:
            fail("no output at all")
        process.stdout.close()  # as `dwmon --loop | head -1` does
        process.wait(timeout=TIMEOUT)
        err = process.stderr.read()
    except subprocess.TimeoutExpired:
        fail("dwmon went on after its output was closed")
    finally:
        if process.poll() is None:
            process.kill()
    if process.returncode != 1:
        fail(f"exit code {process.returncode} after the output was closed, expected 1; stderr: {err!r}")
    lines = text_lines(err, "standard error")
    if lines != ["dwmon: cannot write to standard output: Broken pipe"]:
        fail(f"expected one line saying that the output could not be written, got {lines}")


def cmd_log(args, extra):
    # Without --log (and without DEVWATCH_LOG) standard error stays empty; with it, the library's
    # lines come in their documented form, and a failure injected by the scenario is named.
    env = {"DEVWATCH_LOG": ""}
    quiet = run([args.dwmon, "--list"] + extra, env)
    check_clean_exit(quiet, "dwmon --list")
    if quiet.stderr:
        fail(f"without --log standard error holds {quiet.stderr!r}")
    loud = run([args.dwmon, "--list", "--log=" + args.level] + extra, env)
    if loud.returncode != 0:
        fail(f"dwmon --list --log exited with {loud.returncode}")
    lines = text_lines(loud.stderr, "standard error")
    form = re.compile(r"^devwatch (error|warn|info|debug) (start|discovery|watcher): \S")
    for line in lines:
        if not form.match(line):
            fail(f"a line not in the documented form: {line!r}")
    for wanted in args.expect:
        if not any(re.search(wanted, line) for line in lines):
            fail(f"no line matches {wanted!r}; lines: {lines}")


def command(text):
    return [part for part in text.split(";") if part]


def cmd_record(args, extra):
    dwmon = command(args.dwmon)
    replay = command(args.replay)
    with tempfile.TemporaryDirectory() as scratch:
        recording = os.path.join(scratch, "machine.json")
        cmd = dwmon + extra + ["--record", recording]
        result = run(cmd)
        if result.returncode != 0:
            fail(f"exit code {result.returncode} from {' '.join(cmd)}; stderr: {result.stderr.decode(errors='replace')}")
        summary = text_lines(result.stderr, "standard error")
        if not summary or not summary[0].startswith("dwmon: recorded "):
            fail(f"no summary of the recording on standard error: {summary}")
        if result.stdout:
            fail("--record printed on standard output: " + result.stdout.decode(errors="replace"))
        with open(recording, encoding="utf-8") as f:
            json.load(f)  # a valid JSON document

        cmd = dwmon + extra + ["--list", "--json"]
        result = run(cmd)
        check_clean_exit(result, cmd)
        original = without_time(json_objects(result.stdout))
        cmd = replay + ["--scenario", recording, "--list", "--json"]
        result = run(cmd)
        check_clean_exit(result, cmd)
        replayed = without_time(json_objects(result.stdout))
        if original != replayed:
            for a, b in zip(original, replayed):
                if a != b:
                    print(f"  recorded machine: {json.dumps(a)}\n  replayed:         {json.dumps(b)}")
            fail(f"the replay gives other records ({len(replayed)}) than the recorded machine ({len(original)})")
        if args.expect_records is not None and len(original) < args.expect_records:
            fail(f"{len(original)} records, at least {args.expect_records} expected")

        again = os.path.join(scratch, "again.json")
        cmd = replay + ["--scenario", recording, "--record", again]
        result = run(cmd)
        if result.returncode != 0:
            fail(f"exit code {result.returncode} from {' '.join(cmd)}; stderr: {result.stderr.decode(errors='replace')}")
        with open(recording, "rb") as f1, open(again, "rb") as f2:
            if f1.read() != f2.read():
                fail("recording the replayed machine does not give the recording again")
    print(f"{len(original)} records the same")


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("stream")
    p.add_argument("--dwmon", required=True)
    p.add_argument("--expected", required=True)
    p.add_argument("--interface-paths", help="run the scenario with this interface-path form")
    p.add_argument("--builtin", help="the built-in scenario's file, for a run without --scenario")
    p = sub.add_parser("usage")
    p.add_argument("--dwmon", required=True)
    p.add_argument("--code", type=int, default=2)
    p.add_argument("--stderr", required=True)
    p = sub.add_parser("bad")
    p.add_argument("--dwmon", required=True)
    p.add_argument("--cases", required=True)
    p.add_argument("--dir", required=True)
    p.add_argument("--file", required=True)
    p = sub.add_parser("every-byte")
    p.add_argument("--dwmon", required=True)
    p.add_argument("--scenario", required=True)
    p = sub.add_parser("table")
    p.add_argument("--dwmon", required=True)
    p.add_argument("--columns", type=int, required=True)
    p.add_argument("--wide", action="store_true")
    p = sub.add_parser("text")
    p.add_argument("--dwmon", required=True)
    p.add_argument("--signs", required=True)
    p = sub.add_parser("interrupt")
    p.add_argument("--dwmon", required=True)
    p.add_argument("--pass-events", type=int, required=True)
    p.add_argument("--rewind-events", type=int, required=True)
    p = sub.add_parser("interrupt-start")
    p.add_argument("--dwmon", required=True)
    p.add_argument("--phase", choices=["load", "init"], required=True)
    p.add_argument("--signal", choices=["INT", "TERM"], required=True)
    p.add_argument("--devices", type=int, default=2000)
    p = sub.add_parser("closed-output")
    p.add_argument("--dwmon", required=True)
    p = sub.add_parser("log")
    p.add_argument("--dwmon", required=True)
    p.add_argument("--level", default="info")
    p.add_argument("--expect", action="append", default=[])
    p = sub.add_parser("record")
    p.add_argument("--dwmon", required=True)
    p.add_argument("--replay", required=True)
    p.add_argument("--expect-records", type=int)
    p = sub.add_parser("example")
    p.add_argument("--expect", action="append", default=[])
    args, extra = parser.parse_known_args()
    if extra and extra[0] == "--":
        extra = extra[1:]
    {"stream": cmd_stream, "usage": cmd_usage, "bad": cmd_bad, "every-byte": cmd_every_byte,
     "table": cmd_table, "example": cmd_example, "interrupt": cmd_interrupt,
     "text": cmd_text, "interrupt-start": cmd_interrupt_start,
     "closed-output": cmd_closed_output, "log": cmd_log, "record": cmd_record}[args.command](args, extra)
    print("OK")


if __name__ == "__main__":
    main()
