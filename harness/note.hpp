// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// What shut_in tells the harness through the pipe on its descriptor 3: one
// record as each thing happens, written whole in one write, so that a pipe
// keeps it in one piece.
#pragma once

#include <sys/types.h>
#include <time.h>

namespace harness {

enum class Step {
    ended,   // pid ended with the wait status status
    init,    // pid, in the checker's namespace, is the init of the run
    started, // the program is about to be executed: its clock starts
    failed,  // the step status says failed with the errno status
    created, // pid was created by the process status, at at
    gone,    // pid ended at at, whoever reaps it
    used,    // the processes the init reaped used status microseconds of CPU
};

// The steps that can fail, for the failed note's pid.
enum Failure {
    user_namespace,
    pid_namespace,
    network_namespace,
    private_root,
    read_only,
    mount_proc,
    mount_dev,
    mount_tmp,
    copying,
    forking,
    limiting,
    setting_user,
    filtering,
    executing,
    numbering,
    watching,
    failure_count // not a step: how many there are
};
constexpr const char* failures[] = {"a user namespace",
                                    "PID, mount and IPC namespaces",
                                    "a network namespace",
                                    "make / a private mount",
                                    "mount / read-only",
                                    "mount a /proc of its own",
                                    "mount a /dev of its own",
                                    "mount /tmp",
                                    "copy the program into its /tmp",
                                    "fork",
                                    "setrlimit",
                                    "setuid",
                                    "seccomp",
                                    "execute",
                                    "ns_last_pid",
                                    "seccomp user notification"};
static_assert(sizeof failures / sizeof failures[0] == failure_count,
              "a name in failures for each Failure, in its order");

struct Note {
    Step step;
    // pid and status, each as the step says
    pid_t pid;
    int status;
    timespec at; // when, on the monotonic clock
};

// The descriptors shut_in is given, beside standard input, output and error.
constexpr int notes_fd = 3;
constexpr int program_fd = 4;
constexpr int library_fd = 5;

} // namespace harness
