// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// Runs the built proc_tree as a black box: starts it with a chosen standard
// output, records every byte it writes with the time it arrived, waits for it
// and collects whatever it left behind.
#pragma once

#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

enum class Out {
    terminal, // the slave side of a pseudo-terminal, with no CR added to LF
    file,     // a regular file, read back after the run
    pipe,
    full,   // /dev/full: every write fails with ENOSPC
    closed, // no file descriptor 1 at all
};

// Something the test does to the running tree, at a chosen time.
enum class Act {
    nothing,
    hang_up,           // close the terminal's master side: every later write fails with EIO
    kill_second_child, // SIGKILL to the program's second child
    signal_parent,     // Options::signal to the program itself
};

struct Options {
    Out out = Out::pipe;
    std::vector<std::string> args; // arguments after the program's name
    std::vector<std::string> env;  // NAME=value, added to the test's environment
    std::string input;             // standard input's bytes; empty means /dev/null
    std::string preload;           // a library to put in LD_PRELOAD
    uid_t uid = 0;                 // run as this user when set (needs root)
    rlim_t nproc = RLIM_INFINITY;  // RLIMIT_NPROC for that user
    Act act = Act::nothing;
    double act_at = 0; // seconds from the start
    int signal = 0;    // for Act::signal_parent
    // The program starts with every signal at its default action and none
    // blocked, whatever this test inherited, unless SIGCHLD is to be ignored:
    // then the kernel reaps its children itself.
    bool sigchld_ignored = false;
    // A child that it did not create, which ends after 1 s, as
    // sh -c 'sleep 1 & exec proc_tree' leaves it one.
    bool with_child = false;
};

struct Result {
    pid_t pid = -1;             // the program's own process ID
    int status = -1;            // its wait status
    double ended = -1;          // seconds from the start until it ended
    std::string out;            // everything on standard output
    std::vector<double> out_at; // arrival time of each byte of out (not for files)
    std::string err;            // everything on standard error
    std::vector<pid_t> adopted; // its processes that were left to this test to reap
};

// Runs the program to the end of every process it started.  The test process
// makes itself a child subreaper first, so that it adopts any orphan.  If the
// run cannot be completed, it throws, and leaves no process or file behind.
Result run_proc_tree(const Options& options = {});

// Why this process cannot run the program as uid, as Options::uid asks;
// empty when it can.
std::string cannot_run_as(uid_t uid);

// How the program ended, as "exited with 1" or "killed by SIGTERM".
std::string how_it_ended(const Result& run);

// The arrival time of each complete line of run.out, in order.
std::vector<double> line_times(const Result& run);
