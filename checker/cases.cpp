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

// Whose block it is, in a list of blocks in their order.
std::string listed(int block)
{
    switch (block) {
    case 0:
        return trc("in a list", "the parent");
    case 1:
        return trc("in a list", "child 1");
    default:
        return trc("in a list", "child 2");
    }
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
    const bool utf8_e =
        !utf8 && t < tmpl.size() && tmpl[t] == '\xE8' && got.compare(g, 2, "\xC3\xA8") == 0;
    const std::string hint =
        utf8_e ? std::string("\n") + tr("\"\\xC3\\xA8\" is the letter written in UTF-8, "
                                        "where the exercise has the byte \"\\xE8\"; --utf8 "
                                        "accepts both")
               : std::string();
    if (g == got.size()) {
        return format(tr("line %ld: the output ends where %s was wanted"), line,
                      shown(wanted_from(tmpl, t)).c_str());
    }
    if (t == tmpl.size()) {
        return format(tr("line %ld: %s, where nothing more was wanted"), line,
                      shown(rest_of_line(got, g)).c_str());
    }
    return format(tr("line %ld, byte %zu: %s, where %s was wanted"), line, column,
                  shown(rest_of_line(got, g)).c_str(), shown(wanted_from(tmpl, t)).c_str()) +
           hint;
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

// The children a process created, in order of creation.
std::vector<pid_t> children_of(const Result& r, pid_t parent)
{
    std::vector<pid_t> found;
    for (const harness::Process& q : r.seen) {
        if (q.parent == parent) {
            found.push_back(q.pid);
        }
    }
    return found;
}

const harness::Process* find_process(const Result& r, long pid)
{
    const auto it = std::find_if(r.seen.begin(), r.seen.end(),
                                 [&](const harness::Process& q) { return q.pid == pid; });
    return it == r.seen.end() ? nullptr : &*it;
}

// A process of the run by its role, from the processes the run really
// created: the parent's first child is child 1, its second child 2.  An ID
// inside a run means nothing to the student.
std::string role(const Result& r, pid_t pid)
{
    if (pid == r.program) {
        return block_name(0);
    }
    const std::vector<pid_t> children = children_of(r, r.program);
    for (size_t c = 0; c < children.size(); ++c) {
        if (children[c] == pid) {
            return c < 2 ? block_name(static_cast<int>(c) + 1)
                         : tr("another process the parent created");
        }
    }
    const harness::Process* q = find_process(r, pid);
    static const char* const made_by[] = {N_("a process child 1 created"),
                                          N_("a process child 2 created")};
    for (size_t c = 0; q != nullptr && c < children.size() && c < 2; ++c) {
        if (q->parent == children[c]) {
            return tr(made_by[c]);
        }
    }
    return tr("another process of the run");
}

std::string roles(const Result& r, const std::vector<pid_t>& pids)
{
    std::string list;
    for (const pid_t pid : pids) {
        list += (list.empty() ? "" : ", ") + role(r, pid);
    }
    return list.empty() ? std::string(tr("a process of the run")) : list;
}

// Whose block a line starts, or -1.  A line with a wrong è or ID still
// tells whose block it starts.
int head_of(const std::string& line)
{
    for (int b = 0; b < block_count; ++b) {
        if (line.rfind(heads[b], 0) == 0 && line.size() <= std::strlen(heads[b]) + 40) {
            return b;
        }
    }
    return -1;
}

// The first line of each block in lines, as its index; npos where none.
std::vector<size_t> block_heads(const std::vector<std::string>& lines)
{
    std::vector<size_t> at(block_count, std::string::npos);
    for (size_t i = 0; i < lines.size(); ++i) {
        const int b = head_of(lines[i]);
        if (b >= 0 && at[static_cast<size_t>(b)] == std::string::npos) {
            at[static_cast<size_t>(b)] = i;
        }
    }
    return at;
}

// The blocks in the order they came, by their first lines, each with its
// time when times are known.
std::string blocks_seen(const std::vector<std::string>& lines, const std::vector<double>& at,
                        bool& twice)
{
    std::string order;
    int count[block_count] = {};
    for (size_t i = 0; i < lines.size(); ++i) {
        const int b = head_of(lines[i]);
        if (b < 0) {
            continue;
        }
        twice = twice || ++count[b] > 1;
        std::string one = listed(b);
        if (i < at.size()) {
            one = format(tr("%s at %s"), block_of(b), seconds(at[i]).c_str());
        }
        order += (order.empty() ? "" : ", ") + one;
    }
    return order;
}

// Why a run was stopped, or "" if it was not, as one sentence.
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
    case Stop::cpu:
        return format(tr("used %.1f s of CPU: busy-waiting?"), r.cpu_wanted);
    case Stop::memory:
        return format(tr("its processes held more than %zu MiB of memory together and it was "
                         "stopped"),
                      limits.memory_limit >> 20);
    }
    return "";
}

