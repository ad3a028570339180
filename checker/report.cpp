// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

#include "report.hpp"

#include "cases.hpp"
#include "harness.hpp"
#include "text.hpp"

#include <algorithm>
#include <string>

namespace checker {

namespace {

bool all_passed(const std::vector<Case>& cases)
{
    return std::all_of(cases.begin(), cases.end(), [](const Case& c) { return c.passed; });
}

// The normal run's exit status, or -1 where it did not exit or was not made.
int exit_status(const Program& p)
{
    const bool ran = p.not_run.empty() && p.run(Run::terminal).error.empty();
    return ran ? harness::exit_status(p.run(Run::terminal)) : -1;
}

void json_program(const Program& p, const std::vector<Case>& cases, bool first)
{
    const int status = exit_status(p);
    const bool checked = p.not_checked.empty();
    std::printf("%s\n {\"program\": %s, \"checked\": %s, %s\"passed\": %s, \"exit_status\": %s, "
                "\"cases\": [",
                first ? "" : ",", json_string(p.given).c_str(), checked ? "true" : "false",
                checked ? "" : ("\"not_checked\": " + json_string(p.not_checked) + ", ").c_str(),
                checked && all_passed(cases) ? "true" : "false",
                status >= 0 ? std::to_string(status).c_str() : "null");
    for (size_t c = 0; c < cases.size(); ++c) {
        std::printf("%s\n  {\"name\": \"%s\", \"passed\": %s, \"detail\": %s}", c == 0 ? "" : ",",
                    cases[c].name, cases[c].passed ? "true" : "false",
                    json_string(cases[c].detail).c_str());
    }
    std::printf("]}");
}

void terminal_program(const Program& p, const std::vector<Case>& cases)
{
    if (!p.not_checked.empty()) {
        std::printf(tr("%s: not checked: %s\n"), p.given.c_str(), p.not_checked.c_str());
        return;
    }
    std::printf("%s\n", p.given.c_str());
    for (const Case& c : cases) {
        std::printf("  %-8s %s\n", c.passed ? tr("passed") : tr("FAILED"), title(c.name));
        for (const std::string& line : split_lines(c.detail)) {
            std::printf("           %s\n", line.c_str());
        }
    }
    if (p.not_run.empty() && p.run(Run::terminal).error.empty()) {
        std::printf(tr("  the normal run ended with %s (not graded)\n"),
                    status_text(p.run(Run::terminal).status).c_str());
    }
    const auto n =
        std::count_if(cases.begin(), cases.end(), [](const Case& c) { return c.passed; });
    std::printf(tr("%s: %ld of %zu cases passed\n"), p.given.c_str(), static_cast<long>(n),
                cases.size());
}

} // namespace

std::string json_string(const std::string& s)
{
    std::string j = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            j += '\\';
            j += c;
        } else if (c == '\n') {
            j += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            j += format("\\u%04x", static_cast<unsigned char>(c));
        } else {
            j += c;
        }
    }
    return j + "\"";
}

bool report(const std::vector<Program>& programs, const Settings& s, bool json)
{
    bool all = true;
    if (json) {
        std::printf("[");
    }
    for (size_t i = 0; i < programs.size(); ++i) {
        // Where the checker could not do its part, nothing is graded.
        const std::vector<Case> cases =
            programs[i].not_checked.empty() ? judge(programs[i], s) : std::vector<Case>{};
        all = all && all_passed(cases);
        if (json) {
            json_program(programs[i], cases, i == 0);
        } else {
            terminal_program(programs[i], cases);
        }
    }
    if (json) {
        std::printf("\n]\n");
    }
    return all;
}

void usage(std::FILE* to)
{
    std::fprintf(to, tr("Usage: %s [OPTION]... PROGRAM...\n"), "proc_tree_check");
    std::fputs(tr("Checks each PROGRAM, an executable or a C or C++ source, against what proc_tree "
                  "does.\n"
                  "  --json              a report for machines, in JSON\n"
                  "  --utf8              accept \xC3\xA8 written in UTF-8 too\n"
                  "  --jobs N            run at most N programs at once\n"
                  "  --compile-time S    stop a compile after S seconds (60)\n"
                  "  --help              this text\n"
                  "Exit status: 0 if every case of every program passed, 1 if any failed, 2 on "
                  "bad usage, 3 if a program could not be checked.\n"),
               to);
}

} // namespace checker
