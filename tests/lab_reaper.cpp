// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// Runs the lab test as a child subreaper: lab_reaper COMMAND [ARG]...
// The orphans that its experiments leave are then adopted by the test itself,
// which knows their new parent and can end them.  LAB_REAPER is set to the
// test's PID, which exec keeps, only when that worked.  Ctrl-C gets back its
// default action, in case whoever started the test ignores it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: lab_reaper COMMAND [ARG]...\n");
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) {
        setenv("LAB_REAPER", std::to_string(getpid()).c_str(), 1);
    } else {
        std::perror("lab_reaper: prctl(PR_SET_CHILD_SUBREAPER)");
    }
    std::signal(SIGINT, SIG_DFL);
    execvp(argv[1], &argv[1]);
    std::perror("lab_reaper: execvp");
    return 127;
}