// What a run's processes created, by role: "the parent created 2 processes".
std::string tree_told(const Result& r)
{
    std::vector<pid_t> creators = {r.program};
    for (const harness::Process& q : r.seen) {
        if (std::find(creators.begin(), creators.end(), q.parent) == creators.end() &&
            q.parent != r.adopter) {
            creators.push_back(q.parent);
        }
    }
    // The parent and its children by name; beyond them, how many in all.
    std::string told;
    size_t others = 0;
    for (size_t i = 0; i < creators.size(); ++i) {
        const size_t n = children_of(r, creators[i]).size();
        if (i >= 3) {
            others += n;
            continue;
        }
        told += (told.empty() ? "" : "; ") +
                format(tr_n("%s created %zu process", "%s created %zu processes", n),
                       role(r, creators[i]).c_str(), n);
    }
    if (others > 0) {
        told += "; " + format(tr_n("their descendants created %zu more",
                                   "their descendants created %zu more", others),
                              others);
    }
    return told;
}

// A stopped run told once, with what had happened by then: the tree and the
// blocks seen, and what a block that came twice suggests.
std::string stop_told(const Result& r, const Settings& s)
{
    bool twice = false;
    const std::string blocks = blocks_seen(split_lines(r.out), harness::line_times(r), twice);
    std::string told = stop_reason(r, s.run) + "\n" +
                       format(tr("by then %s"), tree_told(r).c_str()) + "\n" +
                       (blocks.empty() ? std::string(tr("no block had come"))
                                       : format(tr("the blocks seen: %s"), blocks.c_str()));
    const bool grandchild =
        std::any_of(r.seen.begin(), r.seen.end(), [&r](const harness::Process& q) {
            return q.parent != r.program && q.parent != r.adopter;
        });
    if (twice && grandchild) {
        told += "\n" + std::string(tr("a block came twice and a child created a process: a child "
                                      "that does not exit goes on with the parent's code"));
    }
    return told;
}

// The reason a case cannot be judged from a run, or "": the run failed to
// start, or was stopped before the program itself had ended.
std::string unusable(const Result& r, const Settings& s)
{
    if (!r.error.empty()) {
        return format(tr("could not be run: %s"), step_text(r.error).c_str());
    }
    if (r.stop == Stop::none || (r.stop == Stop::time && r.ended >= 0)) {
        return "";
    }
    return stop_reason(r, s.run);
}

// Whether all the output went to standard error instead.
bool all_on_stderr(const Result& r)
{
    return r.out.empty() && !r.err.empty();
}

// For the cases after the first: a fault of the normal run that the first
// case tells, said here only as a pointer to it.  A run of another kind
// stopped too, when the normal one was, is the same fault, whichever limit
// it reached first.  Output only on
// standard error spoils the cases that read the output.
std::string spoiled(const Program& p, const Settings& s, Run k, bool reads_output)
{
    const Result& normal = p.run(Run::terminal);
    const Result& r = p.run(k);
    if (!r.error.empty()) {
        return unusable(r, s);
    }
    const bool stopped = !unusable(r, s).empty();
    if (stopped && (k == Run::terminal || !unusable(normal, s).empty())) {
        return tr("not judged: the normal run was stopped, as case 1 says");
    }
    if (stopped) {
        return unusable(r, s);
    }
    if (reads_output && all_on_stderr(normal) && r.out.empty()) {
        return tr("not judged: nothing came on standard output, as case 1 says");
    }
    return "";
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
    if (!r.error.empty()) {
        return unusable(r, s);
    }
    if (!unusable(r, s).empty()) {
        return stop_told(r, s);
    }
    if (all_on_stderr(r)) {
        return format(tr("everything is on standard error, nothing on standard output: %s"),
                      shown(r.err).c_str());
    }
    std::string why = first_difference(r.out, lines_from(0, line_count), s.utf8);
    if (why.empty()) {
        why = with_stderr(r);
    }
    return why;
}

