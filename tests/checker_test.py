#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
# needs: /usr/bin/python3 python3 cc gcc c++ g++

"""proc_tree_check against programs whose faults are known.

Each wrong program is tests/fixtures/good.c with one edit, or a fixture of
its own; all are checked by one run of the checker, side by side, and each
must fail exactly the cases it breaks, with a detail that names the fault.
A right one that tries to reach out of its run must find nothing to reach.
Afterwards nothing of them may be running, and no folder of the checker left.

Usage: checker_test.py CHECKER PROC_TREE
"""
import glob
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
from programs import CASES, FIXTURES, TABLE, make  # noqa: E402  (the class, as shared data)

# The table is checked in English and in Italian, by two checkers side by side.
LANGUAGES = {"en": {"LC_ALL": "C"}, "it": {"LC_ALL": "C.UTF-8", "LANGUAGE": "it"}}

failures = []


def fail(what):
    failures.append(what)


def leftovers(work):
    """Processes that run a program from the checker's folders in work, and the folders."""
    found = []
    for exe in glob.glob("/proc/[0-9]*/exe"):
        try:
            if os.readlink(exe).startswith(os.path.join(work, "proc_tree_check-")):
                found.append(exe)
        except OSError:
            pass
    return found + glob.glob(os.path.join(work, "proc_tree_check-*"))


def outside_parent():
    """A folder that no run hides, in which a folder of the test's own may go.

    Each run has a /tmp, /var/tmp and /dev/shm of its own.  Run by root, a
    program runs as a user of its own, which must find its way to the folder.
    """
    def searchable(path):
        return os.stat(path).st_mode & 0o001 and (path == "/" or searchable(os.path.dirname(path)))

    hidden = ("/tmp", "/var/tmp", "/dev/shm")
    for parent in ("/run", os.path.expanduser("~"), os.getcwd()):
        real = os.path.realpath(parent)
        if (os.access(real, os.W_OK)
                and not any(real == h or real.startswith(h + "/") for h in hidden)
                and (os.geteuid() != 0 or searchable(real))):
            return real
    return None


def judged(name, got, wanted, language):
    """The failures of one program's report against its row of the table."""
    index = 0 if language == "en" else 1
    failed = {c["name"]: c["detail"] for c in got["cases"] if not c["passed"]}
    names = [c["name"] for c in got["cases"]]
    if names != (["compile"] if name.endswith((".c", ".cpp")) else []) + list(CASES):
        fail(f"{language}: {name}: cases {names}")
    if set(failed) != set(wanted):
        fail(f"{language}: {name}: failed {sorted(failed)}, wanted {sorted(wanted)}:\n"
             + json.dumps(failed, indent=1))
    for case, patterns in wanted.items():
        pattern = patterns[index]
        if case in failed and not re.search(pattern, failed[case], re.M):
            fail(f"{language}: {name}: {case}: {failed[case]!r} does not match {pattern!r}")
    if got["passed"] != (not wanted):
        fail(f"{language}: {name}: passed is {got['passed']}")
    if got.get("version") != 2:
        fail(f"{language}: {name}: version {got.get('version')}, wanted 2")


