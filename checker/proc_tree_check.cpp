// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// proc_tree_check: checks programs written to do what proc_tree does.  Each
// program, or C or C++ source compiled first, is run six times side by side
// (on a terminal, into a file, into a pipe, with its first and then its
// second fork failing, and given arguments, input and environment), and
// every program given is checked side by side with the others.  Each run is
// shut in by the harness; the report says for each case what was seen
// against what was wanted.

#include "harness.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <libintl.h>
#include <locale.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using harness::early;
using harness::late;
using harness::Out;
using harness::Result;
using harness::Stop;
namespace fs = std::filesystem;

const char* tr(const char* text) __attribute__((format_arg(1)));
const char* tr(const char* text)
{
    return gettext(text);
}

// printf's formats, since the catalogue's translations are in that form.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) // NOLINT(cert-dcl50-cpp)
{
    va_list args;
    va_start(args, fmt);
    char* text = nullptr;
    const int n = vasprintf(&text, fmt, args);
    va_end(args);
    std::string s = n < 0 ? "" : text;
    std::free(text);
    return s;
}

// The eleven lines on a terminal; %d is a process ID.  \xE8 is è in Latin-1.
constexpr const char* expected_lines[] = {
    "Io sono il padre e il mio pid \xE8: %d",
    "I pid dei miei figli sono %d  e  %d",
    "",
    "Io sono il figlio 1",
    "Il mio pid \xE8: %d",
    "Il pid di mio padre \xE8: %d",
    "",
    "Io sono il figlio 2",
    "Il mio pid \xE8: %d",
    "Il pid di mio padre \xE8: %d",
    "",
};
constexpr size_t line_count = std::size(expected_lines);
// When each line comes on a terminal, in seconds.
constexpr double due[line_count] = {3, 3, 3, 6, 6, 6, 6, 9, 9, 9, 9};
// The first line of each block, and whose block it is.
constexpr size_t block_start[] = {0, 3, 7};
const char* const heads[] = {"Io sono il padre", "Io sono il figlio 1", "Io sono il figlio 2"};

// A text that gettext's catalogue holds, translated only where it is shown.
constexpr const char* N_(const char* text)
{
    return text;
}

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

std::string lines_from(size_t from, size_t to)
{
    std::string text;
    for (size_t i = from; i < to; ++i) {
        text += expected_lines[i];
        text += '\n';
    }
    return text;
}