std::string timing(const Program& p, const Settings& s)
{
    const Result& r = p.run(Run::terminal);
    std::string why = spoiled(p, s, Run::terminal, true);
    const std::vector<std::string> lines = split_lines(r.out);
    const std::vector<double> got = harness::line_times(r);
    const std::vector<size_t> head = block_heads(lines);
    for (int b = 0; why.empty() && b < block_count; ++b) {
        const size_t h = head[static_cast<size_t>(b)];
        const double wanted = exercise::delays[b];
        if (h == std::string::npos || h >= got.size()) {
            why = format(tr("%s never came"), block_of(b));
            continue;
        }
        if (harness::off_time(got[h], wanted, s.slack)) {
            why = format(tr("%s came at %s, wanted at %.0f s"), block_of(b),
                         seconds(got[h]).c_str(), wanted);
        }
        // The block's lines up to the next block, a missing one missing.
        for (size_t k = 1;
             why.empty() && k < block_size(b) && h + k < got.size() && head_of(lines[h + k]) < 0;
             ++k) {
            if (harness::off_time(got[h + k], wanted, s.slack)) {
                why = format(tr("line %zu of %s came at %s, wanted at %.0f s"), k + 1, block_of(b),
                             seconds(got[h + k]).c_str(), wanted);
            }
        }
    }
    if (!why.empty() && spoiled(p, s, Run::terminal, true).empty()) {
        bool twice = false;
        const std::string blocks = blocks_seen(lines, got, twice);
        why += "\n" + format(tr("the blocks seen: %s; wanted at %.0f, %.0f and %.0f s"),
                             blocks.empty() ? tr("none") : blocks.c_str(), exercise::delays[0],
                             exercise::delays[1], exercise::delays[2]);
    }
    return why;
}

// The ID that a block gives k lines after its first, the last number on
// that line or the one before; -1 where missing.
long id_in_block(const std::vector<std::string>& lines, const std::vector<size_t>& head, int block,
                 size_t k, size_t nth_from_end = 0)
{
    const size_t h = head[static_cast<size_t>(block)];
    if (h == std::string::npos || h + k >= lines.size()) {
        return -1;
    }
    const std::vector<long> n = numbers_in(lines[h + k]);
    return nth_from_end < n.size() ? n[n.size() - 1 - nth_from_end] : -1;
}

// The IDs a program's blocks give, by where the exercise puts them.
struct Ids {
    long self;        // the parent's own
    long named[2];    // the children, as the parent names them
    long own[2];      // each child's own
    long parent[2];   // each child's parent, as it names it
    std::string none; // the block and line that lacks one, if any
};

Ids ids_given(const std::vector<std::string>& lines)
{
    const std::vector<size_t> head = block_heads(lines);
    const size_t named_at = children_line - block_start(0);
    Ids got{id_in_block(lines, head, 0, own_id_line(0) - block_start(0)),
            {id_in_block(lines, head, 0, named_at, 1), id_in_block(lines, head, 0, named_at)},
            {},
            {},
            ""};
    for (int c = 0; c < 2; ++c) {
        got.own[c] = id_in_block(lines, head, c + 1, own_id_line(c + 1) - block_start(c + 1));
        got.parent[c] = id_in_block(lines, head, c + 1, parent_id_line(c + 1) - block_start(c + 1));
    }
    const struct {
        long id;
        int block;
        size_t line;
    } wanted[] = {{got.self, 0, own_id_line(0)},         {got.named[0], 0, children_line},
                  {got.named[1], 0, children_line},      {got.own[0], 1, own_id_line(1)},
                  {got.parent[0], 1, parent_id_line(1)}, {got.own[1], 2, own_id_line(2)},
                  {got.parent[1], 2, parent_id_line(2)}};
    for (const auto& w : wanted) {
        if (w.id < 0 && got.none.empty()) {
            got.none = head[static_cast<size_t>(w.block)] == std::string::npos
                           ? format(tr("%s never came"), block_of(w.block))
                           : format(tr("line %zu of %s holds no ID to compare"),
                                    w.line - block_start(w.block) + 1, block_of(w.block));
        }
    }
    return got;
}

