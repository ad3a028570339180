// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// The report of every program's cases: for a person, or as JSON.
#pragma once

#include "program.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace checker {

// The version of the JSON report's form, in each program's object: it goes
// up whenever a field is added or changed.
constexpr int json_version = 2;

// The bytes as a JSON string, quotes included, valid UTF-8 whatever they
// are: a byte that is not part of a UTF-8 character is written \udcXX, as
// Python's surrogateescape would, so that the bytes can be had back.
std::string json_string(const std::string& s);

// Judges each program and writes the report on standard output, as JSON
// or for a person.  Returns whether every case of every program passed.
bool report(const std::vector<Program>& programs, const Settings& s, bool json);

// The usage text.
void usage(std::FILE* to);

} // namespace checker
