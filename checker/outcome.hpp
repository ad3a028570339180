// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// What the checker found of each program, in plain terms, for the reports
// that are files: the page and the JUnit file.  They read only this, so
// that they stay apart from how the runs were made and judged.
#pragma once

#include "harness.hpp"

#include <string>
#include <vector>

namespace outcome {

// Whose block or process it is: the program, its first and its second child.
enum Role { parent, child1, child2, other };

struct Case {
    std::string name;  // as in --json
    std::string title; // as the terminal report gives it
    bool passed = false;
    std::string detail; // as the terminal report gives it, lines split by \n
};

// A block of the report, by the time its last byte reached the reader.
struct Block {
    Role role = other;
    double at = -1; // seconds from the program's start; -1 where not recorded
};

struct Life {
    Role role = other;
    long pid = 0;        // in the run's namespace
    double created = -1; // seconds from the program's start; -1 where not known
    double ended = -1;   // -1 where it had not ended, or the end is not known
    bool adopted = false;
    bool left = false; // still running when the run was stopped
};

// One run of the program: on the terminal, into a file or into a pipe.
struct Run {
    std::string kind;          // "terminal", "file" or "pipe"
    std::vector<Block> blocks; // in the order they came
    std::vector<Life> lives;   // the program first, then the rest by creation
    double stopped_at = -1;    // when the run was stopped, if it was
    std::string stop;          // why, as --json names it: "time", "processes", ...
};

struct Program {
    std::string name;    // as given on the command line
    bool checked = true; // false where its runs could not be made as they must
    std::string reason;  // why it was not checked
    std::vector<Case> cases;
    std::vector<Run> runs; // terminal, file, pipe, those that were made
};

// A run as the reports show it: the blocks found in out by their first
// lines, and the processes the harness saw.
Run from_result(const harness::Result& r, const std::string& kind);

// The name of a role in --json: "parent", "child 1", "child 2" or "other".
const char* role_key(Role role);

// The run as the "timeline" member of --json gives it, one object.
std::string run_json(const Run& run);

} // namespace outcome
