#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT

"""Benchmark of proc_tree's punctuality and weight against a plain C baseline.

Builds the package as it ships (the release preset, then cpack) and measures
the program inside it against bench/baseline.c, the same tree in plain C,
built twice: with plain -O2, and with the program's own hardening flags.
Each runs several times on a pseudo-terminal (all runs side by side, since
they mostly sleep), and the report gives the median and the worst of:
  - how late each of the three blocks arrives against 3, 6 and 9 s, in ms;
  - the CPU time of the whole tree, user + sys, in ms;
  - the peak resident memory of the largest of its processes, in kB (time(1));
  - the user-space instructions of all three processes, from callgrind.
Exits 1 when proc_tree misses a target: a block more than 10 ms late at the
median, more instructions than the plain -O2 baseline, or peak memory more
than 5 % above it.

Usage: bench/run.py [RUNS]   (default 9)
"""
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import termios
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-release")
DUE = (3.0, 6.0, 9.0)
TIME = "/usr/bin/time"  # GNU time, Debian package time


def build():
    """The packaged proc_tree and the two baselines, as paths."""
    def run(*argv, cwd=ROOT):
        done = subprocess.run(argv, cwd=cwd, capture_output=True, text=True, check=False)
        if done.returncode != 0:
            raise SystemExit(f"{' '.join(argv)} failed:\n{done.stdout}{done.stderr}")

    run("cmake", "--preset", "release")
    run("cmake", "--build", "--preset", "release")
    run("cpack", "-G", "DEB", cwd=BUILD)
    root = os.path.join(BUILD, "package-root")
    shutil.rmtree(root, ignore_errors=True)
    deb = max((f for f in os.listdir(BUILD) if f.endswith(".deb")),
              key=lambda f: os.path.getmtime(os.path.join(BUILD, f)))
    run("dpkg-deb", "-x", os.path.join(BUILD, deb), root)
    return {
        "proc_tree": os.path.join(root, "usr", "bin", "proc_tree"),
        "C -O2": os.path.join(BUILD, "bench", "baseline"),
        "C hardened": os.path.join(BUILD, "bench", "baseline_hardened"),
    }


def spawn_on_terminal(argv):
    """Starts argv with a fresh pseudo-terminal as stdout; returns (pid, master, start)."""
    master, slave = os.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[1] &= ~termios.OPOST  # the program's own bytes, no CR before LF
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    start = time.monotonic()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, slave, 1)])
    os.close(slave)
    return pid, master, start


def read_until_closed(master):
    """Everything written to the terminal, with the time each block's empty line arrived."""
    out, ends = b"", []
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO: every process has closed the terminal
            break
        if not chunk:
            break
        now = time.monotonic()
        out += chunk
        while out.count(b"\n\n") > len(ends):
            ends.append(now)
    os.close(master)
    return ends


def timed_run(program, results):
    """One run: the lateness of each block (ms) and the tree's CPU time (ms)."""
    pid, master, start = spawn_on_terminal([program])
    ends = read_until_closed(master)
    # wait4 reports the program together with the children it waited for.
    _, status, usage = os.wait4(pid, 0)
    if status != 0 or len(ends) != 3:
        raise RuntimeError(f"{program}: status {status}, {len(ends)} blocks")
    results.append({
        "late": [(t - start - due) * 1000 for t, due in zip(ends, DUE)],
        "cpu": (usage.ru_utime + usage.ru_stime) * 1000,
    })


def peak_memory(program, results):
    """The largest peak RSS among the tree's processes, in kB, as /usr/bin/time sees it.

    A process keeps the peak of the image it replaced, so a program started
    straight from this Python process would report Python's size; time(1)
    is small, and what it reports is the larger of its own size and the
    program's.
    """
    with tempfile.NamedTemporaryFile("r") as report:
        pid, master, _ = spawn_on_terminal(
            [TIME, "-f", "%M", "-o", report.name, program])
        read_until_closed(master)
        os.waitpid(pid, 0)
        results.append(int(report.read().split()[-1]))


def instructions(program, results):
    """User-space instructions of all three processes, which callgrind counts exactly.

    A forked child starts with a copy of its parent's counts; dumping them,
    which also zeroes them, just before each fork makes every instruction
    land in exactly one of the files that are summed.
    """
    out_dir = tempfile.mkdtemp()
    try:
        pid, master, _ = spawn_on_terminal([
            shutil.which("valgrind"), "--tool=callgrind", "--quiet", "--dump-before=fork",
            f"--callgrind-out-file={out_dir}/callgrind.%p", program])
        read_until_closed(master)
        os.waitpid(pid, 0)
        total = 0
        for name in os.listdir(out_dir):
            with open(os.path.join(out_dir, name)) as f:
                total += int(re.search(r"^(?:summary|totals): (\d+)", f.read(), re.M).group(1))
        results.append(total)
    finally:
        shutil.rmtree(out_dir)


def measure(programs, runs):
    timed = {p: [] for p in programs}
    sizes = {p: [] for p in programs}
    counted = {p: [] for p in programs}
    errors = []

    def guarded(work, *args):
        try:
            work(*args)
        except Exception as e:  # reported below, after every run has ended
            errors.append(e)

    threads = [threading.Thread(target=guarded, args=(timed_run, p, timed[p]))
               for p in programs for _ in range(runs)]
    threads += [threading.Thread(target=guarded, args=(peak_memory, p, sizes[p]))
                for p in programs for _ in range(runs)]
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
    rows["peak RSS of largest, kB"] = sizes
    rows["instructions of the tree"] = counted
    return {name: (statistics.median(v), max(v)) for name, v in rows.items()}


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    for tool in (TIME, shutil.which("valgrind")):
        if not tool or not os.access(tool, os.X_OK):
            raise SystemExit("needs GNU time and valgrind: apt-get install time valgrind")
    programs = build()
    timed, sizes, counted = measure(list(programs.values()), runs)
    got = {name: figures(timed[p], sizes[p], counted[p]) for name, p in programs.items()}
    ours, plain, hardened = got["proc_tree"], got["C -O2"], got["C hardened"]

    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        found = re.search(r"^model name\s*: (.*)$", f.read(), re.M)
        cpu = found.group(1) if found else cpu
    print(f"{runs} runs each on a terminal; {cpu}, {os.cpu_count()} cores, "
          f"Linux {platform.release()}")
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
    if ours["peak RSS of largest, kB"][0] > 1.05 * plain["peak RSS of largest, kB"][0]:
        misses.append("peak memory more than 5 % above the plain -O2 baseline")
    print("targets:", "; ".join(misses) if misses else
          "all met (blocks at most 10 ms late at the median; no more instructions than "
          "the plain -O2 baseline; peak memory within 5 % of it)")
    return 1 if misses else 0


if __name__ == "__main__":
    sys.exit(main())