// The IDs against the processes the run really created: the parent's
// first and second children, in order of creation.
std::string ids_against_the_run(const Result& r, const Ids& got)
{
    const std::vector<pid_t> made = children_of(r, r.program);
    if (got.self != r.program) {
        return format(tr("the parent says its ID is %ld, but the program started is %d"), got.self,
                      r.program);
    }
    if (made.size() >= 2 && got.named[0] == made[1] && got.named[1] == made[0]) {
        return format(tr("the parent names its children %ld and %ld, but child 1 is %ld and "
                         "child 2 is %ld: swapped"),
                      got.named[0], got.named[1], static_cast<long>(made[0]),
                      static_cast<long>(made[1]));
    }
    for (size_t c = 0; c < 2 && c < made.size(); ++c) {
        if (got.named[c] != made[c]) {
            return format(tr("the parent names child %zu %ld, but the process it created as "
                             "child %zu is %ld: a guessed ID?"),
                          c + 1, got.named[c], c + 1, static_cast<long>(made[c]));
        }
        if (got.own[c] != made[c]) {
            return format(tr("child %zu says its ID is %ld, but it is %ld"), c + 1, got.own[c],
                          static_cast<long>(made[c]));
        }
    }
    return "";
}

std::string ids(const Program& p, const Settings& s)
{
    const Result& r = p.run(Run::terminal);
    std::string why = spoiled(p, s, Run::terminal, true);
    if (!why.empty()) {
        return why;
    }
    const std::vector<std::string> lines = split_lines(r.out);
    const std::vector<double> at = harness::line_times(r);
    const Ids got = ids_given(lines);
    if (!got.none.empty()) {
        return got.none;
    }
    why = ids_against_the_run(r, got);
    if (why.empty() && (got.named[0] != got.own[0] || got.named[1] != got.own[1])) {
        why = format(tr("the parent names its children %ld and %ld, but child 1 says it is %ld "
                        "and child 2 %ld"),
                     got.named[0], got.named[1], got.own[0], got.own[1]);
    }
    const std::vector<size_t> head = block_heads(lines);
    for (int c = 0; c < 2 && why.empty(); ++c) {
        // A child named an adopter because its parent had ended, or because
        // another process created it: that is the waiting's or the tree's
        // fault.  Only the adopter: on a loaded machine the line may be read
        // after the parent ended even when it was written before.
        const size_t line = head[static_cast<size_t>(c) + 1] + 2;
        const bool orphan =
            got.parent[c] == r.adopter && r.ended >= 0 && line < at.size() && at[line] > r.ended;
        const harness::Process* q = find_process(r, got.own[c]);
        const bool elsewhere = q != nullptr && q->parent != r.program;
        if (got.parent[c] != got.self && !orphan && !elsewhere) {
            why = format(tr("child %d names its parent %ld, but the parent is %ld"), c + 1,
                         got.parent[c], got.self);
        }
    }
    return why;
}

std::string tree(const Program& p, const Settings& s)
{
    const Result& r = p.run(Run::terminal);
    std::string why = spoiled(p, s, Run::terminal, false);
    if (!why.empty()) {
        return why;
    }
    for (const harness::Process& q : r.seen) {
        if (q.parent == r.adopter) {
            return format(tr("%s was detached from the tree (an orphan by the time it was seen)"),
                          role(r, q.pid).c_str());
        }
        if (q.parent != r.program) {
            const size_t n = children_of(r, q.parent).size();
            return format(tr_n("%s created %zu process; only the parent may create any",
                               "%s created %zu processes; only the parent may create any", n),
                          role(r, q.parent).c_str(), n);
        }
    }
    const size_t direct = children_of(r, r.program).size();
    if (direct != 2) {
        why = format(tr_n("the parent created %zu process, wanted 2",
                          "the parent created %zu processes, wanted 2", direct),
                     direct);
    }
    return why;
}

