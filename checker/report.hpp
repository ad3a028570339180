// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// The report of every program's cases: for a person, or as JSON.
#pragma once

#include "program.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace checker {

// The string as a JSON string, quotes included.
std::string json_string(const std::string& s);

// Judges each program and writes the report on standard output, as JSON
// or for a person.  Returns whether every case of every program passed.
bool report(const std::vector<Program>& programs, const Settings& s, bool json);

// The usage text.
void usage(std::FILE* to);

} // namespace checker
