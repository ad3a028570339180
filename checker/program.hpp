// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// A program given to the checker, with its runs, and what holds for all.
#pragma once

#include "exercise_facts.hpp"
#include "harness.hpp"

#include <string>

namespace checker {

// The runs made of every program, by what each is for.  In the held run
// child 2 is stopped for a while before its block, so that it ends late: a
// parent that does not wait for it ends before it.
enum class Run { terminal, file, pipe, first_fails, second_fails, noise, held };
constexpr int run_count = static_cast<int>(Run::held) + 1;

// When child 2 is stopped and let go on in the held run, in seconds from
// the start: half a second before its block is due, for two seconds more
// than that; the run's time limit is longer by as much as child 2 is held.
constexpr double hold_from = exercise::delays[2] - 0.5;
constexpr double hold_until = exercise::delays[2] + 2;

struct Program {
    std::string given;
    std::string exe;         // the executable, in the checker's own folder
    std::string not_run;     // why it was not run, if it was not
    std::string not_checked; // what of the checker's own went wrong, if anything: no case graded
    std::string compile;     // the compiler's message, for a source
    bool source = false;     // a C or C++ source, compiled first
    bool compiled = false;   // a source that compiled
    bool dynamic = false;    // whether a library can be preloaded into it
    bool sanitized = false;  // built with a sanitizer, which reserves terabytes of address space
    std::string no_failures; // why no fork can be made to fail, if none can
    harness::Result runs[run_count];

    const harness::Result& run(Run k) const { return runs[static_cast<int>(k)]; }
    harness::Result& run(Run k) { return runs[static_cast<int>(k)]; }
};

// How much later than the tolerance a program's blocks and ends may come,
// a failed case of it passing then, for it to be run once more and judged
// on that second run alone.  A loaded machine, or one whose cores are
// shared with others', can hold a sleeping process up for most of a second;
// a program that sleeps too long does it again.
constexpr double second_look_slack = 2;

struct Settings {
    bool utf8 = false;
    double slack = 0;          // seconds later than the tolerance a time may come
    double compile_limit = 60; // seconds a compile may take, in all
    unsigned jobs = 0;         // programs run at once; 0 for as many as the memory holds
    std::string preload;       // the fork-failing library
    std::string fork_line;     // what a failed fork writes
    // What every run starts from: shut_in, and the caps and time limit that
    // the judges name when a run reached them.
    harness::Options run;
};

} // namespace checker
