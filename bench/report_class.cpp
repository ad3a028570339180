// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// report_class: writes the page and the JUnit file of a made-up class, as
// the checker would of the same results, and says how long each writer
// took, so that bench/report.py can time a class of any size without
// running it.  Every tenth program is late, every seventh leaves its
// children to be adopted, every thirteenth does not compile.
//
// Usage: report_class COUNT PAGE JUNIT

#include "html.hpp"
#include "junit.hpp"
#include "outcome.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Builds all results in memory first, then times only the writing. main makes one program per
// number, and the remainders of that number alone decide its faults, so the same COUNT gives the
// same data each time. program fills in the verdicts and, unless the program is broken, takes its
// three runs from run; timed then hands the whole list to each writer in turn.
const char* const names[] = {"compile",
                             "texts",
                             "timing",
                             "ids",
                             "tree",
                             "file_and_pipe",
                             "waiting",
                             "first_fork_fails",
                             "second_fork_fails",
                             "noise"};

outcome::Run run(const char* kind, size_t n)
{
    // The two faults are independent: n = 70 has both, so child 2 ends at 10.002 while the parent
    // has already ended at 3.003.
    const bool late = n % 10 == 0;
    const bool orphans = n % 7 == 0;
    const double end2 = late ? 10.002 : 9.002;
    const double parent_end = orphans ? 3.003 : end2 + 0.001;
    outcome::Run r;
    r.kind = kind;
    if (std::string(kind) == "terminal") {
        r.blocks = {{outcome::parent, 3.001}, {outcome::child1, 6.002}, {outcome::child2, end2}};
    } else {
        // Only the sign of this value matters: -1 stands in for every block's time in a file,
        // while 0 lets a pipe keep the real times.
        const double at = std::string(kind) == "file" ? -1 : 0;
        r.blocks = {{outcome::child1, at < 0 ? at : 6.002},
                    {outcome::child2, at < 0 ? at : end2},
                    {outcome::parent, at < 0 ? at : parent_end}};
    }
    r.lives = {{outcome::parent, 2, 0, parent_end, false, false},
               {outcome::child1, 3, 0.001, 6.002, orphans, false},
               {outcome::child2, 4, 0.002, end2, orphans, false}};
    return r;
}

outcome::Program program(size_t n)
{
    outcome::Program p;
    p.name = "student" + std::to_string(n) + ".c";
    const bool broken = n % 13 == 0;
    for (const char* name : names) {
        // The faults are matched by these exact strings, so an entry renamed in the table without
        // a change here would pass for every program that compiles.
        const bool late = n % 10 == 0 && std::string(name) == "timing";
        const bool orphans = n % 7 == 0 && std::string(name) == "waiting";
        // A broken program fails every case, whatever else its number brings: 130 is also a
        // multiple of 10, yet gets no late message and no runs.
        const bool passed = !broken && !late && !orphans;
        std::string detail;
        if (broken) {
            detail = std::string(name) == "compile"
                         ? p.name + ":3:1: error: expected ';' before '}' token"
                         : "not tried: it did not compile";
        } else if (!passed) {
            detail = "line 8 (child 2's block) came at 10.00 s, wanted at 9 s\n"
                     "the blocks came at 3.00 s, 6.00 s, 10.00 s; wanted at 3, 6 and 9 s";
        }
        p.cases.push_back({name, name, passed, detail});
    }
    if (!broken) {
        for (const char* kind : {"terminal", "file", "pipe"}) {
            p.runs.push_back(run(kind, n));
        }
    }
    return p;
}

double timed(bool (*write)(std::FILE*, const std::vector<outcome::Program>&), const char* path,
             const std::vector<outcome::Program>& programs)
{
    const auto start = std::chrono::steady_clock::now();
    std::FILE* f = std::fopen(path, "w");
    // The close is inside the timed span because it flushes what stdio still buffers, and a full
    // disk may show only there. The null test must come first.
    if (f == nullptr || !write(f, programs) || std::fclose(f) != 0) {
        std::perror(path);
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: report_class COUNT PAGE JUNIT\n", stderr);
        return 2;
    }
    std::vector<outcome::Program> programs;
    const auto count = std::strtoul(argv[1], nullptr, 10);
    // Counting starts at 1, as 0 would be a multiple of 7, 10 and 13 at once. A COUNT that is no
    // number reads as 0 and gives both writers an empty list.
    for (size_t n = 1; n <= count; ++n) {
        programs.push_back(program(n));
    }
    // Both files are written before anything is printed, in an order C++ leaves open, so neither
    // writer may depend on the other.
    std::printf("page %.3f\njunit %.3f\n", timed(&html::write, argv[2], programs),
                timed(&junit::write, argv[3], programs));
    return 0;
}