// Bytes as a C string literal, so that a blank, a CR or a UTF-8 è shows.
std::string shown(const std::string& bytes, size_t most = 40)
{
    std::string s = "\"";
    for (size_t i = 0; i < bytes.size() && i < most; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') {
            s += "\\n";
        } else if (c == '\r') {
            s += "\\r";
        } else if (c == '\t') {
            s += "\\t";
        } else if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            s += format("\\x%02X", c);
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + (bytes.size() > most ? "\"..." : "\"");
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

std::string rest_of_line(const std::string& bytes, size_t at)
{
    const size_t end = bytes.find('\n', at);
    return bytes.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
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

std::vector<std::string> split_lines(const std::string& out)
{
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t nl; (nl = out.find('\n', from)) != std::string::npos; from = nl + 1) {
        lines.push_back(out.substr(from, nl - from));
    }
    if (from < out.size()) {
        lines.push_back(out.substr(from));
    }
    return lines;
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

std::string seconds(double t)
{
    return format("%.2f s", t);
}

std::string status_text(int status)
{
    if (WIFEXITED(status)) {
        return format(tr("status %d"), WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return format(tr("killed by signal %d (%s)"), WTERMSIG(status),
                      strsignal(WTERMSIG(status)));
    }
    return tr("no status");
}

struct Case {
    const char* name;
    bool passed;
    std::string detail;
};

// The runs made of every program.
enum Kind { terminal, file, pipe, first_fails, second_fails, noise, kinds };

struct Program {
    std::string given;
    std::string exe;         // the executable, in the checker's own folder
    std::string not_run;     // why it was not run, if it was not
    std::string compile;     // the compiler's message, for a source
    bool source = false;     //
    bool compiled = false;   //
    bool dynamic = false;    // whether a library can be preloaded into it
    std::string no_failures; // why no fork can be made to fail, if none can
    Result runs[kinds];
};

struct Settings {
    bool utf8 = false;
    std::string shut_in;   // the harness's program that starts each run
    std::string preload;   // the fork-failing library
    std::string fork_line; // what a failed fork writes
};

// The harness's caps and time limit, as every run has them.
const harness::Options limits;
const double time_limit = limits.time_limit;

// Why a run was stopped, or "" if it was not, as one phrase.
std::string stop_reason(const Result& r, double limit)
{
    switch (r.stop) {
    case Stop::none:
        return "";
    case Stop::time:
        return format(tr("it did not end within the time limit of %.0f s"), limit);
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
std::string unusable(const Result& r)
{
    if (!r.error.empty()) {
        return format(tr("could not be run: %s"), r.error.c_str());
    }
    if (r.stop == Stop::none || (r.stop == Stop::time && r.ended >= 0)) {
        return "";
    }
    return stop_reason(r, time_limit);
}

std::string with_stderr(const Result& r)
{
    if (r.err.empty()) {
        return "";
    }
    return format(tr("standard error: %s, where nothing was wanted"), shown(r.err).c_str());
}

Case texts(const Program& p, const Settings& s)
{
    const Result& r = p.runs[terminal];
    std::string why = unusable(r);
    if (why.empty()) {
        why = first_difference(r.out, lines_from(0, line_count), s.utf8);
    }
    if (why.empty()) {
        why = with_stderr(r);
    }
    return {"texts", why.empty(), why};
}

Case timing(const Program& p)
{
    const Result& r = p.runs[terminal];
    std::string why = unusable(r);
    const std::vector<double> got = harness::line_times(r);
    std::string blocks;
    for (const size_t start : block_start) {
        blocks += (blocks.empty() ? "" : ", ") +
                  (start < got.size() ? seconds(got[start]) : std::string(tr("never")));
    }
    for (size_t i = 0; why.empty() && i < line_count; ++i) {
        const int block = i < 3 ? 0 : i < 7 ? 1 : 2;
        if (i >= got.size()) {
            why = format(tr("line %zu (%s) never came"), i + 1, block_of(block));
        } else if (got[i] < due[i] - early || got[i] > due[i] + late) {
            why = format(tr("line %zu (%s) came at %s, wanted at %.0f s"), i + 1, block_of(block),
                         seconds(got[i]).c_str(), due[i]);
        }
    }
    if (!why.empty() && unusable(r).empty()) {
        why += "\n" + format(tr("the blocks came at %s; wanted at 3, 6 and 9 s"), blocks.c_str());
    }
    return {"timing", why.empty(), why};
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

Case ids(const Program& p)
{
    const Result& r = p.runs[terminal];
    std::string why = unusable(r);
    const std::vector<std::string> lines = split_lines(r.out);
    const std::vector<double> at = harness::line_times(r);
    const long self = id_at(lines, 0);
    const long named1 = id_at(lines, 1, 1);
    const long named2 = id_at(lines, 1);
    const long own[2] = {id_at(lines, 4), id_at(lines, 8)};
    const long parent[2] = {id_at(lines, 5), id_at(lines, 9)};
    if (!why.empty()) {
        return {"ids", false, why};
    }
    const size_t with_ids[] = {0, 1, 4, 5, 8, 9};
    const size_t* without = std::find_if(std::begin(with_ids), std::end(with_ids), [&](size_t n) {
        return id_at(lines, n) < 0 || (n == 1 && named1 < 0);
    });
    if (without != std::end(with_ids)) {
        return {"ids", false, format(tr("line %zu holds no ID to compare"), *without + 1)};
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
        const size_t line = c == 0 ? 5 : 9;
        const bool orphan = r.ended >= 0 && line < at.size() && at[line] > r.ended;
        const bool elsewhere = find_process(r, own[c])->parent != harness::program_pid;
        if (parent[c] != self && !orphan && !elsewhere) {
            why = format(tr("child %d names its parent %ld, but the parent is %ld"), c + 1,
                         parent[c], self);
        }
    }
    return {"ids", why.empty(), why};
}

Case tree(const Program& p)
{
    const Result& r = p.runs[terminal];
    std::string why = unusable(r);
    const std::vector<std::string> lines = split_lines(r.out);
    const long own[2] = {id_at(lines, 4), id_at(lines, 8)};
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
    return {"tree", why.empty(), why};
}

// The blocks in the order they came, by their first lines.
std::string block_order(const std::string& out, bool& twice)
{
    std::string order;
    int count[3] = {0, 0, 0};
    for (const std::string& line : split_lines(out)) {
        for (int b = 0; b < 3; ++b) {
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
    const size_t order[] = {3, 4, 5, 6, 7, 8, 9, 10, 0, 1, 2};
    for (size_t i = 0; i < line_count; ++i) {
        if (lines[i] != seen[order[i]]) {
            return format(tr("line %zu: %s, where on the terminal it is %s"), i + 1,
                          shown(lines[i]).c_str(), shown(seen[order[i]]).c_str());
        }
    }
    return "";
}

Case file_and_pipe(const Program& p)
{
    std::string why;
    for (const Kind k : {file, pipe}) {
        const Result& r = p.runs[k];
        const char* where = k == file ? tr("into a file") : tr("into a pipe");
        std::string bad = unusable(r);
        bool twice = false;
        const std::string order = block_order(r.out, twice);
        const std::string wanted =
            format("%s, %s, %s", block_name(1), block_name(2), block_name(0));
        const size_t lines = split_lines(r.out).size();
        if (bad.empty() && order != wanted) {
            bad = format(tr("the blocks came as %s; wanted %s"), order.c_str(), wanted.c_str());
            if (twice) {
                bad += tr(" (a block written twice: output pending at a fork?)");
            }
        } else if (bad.empty() && lines != line_count) {
            bad = format(tr("%zu lines came, wanted %zu"), lines, line_count);
        } else if (bad.empty()) {
            bad = as_on_terminal(r.out, p.runs[terminal].out);
        }
        if (!bad.empty()) {
            why += (why.empty() ? "" : "\n") + format("%s: %s", where, bad.c_str());
        }
    }
    return {"file_and_pipe", why.empty(), why};
}

Case waiting(const Program& p)
{
    const Result& r = p.runs[terminal];
    std::string why = unusable(r);
    const std::vector<double> at = harness::line_times(r);
    const double last = at.size() >= line_count ? at[line_count - 1] : 9;
    std::string listed;
    for (const pid_t pid : r.stop == Stop::time ? r.left : r.adopted) {
        listed += (listed.empty() ? "" : ", ") + std::to_string(pid);
    }
    if (listed.empty()) {
        listed = "?"; // ended between the last look and the stop
    }
    if (!why.empty()) {
        return {"waiting", false, why};
    }
    if (r.ended < last - early) {
        why = format(tr("the parent ended at %s, before child 2's block at %s"),
                     seconds(r.ended).c_str(), seconds(last).c_str());
    }
    if (r.stop == Stop::time) {
        why += (why.empty() ? "" : "\n") +
               format(tr("process %s still ran at the time limit of %.0f s, after the parent had "
                         "ended at %s"),
                      listed.c_str(), time_limit, seconds(r.ended).c_str());
    } else if (!r.adopted.empty()) {
        why += (why.empty() ? "" : "\n") +
               format(tr("process %s ended after the parent, adopted: the parent did not wait for "
                         "it"),
                      listed.c_str());
    }
    return {"waiting", why.empty(), why};
}

// A failed fork: its line on standard error, status 1 at once, and for the
// second, child 1's block at 6 s.
Case failing(const Program& p, const Settings& s, Kind k)
{
    const Result& r = p.runs[k];
    const char* name = k == first_fails ? "first_fork_fails" : "second_fork_fails";
    if (!p.no_failures.empty()) {
        return {name, false, p.no_failures};
    }
    std::string why = unusable(r);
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
    if (why.empty() && k == first_fails && !r.out.empty()) {
        why = format(tr("standard output: %s, where nothing was wanted"), shown(r.out).c_str());
    }
    if (why.empty() && k == second_fails) {
        // Its bytes are the texts' case: here only that it comes, and when.
        const std::vector<std::string> lines = split_lines(r.out);
        const std::vector<double> at = harness::line_times(r);
        if (lines.size() != 4 || lines[0] != heads[1] || at.size() != 4) {
            why = format(tr("standard output: %s, where child 1's block alone was wanted"),
                         shown(r.out).c_str());
        } else if (at[0] < 6 - early || at[0] > 6 + late) {
            why = format(tr("child 1's block came at %s, wanted at 6 s"), seconds(at[0]).c_str());
        }
    }
    return {name, why.empty(), why};
}

Case noisy(const Program& p)
{
    const Result& r = p.runs[noise];
    const Result& plain = p.runs[terminal];
    std::string why = unusable(r);
    if (why.empty() && !unusable(plain).empty()) {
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
    return {"noise", why.empty(), why};
}

// The title of each case, by its name in the JSON report.
const char* title(const char* name)
{
    struct Title {
        const char* name;
        const char* text;
    };
    static const Title titles[] = {
        {"compile", N_("compiles")},
        {"texts", N_("1. texts, byte for byte")},
        {"timing", N_("2. timing on a terminal")},
        {"ids", N_("3. IDs")},
        {"tree", N_("4. the tree")},
        {"file_and_pipe", N_("5. into a file and a pipe")},
        {"waiting", N_("6. waiting")},
        {"first_fork_fails", N_("7. first fork fails")},
        {"second_fork_fails", N_("8. second fork fails")},
        {"noise", N_("9. arguments, input and environment")},
    };
    for (const Title& t : titles) {
        if (std::strcmp(t.name, name) == 0) {
            return tr(t.text);
        }
    }
    return name;
}

std::vector<Case> judge(const Program& p, const Settings& s)
{
    std::vector<Case> cases;
    if (p.source) {
        cases.push_back({"compile", p.compiled, p.compile});
    }
    const char* const names[] = {"texts",
                                 "timing",
                                 "ids",
                                 "tree",
                                 "file_and_pipe",
                                 "waiting",
                                 "first_fork_fails",
                                 "second_fork_fails",
                                 "noise"};
    if (!p.not_run.empty()) {
        std::transform(std::begin(names), std::end(names), std::back_inserter(cases),
                       [&](const char* name) {
                           return Case{name, false, p.not_run};
                       });
        return cases;
    }
    cases.push_back(texts(p, s));
    cases.push_back(timing(p));
    cases.push_back(ids(p));
    cases.push_back(tree(p));
    cases.push_back(file_and_pipe(p));
    cases.push_back(waiting(p));
    cases.push_back(failing(p, s, first_fails));
    cases.push_back(failing(p, s, second_fails));
    cases.push_back(noisy(p));
    return cases;
}

// Runs a command in dir with its standard error kept, killed after limit s,
// with at most 2 GiB of memory, and as user unless that is 0.  Its TMPDIR is
// dir, where that user may write.  Returns the exit status, or -1.
int run_command(const std::vector<std::string>& words, const std::string& dir, std::string& err,
                double limit, uid_t user)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        err = std::strerror(errno);
        return -1;
    }
    std::vector<std::string> copy = words;
    const std::vector<char*> argv = harness::c_strings(copy);
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        vars.emplace_back(*e);
    }
    harness::set_var(vars, "TMPDIR=" + dir);
    const std::vector<char*> envp = harness::c_strings(vars);
    const rlimit memory{rlim_t{1} << 31, rlim_t{1} << 31};
    const pid_t pid = fork();
    if (pid == 0) {
        // The checker has threads: only calls that are safe after a fork,
        // and the raw system calls that change the user of this thread alone.
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (setpgid(0, 0) == 0 && chdir(dir.c_str()) == 0 && null != -1 && dup2(null, 0) == 0 &&
            dup2(p[1], 1) == 1 && dup2(p[1], 2) == 2 && setrlimit(RLIMIT_AS, &memory) == 0 &&
            (user == 0 || (syscall(SYS_setgroups, 0, nullptr) == 0 &&
                           syscall(SYS_setgid, user) == 0 && syscall(SYS_setuid, user) == 0))) {
            execvpe(argv[0], argv.data(), envp.data());
        }
        _exit(127);
    }
    close(p[1]);
    if (pid == -1) {
        close(p[0]);
        err = format("%s: %s", words[0].c_str(), std::strerror(errno));
        return -1;
    }
    setpgid(pid, pid);
    pollfd fd{p[0], POLLIN, 0};
    const int ms = static_cast<int>(limit * 1000);
    char buf[4096];
    for (ssize_t n = 1; n > 0;) {
        if (poll(&fd, 1, ms) <= 0) {
            kill(-pid, SIGKILL);
            err += format(tr("(stopped after %.0f s)"), limit);
            break;
        }
        n = read(p[0], buf, sizeof buf);
        if (n > 0 && err.size() < (1U << 16)) {
            err.append(buf, static_cast<size_t>(n));
        }
    }
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the ELF executable names a dynamic loader, so that LD_PRELOAD works.
bool is_dynamic(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Elf64_Ehdr h{};
    bool dynamic = false;
    if (fd != -1 && pread(fd, &h, sizeof h, 0) == sizeof h &&
        std::memcmp(h.e_ident, ELFMAG, SELFMAG) == 0 && h.e_ident[EI_CLASS] == ELFCLASS64) {
        for (unsigned i = 0; i < h.e_phnum; ++i) {
            Elf64_Phdr ph{};
            const auto at = static_cast<off_t>(h.e_phoff + i * sizeof ph);
            if (pread(fd, &ph, sizeof ph, at) == sizeof ph && ph.p_type == PT_INTERP) {
                dynamic = true;
            }
        }
    }
    if (fd != -1) {
        close(fd);
    }
    return dynamic;
}

bool ends_with(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Copies the source at from to to, behind a #line that names it as given.
bool copy_source(const std::string& from, const std::string& to)
{
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::FILE* out = in == nullptr ? nullptr : std::fopen(to.c_str(), "wb");
    bool ok = out != nullptr;
    if (ok) {
        std::string name;
        for (const char c : from) {
            if (c == '"' || c == '\\') {
                name += '\\';
            }
            name += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        }
        std::fprintf(out, "#line 1 \"%s\"\n", name.c_str());
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) {
            ok = std::fwrite(buf, 1, n, out) == n && ok;
        }
        ok = std::ferror(in) == 0 && ok;
    }
    const int saved = errno;
    if (out != nullptr && std::fclose(out) != 0) {
        ok = false;
    }
    if (in != nullptr) {
        std::fclose(in);
    }
    errno = saved;
    return ok;
}

// Compiles or copies the program into dir, its own folder.
void prepare(Program& p, const std::string& dir, const Settings& s)
{
    std::error_code ec;
    fs::create_directory(dir, ec);
    p.exe = dir + "/program";
    const char* compiler = nullptr;
    if (ends_with(p.given, ".c")) {
        compiler = "cc";
    }
    const char* const cxx[] = {".cc", ".cpp", ".cxx", ".C", ".c++"};
    if (std::any_of(std::begin(cxx), std::end(cxx),
                    [&](const char* ext) { return ends_with(p.given, ext); })) {
        compiler = "c++";
    }
    if (compiler != nullptr) {
        p.source = true;
        // The compiler reads whatever the source names, with #include or
        // .incbin, so it runs as the program will: run by root, as a user
        // of its own, on a copy in the program's folder.  #line keeps the
        // name given in its messages, and -iquote the source's own folder.
        const fs::path given = fs::absolute(p.given, ec);
        const std::string source = dir + "/" + given.filename().string();
        if (!copy_source(given.string(), source)) {
            p.not_run = format(tr("cannot read %s: %s"), p.given.c_str(), std::strerror(errno));
            return;
        }
        const uid_t user = harness::untrusted_user();
        if (user != 0 && chown(dir.c_str(), user, user) != 0) {
            p.not_run = format("chown %s: %s", dir.c_str(), std::strerror(errno));
            return;
        }
        std::string message;
        const int status = run_command(
            {compiler, "-O2", "-iquote", given.parent_path().string(), "-o", p.exe, source}, dir,
            message, 60, user);
        p.compiled = status == 0;
        if (!p.compiled) {
            while (!message.empty() && message.back() == '\n') {
                message.pop_back();
            }
            p.compile = message.empty() ? format(tr("%s failed"), compiler) : message;
            p.not_run = tr("not tried: it did not compile");
            return;
        }
    } else if (!fs::copy_file(p.given, p.exe, ec)) {
        p.not_run = format(tr("cannot read %s: %s"), p.given.c_str(), ec.message().c_str());
        return;
    }
    // Another user may have to run it: root runs it as a user of its own.
    chmod(dir.c_str(), 0755);
    chmod(p.exe.c_str(), 0755);
    p.dynamic = is_dynamic(p.exe);
    if (!p.dynamic && !harness::process_cap_binds()) {
        p.no_failures = tr("not tried: no fork can be made to fail in a static program, since the "
                           "process limit does not bind root in a user namespace");
    } else if (p.dynamic && s.preload.empty()) {
        p.no_failures = tr("not tried: the library that makes fork fail is not installed");
    }
}

// Whether a variable of the checker's environment goes to the programs: a
// program is untrusted, and the rest may hold a secret.  The sanitizers'
// options are for a program built with them, as the suite builds proc_tree.
bool passed_on(const char* var)
{
    const char* const names[] = {
        "PATH=",         "TERM=",          "TZ=",          "LANG=", "LANGUAGE=", "LC_",
        "ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS="};
    return std::any_of(std::begin(names), std::end(names), [var](const char* name) {
        return std::strncmp(var, name, std::strlen(name)) == 0;
    });
}

void run_program(Program& p, const Settings& s)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (passed_on(*e)) {
            env.emplace_back(*e);
        }
    }
    std::vector<std::thread> threads;
    for (int k = 0; k < kinds; ++k) {
        harness::Options o;
        o.shut_in = s.shut_in;
        o.program = p.exe;
        o.env = env;
        o.out = k == terminal || k == noise ? Out::terminal : k == file ? Out::file : Out::pipe;
        if (k == first_fails || k == second_fails) {
            if (!p.no_failures.empty()) {
                continue;
            }
            // The error's description in English, as the line is compared.
            harness::set_var(o.env, "LC_ALL=C");
            const int n = k == first_fails ? 1 : 2;
            if (p.dynamic) {
                o.preload = s.preload;
                harness::set_var(o.env, "FAILING_FORK=" + std::to_string(n));
                // A sanitized program wants its runtime first; the library comes first here.
                harness::set_var(o.env, "ASAN_OPTIONS=verify_asan_link_order=0");
            } else {
                o.fork_limit = static_cast<rlim_t>(n);
            }
        }
        if (k == noise) {
            o.args = {"--help", "-v", "1", "", "*"};
            o.input = "ciao\n42\n";
            for (const char* var : {"LANG=it_IT.UTF-8", "LC_ALL=C.UTF-8", "HOME=/nonexistent",
                                    "POSIXLY_CORRECT=1", "TERM=dumb"}) {
                harness::set_var(o.env, var);
            }
        }
        threads.emplace_back([&p, k, o] { p.runs[k] = harness::run(o); });
    }
    for (auto& t : threads) {
        t.join();
    }
}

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

void usage(std::FILE* to)
{
    std::fprintf(to, tr("Usage: %s [--json] [--utf8] PROGRAM...\n"), "proc_tree_check");
    std::fputs(tr("Checks each PROGRAM, an executable or a C or C++ source, against what proc_tree "
                  "does.\n"
                  "  --json  a report for machines, in JSON\n"
                  "  --utf8  accept \xC3\xA8 written in UTF-8 too\n"
                  "  --help  this text\n"
                  "Exit status: 0 if every case of every program passed, 1 if any failed, 2 on "
                  "bad usage.\n"),
               to);
}

// The folder of this executable: the library and the messages are found
// from it, in the build tree as where it is installed.
std::string own_folder()
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

} // namespace

int main(int argc, char** argv)
{
    Settings s;
    // Compared in English, before the locale is set.
    s.fork_line = std::string("fork() fallita: ") + std::strerror(EAGAIN) + "\n";
    std::setlocale(LC_ALL, "");
    const std::string here = own_folder();
    bindtextdomain("proc_tree_check", (here + "/../" LOCALE_DIR).c_str());
    textdomain("proc_tree_check");

    bool json = false;
    std::vector<Program> programs;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--json") {
            json = true;
        } else if (options && a == "--utf8") {
            s.utf8 = true;
        } else if (options && a == "--help") {
            usage(stdout);
            return 0;
        } else if (options && a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, tr("proc_tree_check: unknown option %s\n"), a.c_str());
            usage(stderr);
            return 2;
        } else {
            programs.emplace_back();
            programs.back().given = a;
        }
    }
    if (programs.empty()) {
        usage(stderr);
        return 2;
    }
    const std::string lib = here + "/../" LIBEXEC_DIR "/fail_fork.so";
    if (access(lib.c_str(), R_OK) == 0) {
        s.preload = lib;
    }
    s.shut_in = here + "/../" LIBEXEC_DIR "/shut_in";

    // The checker's own folder, for the programs it compiles or copies.
    const char* const tmp = std::getenv("TMPDIR");
    std::string work =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/proc_tree_check-XXXXXX";
    if (mkdtemp(work.data()) == nullptr) {
        std::perror("proc_tree_check: mkdtemp");
        return 2;
    }
    chmod(work.c_str(), 0755);
    // Interrupted, it still removes its folder; every run dies with it, as
    // shut_in and its init die with the thread that started them.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&stops, sig);
    }
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::thread([stops, work] {
        int sig = 0;
        sigwait(&stops, &sig);
        std::error_code ignored;
        fs::remove_all(work, ignored);
        _exit(128 + sig);
    }).detach();

    // Compile as many at a time as there are cores that this process may use
    // (taskset or a container may give it fewer than the machine has), then
    // run them: the runs mostly sleep, and no compiler then takes their time.
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    cpu_set_t usable;
    CPU_ZERO(&usable);
    const unsigned cores = sched_getaffinity(0, sizeof usable, &usable) == 0
                               ? static_cast<unsigned>(std::max(1, CPU_COUNT(&usable)))
                               : std::max(1U, std::thread::hardware_concurrency());
    for (unsigned w = 0; w < cores; ++w) {
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < programs.size();) {
                prepare(programs[i], work + "/" + std::to_string(i), s);
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    const std::string isolation = harness::cannot_isolate(s.shut_in);
    std::vector<std::thread> runs;
    for (Program& p : programs) {
        if (p.not_run.empty() && !isolation.empty()) {
            p.not_run =
                format(tr("not tried: runs cannot be shut in here (%s)"), isolation.c_str());
        }
        if (p.not_run.empty()) {
            // Started all at once, a class's runs would spend their first
            // moments fighting for the cores, and a late start reads as a
            // late block.  So each program's runs start a tenth of a second
            // divided among the cores after the last one's: a class of 120
            // takes some seconds longer on two cores, and under one on 15.
            if (!runs.empty()) {
                std::this_thread::sleep_for(std::chrono::microseconds(100000 / cores));
            }
            runs.emplace_back([&p, &s] { run_program(p, s); });
        }
    }
    for (auto& t : runs) {
        t.join();
    }
    std::error_code ec;
    fs::remove_all(work, ec);

    bool all = true;
    if (json) {
        std::printf("[");
    }
    for (size_t i = 0; i < programs.size(); ++i) {
        const Program& p = programs[i];
        const std::vector<Case> cases = judge(p, s);
        const bool passed =
            std::all_of(cases.begin(), cases.end(), [](const Case& c) { return c.passed; });
        all = all && passed;
        const bool ran = p.not_run.empty() && p.runs[terminal].error.empty();
        const int status = ran ? p.runs[terminal].status : -1;
        if (json) {
            std::printf("%s\n {\"program\": %s, \"passed\": %s, \"exit_status\": %s, \"cases\": [",
                        i == 0 ? "" : ",", json_string(p.given).c_str(), passed ? "true" : "false",
                        ran && WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)).c_str()
                                                 : "null");
            for (size_t c = 0; c < cases.size(); ++c) {
                std::printf("%s\n  {\"name\": \"%s\", \"passed\": %s, \"detail\": %s}",
                            c == 0 ? "" : ",", cases[c].name, cases[c].passed ? "true" : "false",
                            json_string(cases[c].detail).c_str());
            }
            std::printf("]}");
            continue;
        }
        std::printf("%s\n", p.given.c_str());
        for (const Case& c : cases) {
            std::printf("  %-8s %s\n", c.passed ? tr("passed") : tr("FAILED"), title(c.name));
            for (const std::string& line : split_lines(c.detail)) {
                std::printf("           %s\n", line.c_str());
            }
        }
        if (ran) {
            std::printf(tr("  the normal run ended with %s (not graded)\n"),
                        status_text(status).c_str());
        }
        const auto n =
            std::count_if(cases.begin(), cases.end(), [](const Case& c) { return c.passed; });
        std::printf(tr("%s: %ld of %zu cases passed\n"), p.given.c_str(), static_cast<long>(n),
                    cases.size());
    }
    if (json) {
        std::printf("\n]\n");
    }
    return std::fflush(stdout) == 0 && all ? 0 : 1;
}
