// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// The judges: each looks at the runs of a program and says why it fails its
// case, in one or a few lines, or "" when it passes.

#include "cases.hpp"

#include "exercise.hpp"
#include "harness.hpp"
#include "text.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sys/wait.h>

namespace checker {

namespace {

using harness::early;
using harness::late;
using harness::Result;
using harness::Stop;

// Whose block it is, 0 to 2, as a name and as the block.
const char* block_name(int block)
{
    static const char* const names[] = {N_("the parent"), N_("child 1"), N_("child 2")};
    return tr(names[block]);
}

const char* block_of(int block)
{
    static const char* const blocks[] = {N_("the parent's block"), N_("child 1's block"),
                                         N_("child 2's block")};
    return tr(blocks[block]);
}

// The template from a point to the end of its line, with <ID> for %d.
std::string wanted_from(const std::string& tmpl, size_t at)
{
    std::string s;
    for (size_t i = at; i < tmpl.size(); ++i) {
        if (tmpl.compare(i, 2, "%d") == 0) {
            s += "<ID>";
            ++i;
        } else {
            s += tmpl[i];
            if (tmpl[i] == '\n') {
                break;
            }
        }
    }
    return s;
}

// Where got first differs from the template, said in one or two lines, or
// "" when it matches; %d takes a decimal number with no leading zero.
std::string first_difference(const std::string& got, const std::string& tmpl, bool utf8)
{
    size_t g = 0;
    size_t t = 0;
    while (t < tmpl.size()) {
        if (tmpl.compare(t, 2, "%d") == 0) {
            size_t d = g + (g < got.size() && got[g] == '-' ? 1 : 0);
            const size_t digits = d;
            while (d < got.size() && std::isdigit(static_cast<unsigned char>(got[d])) != 0) {
                ++d;
            }
            if (d == digits || (got[digits] == '0' && d - digits > 1)) {
                break;
            }
            g = d;
            t += 2;
        } else if (utf8 && tmpl[t] == '\xE8' && got.compare(g, 2, "\xC3\xA8") == 0) {
            g += 2;
            ++t;
        } else if (g < got.size() && got[g] == tmpl[t]) {
            ++g;
            ++t;
        } else {
            break;
        }
    }
    if (t == tmpl.size() && g == got.size()) {
        return "";
    }
    const auto line = std::count(got.begin(), got.begin() + static_cast<long>(g), '\n') + 1;
    const size_t line_start = got.rfind('\n', g == 0 ? 0 : g - 1);
    const size_t column = g - (line_start == std::string::npos || g == 0 ? 0 : line_start + 1) + 1;
    if (g == got.size()) {
        return format(tr("line %ld: the output ends where %s was wanted"), line,
                      shown(wanted_from(tmpl, t)).c_str());
    }
    if (t == tmpl.size()) {
        return format(tr("line %ld: %s, where nothing more was wanted"), line,
                      shown(rest_of_line(got, g)).c_str());
    }
    return format(tr("line %ld, byte %zu: %s, where %s was wanted"), line, column,
                  shown(rest_of_line(got, g)).c_str(), shown(wanted_from(tmpl, t)).c_str());
}

// The decimal numbers in a line, in order.
std::vector<long> numbers_in(const std::string& line)
{
    std::vector<long> found;
    for (size_t i = 0; i < line.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(line[i])) != 0) {
            size_t end = i;
            while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])) != 0) {
                ++end;
            }
            found.push_back(std::strtol(line.c_str() + i, nullptr, 10));
            i = end;
        }
    }
    return found;
}

// Why a run was stopped, or "" if it was not, as one phrase.
std::string stop_reason(const Result& r, const harness::Options& limits)
{
    switch (r.stop) {
    case Stop::none:
        return "";
    case Stop::time:
        return format(tr("it did not end within the time limit of %.0f s"), limits.time_limit);
    case Stop::processes:
        return format(tr("it created too many processes (the cap is %lu at once) and was stopped"),
                      static_cast<unsigned long>(limits.processes));
    case Stop::output:
        return format(tr("it wrote more than %zu bytes and was stopped"), limits.output_limit);
    case Stop::memory:
        return format(tr("its processes held more than %zu MiB of memory together and it was "
                         "stopped"),
                      limits.memory_limit >> 20);
    }
    return "";
}

