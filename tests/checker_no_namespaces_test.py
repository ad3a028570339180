#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
# needs: /usr/bin/python3 python3 cc gcc

"""proc_tree_check --no-namespaces, here and where namespaces are refused.

Its runs are shut in by their limits alone: the right program passes every
case, each wrong one of a few fails its case, those that fork without end,
write without end, hold too much memory or leave a detached process are
stopped, and nothing of them is left running, nor any folder of theirs.  The report says once what
the mode gives up, and the JSON marks each program as not shut in.  Under a
filter that refuses namespaces, as a container's is, it does the same,
where without the option it checks nothing.

Usage: checker_no_namespaces_test.py CHECKER
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
from programs import FIXTURES, TABLE, make  # noqa: E402  (the class, as shared data)

# Wrong programs whose faults need no unguessable ID to be seen, with the
# limits that stop them.  A guessed ID may well be right here: not tried.
WRONG = ("swapped.c", "no_wait.c", "detached.c", "fork_bomb.c", "endless.c", "memory_hog.c")

# What the report says it gives up, word for word where it matters.
GIVEN_UP = (r"Runs not shut in \(--no-namespaces\)",
            r"limits of time, CPU, processes, output and memory, a directory of its own",
            r"nothing of it is left running",
            r"case 3 cannot catch a guessed ID",
            r"the machine's other processes",
            r"file systems, terminals, network and System V and POSIX IPC")

# The user of no process, whom root's runs of reach_helpers.c are made as.
NOBODY = 65534

failures = []


def fail(what):
    failures.append(what)


def marked(mark):
    """The processes whose environment holds the mark: those of the runs."""
    found = []
    for environ in os.listdir("/proc"):
        try:
            with open(f"/proc/{environ}/environ", "rb") as f:
                if mark in f.read().split(b"\0"):
                    found.append(environ)
        except OSError:
            pass
    return found


def folders(nobody):
    """The runs' folders under /tmp that hold a program as the checker names it,
    those of runs by the user nobody or those of other runs.

    The harness's own test makes such folders too, for programs of other names.
    """
    found = set()
    for f in glob.glob("/tmp/proc_tree_check-run-*"):
        try:
            if os.path.exists(os.path.join(f, "program")) and \
                    (os.stat(f).st_uid == NOBODY) == nobody:
                found.add(f)
        except OSError:
            pass  # removed meanwhile
    return found


def check(checker, argv, env, wrapper=(), nobody=False):
    """The checker's status, its standard output and what the runs left."""
    before = folders(nobody)
    done = subprocess.run([*wrapper, checker, *argv], capture_output=True, env=env, check=False)
    left = marked(("LC_PROC_TREE_TEST=" + env["LC_PROC_TREE_TEST"]).encode())
    if left:
        fail(f"{' '.join(argv)}: processes of its runs still ran: {left}")
    if folders(nobody) - before:
        fail(f"{' '.join(argv)}: its runs left {sorted(folders(nobody) - before)}")
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def as_its_own_user(checker, home):
    """The checker and the command that runs it as a user of no other process.

    Run by root, a program runs as a user of its own, which reaches nothing of
    root's: the checker is copied, with its helpers, where nobody may run it.
    """
    if os.geteuid() != 0:
        return checker, ()
    for part in ("bin", os.path.join("libexec", "proc_tree")):
        os.makedirs(os.path.join(home, part))
    built = os.path.dirname(os.path.dirname(os.path.abspath(checker)))
    for part in ("bin/proc_tree_check", "libexec/proc_tree/shut_in",
                 "libexec/proc_tree/fail_fork.so"):
        shutil.copy(os.path.join(built, part), os.path.join(home, part))
    nobody = ("setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups")
    return os.path.join(home, "bin", "proc_tree_check"), nobody


