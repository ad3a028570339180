#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT

"""Draws docs/timeline.svg: when each report block of proc_tree reached its
reader, on a terminal, in a file and through a pipe.

Runs the program three times side by side, one run for each destination, and
notes when each block's last byte arrived: on the terminal and the pipe when
it was read, in the file when the file was seen to grow (polled every 2 ms).
Prints the measured arrivals, one line each, and draws them on one figure.

Usage: docs/timeline.py [--program PATH] [--out PATH]
       (defaults: build/proc_tree and docs/timeline.svg)
Needs matplotlib: apt-get install python3-matplotlib
"""
import argparse
import datetime
import os
import platform
import re
import tempfile
import termios
import threading
import time

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402  (the backend is chosen first)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LANES = ("terminal", "file", "pipe")
DUE = {"parent": 3.0, "child 1": 6.0, "child 2": 9.0}
COLOURS = {"parent": "#0072b2", "child 1": "#e69f00", "child 2": "#009e73"}
POLL = 0.002  # seconds between looks at the file's size


def role(block):
    """Who wrote a block, from its first line."""
    first = block.split(b"\n", 1)[0]
    if first.startswith(b"Io sono il padre"):
        return "parent"
    return {b"Io sono il figlio 1": "child 1", b"Io sono il figlio 2": "child 2"}[first]


def arrivals(chunks):
    """[(seconds, role)] for each complete block, from [(seconds, bytes)] as they came."""
    out, found = b"", []
    for at, chunk in chunks:
        out += chunk
        blocks = out.split(b"\n\n")[:-1]  # each block ends with an empty line
        found += [(at, role(b)) for b in blocks[len(found):]]
    return found


def spawn(program, stdout):
    start = time.monotonic()
    pid = os.posix_spawn(program, [program], os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, stdout, 1)])
    os.close(stdout)
    return pid, start


def read_stream(fd, start):
    """Every read from fd until its end, with its time; EIO ends a terminal."""
    chunks = []
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        chunks.append((time.monotonic() - start, chunk))
    os.close(fd)
    return chunks


def on_terminal(program):
    master, slave = os.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[1] &= ~termios.OPOST  # the program's own bytes, no CR before LF
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    pid, start = spawn(program, slave)
    chunks = read_stream(master, start)
    os.waitpid(pid, 0)
    return chunks


def in_pipe(program):
    reader, writer = os.pipe()
    pid, start = spawn(program, writer)
    chunks = read_stream(reader, start)
    os.waitpid(pid, 0)
    return chunks


def in_file(program):
    """The file's new bytes each time it is seen to grow, until the program has ended."""
    with tempfile.TemporaryFile() as f:
        pid, start = spawn(program, os.dup(f.fileno()))
        chunks, size, ended = [], 0, False
        while not ended:
            time.sleep(POLL)
            ended = os.waitpid(pid, os.WNOHANG)[0] == pid
            grown = os.fstat(f.fileno()).st_size
            if grown > size:
                chunks.append((time.monotonic() - start, os.pread(f.fileno(), grown - size, size)))
                size = grown
        return chunks


def measure(program):
    """{lane: [(seconds, role)]}, the three runs side by side."""
    runs = {"terminal": on_terminal, "file": in_file, "pipe": in_pipe}
    found, errors = {}, []

    def run(lane):
        try:
            found[lane] = arrivals(runs[lane](program))
        except Exception as e:  # reported once every run has ended
            errors.append(f"{lane}: {e!r}")

    threads = [threading.Thread(target=run, args=(lane,)) for lane in LANES]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise SystemExit("a run failed: " + "; ".join(errors))
    for lane in LANES:
        if sorted(r for _, r in found[lane]) != sorted(DUE):
            raise SystemExit(f"{lane}: expected one block of each process, got {found[lane]}")
    return found


def machine():
    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        found = re.search(r"^model name\s*: (.*)$", f.read(), re.M)
        cpu = found.group(1).strip() if found else cpu
    return f"{cpu}, {os.cpu_count()} cores, Linux {platform.release()}"


def draw(found, out):
    plt.rcParams.update({"svg.fonttype": "none", "svg.hashsalt": "proc_tree",
                         "font.family": "sans-serif", "font.size": 10})
    fig, ax = plt.subplots(figsize=(9, 4.4))
    for who, due in DUE.items():
        ax.axvline(due, color="#bbbbbb", linewidth=0.8, linestyle=":", zorder=0)
        ax.text(due, len(LANES) - 0.45, f"{who} writes", ha="center", va="bottom",
                fontsize=8, color="#777777", bbox={"facecolor": "white", "edgecolor": "none"})
    for y, lane in enumerate(reversed(LANES)):
        ax.axhline(y, color="#dddddd", linewidth=1, zorder=0)
        marks = found[lane]
        for n, (at, who) in enumerate(marks):
            # Blocks that come within a second of each other stand one above
            # the other, the earlier on top, so that both marks show.
            after = n > 0 and at - marks[n - 1][0] < 1.0
            before = n + 1 < len(marks) and marks[n + 1][0] - at < 1.0
            lift = -0.13 if after else 0.13 if before else 0.0
            side = -1 if after else 1
            ax.plot([at, at], [y, y + lift], color=COLOURS[who], linewidth=1, zorder=2)
            ax.plot(at, y + lift, marker="o", markersize=7, color=COLOURS[who], zorder=3)
            ax.annotate(("then " if after else "") + f"{who}  {at:.3f} s", (at, y + lift),
                        xytext=(0, 8 * side), textcoords="offset points", ha="center",
                        va="bottom" if side > 0 else "top", color=COLOURS[who])
    ax.set_yticks(range(len(LANES)), list(reversed(LANES)))
    ax.set_ylim(-0.6, len(LANES) - 0.3)
    ax.set_xlim(0, 10)
    ax.set_xticks(range(11))
    ax.set_xlabel("seconds from the start of proc_tree")
    for spine in ("top", "right", "left"):
        ax.spines[spine].set_visible(False)
    ax.tick_params(axis="y", length=0)
    ax.set_title("When each block reached the reader", loc="left", fontsize=12, pad=14)

    latest_at, latest, where = max((at, who, lane) for lane, marks in found.items()
                                   for at, who in marks)
    late_ms = (latest_at - DUE["child 2"]) * 1000
    fig.text(0.01, 0.015,
             f"Measured {datetime.date.today().isoformat()} on {machine()}. The latest "
             f"block, the {latest}'s in the {where}, came {late_ms:.0f} ms after 9 s.",
             fontsize=8, color="#555555")
    fig.tight_layout(rect=(0, 0.05, 1, 1))
    fig.savefig(out, metadata={"Date": None})
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "proc_tree"))
    parser.add_argument("--out", default=os.path.join(ROOT, "docs", "timeline.svg"))
    args = parser.parse_args()
    if not os.access(args.program, os.X_OK):
        raise SystemExit(f"{args.program}: no such program; build it first")
    found = measure(args.program)
    for lane in LANES:
        for at, who in found[lane]:
            print(f"{lane:9} {who:8} {at:7.3f} s")
    draw(found, args.out)


if __name__ == "__main__":
    main()
