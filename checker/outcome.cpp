// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

#include "outcome.hpp"

#include "exercise.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace outcome {
namespace {

// Condenses what the harness recorded of one run into a Run, and writes a Run as JSON. from_result
// takes the printed blocks from blocks_of, the reason for stopping from stop_key, and a life for
// the program and each process seen; run_json then needs only that Run. A negative time stands for
// one that is missing and is written as null. Roles also serve as indexes, so their order must
// match checker::heads and the names in role_key.
bool holds(const std::vector<pid_t>& list, long pid)
{
    return std::find(list.begin(), list.end(), pid) != list.end();
}

// Each block, by the time its first line was complete, as the timing
// case's detail gives it.
std::vector<Block> blocks_of(const harness::Result& r)
{
    std::vector<Block> found;
    // Times are looked up by the offset of a byte in the output. With fewer times than bytes no
    // block gets one, which keeps the lookup below in range.
    const bool timed = r.out_at.size() >= r.out.size();
    for (size_t from = 0; from < r.out.size();) {
        size_t end = r.out.find('\n', from);
        for (int b = 0; b < checker::block_count; ++b) {
            const char* head = checker::heads[b];
            // The search moves from line start to line start, so a head in the middle of a line is
            // not taken for a block.
            if (r.out.compare(from, std::strlen(head), head) == 0) {
                const bool whole = end != std::string::npos;
                // The time is that of the line end itself: a line from offset 10 with its line end
                // at 14 takes out_at[14]. A line never finished gives -1.
                found.push_back({static_cast<Role>(b), timed && whole ? r.out_at[end] : -1});
            }
        }
        // Without the test for npos, adding 1 would wrap to 0 and the loop would start over for
        // ever.
        from = end == std::string::npos ? r.out.size() : end + 1;
    }
    return found;
}

std::string number(double t)
{
    if (t < 0) {
        return "null";
    }
    char s[32];
    std::snprintf(s, sizeof s, "%.3f", t);
    return s;
}

const char* stop_key(harness::Stop stop)
{
    // There is no default, so a compiler can warn of a new Stop value that has no key. The empty
    // key becomes null in the JSON.
    switch (stop) {
    case harness::Stop::none:
        return "";
    case harness::Stop::time:
        return "time";
    case harness::Stop::processes:
        return "processes";
    case harness::Stop::output:
        return "output";
    case harness::Stop::cpu:
        return "cpu";
    case harness::Stop::memory:
        return "memory";
    }
    return "other";
}

} // namespace

Run from_result(const harness::Result& r, const std::string& kind)
{
    Run run;
    run.kind = kind;
    run.blocks = blocks_of(r);
    run.stopped_at = r.stopped_at;
    run.stop = stop_key(r.stop);
    // The program's own life starts at 0, and it counts as left only if its end was not seen and
    // the harness stopped the run.
    run.lives.push_back(
        {parent, r.program, 0, r.ended, false, r.ended < 0 && r.stop != harness::Stop::none});
    int children = 0;
    for (const harness::Process& q : r.seen) {
        Role role = other;
        // Roles go by order in seen: for program 100, a list of 101 (parent 100), 102 (parent 101)
        // and 103 (parent 100) gives child 1, other and child 2. A third direct child is other
        // too.
        if (q.parent == r.program && children < 2) {
            role = children++ == 0 ? child1 : child2;
        }
        run.lives.push_back({role, q.pid, q.created, q.ended, q.adopted || holds(r.adopted, q.pid),
                             holds(r.left, q.pid)});
    }
    return run;
}

const char* role_key(Role role)
{
    static const char* const keys[] = {"parent", "child 1", "child 2", "other"};
    return keys[role];
}

std::string run_json(const Run& run)
{
    // Strings go in without JSON escaping, which holds while they are the fixed keys of role_key
    // and stop_key; text from a program would need it.
    std::string j = "{\"blocks\": [";
    for (size_t i = 0; i < run.blocks.size(); ++i) {
        j += std::string(i == 0 ? "" : ", ") + "{\"role\": \"" + role_key(run.blocks[i].role) +
             "\", \"at\": " + number(run.blocks[i].at) + "}";
    }
    j += "], \"processes\": [";
    for (size_t i = 0; i < run.lives.size(); ++i) {
        const Life& l = run.lives[i];
        j += std::string(i == 0 ? "" : ", ") + "{\"role\": \"" + role_key(l.role) +
             "\", \"pid\": " + std::to_string(l.pid) + ", \"created\": " + number(l.created) +
             ", \"ended\": " + number(l.ended) +
             ", \"adopted\": " + (l.adopted ? "true" : "false") +
             ", \"left\": " + (l.left ? "true" : "false") + "}";
    }
    j += "], \"stopped_at\": " + number(run.stopped_at) +
         ", \"stop\": " + (run.stop.empty() ? "null" : "\"" + run.stop + "\"") + "}";
    return j;
}

} // namespace outcome
