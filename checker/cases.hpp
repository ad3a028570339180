// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// The cases a program is judged by, in one table: the report, the JSON and
// the runs that could not be made all follow it.
#pragma once

#include "program.hpp"
#include "text.hpp"

#include <string>
#include <vector>

namespace checker {

// A case's verdict on one program.
struct Case {
    const char* name;
    bool passed;
    std::string detail;
};

// A case: its name in the JSON report, its title in the terminal report
// (a msgid), and its judge, which says why the program fails it, or "".
struct CaseKind {
    const char* name;
    const char* title;
    std::string (*judge)(const Program& p, const Settings& s);
};

// The cases every program is judged by, in the report's order.
const std::vector<CaseKind>& case_table();

// The case before them that a source alone has: it compiles.
constexpr CaseKind compile_case = {"compile", N_("compiles"), nullptr};

// The title of the case by its name, translated; the name if none has it.
const char* title(const char* name);

// Whether a case the program failed would pass had its blocks and its ends
// come up to second_look_slack seconds later: the machine, not the program,
// may have held its runs up, and it is run once more.
bool run_again(const Program& p, const Settings& s);

// The program's verdicts: the compiling of a source, then every case of the
// table, each failed with the reason when the program could not be run.
std::vector<Case> judge(const Program& p, const Settings& s);

} // namespace checker
