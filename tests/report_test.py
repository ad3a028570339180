#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
# needs: /usr/bin/python3 python3 cc gcc chromium chromium xmllint libxml2-utils
# modules: junitparser python3-junitparser

"""proc_tree_check's reports for a class: --html, --junit and --json given
together, on a right program, three wrong ones and one whose name and compiler
message hold a raw 0xE8 and control bytes.

The page is opened in headless Chromium, driven over its DevTools pipe,
from a file with every host name unresolvable, and checked as a person would
see it: a row for each program, a failed cell that opens its detail, the
keyboard, the sorting, and each program's timeline with its blocks where the
times of --json put them.  A screenshot is left in the current folder, the
test's build folder, as report_test.png.  The JUnit file must follow
junit.xsd, Jenkins' format, and read with junitparser to the counts of
--json.  Progress comes on a terminal, ending at "N of N", and nowhere else.

Usage: report_test.py CHECKER
"""
import json
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
STRANGE = b"caff\xe8\x01.c"  # a raw Latin-1 byte and a control byte
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(HERE, "..", "exercise"))
from exercise import CHILD1, CHILD2, EARLY, LATE, PARENT  # noqa: E402  (the exercise's facts)
from chromium import Browser, Page  # noqa: E402  (the driver the benchmark shares)

# When each block is due on a terminal: the exercise's delays.
DUE = {"parent": PARENT, "child 1": CHILD1, "child 2": CHILD2}
# name: (old, new) edits of good.c; STRANGE does not compile.  good.c's
# child 2 sleeps for the exercise's delay, which checker_cases_test checks.
CHILD2 = f"sleep({DUE['child 2']});"
CLASS = {
    "good.c": [],
    "late.c": [(CHILD2, f"sleep({DUE['child 2'] + 1});")],  # child 2's block a second late
    "no_wait.c": [("    wait(NULL);\n    wait(NULL);", "")],
    # child 2 leaves a process of its own running until the run is stopped
    "left.c": [("        " + CHILD2, "        if (fork() == 0) {\n            setsid();\n"
                "            sleep(60);\n        }\n        " + CHILD2)],
}


def on_time(at, due):
    return due - EARLY <= at <= due + LATE


def common(*words):
    """Runs common.sh's words with this script as $0: its skips and needs."""
    done = subprocess.run(["bash", "-c", 'source "$1"; shift; "$@"', __file__,
                           os.path.join(HERE, "common.sh"), *words], check=False)
    if done.returncode != 0:
        sys.exit(done.returncode)


def readable(raw):
    """What the reports show of bytes: UTF-8 kept, any other byte and any
    control character but a line end or tab as \\xNN."""
    out = ""
    for ch in raw.decode("utf-8", "surrogateescape"):
        code = ord(ch)
        if 0xDC80 <= code <= 0xDCFF:
            out += f"\\x{code - 0xDC00:02X}"
        elif (code < 0x20 and ch not in "\n\t") or 0x7F <= code < 0xA0:
            out += "".join(f"\\x{b:02X}" for b in ch.encode())
        else:
            out += ch
    return out


def make_class(folder):
    with open(os.path.join(FIXTURES, "good.c"), encoding="latin-1") as f:
        good = f.read()
    names = []
    for name, edits in CLASS.items():
        text = good
        for old, new in edits:
            assert old in text, (name, old)
            text = text.replace(old, new)
        with open(os.path.join(folder, name), "w", encoding="latin-1") as f:
            f.write(text)
        names.append(os.fsencode(name))
    with open(os.path.join(folder.encode(), STRANGE), "wb") as f:
        f.write(b"int main(void) { return 0; }\n#error \xe8 and \x07 in a message\n")
    return names + [STRANGE]


def check(checker, folder, names):
    """Runs the checker with all three reports; returns (JSON, page, JUnit)."""
    run = subprocess.run([checker, "--json", "--html", "report.html", "--junit", "report.xml",
                          *names], cwd=folder, capture_output=True, timeout=120, check=False)
    assert run.returncode == 1, (run.returncode, run.stderr)
    assert b"checked" not in run.stderr, f"progress with no terminal: {run.stderr!r}"
    report = json.loads(run.stdout.decode("utf-8", "surrogateescape"))
    with open(os.path.join(folder, "report.html"), "rb") as f:
        page = f.read()
    with open(os.path.join(folder, "report.xml"), "rb") as f:
        xml = f.read()
    return report, page, xml