// The reason a case cannot be judged from a run, or "": the run failed to
// start, or was stopped before the program itself had ended.
std::string unusable(const Result& r, const Settings& s)
{
    if (!r.error.empty()) {
        return format(tr("could not be run: %s"), r.error.c_str());
    }
    if (r.stop == Stop::none || (r.stop == Stop::time && r.ended >= 0)) {
        return "";
    }
    return stop_reason(r, s.run);
}

std::string with_stderr(const Result& r)
{
    if (r.err.empty()) {
        return "";
    }
    return format(tr("standard error: %s, where nothing was wanted"), shown(r.err).c_str());
}

std::string texts(const Program& p, const Settings& s)
{
    const Result& r = p.run(Run::terminal);
    std::string why = unusable(r, s);
    if (why.empty()) {
        why = first_difference(r.out, lines_from(0, line_count), s.utf8);
    }
    if (why.empty()) {
        why = with_stderr(r);
    }
    return why;
}

std::string timing(const Program& p, const Settings& s)
{
    const Result& r = p.run(Run::terminal);
    std::string why = unusable(r, s);
    const std::vector<double> got = harness::line_times(r);
    std::string blocks;
    for (int b = 0; b < block_count; ++b) {
        const size_t start = block_start(b);
        blocks += (blocks.empty() ? "" : ", ") +
                  (start < got.size() ? seconds(got[start]) : std::string(tr("never")));
    }
    for (size_t i = 0; why.empty() && i < line_count; ++i) {
        const int block = block_of_line(i);
        if (i >= got.size()) {
            why = format(tr("line %zu (%s) never came"), i + 1, block_of(block));
        } else if (got[i] < due(i) - early || got[i] > due(i) + late) {
            why = format(tr("line %zu (%s) came at %s, wanted at %.0f s"), i + 1, block_of(block),
                         seconds(got[i]).c_str(), due(i));
        }
    }
    if (!why.empty() && unusable(r, s).empty()) {
        why += "\n" + format(tr("the blocks came at %s; wanted at %.0f, %.0f and %.0f s"),
                             blocks.c_str(), exercise::delays[0], exercise::delays[1],
                             exercise::delays[2]);
    }
    return why;
}

// The IDs in a terminal run's lines, by line and place; -1 where missing.
long id_at(const std::vector<std::string>& lines, size_t line, size_t nth_from_end = 0)
{
    if (line >= lines.size()) {
        return -1;
    }
    const std::vector<long> n = numbers_in(lines[line]);
    return nth_from_end < n.size() ? n[n.size() - 1 - nth_from_end] : -1;
}

const harness::Process* find_process(const Result& r, long pid)
{
    const auto it = std::find_if(r.seen.begin(), r.seen.end(),
                                 [&](const harness::Process& q) { return q.pid == pid; });
    return it == r.seen.end() ? nullptr : &*it;
}

