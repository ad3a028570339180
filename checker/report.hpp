// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// The report of every program's cases: for a person, or as JSON.
#pragma once

#include "outcome.hpp"
#include "program.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace checker {

// The version of the JSON report's form, in each program's object: it goes
// up whenever a field is added or changed.
constexpr int json_version = 3;

// The bytes as a JSON string, quotes included, valid UTF-8 whatever they
// are: a byte that is not part of a UTF-8 character is written \udcXX, as
// Python's surrogateescape would, so that the bytes can be had back.
std::string json_string(const std::string& s);

// Judges each program and writes the report on standard output, as JSON
// or for a person, and keeps what it found in outcomes, for the report
// files.  Returns whether every case of every program passed.
bool report(const std::vector<Program>& programs, const Settings& s, bool json,
            std::vector<outcome::Program>& outcomes);

// A report file, the page or the JUnit file, opened before the runs, so
// that a wrong name ends the check before it has taken its time.
struct Output {
    std::string path;
    std::FILE* file = nullptr;
};

// Writes the page and the JUnit file that are open, and closes them;
// says so on standard error and returns false if one could not be written.
bool write_files(const std::vector<outcome::Program>& outcomes, Output& page, Output& junit);

// The usage text.
void usage(std::FILE* to);

} // namespace checker
