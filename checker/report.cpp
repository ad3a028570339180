// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

#include "report.hpp"

#include "cases.hpp"
#include "harness.hpp"
#include "html.hpp"
#include "junit.hpp"
#include "text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <utility>

namespace checker {

namespace {

// What runs without namespaces give up, said once, before the programs.
void given_up()
{
    // The adjacent literals join into one msgid, so a change to any word leaves the whole text
    // untranslated until the catalogue holds the new one.
    std::fputs(tr("Runs not shut in (--no-namespaces): each still has its limits of time, CPU, "
                  "processes, output and memory, a directory of its own under /tmp, no keyring, "
                  "no local socket and no descriptor of the checker's, and nothing of it is left "
                  "running.  But without a PID namespace its processes have the machine's IDs, "
                  "given out in order, so that case 3 cannot catch a guessed ID, and they see "
                  "the machine's other processes; without mount, network and IPC namespaces they "
                  "reach the machine's file systems, terminals, network and System V and POSIX "
                  "IPC as far as their user may.  Run by root, a program runs as a user of its "
                  "own; run by anyone else, as that user, with that user's files and processes "
                  "within its reach.\n\n"),
               stdout);
}

// True for an empty list too, as all_of is, so a program that was not checked counts as passed
// here; a caller that needs the difference must test not_checked itself.
bool all_passed(const std::vector<Case>& cases)
{
    return std::all_of(cases.begin(), cases.end(), [](const Case& c) { return c.passed; });
}

// The normal run's exit status, or -1 where it did not exit or was not made.
int exit_status(const Program& p)
{
    const bool ran =
        p.not_run.empty() && p.not_checked.empty() && p.run(Run::terminal).error.empty();
    // This value means something only where ran holds. A program ended by a signal gives -1 as
    // well, which json_program writes as null.
    const int status = p.run(Run::terminal).status;
    return ran && status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program as the page and the JUnit file show it.  A program is not
// checked, rather than failed, where its runs cannot be shut in.
outcome::Program outcome_of(const Program& p, const std::vector<Case>& cases)
{
    outcome::Program o;
    o.name = p.given;
    o.checked = p.not_checked.empty();
    o.reason = p.not_checked;
    for (const Case& c : cases) {
        o.cases.push_back({c.name, title(c.name), c.passed, c.detail});
    }
    // A program that was not run or not checked keeps its runs empty, so its timeline is {}. For
    // the others only terminal, file and pipe are carried over; first_fails, second_fails, noise
    // and held are left out.
    if (p.not_run.empty() && p.not_checked.empty()) {
        const std::pair<Run, const char*> kinds[] = {
            {Run::terminal, "terminal"}, {Run::file, "file"}, {Run::pipe, "pipe"}};
        for (const auto& [k, kind] : kinds) {
            o.runs.push_back(outcome::from_result(p.run(k), kind));
        }
    }
    return o;
}

// The "timeline" member of a program's JSON object: a member for each run.
std::string timeline_json(const outcome::Program& o)
{
    std::string j = "{";
    for (const outcome::Run& run : o.runs) {
        // A size of 1 means that only the opening brace is there, so the first member goes without
        // a comma. The kind is written unescaped, as the three literals in outcome_of allow.
        j += std::string(j.size() == 1 ? "" : ", ") + "\"" + run.kind +
             "\": " + outcome::run_json(run);
    }
    return j + "}";
}

// Writes one element of the array that report opens and closes. The comma goes before each element
// but the first, so nothing need be known of what follows.
void json_program(const Program& p, const Settings& s, const std::vector<Case>& cases,
                  const outcome::Program& o, bool first)
{
    const int status = exit_status(p);
    const bool checked = p.not_checked.empty();
    // The not_checked member brings its own comma and blank, so the object stays well formed
    // without it. The temporary strings behind the c_str() calls live until printf has returned.
    std::printf(
        "%s\n {\"version\": %d, \"program\": %s, \"checked\": %s, %s\"shut_in\": %s, "
        "\"passed\": %s, \"exit_status\": %s, \"cases\": [",
        first ? "" : ",", json_version, json_string(p.given).c_str(), checked ? "true" : "false",
        checked ? "" : ("\"not_checked\": " + json_string(p.not_checked) + ", ").c_str(),
        s.run.namespaces ? "true" : "false", checked && all_passed(cases) ? "true" : "false",
        status >= 0 ? std::to_string(status).c_str() : "null");
    // The name goes in as it is, while json_string quotes and escapes the detail; a case name must
    // therefore hold no quote, backslash or control character.
    for (size_t c = 0; c < cases.size(); ++c) {
        std::printf("%s\n  {\"name\": \"%s\", \"passed\": %s, \"detail\": %s}", c == 0 ? "" : ",",
                    cases[c].name, cases[c].passed ? "true" : "false",
                    json_string(cases[c].detail).c_str());
    }
    std::printf("],\n  \"timeline\": %s}", timeline_json(o).c_str());
}

void terminal_program(const Program& p, const std::vector<Case>& cases)
{
    // Without this return an ungraded program, which has no cases, would end with "0 of 0 cases
    // passed".
    if (!p.not_checked.empty()) {
        std::printf(tr("%s: not checked: %s\n"), p.given.c_str(), p.not_checked.c_str());
        return;
    }
    std::printf("%s\n", p.given.c_str());
    for (const Case& c : cases) {
        std::printf("  %-8s %s\n", c.passed ? tr("passed") : tr("FAILED"), title(c.name));
        // Each line of the detail gets the indent, and an empty detail prints nothing, as
        // split_lines then gives no lines.
        for (const std::string& line : split_lines(c.detail)) {
            std::printf("           %s\n", line.c_str());
        }
    }
    // A run stopped before the program ended has no status: case 1 tells.
    if (p.not_run.empty() && p.run(Run::terminal).error.empty() &&
        p.run(Run::terminal).status >= 0) {
        // N_ only marks the two formats for the catalogue. ended_sentence translates the one it
        // picks, so a tr here would have it look up a text already translated.
        std::printf("  %s\n",
                    ended_sentence(p.run(Run::terminal).status,
                                   N_("the normal run exited with status %d (not graded)"),
                                   N_("the normal run was killed by signal %s (%s) (not "
                                      "graded)"))
                        .c_str());
    }
    // The plural form follows the cases passed, not the cases there are: with 1 of 9 passed, n is
    // 1.
    const auto n = static_cast<unsigned long>(
        std::count_if(cases.begin(), cases.end(), [](const Case& c) { return c.passed; }));
    std::printf(tr_n("%s: %lu of %zu cases passed\n", "%s: %lu of %zu cases passed\n", n),
                p.given.c_str(), n, cases.size());
}

} // namespace

namespace {

// The length of the well-formed UTF-8 character at s[i], or 0: no overlong
// form, no surrogate, nothing above U+10FFFF, as a strict decoder reads it.
size_t utf8_length(const std::string& s, size_t i)
{
    // Counts from i, which must be below s.size(). Later bytes are read only once i + n is known
    // to fit, so a character cut off by the end of the string gives 0.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = byte(0);
    size_t n = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // n stays 0 for the other bytes from 80 up: 80 to BF only continue a character, C0 and C1
    // could only start overlong forms, and F5 on would pass U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // Only the second byte's range depends on the lead. After E0, A0 is the least that reaches
        // U+0800; after ED, anything above 9F would be a surrogate.
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        // F0 90 80 80 is U+10000, the first character that needs four bytes, and F4 8F BF BF is
        // U+10FFFF, the last there is.
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    }
    // A Latin-1 E8 before the letters "re" asks for three bytes, but r is 72, below 80, so the
    // result is 0.
    if (n == 0 || i + n > s.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (size_t k = 2; k < n; ++k) {
        if (byte(k) < 0x80 || byte(k) > 0xBF) {
            return 0;
        }
    }
    return n;
}

} // namespace

std::string json_string(const std::string& s)
{
    std::string j = "\"";
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : utf8_length(s, i);
        if (c == '"' || c == '\\') {
            j += '\\';
            j += static_cast<char>(c);
        } else if (c == '\n') {
            j += "\\n";
        } else if (c < 0x20 || c == 0x7F) {
            j += format("\\u%04x", c);
        } else if (n == 0) {
            // Not UTF-8, such as a Latin-1 è: as Python's surrogateescape
            // writes a byte it cannot decode, so that it can be had back.
            j += format("\\udc%02x", c);
        } else {
            j.append(s, i, n);
        }
        i += n == 0 ? 1 : n;
    }
    return j + "\"";
}

bool report(const std::vector<Program>& programs, const Settings& s, bool json,
            std::vector<outcome::Program>& outcomes)
{
    bool all = true;
    if (json) {
        std::printf("[");
    } else if (!s.run.namespaces) {
        given_up();
    }
    for (size_t i = 0; i < programs.size(); ++i) {
        // Where the checker could not do its part, nothing is graded.
        const std::vector<Case> cases =
            programs[i].not_checked.empty() ? judge(programs[i], s) : std::vector<Case>{};
        // judge has already run here, so the programs after a failed one are still judged and
        // reported. One that was not checked leaves all as it was; its checked flag in outcomes
        // tells.
        all = all && all_passed(cases);
        // Stored before the printing, as json_program reads its timeline from outcomes.back().
        outcomes.push_back(outcome_of(programs[i], cases));
        if (json) {
            json_program(programs[i], s, cases, outcomes.back(), i == 0);
        } else {
            terminal_program(programs[i], cases);
        }
    }
    if (json) {
        std::printf("\n]\n");
    }
    return all;
}

bool write_files(const std::vector<outcome::Program>& outcomes, Output& page, Output& junit)
{
    bool written = true;
    // Both pairs must have the same type to stand in one list, so html::write and junit::write
    // must keep the same signature.
    for (const auto& [o, write] :
         {std::pair{&page, &html::write}, std::pair{&junit, &junit::write}}) {
        // An Output without an open file is skipped. The result of fclose counts too: buffered
        // bytes may reach the file only then, so a full disk can first show there.
        if (o->file != nullptr && (!write(o->file, outcomes) || std::fclose(o->file) != 0)) {
            std::fprintf(stderr, "proc_tree_check: %s: %s\n", o->path.c_str(),
                         std::strerror(errno));
            written = false;
        }
        // Cleared so that a second call does not touch the stream again.
        o->file = nullptr;
    }
    return written;
}

void usage(std::FILE* to)
{
    std::fprintf(to, tr("Usage: %s [OPTION]... PROGRAM...\n"), "proc_tree_check");
    // The blank after \xA8 ends that escape; a hex digit right behind it would be read as part of
    // it.
    std::fputs(tr("Checks each PROGRAM, an executable or a C or C++ source, against what proc_tree "
                  "does.\n"
                  "  --json            a report for machines, in JSON, on standard output\n"
                  "  --html FILE       the class's report as a web page, into FILE\n"
                  "  --junit FILE      a JUnit XML report, for CI, into FILE\n"
                  "  --utf8            accept \xC3\xA8 written in UTF-8 too\n"
                  "  --jobs N          run at most N programs at once\n"
                  "  --compile-time S  stop a compile after S seconds (60)\n"
                  "  --no-namespaces   shut runs in by their limits alone, where namespaces are "
                  "refused\n"
                  "  --help            this text\n"
                  "Exit status: 0 if every case of every program passed, 1 if any failed, 2 on "
                  "bad usage, 3 if a program could not be checked.\n"),
               to);
}

} // namespace checker