std::string ids(const Program& p, const Settings& s)
{
    const Result& r = p.run(Run::terminal);
    std::string why = unusable(r, s);
    const std::vector<std::string> lines = split_lines(r.out);
    const std::vector<double> at = harness::line_times(r);
    const long self = id_at(lines, own_id_line(0));
    const long named1 = id_at(lines, children_line, 1);
    const long named2 = id_at(lines, children_line);
    const long own[2] = {id_at(lines, own_id_line(1)), id_at(lines, own_id_line(2))};
    const long parent[2] = {id_at(lines, parent_id_line(1)), id_at(lines, parent_id_line(2))};
    if (!why.empty()) {
        return why;
    }
    const size_t with_ids[] = {own_id_line(0),    children_line,  own_id_line(1),
                               parent_id_line(1), own_id_line(2), parent_id_line(2)};
    const size_t* without = std::find_if(std::begin(with_ids), std::end(with_ids), [&](size_t n) {
        return id_at(lines, n) < 0 || (n == children_line && named1 < 0);
    });
    if (without != std::end(with_ids)) {
        return format(tr("line %zu holds no ID to compare"), *without + 1);
    }
    if (self != harness::program_pid) {
        why = format(tr("the parent says its ID is %ld, but the program started is %d"), self,
                     harness::program_pid);
    } else if (named1 == own[1] && named2 == own[0] && named1 != named2) {
        why = format(tr("the parent names its children %ld and %ld, but child 1 is %ld and child "
                        "2 is %ld: swapped"),
                     named1, named2, own[0], own[1]);
    } else if (named1 != own[0] || named2 != own[1]) {
        why = format(tr("the parent names its children %ld and %ld, but child 1 says it is %ld "
                        "and child 2 %ld"),
                     named1, named2, own[0], own[1]);
    }
    for (int c = 0; c < 2 && why.empty(); ++c) {
        if (find_process(r, own[c]) == nullptr) {
            why = format(tr("child %d says its ID is %ld, but no process %ld ran"), c + 1, own[c],
                         own[c]);
            continue;
        }
        // A child named an adopter because its parent had ended, or because
        // another process created it: that is the waiting's or the tree's fault.
        const size_t line = parent_id_line(c + 1);
        const bool orphan = r.ended >= 0 && line < at.size() && at[line] > r.ended;
        const bool elsewhere = find_process(r, own[c])->parent != harness::program_pid;
        if (parent[c] != self && !orphan && !elsewhere) {
            why = format(tr("child %d names its parent %ld, but the parent is %ld"), c + 1,
                         parent[c], self);
        }
    }
    return why;
}

std::string tree(const Program& p, const Settings& s)
{
    const Result& r = p.run(Run::terminal);
    std::string why = unusable(r, s);
    const std::vector<std::string> lines = split_lines(r.out);
    const long own[2] = {id_at(lines, own_id_line(1)), id_at(lines, own_id_line(2))};
    const auto role = [&](long pid) {
        if (pid == harness::program_pid) {
            return std::string(block_name(0));
        }
        for (int c = 0; c < 2; ++c) {
            if (pid == own[c]) {
                return format("%s (%ld)", block_name(c + 1), pid);
            }
        }
        return format(tr("process %ld"), pid);
    };
    size_t direct = 0;
    for (const harness::Process& q : r.seen) {
        if (q.parent == harness::program_pid) {
            ++direct;
        } else if (why.empty()) {
            why = q.parent == 1
                      ? format(tr("%s was detached from the tree (an orphan by the time it was "
                                  "seen)"),
                               role(q.pid).c_str())
                      : format(tr("%s was created by %s, not by the parent"), role(q.pid).c_str(),
                               role(q.parent).c_str());
        }
    }
    if (why.empty() && direct != 2) {
        why = format(tr("the parent created %zu processes, wanted 2"), direct);
    }
    return why;
}

// The blocks in the order they came, by their first lines.
std::string block_order(const std::string& out, bool& twice)
{
    std::string order;
    int count[block_count] = {};
    for (const std::string& line : split_lines(out)) {
        for (int b = 0; b < block_count; ++b) {
            if (line.rfind(heads[b], 0) == 0 && line.size() <= std::strlen(heads[b]) + 40) {
                order += (order.empty() ? "" : ", ") + std::string(block_name(b));
                twice = twice || ++count[b] > 1;
            }
        }
    }
    return order.empty() ? tr("no block") : order;
}

// Where the lines of a file or a pipe first differ from the terminal's, with
// child 1's and child 2's blocks first, or "".  Every run has a PID namespace
// of its own, so the IDs are the same in each.
std::string as_on_terminal(const std::string& out, const std::string& on_terminal)
{
    const std::vector<std::string> lines = split_lines(out);
    const std::vector<std::string> seen = split_lines(on_terminal);
    if (seen.size() != line_count) {
        return ""; // the texts' case tells
    }
    for (size_t i = 0; i < line_count; ++i) {
        if (lines[i] != seen[file_line(i)]) {
            return format(tr("line %zu: %s, where on the terminal it is %s"), i + 1,
                          shown(lines[i]).c_str(), shown(seen[file_line(i)]).c_str());
        }
    }
    return "";
}