def check_bytes(what, data):
    """Valid UTF-8 with no control byte but line ends and tabs, whatever came."""
    text = data.decode("utf-8")  # raises on anything else
    bad = re.search(r"[\x00-\x08\x0b-\x1f\x7f-\x9f]", text)
    assert bad is None, f"{what}: a control character at {bad.start()}"
    assert "\\xE8\\x01.c" in text, f"{what}: the strange name is not shown as \\xE8\\x01"


def check_junit(xml_path, report):
    subprocess.run(["xmllint", "--noout", "--schema", os.path.join(HERE, "junit.xsd"),
                    xml_path], check=True, capture_output=True)
    import junitparser
    suites = list(junitparser.JUnitXml.fromfile(xml_path))
    assert [s.name for s in suites] == [readable(os.fsencode(p["program"])) for p in report]
    for suite, program in zip(suites, report):
        failed = [c for c in program["cases"] if not c["passed"]]
        assert (suite.tests, suite.failures, suite.errors, suite.skipped) == \
            (len(program["cases"]), len(failed), 0, 0), suite.name
        cases = list(suite)
        assert [c.name for c in cases] == [c["name"] for c in program["cases"]]
        for case, wanted in zip(cases, program["cases"]):
            results = case.result
            if wanted["passed"]:
                assert results == [], (suite.name, case.name)
            else:
                assert results[0].message == readable(wanted["detail"].encode(
                    "utf-8", "surrogateescape")), (suite.name, case.name)


# Shown on the screen: a closed details element's content keeps its boxes,
# but is not rendered.
VISIBLE = ("(function (e) { var r = e.getBoundingClientRect();"
           " return e.checkVisibility() && r.width > 0 && r.height > 0; })")


def check_table(page, report):
    rows = page.js("[...document.querySelectorAll('#grid tbody tr')].map("
                   "r => [r.querySelector('th').textContent, r.dataset.id])")
    assert [name for name, _ in rows] == [readable(os.fsencode(p["program"])) for p in report], rows
    for (_, pid), program in zip(rows, report):
        cells = page.js(f"[...document.querySelectorAll('#grid tr[data-id={pid}] td a')].map("
                        "a => [a.getAttribute('href'), a.textContent, a.parentNode.className])")
        wanted = [[f"#{pid}-{c['name']}", "passed" if c["passed"] else "failed",
                   "passed" if c["passed"] else "failed"] for c in program["cases"]]
        assert cells == wanted, (program["program"], cells)
    hardest = page.js("[...document.querySelectorAll('#bars tr.hardest')].map(r => r.dataset.case)")
    passes = {}
    for program in report:
        for c in program["cases"]:
            passes[c["name"]] = passes.get(c["name"], 0) + c["passed"]
    fewest = min(passes.values())
    assert hardest == [n for n, k in passes.items() if k == fewest], (hardest, passes)


def check_detail_opens(page, report):
    """A click on late.c's failed timing cell opens its detail, as the
    terminal gives it."""
    at = next(i for i, p in enumerate(report) if p["program"] == "late.c")
    item = f"document.getElementById('p{at}-timing')"
    assert not page.js(f"{VISIBLE}({item})"), "a program's details shown before it is opened"
    page.js(f"document.querySelector('#grid a[href=\"#p{at}-timing\"]').click()")
    assert page.js(f"{VISIBLE}({item})"), "the failed cell did not open its detail"
    wanted = next(c["detail"] for c in report[at]["cases"] if c["name"] == "timing")
    shown = page.js(f"{item}.querySelector('pre').textContent")
    assert shown == wanted and f"came at {DUE['child 2'] + 1}." in shown, shown
    assert page.js(f"{item}.querySelector('.word').textContent") == "failed"
    # The compiler's message, with its raw bytes, as the reports show bytes.
    at = len(report) - 1
    compiled = report[at]["cases"][0]
    shown = page.js(f"document.querySelector('#p{at}-compile pre').textContent")
    assert shown == readable(compiled["detail"].encode("utf-8", "surrogateescape")), shown
    assert "\\xE8 and \\x07" in shown, shown


