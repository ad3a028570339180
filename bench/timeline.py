#!/usr/bin/python3 -B
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT

"""Draws docs/timeline.svg: when each report block of proc_tree reached its
reader, and when each process ended, on a terminal, in a file, through a
pipe, and through a pipe under `stdbuf -oL`.

Runs the program four times side by side, one run for each lane, and notes
when each block's last byte arrived: on the terminal and the pipes when it
was read, in the file when the file was seen to grow (polled every 2 ms).
Each process's end is when its pidfd said so: the parent's, and its two
children's, found in /proc just after the start.  Prints what it measured,
one line each, and draws it on one figure.

Usage: bench/timeline.py [--program PATH] [--out PATH]
       (defaults: build/proc_tree and docs/timeline.svg)
Needs matplotlib: apt-get install python3-matplotlib
"""
import argparse
import datetime
import os
import select
import shutil
import tempfile
import threading
import time

import matplotlib

import measure

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402  (the backend is chosen first)
from matplotlib.lines import Line2D  # noqa: E402

STDBUF = "pipe, stdbuf -oL"
LANES = ("terminal", "file", "pipe", STDBUF)
POLL = 0.002  # seconds between looks at the file's size
TIMED = {"terminal": "read times", "file": f"polled every {POLL * 1000:.0f} ms",
         "pipe": "read times", STDBUF: "read times"}
PRINTF = measure.DELAYS  # each process's delay
COLOURS = {"parent": "#0072b2", "child 1": "#e69f00", "child 2": "#009e73"}


def watch_ends(pid, start):
    """Notes when pid and the two children that it creates end.

    Returns a thread to join and a dict that is then {pid: seconds}.  The
    children are found in /proc just after the start, long before they end,
    so their PIDs cannot have been reused yet.
    """
    ends, pidfds = {}, {os.pidfd_open(pid): pid}
    children = f"/proc/{pid}/task/{pid}/children"
    deadline = time.monotonic() + 2
    found = []
    while len(found) < 2 and time.monotonic() < deadline:
        with open(children) as f:
            found = [int(p) for p in f.read().split()]
        time.sleep(0.001)
    if len(found) != 2:
        raise RuntimeError(f"{children}: expected two children, found {found}")
    pidfds.update({os.pidfd_open(p): p for p in found})

    def wait():
        poller = select.poll()
        for fd in pidfds:
            poller.register(fd, select.POLLIN)
        while len(ends) < len(pidfds):
            for fd, _ in poller.poll():
                ends[pidfds[fd]] = time.monotonic() - start
                poller.unregister(fd)
                os.close(fd)

    thread = threading.Thread(target=wait)
    thread.start()
    return thread, ends


def read_file(f, start, ended):
    """The file's new bytes each time it is seen to grow, until the program has ended."""
    chunks, size = [], 0
    while True:
        done = ended.is_set()  # checked first, so that the last look comes after the end
        time.sleep(POLL)
        grown = os.fstat(f.fileno()).st_size
        if grown > size:
            chunks.append((time.monotonic() - start, os.pread(f.fileno(), grown - size, size)))
            size = grown
        if done:
            return chunks


def run_lane(lane, program):
    """(arrivals, ends) of one run: [(seconds, role)] in the order the blocks
    came, and {role: seconds}."""
    with tempfile.TemporaryFile() as f:
        if lane == "terminal":
            pid, fd, start = measure.spawn_on_terminal([program])
        elif lane == "file":
            fd = None
            pid, start = measure.spawn([program], os.dup(f.fileno()))
        else:
            fd, writer = os.pipe()
            argv, env = [program], None
            if lane == STDBUF:
                argv = [shutil.which("stdbuf"), "-oL", program]
                # stdbuf preloads its library ahead of a sanitized build's
                # runtime, which then refuses to start unless told it may.
                asan = os.environ.get("ASAN_OPTIONS", "")
                env = dict(os.environ, ASAN_OPTIONS=f"{asan}:verify_asan_link_order=0".lstrip(":"))
            pid, start = measure.spawn(argv, writer, env=env)
        watcher, ends = watch_ends(pid, start)
        if fd is None:
            ended = threading.Event()
            threading.Thread(target=lambda: (watcher.join(), ended.set())).start()
            chunks = read_file(f, start, ended)
        else:
            chunks = measure.read_until_closed(fd, start)
        watcher.join()
    _, status = os.waitpid(pid, 0)
    if status != 0:
        raise RuntimeError(f"status {status}")

    arrivals, output = [], b""
    for at, chunk in chunks:
        output += chunk
        arrivals += [(at, role) for role, _ in measure.blocks(output)[len(arrivals):]]
    role_of = {p: role for role, p in measure.blocks(output)}
    if sorted(role_of.values()) != sorted(PRINTF) or sorted(role_of) != sorted(ends):
        raise RuntimeError(f"blocks {measure.blocks(output)}, processes {sorted(ends)}")
    return arrivals, {role_of[p]: at for p, at in ends.items()}


def record(program):
    """{lane: (arrivals, ends)}, the four runs side by side."""
    found, errors = {}, []

    def run(lane):
        try:
            found[lane] = run_lane(lane, program)
        except Exception as e:  # reported once every run has ended
            errors.append(f"{lane}: {e!r}")

    threads = [threading.Thread(target=run, args=(lane,)) for lane in LANES]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise SystemExit("a run failed: " + "; ".join(errors))
    return found


