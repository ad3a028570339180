// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// The JUnit XML report, as CI systems read it: a test suite for each
// program, a test case for each of its cases.
#pragma once

#include "outcome.hpp"

#include <cstdio>
#include <vector>

namespace junit {

// Writes the report; false if a write failed.
bool write(std::FILE* to, const std::vector<outcome::Program>& programs);

} // namespace junit
