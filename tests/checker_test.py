#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
# needs: /usr/bin/python3 python3 cc gcc c++ g++

"""proc_tree_check against programs whose faults are known.

Each wrong program is tests/fixtures/good.c with one edit, or a fixture of
its own; all are checked by one run of the checker, side by side, and each
must fail exactly the cases it breaks, with a detail that names the fault.
A right one that tries to reach out of its run must find nothing to reach,
though the test holds a descriptor open and a key in its session keyring,
and the class sits in a folder below one that only its owner may enter.
Afterwards nothing of them may be running, and no folder of the checker left.

Usage: checker_test.py CHECKER PROC_TREE
"""
import ctypes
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


# The key that the test holds in its session keyring, for probe.c to look for.
KEY = b"proc_tree_check-test-key"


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


def hold_a_key():
    """A session keyring of the test's own, with KEY in it; False where refused."""
    libc = ctypes.CDLL(None, use_errno=True)
    add_key, keyctl = {"x86_64": (248, 250), "aarch64": (217, 219)}[os.uname().machine]
    join_session_keyring, session_keyring = 1, -3
    return (libc.syscall(keyctl, join_session_keyring, None) >= 0
            and libc.syscall(add_key, b"user", KEY, b"secret", 6, session_keyring) >= 0)


def checked_alone(checker, argv, env, wanted_status, pattern, wrapper=()):
    """Runs the checker on its own; its status and what it says must be as wanted."""
    done = subprocess.run([*wrapper, checker, *argv], capture_output=True, env=env, check=False)
    said = done.stdout.decode() + done.stderr.decode()
    if done.returncode != wanted_status or not re.search(pattern, said):
        fail(f"proc_tree_check {' '.join(argv)}: status {done.returncode}, wanted "
             f"{wanted_status}, and {pattern!r} in:\n{said}")
    return done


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
    if got["passed"] != (not wanted) or got.get("checked") is not True:
        fail(f"{language}: {name}: passed is {got['passed']}, checked {got.get('checked')}")
    if got.get("shut_in") is not True:
        fail(f"{language}: {name}: shut_in is {got.get('shut_in')}, wanted true")
    if got.get("version") != 3:
        fail(f"{language}: {name}: version {got.get('version')}, wanted 3")


def skip_unless_shut_in(checker):
    """Where runs cannot be shut in nothing is graded: the test is skipped
    with the checker's reason, as for a missing tool, and fails under CI."""
    probe = subprocess.run([checker, "/bin/true"], capture_output=True, check=False)
    if probe.returncode == 3:
        said = (probe.stdout + probe.stderr).decode(errors="replace").strip()
        print(f"skipped: runs cannot be shut in here: {said[:300]}")
        sys.exit(1 if os.environ.get("CI") == "true" else 77)


def main(checker, proc_tree):
    skip_unless_shut_in(checker)
    parent = outside_parent()
    if parent is None:
        fail("no folder outside /tmp for reach_out.c to try to write to")
    if not hold_a_key():
        fail("no key could be added to a session keyring of the test's own")
    with tempfile.TemporaryDirectory() as private, \
            tempfile.TemporaryDirectory(prefix="proc_tree_check-test-", dir=parent) as outside:
        # Only its owner may enter private: run by root, the compiler's user
        # of its own must still find the sources and the headers beside them.
        os.chmod(private, 0o700)
        folder = os.path.join(private, "class")
        os.mkdir(folder, 0o755)
        # A descriptor that the checker inherits, as a grading script's lock
        # or log is: no run may write to it.
        held = os.open(os.path.join(folder, "held"), os.O_WRONLY | os.O_CREAT | os.O_APPEND)
        os.set_inheritable(held, True)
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
        probe = os.path.join(folder, "probe.c")
        with open(probe, encoding="utf-8") as f:
            text = f.read()
        with open(probe, "w", encoding="utf-8") as f:
            f.write(f'#define KEY "{KEY.decode()}"\n' + text)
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
                                             env=dict(env, **words), cwd=folder,
                                             pass_fds=(held,))
                  for language, words in LANGUAGES.items()}
        # A compile that never ends: each level includes the file twice.
        endless = os.path.join(folder, "endless_compile.c")
        with open(endless, "w", encoding="utf-8") as f:
            f.write('#include "endless_compile.c"\n#include "endless_compile.c"\n')
        tty = os.path.join(folder, "includes_tty.c")
        with open(tty, "w", encoding="utf-8") as f:
            f.write('#include "/dev/tty"\n')
        began = time.monotonic()
        compiles = subprocess.Popen([checker, "--json", "--compile-time", "3", endless, tty],
                                    stdout=subprocess.PIPE, env=env)
        utf8 = subprocess.Popen([checker, "--utf8", os.path.join(folder, "utf8.c")],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        compiled = subprocess.run([checker, "--json", includes_secret], capture_output=True,
                                  env=env, check=False)
        compile_case = json.loads(compiled.stdout)[0]["cases"][0]
        if os.geteuid() == 0 and (compile_case["passed"]
                                  or "Permission denied" not in compile_case["detail"]):
            fail(f"run by root, the compiler read a file only root may: {compile_case}")
        # Where namespaces are refused, as in a container, nothing is graded.
        refuse = os.path.join(folder, "refuse_namespaces")
        subprocess.run(["cc", "-O2", "-o", refuse, os.path.join(FIXTURES, "refuse_namespaces.c")],
                       check=True)
        refused = checked_alone(checker, ["--json", good], env, 3,
                                "runs cannot be shut in here: .*Operation not permitted",
                                wrapper=(refuse,))
        if json.loads(refused.stdout or b"[{}]")[0].get("checked") is not False:
            fail(f"refused namespaces, the program is not marked unchecked: {refused.stdout}")
        # The checker's own failure is its own, not the program's.
        checked_alone(checker, [good], dict(env, TMPDIR="/nonexistent"), 3,
                      "cannot make its folder /nonexistent/proc_tree_check-.*: No such file")
        checked_alone(checker, [good], dict(env, PATH="/nonexistent"), 3,
                      "good.c: not checked: cannot run the compiler: cc: No such file")
        for argv, status in ((["--bogus", good], 2), ([], 2), (["--help"], 0),
                             (["/nonexistent"], 1), (["--jobs", "0", good], 2)):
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
        compiled, _ = compiles.communicate()
        if time.monotonic() - began > 60:
            fail(f"a compile that never ends took {time.monotonic() - began:.0f} s to stop")
        for got, pattern in zip(json.loads(compiled),
                                ("did not end within 3 s and was stopped",
                                 "/dev/tty: No such device or address")):
            if not re.search(pattern, got["cases"][0]["detail"]):
                fail(f"{got['program']}: {got['cases'][0]} does not match {pattern!r}")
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

        os.close(held)
        if os.path.getsize(os.path.join(folder, "held")) != 0:
            fail("a program wrote into the descriptor that the checker inherited")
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