def check_keyboard_and_sorting(page, report):
    at = next(i for i, p in enumerate(report) if p["program"] == "no_wait.c")
    page.js(f"document.querySelector('#grid a[href=\"#p{at}\"]').focus()")
    page.press_enter()
    assert page.js(f"document.getElementById('p{at}').open"), "Enter on a program's link"
    # A click anywhere on a row opens that program's details.
    page.js("document.querySelectorAll('details').forEach(d => d.open = false)")
    page.js("document.querySelector('#grid tr[data-id=p0] td').click()")
    assert page.js("document.getElementById('p0').open"), "a click on a row"
    sort = "document.querySelector('button[data-sort=passed]')"
    order = "[...document.querySelectorAll('#grid tbody tr')].map(r => +r.dataset.passed)"
    page.js(f"{sort}.click()")
    assert page.js(order) == sorted(page.js(order)), page.js(order)
    page.js(f"{sort}.click()")
    assert page.js(order) == sorted(page.js(order), reverse=True), page.js(order)
    page.js("document.querySelector('button[data-sort=name]').click()")
    names = page.js("[...document.querySelectorAll('#grid tbody tr')].map(r => r.dataset.name)")
    assert len(names) == len(report)


def check_print(page, report):
    """Printed, every program's details are there, closed or not."""
    page.js("document.querySelectorAll('details').forEach(d => d.open = false)")
    item = f"document.getElementById('p{len(report) - 1}-compile')"
    assert not page.js(f"{VISIBLE}({item})")
    page.send("Emulation.setEmulatedMedia", media="print")
    assert page.js(f"{VISIBLE}({item})"), "a closed program's details, printed"
    page.send("Emulation.setEmulatedMedia", media="")


def check_timelines(page, report):
    """Every program run has a drawn timeline, each block at its time."""
    page.js("document.querySelectorAll('details').forEach(d => d.open = true)")
    # Where the first and the last second are on the axis, from the frame's
    # own tick labels.
    ticks = page.js("[...document.querySelectorAll('#frame text.tick')].map("
                    "t => [+t.textContent, +t.getAttribute('x')])")
    (first, zero), (span, last) = ticks[0], ticks[-1]
    assert first == 0, ticks
    for i, program in enumerate(report):
        timeline = program["timeline"]
        drawn = page.js(f"!!document.querySelector('#p{i} svg.timeline')")
        assert drawn == bool(timeline), (program["program"], drawn)
        if not timeline:
            continue
        assert sorted(timeline) == ["file", "pipe", "terminal"], program["program"]
        assert page.js(f"{VISIBLE}(document.querySelector('#p{i} svg.timeline'))")
        for kind, run in timeline.items():
            lane = f"document.querySelector('#p{i} g.run[data-kind={kind}]')"
            marks = page.js(f"[...{lane}.querySelectorAll('circle.block')].map(c => ["
                            "c.dataset.role, +c.dataset.at, +c.getAttribute('cx'),"
                            " c.classList.contains('off')])")
            timed = [b for b in run["blocks"] if b["at"] is not None]
            assert [(r, a) for r, a, _, _ in marks] == [(b["role"], b["at"]) for b in timed], \
                (program["program"], kind, marks)
            for role, at, cx, off in marks:
                wanted = zero + (last - zero) * min(at, span) / span
                assert abs(cx - wanted) < 0.2, (kind, role, at, cx)
                if kind == "terminal":
                    assert off != on_time(at, DUE[role]), (program["program"], role, at)
            if len(timed) < len(run["blocks"]):
                untimed = page.js(f"{lane}.querySelector('text.untimed').textContent")
                order = ", ".join("the parent" if b["role"] == "parent" else b["role"]
                                  for b in run["blocks"] if b["at"] is None)
                assert f"came as {order};" in untimed, (kind, untimed)
            lives = page.js(f"[...{lane}.querySelectorAll('g.life')].map(g => [g.dataset.role,"
                            " +g.dataset.pid, g.classList.contains('left')])")
            assert lives == [[p["role"], p["pid"], p["left"]] for p in run["processes"]][:5], \
                (kind, lives)
            stop = page.js(f"[...{lane}.querySelectorAll('line.stop')].map("
                           "l => +l.getAttribute('x1'))")
            if run["stopped_at"] is None:
                assert stop == [], (kind, stop)
            else:
                wanted = zero + (last - zero) * min(run["stopped_at"], span) / span
                assert len(stop) == 1 and abs(stop[0] - wanted) < 0.2, (kind, stop, wanted)
    late = next(p for p in report if p["program"] == "late.c")["timeline"]["terminal"]
    assert [b["role"] for b in late["blocks"]] == ["parent", "child 1", "child 2"]
    assert on_time(late["blocks"][2]["at"], DUE["child 2"] + 1), late
    first = next(p for p in report if p["program"] == "no_wait.c")["timeline"]["file"]["blocks"]
    assert first[0]["role"] == "parent", first
    left = next(p for p in report if p["program"] == "left.c")["timeline"]["terminal"]
    assert left["stop"] == "time" and any(p["left"] for p in left["processes"]), left