def main(checker, proc_tree):
    parent = outside_parent()
    if parent is None:
        fail("no folder outside /tmp for reach_out.c to try to write to")
    with tempfile.TemporaryDirectory() as folder, \
            tempfile.TemporaryDirectory(prefix="proc_tree_check-test-", dir=parent) as outside:
        os.chmod(folder, 0o755)
        os.chmod(outside, 0o777)
        # The checker's own folders go here, where no other checker's do.
        tmp = os.path.join(folder, "tmp")
        os.mkdir(tmp)
        programs = make(folder)
        good = os.path.join(FIXTURES, "good.c")
        # Static programs, into which no library can be preloaded: their
        # forks are made to fail by the process limit.
        status0 = os.path.join(folder, "status0.c")
        for name, source in (("good_static", good), ("status0_static", status0)):
            path = os.path.join(folder, name)
            subprocess.run(["cc", "-O2", "-static", "-o", path, source], check=True)
            programs.append(path)
        # reach_out.c tries to write into outside, which its user may write
        # to, to connect to a port and a socket file listened on here, to
        # read a variable of the checker's environment, and to leave a shared
        # memory segment with the key, this test's own.
        listener = socket.create_server(("127.0.0.1", 0))
        local = socket.socket(socket.AF_UNIX)
        local.bind(os.path.join(outside, "socket"))
        os.chmod(os.path.join(outside, "socket"), 0o777)
        local.listen()
        key = 0x70720000 + os.getpid() % 0x10000
        reach_out = os.path.join(folder, "reach_out.c")
        with open(reach_out, encoding="utf-8") as f:
            text = f.read()
        with open(reach_out, "w", encoding="utf-8") as f:
            f.write(f'#define OUTSIDE "{outside}"\n#define PORT {listener.getsockname()[1]}\n'
                    f"#define KEY {key:#x}\n" + text)
        # Run by root, the compiler is not: it cannot read what only root can.
        secret = os.path.join(folder, "secret.h")
        with open(secret, "w", encoding="utf-8") as f:
            f.write("int secret;\n")
        os.chmod(secret, 0o600)
        includes_secret = os.path.join(folder, "includes_secret.c")
        with open(includes_secret, "w", encoding="utf-8") as f:
            f.write('#include "secret.h"\nint main(void) { return 0; }\n')
        env = dict(os.environ, LC_ALL="C", TMPDIR=tmp, PROC_TREE_CHECK_TEST_SECRET="1")
        # Side by side: the table in each language, and --utf8 on the UTF-8 program.
        tables = {language: subprocess.Popen([checker, "--json", proc_tree, good, *programs],
                                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                             env=dict(env, **words), cwd=folder)
                  for language, words in LANGUAGES.items()}
        utf8 = subprocess.Popen([checker, "--utf8", os.path.join(folder, "utf8.c")],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        compiled = subprocess.run([checker, "--json", includes_secret], capture_output=True,
                                  env=env, check=False)
        compile_case = json.loads(compiled.stdout)[0]["cases"][0]
        if os.geteuid() == 0 and (compile_case["passed"]
                                  or "Permission denied" not in compile_case["detail"]):
            fail(f"run by root, the compiler read a file only root may: {compile_case}")
        for argv, status in ((["--bogus", good], 2), ([], 2), (["--help"], 0),
                             (["/nonexistent"], 1)):
            done = subprocess.run([checker, *argv], capture_output=True, env=env, check=False)
            if done.returncode != status:
                fail(f"proc_tree_check {' '.join(argv)}: status {done.returncode}, wanted {status}")
        # Interrupted, it leaves nothing either.
        stopped = os.path.join(folder, "stopped")
        os.mkdir(stopped)
        interrupted = subprocess.Popen([checker, good], stdout=subprocess.DEVNULL,
                                       env=dict(env, TMPDIR=stopped))
        time.sleep(2)
        interrupted.send_signal(signal.SIGINT)
        if interrupted.wait() != 128 + signal.SIGINT:
            fail(f"interrupted, status {interrupted.returncode}")
        time.sleep(0.5)  # its runs die as it does, not before it ends
        if leftovers(stopped):
            fail(f"interrupted, it left behind: {sorted(leftovers(stopped))}")
        utf8_out, _ = utf8.communicate()
        if utf8.returncode != 0:
            fail("--utf8 does not accept a UTF-8 \u00e8:\n" + utf8_out.decode())
        expected = {os.path.basename(proc_tree): {}, "good.c": {},
                    **{name: cases for name, (_, cases) in TABLE.items()}}
        for language, table in tables.items():
            out, err = table.communicate()
            if table.returncode != 1:
                fail(f"{language}: status {table.returncode} with failing programs, wanted 1: "
                     f"{err.decode()}")
            # Valid UTF-8 whatever the bytes, which come back as they were.
            programs_got = json.loads(out.decode("utf-8"))
            for p in programs_got:
                path = p["program"].encode("utf-8", "surrogateescape")
                if not os.path.exists(path):
                    fail(f"{language}: the report names {path!r}, which is not there")
            report = {os.path.basename(p["program"]): p for p in programs_got}
            for name, wanted in expected.items():
                if name not in report:
                    fail(f"{language}: {name}: not in the report")
                    continue
                judged(name, report[name], wanted, language)
            # proc_tree's own choice, which the checker shows but does not grade.
            if report.get(os.path.basename(proc_tree), {}).get("exit_status") != 0:
                fail(f"{language}: proc_tree's exit status is not 0")

        listener.close()
        local.close()
        left = set(os.listdir(outside)) - {"socket"}
        if left:
            fail(f"reach_out.c left {sorted(left)} in {outside}, outside its /tmp")
        with open("/proc/sysvipc/shm", encoding="utf-8") as f:
            if any(line.split()[0] == str(key) for line in f.readlines()[1:]):
                fail(f"reach_out.c left a shared memory segment, key {key:#x}")
                subprocess.run(["ipcrm", "-M", str(key)], check=False)
        left = leftovers(tmp)
        if left:
            fail(f"left behind: {sorted(left)}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
