// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// The class's report as one web page that needs nothing else: the class at
// a glance, a table of programs and cases, and each program's details with
// the timeline of its terminal, file and pipe runs.
#pragma once

#include "outcome.hpp"

#include <cstdio>
#include <vector>

namespace html {

// Writes the page, in the language of the checker's messages; false if a
// write failed.
bool write(std::FILE* to, const std::vector<outcome::Program>& programs);

} // namespace html