std::string file_and_pipe(const Program& p, const Settings& s)
{
    std::string why;
    for (const Run k : {Run::file, Run::pipe}) {
        const Result& r = p.run(k);
        const char* where = k == Run::file ? tr("into a file") : tr("into a pipe");
        std::string bad = unusable(r, s);
        bool twice = false;
        const std::string order = block_order(r.out, twice);
        const std::string wanted =
            format("%s, %s, %s", block_name(exercise::file_order[0]),
                   block_name(exercise::file_order[1]), block_name(exercise::file_order[2]));
        const size_t lines = split_lines(r.out).size();
        if (bad.empty() && order != wanted) {
            bad = format(tr("the blocks came as %s; wanted %s"), order.c_str(), wanted.c_str());
            if (twice) {
                bad += tr(" (a block written twice: output pending at a fork?)");
            }
        } else if (bad.empty() && lines != line_count) {
            bad = format(tr("%zu lines came, wanted %zu"), lines, line_count);
        } else if (bad.empty()) {
            bad = as_on_terminal(r.out, p.run(Run::terminal).out);
        }
        if (!bad.empty()) {
            why += (why.empty() ? "" : "\n") + format("%s: %s", where, bad.c_str());
        }
    }
    return why;
}

std::string waiting(const Program& p, const Settings& s)
{
    const Result& r = p.run(Run::terminal);
    std::string why = unusable(r, s);
    const std::vector<double> at = harness::line_times(r);
    const double last = at.size() >= line_count ? at[line_count - 1] : due(line_count - 1);
    std::string listed;
    for (const pid_t pid : r.stop == Stop::time ? r.left : r.adopted) {
        listed += (listed.empty() ? "" : ", ") + std::to_string(pid);
    }
    if (listed.empty()) {
        listed = "?"; // ended between the last look and the stop
    }
    if (!why.empty()) {
        return why;
    }
    if (r.ended < last - early) {
        why = format(tr("the parent ended at %s, before child 2's block at %s"),
                     seconds(r.ended).c_str(), seconds(last).c_str());
    }
    if (r.stop == Stop::time) {
        why += (why.empty() ? "" : "\n") +
               format(tr("process %s still ran at the time limit of %.0f s, after the parent had "
                         "ended at %s"),
                      listed.c_str(), s.run.time_limit, seconds(r.ended).c_str());
    } else if (!r.adopted.empty()) {
        why += (why.empty() ? "" : "\n") +
               format(tr("process %s ended after the parent, adopted: the parent did not wait for "
                         "it"),
                      listed.c_str());
    }
    return why;
}

// A failed fork: its line on standard error, status 1 at once, and for the
// second, child 1's block at 6 s.
std::string failing(const Program& p, const Settings& s, Run k)
{
    const Result& r = p.run(k);
    if (!p.no_failures.empty()) {
        return p.no_failures;
    }
    std::string why = unusable(r, s);
    const std::string wrong_line = first_difference(r.err, s.fork_line, false);
    if (why.empty() && !wrong_line.empty()) {
        why = format(tr("standard error, %s"), wrong_line.c_str());
    }
    if (why.empty() && (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 1)) {
        why = format(tr("it ended with %s, wanted status 1"), status_text(r.status).c_str());
    }
    if (why.empty() && r.ended > late) {
        why = format(tr("it ended at %s, wanted at once"), seconds(r.ended).c_str());
    }
    if (why.empty() && k == Run::first_fails && !r.out.empty()) {
        why = format(tr("standard output: %s, where nothing was wanted"), shown(r.out).c_str());
    }
    if (why.empty() && k == Run::second_fails) {
        // Its bytes are the texts' case: here only that it comes, and when.
        const std::vector<std::string> lines = split_lines(r.out);
        const std::vector<double> at = harness::line_times(r);
        if (lines.size() != block_size(1) || lines[0] != heads[1] || at.size() != block_size(1)) {
            why = format(tr("standard output: %s, where child 1's block alone was wanted"),
                         shown(r.out).c_str());
        } else if (at[0] < due(block_start(1)) - early || at[0] > due(block_start(1)) + late) {
            why = format(tr("child 1's block came at %s, wanted at %.0f s"), seconds(at[0]).c_str(),
                         due(block_start(1)));
        }
    }
    return why;
}

