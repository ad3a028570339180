// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// A program made ready to be run, and its runs made.
#pragma once

#include "program.hpp"

#include <string>
#include <sys/types.h>
#include <vector>

namespace checker {

// Runs a command in dir with its standard error kept, killed after limit s,
// with at most 2 GiB of memory, and as user unless that is 0.  Its TMPDIR is
// dir, where that user may write.  Returns the exit status, or -1.
int run_command(const std::vector<std::string>& words, const std::string& dir, std::string& err,
                double limit, uid_t user);

// Compiles or copies the program into dir, its own folder.
void prepare(Program& p, const std::string& dir, const Settings& s);

// Whether a variable of the checker's environment goes to the programs: a
// program is untrusted, and the rest may hold a secret.
bool passed_on(const char* var);

// Makes every run of the program, side by side.
void run_program(Program& p, const Settings& s);

} // namespace checker
