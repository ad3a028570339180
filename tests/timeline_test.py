#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
# needs: /usr/bin/python3 python3
# modules: matplotlib python3-matplotlib

"""bench/timeline.py records real arrivals and ends in the order and at the
times that the buffering makes, in its four lanes, and writes a well-formed
SVG that names them.

Usage: timeline_test.py PROC_TREE SOURCE_DIR
"""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "exercise"))
# How far from its time a block or an end may come, and each block's delay.
from exercise import CHILD1, CHILD2, EARLY, LATE, PARENT  # noqa: E402  (the exercise's facts)
LINE_BUFFERED = [("parent", PARENT), ("child 1", CHILD1), ("child 2", CHILD2)]
HELD_TO_THE_END = [("child 1", CHILD1), ("child 2", CHILD2), ("parent", CHILD2)]
ARRIVALS = {
    "terminal": LINE_BUFFERED,
    "file": HELD_TO_THE_END,
    "pipe": HELD_TO_THE_END,
    "pipe, stdbuf -oL": LINE_BUFFERED,
}
# The parent waits for both children, so it ends just after child 2.
ENDS = [("child 1", CHILD1), ("child 2", CHILD2), ("parent", CHILD2)]


def about(at, due):
    return due - EARLY <= at <= due + LATE


def check_lane(lane, arrivals, ends):
    """What is wrong with one lane's [(who, seconds)] arrivals and {who: seconds} ends."""
    expected = ARRIVALS[lane]
    if [who for who, _ in arrivals] != [who for who, _ in expected]:
        return [f"{lane}: blocks came in the order {arrivals}"]
    failures = [f"{lane}: {who}'s block at {at} s, expected about {due} s"
                for (who, at), (_, due) in zip(arrivals, expected) if not about(at, due)]
    if [at for _, at in arrivals] != sorted(at for _, at in arrivals):
        failures.append(f"{lane}: arrival times out of order: {arrivals}")
    if sorted(ends) != sorted(who for who, _ in ENDS):
        return failures + [f"{lane}: ends recorded for {sorted(ends)}"]
    failures += [f"{lane}: {who} ended at {ends[who]} s, expected about {due} s"
                 for who, due in ENDS if not about(ends[who], due)]
    if not about(ends["parent"] - ends["child 2"], 0):
        failures.append(f"{lane}: the parent ended at {ends['parent']} s, "
                        f"not just after child 2 at {ends['child 2']} s")
    if expected is HELD_TO_THE_END:
        # Each block leaves with its process's end.
        failures += [f"{lane}: {who}'s block at {at} s, but it ended at {ends[who]} s"
                     for who, at in arrivals if not about(abs(at - ends[who]), 0)]
    return failures


def needs_met():
    """Ends the test as skipped, by common.sh's rule, unless all that this
    script's header needs is here."""
    common = os.path.join(os.path.dirname(os.path.abspath(__file__)), "common.sh")
    done = subprocess.run(["bash", "-c", 'source "$1"; needs_met', __file__, common], check=False)
    if done.returncode != 0:
        sys.exit(done.returncode)


def main():
    program, source = sys.argv[1], sys.argv[2]
    needs_met()

    with tempfile.TemporaryDirectory() as tmp:
        svg = os.path.join(tmp, "timeline.svg")
        run = subprocess.run([os.path.join(source, "bench", "timeline.py"), "--program", program,
                              "--out", svg], capture_output=True, text=True, check=False)
        if run.returncode != 0:
            print(f"timeline.py failed ({run.returncode}):\n{run.stdout}{run.stderr}")
            return 1
        arrivals, ends = {}, {}
        for line in run.stdout.splitlines():
            # "pipe, stdbuf -oL  child 1  arrives  6.003 s"
            lane, who, event, at = re.split(r" {2,}", line.strip())
            at = float(at.removesuffix(" s"))
            if event == "arrives":
                arrivals.setdefault(lane, []).append((who, at))
            else:
                ends.setdefault(lane, {})[who] = at
        failures = []
        if sorted(arrivals) != sorted(ARRIVALS):
            failures.append(f"lanes recorded: {sorted(arrivals)}")
        for lane in ARRIVALS:
            failures += check_lane(lane, arrivals.get(lane, []), ends.get(lane, {}))

        texts = {"".join(t.itertext()).strip() for t in ET.parse(svg).iter()
                 if t.tag.endswith("}text")}
        names = list(ARRIVALS) + [f"{who}'s printf" for who, _ in LINE_BUFFERED]
        failures += [f"the SVG has no text {name!r}" for name in names if name not in texts]
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
