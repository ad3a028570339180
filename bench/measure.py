# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT

"""Building proc_tree as it ships, and running it to measure it, for the
benchmarks and bench/timeline.py.

A run is started with its standard output on a pipe or on a fresh
pseudo-terminal, and read until every process of its tree has closed that
output; each read keeps the time it came at.
"""
import os
import platform
import re
import shutil
import subprocess
import sys
import termios
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-release")


sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(ROOT, "exercise"))
import exercise  # noqa: E402  (the exercise's facts)

# The exercise's delays, in seconds: each process's by its name, in the
# order parent, child 1, child 2.
DELAYS = {"parent": float(exercise.PARENT), "child 1": float(exercise.CHILD1),
          "child 2": float(exercise.CHILD2)}
# One run of the program: the parent ends once its children and its own
# delay have.
ONE_RUN = max(DELAYS.values())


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


def open_terminal():
    """(master, slave) of a new pseudo-terminal that passes the program's bytes as they are."""
    master, slave = os.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[1] &= ~termios.OPOST  # no CR added before each LF
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    return master, slave


def spawn(argv, stdout, stderr=None, env=None):
    """Starts argv with stdout (a file descriptor, closed here) as its standard
    output, stderr as its standard error if given, and env as its environment
    (default: this one's); returns (pid, start), start on the
    time.monotonic() clock."""
    actions = [(os.POSIX_SPAWN_DUP2, stdout, 1)]
    if stderr is not None:
        actions.append((os.POSIX_SPAWN_DUP2, stderr, 2))
    start = time.monotonic()
    pid = os.posix_spawn(argv[0], argv, os.environ if env is None else env,
                         file_actions=actions)
    os.close(stdout)
    return pid, start


def spawn_on_terminal(argv, stderr=None):
    """Starts argv on a new pseudo-terminal; returns (pid, master, start)."""
    master, slave = open_terminal()
    pid, start = spawn(argv, slave, stderr)
    return pid, master, start


def read_until_closed(fd, start):
    """[(seconds since start, bytes)], one for each read from fd, until every
    writer has closed it: end of file on a pipe, EIO on a terminal's master.
    Closes fd."""
    chunks = []
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # EIO: no process has the terminal open any more
            break
        if not chunk:
            break
        chunks.append((time.monotonic() - start, chunk))
    os.close(fd)
    return chunks


def blocks(output):
    """[(role, pid)] for each complete report block in output, in order: who
    wrote it ("parent", "child 1" or "child 2"), and the process ID it gives
    as its own.  Raises ValueError on anything else."""
    found = []
    for block in output.split(b"\n\n")[:-1]:  # each block ends with an empty line
        first = block.split(b"\n", 1)[0]
        parent = re.fullmatch(rb"Io sono il padre e il mio pid \xe8: (\d+)", first)
        child = re.fullmatch(rb"Io sono il figlio ([12])", first)
        own = re.search(rb"^Il mio pid \xe8: (\d+)$", block, re.M)
        if parent:
            found.append(("parent", int(parent.group(1))))
        elif child and own:
            found.append((f"child {child.group(1).decode()}", int(own.group(1))))
        else:
            raise ValueError(f"not a report block: {block!r}")
    return found


def machine():
    """The processor, the number of cores and the kernel, in one line."""
    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        found = re.search(r"^model name\s*: (.*)$", f.read(), re.M)
        if found:
            cpu = found.group(1).strip()
    return f"{cpu}, {os.cpu_count()} cores, Linux {platform.release()}"
