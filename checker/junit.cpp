// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

#include "junit.hpp"

#include "markup.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

namespace junit {
namespace {

using markup::escaped;

// Turns the outcomes of the programs into JUnit XML: write totals the cases of all programs for
// the root element, then prints the element that suite builds for each program. Both count for
// themselves, so the rule that an unchecked program's cases are skipped, not failed, must be kept
// the same in both.
std::string suite(const outcome::Program& p)
{
    const auto failed = std::count_if(p.cases.begin(), p.cases.end(),
                                      [](const outcome::Case& c) { return !c.passed; });
    const std::string name = escaped(p.name, true);
    // With three cases of which one did not pass, a checked program gives 3 tests, 1 failure and 0
    // skipped; an unchecked one gives 3, 0 and 3.
    std::string s = "  <testsuite name=\"" + name + "\" tests=\"" + std::to_string(p.cases.size()) +
                    "\" failures=\"" + std::to_string(p.checked ? failed : 0) +
                    "\" errors=\"0\" skipped=\"" + std::to_string(p.checked ? 0 : p.cases.size()) +
                    "\" time=\"0\">\n";
    for (const outcome::Case& c : p.cases) {
        s += "    <testcase name=\"" + escaped(c.name, true) + "\" classname=\"" + name +
             "\" time=\"0\"";
        // Tested before passed, so that a case of an unchecked program carries the program's
        // reason, whatever its own verdict says.
        if (!p.checked) {
            s += ">\n      <skipped message=\"" + escaped(p.reason, true) +
                 "\"/>\n    </testcase>\n";
        } else if (!c.passed) {
            // The detail both as the message and as the text: some readers
            // show one, some the other.
            s += ">\n      <failure message=\"" + escaped(c.detail, true) + "\" type=\"" +
                 escaped(c.title, true) + "\">" + escaped(c.detail) +
                 "</failure>\n    </testcase>\n";
        } else {
            s += "/>\n";
        }
    }
    return s + "  </testsuite>\n";
}

} // namespace

bool write(std::FILE* to, const std::vector<outcome::Program>& programs)
{
    // The totals need a pass of their own, since they stand in the root element's attributes,
    // ahead of the first suite.
    size_t tests = 0;
    size_t failures = 0;
    size_t skipped = 0;
    for (const outcome::Program& p : programs) {
        tests += p.cases.size();
        for (const outcome::Case& c : p.cases) {
            failures += p.checked && !c.passed ? 1 : 0;
            skipped += p.checked ? 0 : 1;
        }
    }
    std::fprintf(to,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<testsuites name=\"proc_tree_check\" tests=\"%zu\" failures=\"%zu\" "
                 "errors=\"0\" skipped=\"%zu\" time=\"0\">\n",
                 tests, failures, skipped);
    for (const outcome::Program& p : programs) {
        std::fputs(suite(p).c_str(), to);
    }
    std::fputs("</testsuites>\n", to);
    // The stream's error mark stays set once a write fails, so one test at the end covers the
    // calls above.
    return std::ferror(to) == 0;
}

} // namespace junit