std::string noise(const Program& p, const Settings& s)
{
    const Result& r = p.run(Run::noise);
    const Result& plain = p.run(Run::terminal);
    std::string why = unusable(r, s);
    if (why.empty() && !unusable(plain, s).empty()) {
        why = tr("not compared: the run without them was stopped");
    }
    if (why.empty() && r.out != plain.out) {
        size_t g = 0;
        while (g < r.out.size() && g < plain.out.size() && r.out[g] == plain.out[g]) {
            ++g;
        }
        const auto line = std::count(r.out.begin(), r.out.begin() + static_cast<long>(g), '\n') + 1;
        why = format(
            tr("line %ld: %s, where without them it is %s"), line,
            shown(rest_of_line(r.out, g == 0 ? 0 : r.out.rfind('\n', g - 1) + 1)).c_str(),
            shown(rest_of_line(plain.out, g == 0 ? 0 : plain.out.rfind('\n', g - 1) + 1)).c_str());
    }
    if (why.empty() && r.err != plain.err) {
        why = format(tr("standard error: %s, where without them it is %s"), shown(r.err).c_str(),
                     shown(plain.err).c_str());
    }
    if (why.empty() && r.status != plain.status) {
        why = format(tr("it ended with %s, without them with %s"), status_text(r.status).c_str(),
                     status_text(plain.status).c_str());
    }
    const std::vector<double> a = harness::line_times(r);
    const std::vector<double> b = harness::line_times(plain);
    for (size_t i = 0; why.empty() && i < a.size() && i < b.size(); ++i) {
        if (a[i] < b[i] - early - late || a[i] > b[i] + early + late) {
            why = format(tr("line %zu came at %s, without them at %s"), i + 1,
                         seconds(a[i]).c_str(), seconds(b[i]).c_str());
        }
    }
    if (!why.empty()) {
        why = format(tr("given arguments, standard input and environment: %s"), why.c_str());
    }
    return why;
}
std::string first_fork_fails(const Program& p, const Settings& s)
{
    return failing(p, s, Run::first_fails);
}

std::string second_fork_fails(const Program& p, const Settings& s)
{
    return failing(p, s, Run::second_fails);
}

} // namespace

const std::vector<CaseKind>& case_table()
{
    static const std::vector<CaseKind> table = {
        {"texts", N_("1. texts, byte for byte"), texts},
        {"timing", N_("2. timing on a terminal"), timing},
        {"ids", N_("3. IDs"), ids},
        {"tree", N_("4. the tree"), tree},
        {"file_and_pipe", N_("5. into a file and a pipe"), file_and_pipe},
        {"waiting", N_("6. waiting"), waiting},
        {"first_fork_fails", N_("7. first fork fails"), first_fork_fails},
        {"second_fork_fails", N_("8. second fork fails"), second_fork_fails},
        {"noise", N_("9. arguments, input and environment"), noise},
    };
    return table;
}

const char* title(const char* name)
{
    if (std::strcmp(name, compile_case.name) == 0) {
        return tr(compile_case.title);
    }
    for (const CaseKind& c : case_table()) {
        if (std::strcmp(c.name, name) == 0) {
            return tr(c.title);
        }
    }
    return name;
}

std::vector<Case> judge(const Program& p, const Settings& s)
{
    std::vector<Case> cases;
    if (p.source) {
        cases.push_back({compile_case.name, p.compiled, p.compile});
    }
    for (const CaseKind& c : case_table()) {
        if (!p.not_run.empty()) {
            cases.push_back({c.name, false, p.not_run});
            continue;
        }
        std::string why = c.judge(p, s);
        const bool passed = why.empty();
        cases.push_back({c.name, passed, std::move(why)});
    }
    return cases;
}

} // namespace checker