using Tags = std::vector<std::pair<std::string, std::string>>;

// The first free tag below a process's: 1, 2, ... for the parent's
// children, 1.1, 1.2, ... for child 1's.
std::string next_tag(const Tags& tag, const std::string& up)
{
    for (int n = 1;; ++n) {
        std::string place = up == "0" ? std::to_string(n) : up + "." + std::to_string(n);
        if (std::none_of(tag.begin(), tag.end(),
                         [&](const auto& t) { return t.second == place; })) {
            return place;
        }
    }
}

// Each process of the run by its place in the tree, as a tag: 0 the
// parent, 1 and 2 its children, 1.1 the first process child 1 created.
// Child 1 and child 2 are first the processes their blocks say they are,
// where the parent created those, so that a process that a loaded machine
// let slip by the harness's list, or that it listed late, keeps its role.
Tags tags(const Result& r)
{
    Tags tag = {{std::to_string(r.program), "0"}};
    const std::vector<std::string> lines = split_lines(r.out);
    const std::vector<size_t> head = block_heads(lines);
    for (int c = 1; c <= 2; ++c) {
        const long own = id_in_block(lines, head, c, own_id_line(c) - block_start(c));
        const harness::Process* q = find_process(r, own);
        const std::string id = std::to_string(own);
        const bool known =
            std::any_of(tag.begin(), tag.end(), [&](const auto& t) { return t.first == id; });
        if (own > 0 && !known && (q == nullptr || q->parent == r.program)) {
            tag.emplace_back(id, std::to_string(c));
        }
    }
    for (const harness::Process& q : r.seen) {
        const std::string id = std::to_string(q.pid);
        const std::string parent = std::to_string(q.parent);
        const auto up =
            std::find_if(tag.begin(), tag.end(), [&](const auto& t) { return t.first == parent; });
        const bool known =
            std::any_of(tag.begin(), tag.end(), [&](const auto& t) { return t.first == id; });
        if (up != tag.end() && !known) {
            tag.emplace_back(id, next_tag(tag, up->second));
        }
    }
    return tag;
}

// Each decimal number of out that is an ID of the run, as the tag of its
// process, so that the outputs of two runs, each with IDs of its own, can
// be compared.
std::string ids_by_role(const std::string& out, const Result& r)
{
    const auto tag = tags(r);
    std::string text;
    for (size_t i = 0; i < out.size();) {
        size_t end = i;
        while (end < out.size() && std::isdigit(static_cast<unsigned char>(out[end])) != 0) {
            ++end;
        }
        // "figlio 1" is a child's number in the exercise's words, not an ID.
        const bool a_word = i >= 7 && out.compare(i - 7, 7, "figlio ") == 0;
        if (end == i || a_word) {
            text += out.substr(i, std::max(end, i + 1) - i);
            i = std::max(end, i + 1);
            continue;
        }
        const std::string number = out.substr(i, end - i);
        const auto it =
            std::find_if(tag.begin(), tag.end(), [&](const auto& t) { return t.first == number; });
        // A number that is no ID of the run, a guessed one, differs from run
        // to run: the IDs' case tells.
        text += "<" + (it == tag.end() ? std::string("?") : it->second) + ">";
        i = end;
    }
    return text;
}

// The terminal's blocks in the order they come into a file, or "" when
// the terminal's output has not each block once.
std::string in_file_order(const std::string& on_terminal)
{
    const std::vector<std::string> lines = split_lines(on_terminal);
    std::vector<size_t> starts;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (head_of(lines[i]) >= 0) {
            starts.push_back(i);
        }
    }
    if (starts.size() != static_cast<size_t>(block_count) || starts[0] != 0) {
        return std::string();
    }
    starts.push_back(lines.size());
    std::string text;
    for (const int b : exercise::file_order) {
        for (size_t k = 0; k < starts.size() - 1; ++k) {
            if (head_of(lines[starts[k]]) == b) {
                for (size_t i = starts[k]; i < starts[k + 1]; ++i) {
                    text += lines[i] + "\n";
                }
            }
        }
    }
    return text;
}

