#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT

"""docs/timeline.py records real arrivals in the order that the buffering
makes, and writes a well-formed SVG that names its three lanes.

Usage: timeline_test.py PROC_TREE SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SKIP = 77
# As in the other timed tests: never early, up to about a second late.
EARLY, LATE = 0.25, 1.5
EXPECTED = {
    "terminal": [("parent", 3), ("child 1", 6), ("child 2", 9)],
    "file": [("child 1", 6), ("child 2", 9), ("parent", 9)],
    "pipe": [("child 1", 6), ("child 2", 9), ("parent", 9)],
}


def main():
    program, source = sys.argv[1], sys.argv[2]
    try:
        import matplotlib  # noqa: F401  (only whether it is there)
    except ImportError:
        print("matplotlib missing (Debian package python3-matplotlib)")
        return 1 if os.environ.get("CI") == "true" else SKIP

    with tempfile.TemporaryDirectory() as tmp:
        svg = os.path.join(tmp, "timeline.svg")
        run = subprocess.run([os.path.join(source, "docs", "timeline.py"), "--program", program,
                              "--out", svg], capture_output=True, text=True, check=False)
        if run.returncode != 0:
            print(f"timeline.py failed ({run.returncode}):\n{run.stdout}{run.stderr}")
            return 1
        failures = []
        recorded = {}
        for line in run.stdout.splitlines():
            lane, rest = line.split(maxsplit=1)  # "file      child 1    6.003 s"
            who, at, _ = rest.rsplit(maxsplit=2)
            recorded.setdefault(lane, []).append((who, float(at)))
        for lane, expected in EXPECTED.items():
            got = recorded.get(lane, [])
            if [who for who, _ in got] != [who for who, _ in expected]:
                failures.append(f"{lane}: blocks came in the order {got}")
                continue
            for (who, at), (_, due) in zip(got, expected):
                if not due - EARLY <= at <= due + LATE:
                    failures.append(f"{lane}: {who} at {at} s, expected about {due} s")
            if [at for _, at in got] != sorted(at for _, at in got):
                failures.append(f"{lane}: arrival times out of order: {got}")

        texts = {"".join(t.itertext()).strip() for t in ET.parse(svg).iter()
                 if t.tag.endswith("}text")}
        for lane in EXPECTED:
            if lane not in texts:
                failures.append(f"the SVG names no lane {lane!r}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
