// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// Runs an untrusted program as a black box: with its standard output on a
// pseudo-terminal, in a file or in a pipe, it records every byte with the time
// it arrived, and the processes the program made.  Each run is shut in a PID
// namespace of its own by the program shut_in, behind a tiny init, with a
// private /tmp as its working folder, a process cap, an output cap and a time
// limit: when the run is over, killing that init has killed every process of
// it, detached or not.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace harness {

// How far from its time a line may come, in seconds; exercise/tolerance holds
// the values, and why.
constexpr double early = PROC_TREE_EARLY;
constexpr double late = PROC_TREE_LATE;
// How long after its exec a program's first fork, or its first byte of
// output, may come and still be its start, from which every time of its run
// is counted.
constexpr double late_start = PROC_TREE_LATE_START;

// Whether a time is outside the tolerance around the one wanted, allowed to
// come slack seconds later still.
constexpr bool off_time(double at, double wanted, double slack = 0)
{
    return at < wanted - early || at > wanted + late + slack;
}

enum class Out {
    terminal, // the slave side of a pseudo-terminal, with no CR added to LF
    file,     // a regular file, read back after the run
    pipe,
    full,   // /dev/full: every write fails with ENOSPC
    closed, // no descriptor 1 at all
};

// Something done to the running program at a chosen time.
enum class Act {
    hang_up,             // close the terminal's master side or the pipe's reader
    kill_second_child,   // SIGKILL to the program's second child
    signal_program,      // Action::signal to the program itself
    signal_second_child, // Action::signal to the program's second child
};

struct Action {
    double at; // seconds from the program's start
    Act act;
    int signal = 0; // for Act::signal_program and Act::signal_second_child
};

struct Options {
    std::string shut_in;              // the harness\'s shut_in executable
    std::string program;              // the executable file
    std::vector<std::string> args;    // arguments after the program's name
    std::vector<std::string> env;     // the whole environment, NAME=value
    std::string input;                // standard input's bytes; empty means /dev/null
    std::string preload;              // a library to put in LD_PRELOAD
    Out out = Out::pipe;              // where standard output goes
    rlim_t processes = 32;            // how many it may have at once, itself included: the cap
    std::optional<rlim_t> fork_limit; // RLIMIT_NPROC instead, whose forks simply fail
    double time_limit = 11;           // seconds until the whole run is killed
    // CPU seconds that all its processes together may use, or wait for
    // while they are ready to run: on a loaded machine a program that spins
    // gets less than it asks for.  A right program of the exercise uses a
    // few hundredths, sanitized or in Python; one that spins in place of a
    // wait or a sleep asks for the whole run's time.
    double cpu_limit = 2;
    // The resident memory of the run's processes together, looked at as
    // the tree is: twice the 22 MB that a right solution in Python holds at
    // most, and more than three times a sanitized one's, while a class of
    // 120 can still run in two rounds on a machine of 24 GiB.  And each
    // process's address space, a bound that needs no looking (0 for none: a
    // sanitized program reserves terabytes of it).
    std::size_t memory_limit = std::size_t{48} << 20;
    rlim_t address_space = rlim_t{512} << 20;
    std::size_t output_limit = 1U << 16; // bytes on each of standard output and error
    std::vector<Action> acts;            // in order of time
    // The program starts with every signal at its default action and none
    // blocked, whatever the caller inherited, unless SIGCHLD is to be
    // ignored: then the kernel reaps its children itself.
    bool sigchld_ignored = false;
    // The largest file it may write, in bytes, with SIGXFSZ ignored, so that
    // a write past it fails with EFBIG rather than killing the writer.  By
    // default one byte more than the output cap, with SIGXFSZ as it is.
    std::optional<rlim_t> file_size;
    // A child that it did not create, which ends after 1 s, as
    // sh -c 'sleep 1 & exec PROGRAM' leaves it one.
    bool with_child = false;
    // Where namespaces cannot be made: the run is then shut in by its
    // limits alone, in a folder of its own under /tmp, with its processes
    // killed one by one at its end.
    bool namespaces = true;
};

enum class Stop {
    none,
    time,      // something of it still ran at the time limit
    processes, // it reached its process cap
    output,    // it wrote more than the output cap
    cpu,       // a process of it, or the run as a whole, reached its CPU-time cap
    memory,    // its processes together reached the memory cap
};

// The program's ID inside its run.
constexpr pid_t program_pid = 2;

// A process of the run, by its ID in the run's namespace, where the program
// is program_pid and the init that adopts orphans is 1.  The IDs of the
// processes the program and its descendants create are random: no ID says
// what the next one will be.  Without namespaces the IDs are the machine's,
// given out in order as ever, and Result says which are the program's and
// the init's.
struct Process {
    pid_t pid;
    pid_t parent;        // the process that created it (Result::program for the program's children)
    double created = -1; // seconds from the program's start (see late_start)
    double ended = -1;   // seconds from the program's start; -1 if it still ran at the stop
    bool adopted = false; // it ended as an orphan, reaped by the run's init
    int status = -1;      // its wait status, where the init reaped it
};

struct Result {
    std::string error;          // why the run could not be made, or acted on, as asked
    int status = -1;            // the program's wait status
    double ended = -1;          // seconds from the start until the program ended
    std::string out;            // everything on standard output
    std::vector<double> out_at; // arrival time of each byte of out (not for files)
    std::string err;            // everything on standard error
    // Every process the program and its descendants created, each once, in
    // the order of creation, however briefly it lived; not the program itself.
    std::vector<Process> seen;
    std::vector<pid_t> adopted; // its processes that ended as orphans
    std::vector<pid_t> left;    // its processes that were still running when it was stopped
    Stop stop = Stop::none;
    double stopped_at = -1;
    double cpu = 0;        // CPU seconds the run's processes used, as far as known
    double cpu_wanted = 0; // with the seconds they waited, ready to run, for a CPU
    // The program's ID and that of the init that adopts its orphans, as
    // Process gives IDs: program_pid and 1 in a namespace of the run's own.
    pid_t program = program_pid;
    pid_t adopter = 1;
};

// Why runs cannot be shut in here by shut_in, with namespaces or without;
// empty when they can.
std::string cannot_isolate(const std::string& shut_in, bool namespaces = true);

// Whether RLIMIT_NPROC binds the runs, as it does for any user but root,
// in a user namespace of the run's own where it makes namespaces.
bool process_cap_binds(bool namespaces = true);

// The user to run something untrusted as, each time another that no one
// has: root's runs go to such a user.  0 where it runs as this process's own.
uid_t untrusted_user();

// Runs the program until every process of it has ended, or until it is
// stopped.  Thread-safe: many runs may go on side by side.
Result run(const Options& options);

// The arrival time of each complete line of run.out, in order.
std::vector<double> line_times(const Result& run);

// The strings as a null-ended array for exec, valid while words is.
std::vector<char*> c_strings(std::vector<std::string>& words);

// The variable NAME=value set in env, replacing any NAME there.
void set_var(std::vector<std::string>& env, const std::string& var);

} // namespace harness