// Where the lines of a file or a pipe first differ from the terminal's
// blocks in a file's order, each run's IDs compared by their roles, or "".
std::string as_on_terminal(const Result& r, const Result& terminal)
{
    const std::string wanted = ids_by_role(in_file_order(terminal.out), terminal);
    if (wanted.empty()) {
        return ""; // the texts' case tells
    }
    const std::vector<std::string> got = split_lines(ids_by_role(r.out, r));
    const std::vector<std::string> want = split_lines(wanted);
    for (size_t i = 0; i < got.size() || i < want.size(); ++i) {
        if (i >= got.size() || i >= want.size() || got[i] != want[i]) {
            const std::string line = i < got.size() ? shown(got[i]) : tr("nothing");
            const std::string there = i < want.size() ? shown(want[i]) : tr("nothing");
            return format(tr("line %zu: %s, where on the terminal it is %s (IDs by role: <0> the "
                             "parent, <1> child 1, <2> child 2, <1.1> the first process child 1 "
                             "created, <?> a number that is no ID of the run)"),
                          i + 1, line.c_str(), there.c_str());
        }
    }
    return "";
}

std::string file_and_pipe(const Program& p, const Settings& s)
{
    std::string why;
    const Result& terminal = p.run(Run::terminal);
    for (const Run k : {Run::file, Run::pipe}) {
        const Result& r = p.run(k);
        const char* where = k == Run::file ? tr("into a file") : tr("into a pipe");
        std::string bad = spoiled(p, s, k, true);
        bool twice = false;
        std::string order = blocks_seen(split_lines(r.out), {}, twice);
        order = order.empty() ? tr("no block") : order;
        const std::string wanted = format("%s, %s, %s", listed(exercise::file_order[0]).c_str(),
                                          listed(exercise::file_order[1]).c_str(),
                                          listed(exercise::file_order[2]).c_str());
        if (bad.empty() && order != wanted) {
            bad = format(tr("order of the blocks: %s; wanted: %s"), order.c_str(), wanted.c_str());
            if (twice) {
                bad += tr(" (a block written twice: output pending at a fork?)");
            }
        } else if (bad.empty() && spoiled(p, s, Run::terminal, true).empty()) {
            bad = as_on_terminal(r, terminal);
        }
        if (bad == spoiled(p, s, Run::terminal, true) && !bad.empty()) {
            return bad;
        }
        if (!bad.empty()) {
            why += (why.empty() ? "" : "\n") + format("%s: %s", where, bad.c_str());
        }
    }
    return why;
}

// A child of the parent that ended after it, in a run: the parent did not
// wait for it, whether it let it be adopted or the kernel reaped it.
std::string ended_before(const Result& r)
{
    const std::vector<pid_t> children = children_of(r, r.program);
    std::vector<pid_t> later;
    for (size_t c = 0; c < children.size() && c < 2; ++c) {
        const harness::Process* q = find_process(r, children[c]);
        const bool adopted =
            std::find(r.adopted.begin(), r.adopted.end(), q->pid) != r.adopted.end();
        if (r.ended >= 0 && (q->adopted || adopted || q->ended > r.ended + early)) {
            later.push_back(q->pid);
        }
    }
    if (later.empty()) {
        return "";
    }
    return format(tr_n("%s ended after the parent, which did not wait for it",
                       "%s ended after the parent, which did not wait for them", later.size()),
                  roles(r, later).c_str());
}