def draw(found, out):
    plt.rcParams.update({"svg.fonttype": "none", "svg.hashsalt": "proc_tree",
                         "font.family": "sans-serif", "font.size": 10})
    fig, ax = plt.subplots(figsize=(9, 6.2))
    top = len(LANES) - 1
    for who, at in PRINTF.items():
        ax.axvline(at, color="#bbbbbb", linewidth=0.8, linestyle=":", zorder=0)
        ax.text(at, top + 0.35, f"{who}'s printf", ha="center", va="bottom", fontsize=8,
                color="#777777", bbox={"facecolor": "white", "edgecolor": "none"})
    for y, lane in zip(range(top, -1, -1), LANES):
        arrivals, ends = found[lane]
        ax.axhline(y, color="#dddddd", linewidth=1, zorder=0)
        # Each process's life, from the start to its end, under the lane.
        for n, who in enumerate(PRINTF):
            life = y - 0.3 - 0.07 * n
            ax.plot([0, ends[who]], [life, life], color=COLOURS[who], linewidth=1.2,
                    solid_capstyle="butt", zorder=1)
            ax.plot(ends[who], life, marker="|", markersize=7, markeredgewidth=1.5,
                    color=COLOURS[who], zorder=2)
        for n, (at, who) in enumerate(arrivals):
            # A block that comes within a second of the one before it stands
            # just below, so that both marks show.
            after = n > 0 and at - arrivals[n - 1][0] < 1.0
            mark = y - 0.15 if after else y
            if at - PRINTF[who] > 1.0:
                # Written into the buffer by its printf, and held there until
                # the process ended.
                ax.plot([PRINTF[who], at], [mark, mark], color=COLOURS[who], linewidth=1,
                        linestyle=(0, (4, 3)), zorder=2)
                ax.plot(PRINTF[who], mark, marker="o", markersize=7, markeredgewidth=1.5,
                        markerfacecolor="white", color=COLOURS[who], zorder=3)
            ax.plot(at, mark, marker="o", markersize=7, color=COLOURS[who], zorder=3)
            if after:  # to the right of the mark, clear of the one above
                ax.annotate(f"then {who}  {at:.3f} s", (at, mark), xytext=(7, 0),
                            textcoords="offset points", ha="left", va="center",
                            color=COLOURS[who])
            else:
                ax.annotate(f"{who}  {at:.3f} s", (at, mark), xytext=(0, 7),
                            textcoords="offset points", ha="center", va="bottom",
                            color=COLOURS[who])
    ax.set_yticks(range(top, -1, -1), [f"{lane}\n({TIMED[lane]})" for lane in LANES])
    ax.set_ylim(-0.55, top + 0.6)
    ax.set_xlim(0, 11)
    ax.set_xticks(range(12))
    ax.set_xlabel("seconds from the start of proc_tree")
    for spine in ("top", "right", "left"):
        ax.spines[spine].set_visible(False)
    ax.tick_params(axis="y", length=0)
    ax.set_title("When each block reached the reader, and when each process ended",
                 loc="left", fontsize=12, pad=26)
    grey = "#555555"
    key = [Line2D([], [], color=grey, marker="o", linestyle="none", markersize=7,
                  label="the block reaches the reader"),
           Line2D([], [], color=grey, marker="o", markerfacecolor="white", linestyle=(0, (4, 3)),
                  markersize=7, label="printf into the buffer, held until the end"),
           Line2D([], [], color=grey, marker="|", markersize=7, markeredgewidth=1.5,
                  label="the process's life and its end")]
    ax.legend(handles=key, loc="lower left", bbox_to_anchor=(0, 1.0), ncols=3, frameon=False,
              fontsize=8, handlelength=2.4, borderaxespad=0.2)

    latest_at, latest, where = max((at, who, lane) for lane, (arrivals, _) in found.items()
                                   for at, who in arrivals)
    end = measure.ONE_RUN
    late_ms = (latest_at - end) * 1000
    fig.text(0.01, 0.015,
             f"Measured {datetime.date.today().isoformat()} on {measure.machine()}. The latest "
             f"block, the {latest}'s in the {where}, came {late_ms:.0f} ms after {end:g} s.\n"
             "Open marks stand at the printf's delay, which the terminal lane shows. Ends: when "
             "each process's pidfd reported it; the parent waits for both children.",
             fontsize=8, color=grey, va="bottom")
    # Fixed margins, not tight_layout: a measured number's width would move the axes.
    fig.subplots_adjust(left=0.165, right=0.935, top=0.86, bottom=0.17)
    fig.savefig(out, metadata={"Date": None})
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=os.path.join(measure.ROOT, "build", "proc_tree"))
    parser.add_argument("--out", default=os.path.join(measure.ROOT, "docs", "timeline.svg"))
    args = parser.parse_args()
    if not os.access(args.program, os.X_OK):
        raise SystemExit(f"{args.program}: no such program; build it first")
    found = record(args.program)
    for lane in LANES:
        arrivals, ends = found[lane]
        lines = [(at, who, "arrives") for at, who in arrivals]
        lines += sorted((at, who, "ends") for who, at in ends.items())
        for at, who, event in lines:
            print(f"{lane:16}  {who:7}  {event:7}  {at:.3f} s")
    draw(found, args.out)


if __name__ == "__main__":
    main()
