#!/usr/bin/env python3
"""Runs dwmon --tree (text or --json) on a scenario and compares its output with a golden file:
the text byte for byte, the JSON document as parsed JSON. --update (or DWMON_TREE_UPDATE=1 in
the environment) writes the golden file instead, and with --document and --marker also the
example of the document: the indented block after the line that ends in the marker. Without
--expected (on a real machine, whose devices are not known beforehand) it checks the form only:
the two sections of the text, or a JSON document with "usb" and "other" arrays.

  check_tree.py --dwmon DWMON [--expected FILE [--update] [--document DOC --marker TEXT]] -- ARGS...

To write every golden file and the example of docs/dwmon.md after a change of the tree (or of
the example scenarios), from the build folder:

  DWMON_TREE_UPDATE=1 ctest -R '^Dwmon\.Tree\.'
"""
import os
import argparse
import json
import subprocess
import sys


def update_document(path, marker, out):
    """Puts out, indented by four spaces, in place of the indented block after the line of the
    document that ends in marker (blank lines before the block kept)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    at = next((i for i, line in enumerate(lines) if marker and line.endswith(marker)), None)
    if at is None:
        print(f"FAIL: no line of {path} ends in '{marker}'")
        return 1
    start = at + 1
    while start < len(lines) and not lines[start].startswith("    "):
        start += 1
    end = start
    while end < len(lines) and lines[end].startswith("    "):
        end += 1
    block = ["    " + line for line in out.rstrip("\n").split("\n")]
    lines[start:end] = block
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines))
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dwmon", required=True)
    parser.add_argument("--expected")
    parser.add_argument("--update", action="store_true")
    parser.add_argument("--document")
    parser.add_argument("--marker")
    parser.add_argument("args", nargs="*")
    args = parser.parse_args()
    if os.environ.get("DWMON_TREE_UPDATE") == "1":
        args.update = True

    cmd = args.dwmon.split(";") + args.args
    try:
        result = subprocess.run(cmd, capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        print("FAIL: timed out: " + " ".join(cmd))
        return 1
    if result.returncode != 0 or result.stderr:
        print(f"FAIL: exit code {result.returncode}, standard error: {result.stderr.decode(errors='replace')}")
        return 1
    out = result.stdout.decode("utf-8").replace("\r\n", "\n")
    if not args.expected:
        if "--json" in args.args:
            doc = json.loads(out)
            if not isinstance(doc.get("usb"), list) or not isinstance(doc.get("other"), list):
                print("FAIL: not a tree document: " + out)
                return 1
        elif not out.startswith("USB (by host controller, then port path)\n") or "\nOutside USB\n" not in out:
            print("FAIL: not a tree: " + out)
            return 1
        print(out)
        return 0
    if args.update:
        with open(args.expected, "w", encoding="utf-8", newline="\n") as f:
            # A JSON document is kept indented, so that a change shows line by line.
            f.write(json.dumps(json.loads(out), indent=2, ensure_ascii=False) + "\n" if "--json" in args.args else out)
        if args.document:
            return update_document(args.document, args.marker, out)
        return 0
    with open(args.expected, encoding="utf-8") as f:
        expected = f.read()
    if "--json" in args.args:
        got_doc = json.loads(out)
        if got_doc != json.loads(expected):
            print("FAIL: the JSON document differs from " + args.expected)
            print(json.dumps(got_doc, indent=2, ensure_ascii=False))
            return 1
        if out.count("\n") != 1:
            print("FAIL: the JSON document is not one line")
            return 1
    elif out != expected:
        print("FAIL: the text differs from " + args.expected + "; got:")
        print(out)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
