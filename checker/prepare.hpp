// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// A program made ready to be run, and its runs made.
#pragma once

#include "program.hpp"

#include <string>
#include <sys/types.h>
#include <vector>

namespace checker {

// A command to run in dir, which is its TMPDIR too, where user may write.
struct Command {
    std::vector<std::string> words;
    std::string dir;
    double limit;              // seconds until it is killed, however it is going
    uid_t user = 0;            // the user to run it as, unless 0
    std::string source_folder; // bound read-only at dir/source for it, unless ""
};

// Runs the command with its standard output and error kept in err, in a
// session of its own, with at most 2 GiB of memory and no descriptor of
// the checker's.  Returns the exit status, or -1; not_started says why
// the command could not be started, if it could not.
int run_command(const Command& c, std::string& err, std::string& not_started);

// Compiles or copies the program into dir, its own folder.
void prepare(Program& p, const std::string& dir, const Settings& s);

// Whether a variable of the checker's environment goes to the programs: a
// program is untrusted, and the rest may hold a secret.
bool passed_on(const char* var);

// Makes every run of the program, side by side.
void run_program(Program& p, const Settings& s);

} // namespace checker