def check_page(page_path, report, screenshot):
    profile = tempfile.mkdtemp()
    browser = None
    try:
        try:
            browser = Browser(profile)
            page = Page(browser, "file://" + page_path)
        except (OSError, EOFError, RuntimeError) as e:  # TimeoutError and a broken pipe too
            said = browser.process.stderr.read1(2000).decode(errors="replace") if browser else ""
            common("skip", f"needs chromium (Debian package chromium) that starts here: {e}; "
                   f"{said.strip()[-300:]}")
        others = [u for u in page.requests() if not u.startswith(("file:", "data:", "about:"))]
        assert others == [], f"the page asked for {others}"
        check_table(page, report)
        check_detail_opens(page, report)
        shot = page.send("Page.captureScreenshot", format="png")["data"]
        import base64
        with open(screenshot, "wb") as f:
            f.write(base64.b64decode(shot))
        check_keyboard_and_sorting(page, report)
        check_print(page, report)
        check_timelines(page, report)
    finally:
        if browser:
            browser.close()
        shutil.rmtree(profile, ignore_errors=True)


def progress_on(checker, folder, names, terminal):
    """What the checker writes on standard error: a terminal's, or a file's."""
    if not terminal:
        run = subprocess.run([checker, *names], cwd=folder, capture_output=True, check=False)
        return run.stderr
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(folder)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.execv(checker, [checker, *names])
    said = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO: the checker has ended
            break
        if not chunk:
            break
        said += chunk
    os.waitpid(pid, 0)
    os.close(master)
    return said


def check_progress(checker, folder):
    broken = []
    for n in range(3):
        name = f"broken{n}.c"
        with open(os.path.join(folder, name), "w") as f:
            f.write("int main(void) { return }\n")
        broken.append(name)
    said = progress_on(checker, folder, broken, True)
    # The terminal turns the line end into CR LF.
    assert re.fullmatch(rb"(\rchecked [123] of 3)+\r\n", said), said
    assert said.endswith(b"\rchecked 3 of 3\r\n") and b"checked 1 of 3" in said, said
    assert progress_on(checker, folder, broken[:1], True) == b"", "progress for one program"
    assert progress_on(checker, folder, broken, False) == b"", "progress into a file"


def check_italian(checker, folder):
    env = dict(os.environ, LC_ALL="C.UTF-8", LANGUAGE="it")
    subprocess.run([checker, "--html", "it.html", "broken0.c"], cwd=folder, env=env,
                   capture_output=True, check=False)
    with open(os.path.join(folder, "it.html"), encoding="utf-8") as f:
        page = f.read()
    assert '<html lang="it">' in page and "non superato" in page, page[:400]


def main():
    checker = os.path.abspath(sys.argv[1])
    common("needs_met")
    # Where runs cannot be shut in nothing is graded: a skip, as for a tool.
    probe = subprocess.run([checker, "/bin/true"], capture_output=True, check=False)
    if probe.returncode == 3:
        said = (probe.stdout + probe.stderr).decode(errors="replace").strip()
        common("skip", f"runs cannot be shut in here: {said[:300]}")
    screenshot = os.path.abspath("report_test.png")
    with tempfile.TemporaryDirectory() as folder:
        names = make_class(folder)
        report, page, xml = check(checker, folder, names)
        assert [p["program"].encode("utf-8", "surrogateescape") for p in report] == names
        assert all(p["version"] == 3 for p in report)
        strange = report[-1]
        compile_detail = strange["cases"][0]["detail"].encode("utf-8", "surrogateescape")
        assert b"\xe8 and \x07" in compile_detail, compile_detail
        check_bytes("the page", page)
        check_bytes("the JUnit file", xml)
        check_junit(os.path.join(folder, "report.xml"), report)
        check_page(os.path.join(folder, "report.html"), report, screenshot)
        check_progress(checker, folder)
        check_italian(checker, folder)
    print(f"passed; the page's screenshot: {screenshot}")


if __name__ == "__main__":
    main()
