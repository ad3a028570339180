#!/usr/bin/env -S python3 -B
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT

"""Benchmark of proc_tree_check: how long one program and a class take.

Builds the package as it ships (through measure.build) and times the
checker inside it, against the time that one run of the exercise takes:
  - one C source, compiled and checked: target at most 12 s;
  - a class of 120 submissions, the wrong programs of the checker's test table
    and copies of a right one: target at most 30 s on 15 cores or more, and
    60 s on fewer (a two-core machine).
In the class every verdict must be what the table says, as it is when each
program is checked alone: the load may change no verdict.
Exits 1 when a target is missed or a verdict changed.

Usage: bench/checker.py [CLASS_SIZE]   (default 120)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import measure

# The class of programs whose faults are known, shared with the checker's test.
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(measure.ROOT, "tests", "fixtures"))
import programs  # noqa: E402

ONE_RUN = measure.ONE_RUN
ONE_TARGET = 12.0
CORES = len(os.sched_getaffinity(0))  # as taskset or a container gives them
CLASS_TARGET = 30.0 if CORES >= 15 else 60.0


def check(checker, paths, folder):
    """Seconds taken, and {name: {failed case: its detail}}."""
    start = time.monotonic()
    done = subprocess.run([checker, "--json", *paths], capture_output=True, cwd=folder,
                          env=dict(os.environ, LC_ALL="C"), check=False)
    took = time.monotonic() - start
    if done.returncode not in (0, 1):
        raise SystemExit(f"proc_tree_check failed: {done.stderr.decode()}")
    report = json.loads(done.stdout)
    details = {os.path.basename(p["program"]): {c["name"]: c["detail"] for c in p["cases"]
                                                if not c["passed"]} for p in report}
    return took, details


def main():
    size = int(sys.argv[1]) if len(sys.argv) > 1 else 120
    checker = os.path.join(os.path.dirname(measure.build()["proc_tree"]), "proc_tree_check")
    misses = []
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o755)
        wrong = [p for p in programs.make(folder) if p.endswith((".c", ".cpp"))]
        good = os.path.join(programs.FIXTURES, "good.c")
        copies = []
        for n in range(size - len(wrong)):
            copies.append(os.path.join(folder, f"student{n:03}.c"))
            shutil.copy(good, copies[-1])

        one, verdicts = check(checker, [good], folder)
        whole, class_verdicts = check(checker, wrong + copies, folder)

    wanted = {name: set(cases) for name, (_, cases) in programs.TABLE.items()}
    changed = []
    for name, failed in class_verdicts.items():
        expected = wanted.get(name, set())
        if set(failed) - {"compile"} != expected - {"compile"}:
            news = [f"{case}: {detail}" for case, detail in failed.items() if case not in expected]
            changed.append(f"{name}: " + "; ".join(news))
    if changed:
        misses.append(f"{len(changed)} verdicts changed in the class, as "
                      + "\n".join(changed[:5]))
    if verdicts != {"good.c": {}}:
        misses.append(f"good.c alone failed: {verdicts['good.c']}")

    print(f"proc_tree_check; {measure.machine()}")
    print(f"one C source:        {one:6.1f} s  = {one / ONE_RUN:.2f} runs of {ONE_RUN:g} s;"
          f"  target at most {ONE_TARGET:.0f} s")
    print(f"a class of {size:3} ones: {whole:6.1f} s  = {whole / ONE_RUN:.2f} runs"
          f" of {ONE_RUN:g} s;"
          f"  target at most {CLASS_TARGET:.0f} s on {CORES} cores")
    if one > ONE_TARGET:
        misses.append(f"one program took {one:.1f} s, more than {ONE_TARGET:.0f} s")
    if whole > CLASS_TARGET:
        misses.append(f"the class took {whole:.1f} s, more than {CLASS_TARGET:.0f} s")
    print("targets:", "; ".join(misses) if misses else "all met, and no verdict changed")
    return 1 if misses else 0


if __name__ == "__main__":
    sys.exit(main())