def out_of_reach(checker, env):
    """A run with no namespace, of the checker's own user, reaches neither
    the checker nor shut_in nor the init: reach_helpers.c would say so in its
    output, which would fail the texts."""
    home = tempfile.mkdtemp()
    try:
        os.chmod(home, 0o755)
        checker, wrapper = as_its_own_user(checker, home)
        work = os.path.join(home, "work")
        os.mkdir(work)
        os.chmod(work, 0o1777)
        for name in ("reach_helpers.c", "good.c"):
            shutil.copy(os.path.join(FIXTURES, name), work)
        source = os.path.join(work, "reach_helpers.c")
        # Its own mark: its runs may go on beside another check's.
        env = dict(env, TMPDIR=work, LC_PROC_TREE_TEST=env["LC_PROC_TREE_TEST"] + "-reach")
        status, out, err = check(checker, ["--json", "--no-namespaces", source], env, wrapper,
                                 nobody=bool(wrapper))
        got = json.loads(out or "[{}]")[0]
        texts = [c for c in got.get("cases", []) if c["name"] == "texts"]
        if not texts or not texts[0]["passed"]:
            fail(f"reach_helpers.c, status {status}: {texts[0]['detail'] if texts else err}")
    finally:
        shutil.rmtree(home)


def main(checker):
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o755)
        make(folder)
        good = os.path.join(FIXTURES, "good.c")
        wrong = [os.path.join(folder, name) for name in WRONG]
        refuse = os.path.join(folder, "refuse_namespaces")
        subprocess.run(["cc", "-O2", "-o", refuse, os.path.join(FIXTURES, "refuse_namespaces.c")],
                       check=True)
        # A variable of the locale's passes to the runs: it marks their processes.
        env = dict(os.environ, LC_ALL="C", TMPDIR=folder, LC_PROC_TREE_TEST=str(os.getpid()))

        status, out, err = check(checker, ["--no-namespaces", good], env)
        if status != 0 or "10 of 10 cases passed" not in out:
            fail(f"good.c, status {status}, wanted 0:\n{out}{err}")
        for words in GIVEN_UP:
            if len(re.findall(words, out)) != 1:
                fail(f"the report does not say once {words!r}:\n{out}")

        # Root's runs of it are nobody's, told apart from the others' by
        # their folders' owner: it goes on beside the checks below.
        reach = threading.Thread(target=out_of_reach, args=(checker, env))
        beside = os.geteuid() == 0
        if beside:
            reach.start()
        # With them, one that tries to outlive its runs and to leave their
        # folders behind: whatever its verdict, check() says what it left.
        leaves = os.path.join(FIXTURES, "leaves_behind.c")
        status, out, err = check(checker, ["--json", "--no-namespaces", *wrong, leaves], env)
        if status != 1:
            fail(f"wrong programs, status {status}, wanted 1:\n{err}")
        for got in json.loads(out or "[]"):
            name = os.path.basename(got["program"])
            if name not in WRONG:
                continue
            failed = {c["name"]: c["detail"] for c in got["cases"] if not c["passed"]}
            wanted = TABLE[name][1]
            if set(failed) != set(wanted) or got.get("shut_in") is not False:
                fail(f"{name}: failed {sorted(failed)}, wanted {sorted(wanted)}, shut_in "
                     f"{got.get('shut_in')}:\n{json.dumps(failed, indent=1)}")
            for case, (pattern, _) in wanted.items():
                if case in failed and not re.search(pattern, failed[case], re.M):
                    fail(f"{name}: {case}: {failed[case]!r} does not match {pattern!r}")
        if len(json.loads(out or "[]")) != len(wrong) + 1:
            fail(f"not every wrong program is in the report:\n{out}")

        # Where namespaces are refused, the option checks all the same.  Run
        # by root, the compiler then gets no folder bound for it: the source
        # is one that its user may reach, as the page says it must be.
        reachable = os.path.join(folder, "good.c")
        status, out, err = check(checker, ["--json", good], env, (refuse,))
        if status != 3:
            fail(f"refused namespaces, without the option: status {status}, wanted 3:\n{err}")
        if "--no-namespaces" not in err:
            fail(f"refused namespaces, the checker does not name the option:\n{err}")
        status, out, err = check(checker, ["--json", "--no-namespaces", reachable], env, (refuse,))
        got = json.loads(out or "[{}]")[0]
        if status != 0 or got.get("passed") is not True or got.get("shut_in") is not False:
            fail(f"refused namespaces, with the option: status {status}, wanted 0:\n{out}{err}")
        if beside:
            reach.join()
        else:
            out_of_reach(checker, env)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