std::string waiting(const Program& p, const Settings& s)
{
    const Result& r = p.run(Run::terminal);
    std::string why = spoiled(p, s, Run::terminal, false);
    if (!why.empty()) {
        return why;
    }
    const std::vector<double> at = harness::line_times(r);
    const double last = at.size() >= line_count ? at[line_count - 1] : due(line_count - 1);
    // The last line's time is when the checker read it, which a loaded
    // machine can put after the parent's end: a second look allows for that.
    if (r.ended < last - early - s.slack) {
        why = format(tr("the parent ended at %s, before child 2's block at %s"),
                     seconds(r.ended).c_str(), seconds(last).c_str());
    }
    const std::string after = ended_before(r);
    if (r.stop == Stop::time) {
        why += (why.empty() ? "" : "\n") +
               format(tr_n("%s still ran at the time limit of %.0f s, after the parent had ended "
                           "at %s",
                           "%s still ran at the time limit of %.0f s, after the parent had ended "
                           "at %s",
                           std::max<size_t>(1, r.left.size())),
                      roles(r, r.left).c_str(), s.run.time_limit, seconds(r.ended).c_str());
    } else if (!after.empty()) {
        why += (why.empty() ? "" : "\n") + after;
    }
    // Held, child 2 ends late: a parent that sleeps in place of its waits
    // ends first.
    // The parent may end before child 2 is let go on: the harness then has
    // no child 2 to let go on, and says so, but the end is known.
    const Result& held = p.run(Run::held);
    const bool before = held.ended >= 0 && held.ended < hold_until;
    if (why.empty() && held.ended >= 0 && (before || !ended_before(held).empty())) {
        why = format(tr("in a run where child 2 was stopped from %.1f s to %.0f s, the parent "
                        "ended at %s: %s"),
                     hold_from, hold_until, seconds(held.ended).c_str(),
                     format(tr_n("%s ended after the parent, which did not wait for it",
                                 "%s ended after the parent, which did not wait for them", 1),
                            block_name(2))
                         .c_str());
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
    std::string why = spoiled(p, s, k, k == Run::second_fails);
    const std::string wrong_line = first_difference(r.err, s.fork_line, false);
    if (why.empty() && !wrong_line.empty()) {
        why = format(tr("standard error, %s"), wrong_line.c_str());
    }
    if (why.empty() && (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 1)) {
        why = ended_sentence(r.status, N_("it exited with status %d, wanted status 1"),
                             N_("it was killed by signal %s (%s), wanted status 1"));
    }
    if (why.empty() && r.ended > late + s.slack) {
        why = format(tr("it ended at %s, wanted at once"), seconds(r.ended).c_str());
    }
    if (why.empty() && k == Run::first_fails && !r.out.empty()) {
        why = format(tr("standard output: %s, where nothing was wanted"), shown(r.out).c_str());
    }
    if (why.empty() && k == Run::second_fails) {
        // Its bytes are the texts' case: here only that it comes, and when.
        const std::vector<std::string> lines = split_lines(r.out);
        const std::vector<double> at = harness::line_times(r);
        if (lines.size() != block_size(1) || head_of(lines[0]) != 1 || at.size() != block_size(1)) {
            why = format(tr("standard output: %s, where child 1's block alone was wanted"),
                         shown(r.out).c_str());
        } else if (harness::off_time(at[0], due(block_start(1)), s.slack)) {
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
    if (!spoiled(p, s, Run::terminal, false).empty()) {
        return spoiled(p, s, Run::terminal, false);
    }
    std::string why = spoiled(p, s, Run::noise, false);
    // Each run has IDs of its own: compared by their roles.
    const std::string got = ids_by_role(r.out, r);
    const std::string wanted = ids_by_role(plain.out, plain);
    if (why.empty() && got != wanted) {
        size_t g = 0;
        while (g < got.size() && g < wanted.size() && got[g] == wanted[g]) {
            ++g;
        }
        const auto line = std::count(got.begin(), got.begin() + static_cast<long>(g), '\n') + 1;
        const std::vector<std::string> a = split_lines(r.out);
        const std::vector<std::string> b = split_lines(plain.out);
        const auto n = static_cast<size_t>(line - 1);
        why = format(tr("line %ld: %s, where without them it is %s"), line,
                     n < a.size() ? shown(a[n]).c_str() : tr("nothing"),
                     n < b.size() ? shown(b[n]).c_str() : tr("nothing"));
    }
    if (why.empty() && ids_by_role(r.err, r) != ids_by_role(plain.err, plain)) {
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
        if (a[i] < b[i] - early - late || a[i] > b[i] + early + late + s.slack) {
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

bool run_again(const Program& p, const Settings& s)
{
    if (!p.not_run.empty()) {
        return false;
    }
    Settings later = s;
    later.slack = second_look_slack;
    return std::any_of(case_table().begin(), case_table().end(), [&](const CaseKind& c) {
        return !c.judge(p, s).empty() && c.judge(p, later).empty();
    });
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
