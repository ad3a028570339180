#!/usr/bin/env -S python3 -B
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT

"""Benchmark of proc_tree's punctuality and weight against a plain C baseline.

Builds the package as it ships (the release preset, then cpack) and measures
the program inside it against tests/fixtures/good.c, the same tree in plain C,
built twice: with plain -O2, and with the program's own hardening flags.
Each runs several times on a pseudo-terminal, all runs side by side and
started in turn, one of each program after the other (they mostly sleep),
and the report gives the median and the worst of:
  - how late each of the three blocks arrives against the exercise's delays, in ms;
  - the CPU time of the whole tree, user + sys, in ms;
  - the peak resident memory of each of its three processes, in kB, as
    bench/peak_rss.c reads it at the moment the process ends;
  - the user-space instructions of all three processes, from callgrind.
Exits 1 when proc_tree misses a target: a block more than 10 ms late at the
median, more instructions than the plain -O2 baseline, or a process whose
peak memory is more than 32 kB above the same process of the hardened
baseline, at the median.

Usage: bench/proc_tree.py [RUNS]   (default 9)
"""
import os
import re
import shutil
import statistics
import sys
import tempfile
import threading

import measure

PEAK_RSS = os.path.join(measure.BUILD, "bench", "peak_rss")
DUE = tuple(measure.DELAYS.values())  # parent, child 1, child 2
ROLES = ("parent", "child 1", "child 2")
# Each process's peak memory measures the same to the page from run to run
# (see bench/peak_rss.c), so a small bound holds; half of 64 kB, so that a
# 64 kB buffer that the program touches misses it.
MEMORY_BOUND_KB = 32


def timed_run(program, results):
    """One run: the lateness of each block (ms) and the tree's CPU time (ms)."""
    pid, master, start = measure.spawn_on_terminal([program])
    output, ends = b"", []
    for at, chunk in measure.read_until_closed(master, start):
        output += chunk
        ends += [at] * (output.count(b"\n\n") - len(ends))  # each block ends with an empty line
    # wait4 reports the program together with the children it waited for.
    _, status, usage = os.wait4(pid, 0)
    if status != 0 or len(ends) != 3:
        raise RuntimeError(f"{program}: status {status}, {len(ends)} blocks")
    results.append({
        "late": [(at - due) * 1000 for at, due in zip(ends, DUE)],
        "cpu": (usage.ru_utime + usage.ru_stime) * 1000,
    })


def peak_memory(program, results):
    """{role: kB}: each process's own peak resident memory, from bench/peak_rss.c."""
    reader, writer = os.pipe()
    pid, master, start = measure.spawn_on_terminal([PEAK_RSS, program], stderr=writer)
    os.close(writer)
    output = b"".join(chunk for _, chunk in measure.read_until_closed(master, start))
    report = b"".join(chunk for _, chunk in measure.read_until_closed(reader, start)).decode()
    _, status = os.waitpid(pid, 0)
    peaks = {int(p): int(kb) for p, kb in re.findall(r"^peak_rss: (\d+) (\d+)$", report, re.M)}
    found = {role: peaks.get(p) for role, p in measure.blocks(output)}
    if status != 0 or sorted(found) != sorted(ROLES) or None in found.values():
        raise RuntimeError(f"{program} under peak_rss: status {status}, {report!r}")
    results.append(found)


def instructions(program, results):
    """User-space instructions of all three processes, which callgrind counts exactly.

    A forked child starts with a copy of its parent's counts; dumping them,
    which also zeroes them, just before each fork makes every instruction
    land in exactly one of the files that are summed.
    """
    out_dir = tempfile.mkdtemp()
    try:
        pid, master, start = measure.spawn_on_terminal([
            shutil.which("valgrind"), "--tool=callgrind", "--quiet", "--dump-before=fork",
            f"--callgrind-out-file={out_dir}/callgrind.%p", program])
        measure.read_until_closed(master, start)
        os.waitpid(pid, 0)
        total = 0
        for name in os.listdir(out_dir):
            with open(os.path.join(out_dir, name)) as f:
                total += int(re.search(r"^(?:summary|totals): (\d+)", f.read(), re.M).group(1))
        results.append(total)
    finally:
        shutil.rmtree(out_dir)


def run_all(programs, count):
    timed = {p: [] for p in programs}
    sizes = {p: [] for p in programs}
    counted = {p: [] for p in programs}
    errors = []

    def guarded(work, *args):
        try:
            work(*args)
        except Exception as e:  # reported below, after every run has ended
            errors.append(e)

    # In turn, one run of each program after the other, so that none of them
    # has all its runs started first or last.
    threads = [threading.Thread(target=guarded, args=(work, p, results[p]))
               for _ in range(count) for p in programs
               for work, results in ((timed_run, timed), (peak_memory, sizes))]
    threads += [threading.Thread(target=guarded, args=(instructions, p, counted[p]))
                for p in programs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise SystemExit(f"benchmark failed: {errors[0]}")
    return timed, sizes, counted


def figures(timed, sizes, counted):
    rows = {}
    for block in range(3):
        rows[f"block {block + 1} lateness, ms"] = [r["late"][block] for r in timed]
    rows["CPU time of the tree, ms"] = [r["cpu"] for r in timed]
    for role in ROLES:
        rows[f"peak RSS of {role}, kB"] = [peaks[role] for peaks in sizes]
    rows["instructions of the tree"] = counted
    return {name: (statistics.median(v), max(v)) for name, v in rows.items()}


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    if not shutil.which("valgrind"):
        raise SystemExit("needs valgrind: apt-get install valgrind")
    programs = measure.build()
    timed, sizes, counted = run_all(list(programs.values()), count)
    got = {name: figures(timed[p], sizes[p], counted[p]) for name, p in programs.items()}
    ours, plain, hardened = got["proc_tree"], got["C -O2"], got["C hardened"]

    print(f"{count} runs each on a terminal; {measure.machine()}")
    print(f"{'':26}" + "".join(f"{name:>18}" for name in programs) + f"{'ratio to':>16}")
    print(f"{'':26}" + f"{'median':>9}{'worst':>9}" * len(programs) + f"{'-O2':>8}{'hardened':>9}")
    for row, (median, _) in ours.items():
        fmt = "{:>9.0f}" if row.startswith("instr") else "{:>9.1f}"
        cells = "".join((fmt * 2).format(*got[name][row]) for name in programs)
        ratios = "".join(f"{median / other[row][0]:>{w}.3f}" if other[row][0] > 0 else f"{'-':>{w}}"
                         for other, w in ((plain, 8), (hardened, 9)))
        print(f"{row:26}{cells}{ratios}")

    misses = []
    for block in range(3):
        if ours[f"block {block + 1} lateness, ms"][0] > 10:
            misses.append(f"block {block + 1} is more than 10 ms late at the median")
    if ours["instructions of the tree"][0] > plain["instructions of the tree"][0]:
        misses.append("more instructions than the plain -O2 baseline")
    for role in ROLES:
        row = f"peak RSS of {role}, kB"
        if ours[row][0] > hardened[row][0] + MEMORY_BOUND_KB:
            who = "the parent" if role == "parent" else role
            misses.append(f"{who}'s peak memory is more than {MEMORY_BOUND_KB} kB above "
                          "the hardened baseline's at the median")
    print("targets:", "; ".join(misses) if misses else
          "all met (blocks at most 10 ms late at the median; no more instructions than "
          f"the plain -O2 baseline; each process's peak memory at most {MEMORY_BOUND_KB} kB "
          "above the hardened baseline's)")
    return 1 if misses else 0


if __name__ == "__main__":
    sys.exit(main())
