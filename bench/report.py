#!/usr/bin/env -S python3 -B
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT

"""Benchmark of proc_tree_check's page for a class of 400.

Builds the release (through measure.build) and its report_class, which
writes the page and the JUnit file of a made-up class of 400 with the
checker's own writers, and says how long each took: target, both together
under 1 s, which is what writing them adds to a check.  Then opens the page
in headless Chromium, from the file, and times it until the first frame
after the load event: target under 3 s.  It also times opening one
program's details and sorting the table by cases passed, each to the next
frame.  Prints the median and the worst of RUNS openings, each in a fresh
tab; exits 1 when a target is missed.

Usage: bench/report.py [RUNS]   (default 5)
Needs chromium: apt-get install chromium
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import measure

# The report test's driver of Chromium, shared with it.
sys.path.insert(0, os.path.join(measure.ROOT, "tests"))
from chromium import Browser, Page  # noqa: E402

CLASS = 400
WRITE_TARGET = 1.0
OPEN_TARGET = 3.0
NEXT_FRAME = "new Promise(done => requestAnimationFrame(() => setTimeout(done, 0)))"


def open_page(browser, url):
    """Seconds until the page is loaded and drawn, then to open a program's
    details, then to sort the table."""
    start = time.monotonic()
    page = Page(browser, url)
    page.send("Runtime.evaluate", expression=NEXT_FRAME, awaitPromise=True)
    opened = time.monotonic() - start
    times = [opened]
    for action in ("document.querySelector('#grid tbody tr:nth-child(200) a').click()",
                   "document.querySelector('button[data-sort=passed]').click()"):
        start = time.monotonic()
        page.send("Runtime.evaluate", expression=f"{action}; {NEXT_FRAME}", awaitPromise=True)
        times.append(time.monotonic() - start)
    return times


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    measure.build()
    tool = os.path.join(measure.BUILD, "bench", "report_class")
    with tempfile.TemporaryDirectory() as folder:
        html, xml = os.path.join(folder, "class.html"), os.path.join(folder, "class.xml")
        written = subprocess.run([tool, str(CLASS), html, xml], capture_output=True, text=True,
                                 check=True).stdout
        took = {what: float(t) for what, t in (line.split() for line in written.splitlines())}
        size = os.path.getsize(html)
        profile = tempfile.mkdtemp()
        browser = Browser(profile)
        try:
            found = [open_page(browser, "file://" + html) for _ in range(runs)]
        finally:
            browser.close()
            shutil.rmtree(profile, ignore_errors=True)
    print(f"class of {CLASS}: page {size / 1e6:.1f} MB written in {took['page']:.3f} s, "
          f"JUnit file in {took['junit']:.3f} s")
    labels = ("opened and drawn", "one program's details opened", "sorted by cases passed")
    for label, times in zip(labels, zip(*found)):
        print(f"{label:30}  median {statistics.median(times):.3f} s  worst {max(times):.3f} s")
    misses = []
    if took["page"] + took["junit"] >= WRITE_TARGET:
        misses.append(f"writing took {took['page'] + took['junit']:.3f} s")
    if max(t[0] for t in found) >= OPEN_TARGET:
        misses.append(f"opening took up to {max(t[0] for t in found):.3f} s")
    if misses:
        raise SystemExit("missed: " + "; ".join(misses))


if __name__ == "__main__":
    main()
