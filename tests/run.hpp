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

struct Options {
    Out out = Out::pipe;
    std::vector<std::string> args; // arguments after the program's name
    std::vector<std::string> env;  // NAME=value, added to the test's environment
    std::string input;             // standard input's bytes; empty means /dev/null
    std::string preload;           // a library to put in LD_PRELOAD
    uid_t uid = 0;                 // run as this user when set (needs root)
    rlim_t nproc = RLIM_INFINITY;  // RLIMIT_NPROC for that user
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
// makes itself a child subreaper first, so that it adopts any orphan.
Result run_proc_tree(const Options& options = {});

// The exit status if the program exited normally, otherwise -1.
int exit_status(const Result& run);

// The arrival time of each complete line of run.out, in order.
std::vector<double> line_times(const Result& run);
