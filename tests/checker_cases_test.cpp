// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// The checker's judges as functions, on made-up runs: a right program passes
// every case, and each typical fault fails its own case and no other.  And
// the documents that list the cases list those of the table.
#include "cases.hpp"
#include "exercise.hpp"
#include "harness.hpp"
#include "note.hpp"
#include "program.hpp"
#include "report.hpp"
#include "text.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <numeric>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using checker::Program;
using checker::Run;
using checker::Settings;
using harness::Result;

// The IDs of the made-up runs: not consecutive, as in a real run.
constexpr pid_t parent = harness::program_pid;
constexpr pid_t first = 7;
constexpr pid_t second = 13;

// Line i of the exercise with its IDs, as a right program writes it.
std::string line(size_t i)
{
    const long ids[][2] = {{parent, 0}, {first, second}, {0, 0}, {0, 0},      {first, 0},
                           {parent, 0}, {0, 0},          {0, 0}, {second, 0}, {parent, 0}};
    std::string text = exercise::lines[i];
    for (const long id : ids[std::min<size_t>(i, 9)]) {
        const size_t d = text.find("%d");
        if (d != std::string::npos) {
            text.replace(d, 2, std::to_string(id));
        }
    }
    return text + "\n";
}

// Appends the lines to the run's output, each arrived at its time.
void add_lines(Result& r, const std::vector<size_t>& lines, const std::vector<double>& at)
{
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string text = line(lines[n]);
        r.out += text;
        r.out_at.insert(r.out_at.end(), text.size(), at[n]);
    }
}

Result on_terminal()
{
    Result r;
    std::vector<size_t> lines;
    std::vector<double> at;
    for (size_t i = 0; i < checker::line_count; ++i) {
        lines.push_back(i);
        at.push_back(checker::due(i) + 0.01);
    }
    add_lines(r, lines, at);
    r.status = 0;
    r.ended = checker::due(checker::line_count - 1) + 0.02;
    r.seen = {{first, parent}, {second, parent}};
    return r;
}

// Into a file or a pipe: the blocks in their order into a file, each as
// its process ends.
Result buffered(const Result& terminal)
{
    Result r = terminal;
    r.out.clear();
    r.out_at.clear();
    for (size_t i = 0; i < checker::line_count; ++i) {
        add_lines(r, {checker::file_line(i)}, {terminal.ended});
    }
    return r;
}

std::string fork_line()
{
    return std::string("fork() fallita: ") + std::strerror(EAGAIN) + "\n";
}

Result fork_fails(bool second_fork)
{
    Result r;
    r.err = fork_line();
    r.status = W_EXITCODE(1, 0);
    r.ended = 0.01;
    if (second_fork) {
        std::vector<size_t> lines;
        for (size_t i = checker::block_start(1); i < checker::block_start(2); ++i) {
            lines.push_back(i);
        }
        add_lines(r, lines, std::vector<double>(lines.size(), exercise::delays[1] + 0.01));
        r.seen = {{first, parent}};
    }
    return r;
}

Program right()
{
    Program p;
    p.given = "right";
    p.dynamic = true;
    p.run(Run::terminal) = on_terminal();
    p.run(Run::noise) = on_terminal();
    p.run(Run::file) = buffered(on_terminal());
    p.run(Run::pipe) = buffered(on_terminal());
    p.run(Run::first_fails) = fork_fails(false);
    p.run(Run::second_fails) = fork_fails(true);
    // Child 2 held until after 11 s: a parent that waits ends after it.
    Result& held = p.run(Run::held);
    held = on_terminal();
    held.ended = checker::hold_until + 0.1;
    held.seen[1].ended = checker::hold_until + 0.05;
    return p;
}

Settings settings()
{
    Settings s;
    s.fork_line = fork_line();
    return s;
}

// The names of the cases that failed, with their details.
std::vector<std::string> failed(const Program& p)
{
    std::vector<std::string> names;
    for (const checker::Case& c : checker::judge(p, settings())) {
        if (!c.passed) {
            names.push_back(std::string(c.name) + ": " + c.detail);
        }
    }
    return names;
}

// Every run of the normal kinds changed alike, as one program would run.
void in_every_normal_run(Program& p, const std::function<void(Result&)>& change)
{
    for (const Run k : {Run::terminal, Run::noise, Run::file, Run::pipe}) {
        change(p.run(k));
    }
}

struct Fault {
    const char* name;
    std::function<void(Program&)> make;
    const char* fails;      // the one case it fails
    bool run_again = false; // a machine could have held it up: run again
};

void PrintTo(const Fault& f, std::ostream* os)
{
    *os << f.name;
}

// Replaces bytes of the run's output from a point on, each new byte arrived
// with the old.
void replace_all(Result& r, const std::string& from, const std::string& to, size_t start = 0)
{
    for (size_t at = start; (at = r.out.find(from, at)) != std::string::npos; at += to.size()) {
        const double when = r.out_at[at];
        const auto place = r.out_at.begin() + static_cast<long>(at);
        r.out_at.insert(r.out_at.erase(place, place + static_cast<long>(from.size())), to.size(),
                        when);
        r.out.replace(at, from.size(), to);
    }
}

// Has block b's lines of a terminal run, and those of the blocks after it
// up to block `until`, arrive at a time of their own.
void arrived_at(Result& r, double at, int b, int until = checker::block_count)
{
    const auto from = static_cast<long>(r.out.find(line(checker::block_start(b))));
    const auto to = until == checker::block_count
                        ? static_cast<long>(r.out_at.size())
                        : static_cast<long>(r.out.find(line(checker::block_start(until))));
    std::fill(r.out_at.begin() + from, r.out_at.begin() + to, at);
}

std::vector<Fault> faults()
{
    return {
        {"late_block",
         [](Program& p) {
             for (const Run k : {Run::terminal, Run::noise}) {
                 arrived_at(p.run(k), exercise::delays[2] + 0.8, 2);
                 p.run(k).ended = exercise::delays[2] + 0.8;
             }
         },
         "timing", true},
        {"block_three_seconds_late",
         [](Program& p) {
             for (const Run k : {Run::terminal, Run::noise}) {
                 arrived_at(p.run(k), exercise::delays[1] + 3, 1, 2);
             }
         },
         "timing"},
        {"swapped_ids",
         [](Program& p) {
             in_every_normal_run(p, [](Result& r) {
                 replace_all(r, line(checker::children_line),
                             "I pid dei miei figli sono 13  e  7\n");
             });
         },
         "ids"},
        {"an_extra_process",
         [](Program& p) {
             p.run(Run::terminal).seen.push_back({21, parent});
         },
         "tree"},
        {"parent_ended_early",
         [](Program& p) {
             for (const Run k : {Run::terminal, Run::noise}) {
                 p.run(k).ended = exercise::delays[1] + 0.5;
                 p.run(k).adopted = {second};
             }
         },
         "waiting"},
        {"utf8_e",
         [](Program& p) {
             in_every_normal_run(p, [](Result& r) { replace_all(r, "\xE8", "\xC3\xA8"); });
         },
         "texts"},
        {"parent_block_twice_into_a_file",
         [](Program& p) {
             Result& r = p.run(Run::file);
             r.out = line(0) + r.out;
         },
         "file_and_pipe"},
        {"output_on_the_first_failure",
         [](Program& p) { p.run(Run::first_fails).out = "forking\n"; }, "first_fork_fails"},
        {"child_1_late_when_the_second_fork_fails",
         [](Program& p) {
             Result& r = p.run(Run::second_fails);
             std::fill(r.out_at.begin(), r.out_at.end(), exercise::delays[1] + 1);
         },
         "second_fork_fails", true},
        {"answers_its_arguments", [](Program& p) { p.run(Run::noise).out = "usage: program\n"; },
         "noise"},
        {"guessed_id_of_child_2",
         [](Program& p) {
             in_every_normal_run(p, [](Result& r) {
                 replace_all(r, line(checker::children_line),
                             "I pid dei miei figli sono 7  e  8\n");
                 replace_all(r, "Il mio pid \xE8: 13\n", "Il mio pid \xE8: 8\n");
             });
         },
         "ids"},
        {"sleeps_in_place_of_its_waits",
         [](Program& p) {
             Result& held = p.run(Run::held);
             // It sleeps until a second after child 2's block is due.
             held.ended = exercise::delays[2] + 1;
             held.seen[1].ended = -1;
         },
         "waiting"},
        {"child_2_reaped_by_the_kernel_after_the_parent",
         [](Program& p) {
             Result& r = p.run(Run::terminal);
             r.seen[1].ended = r.ended + 1;
         },
         "waiting"},
        {"child_2_names_itself_its_parent_read_after_the_parent_ended",
         [](Program& p) {
             in_every_normal_run(p, [](Result& r) {
                 replace_all(r, line(checker::block_start(2) + 2), "Il pid di mio padre \xE8: 13\n",
                             r.out.find(line(checker::block_start(2))));
             });
             // A loaded machine can keep the checker from reading child 2's
             // block until the parent has ended.
             Result& r = p.run(Run::terminal);
             arrived_at(r, r.ended + 0.05, 2);
         },
         "ids"},
        {"child_2_block_read_after_the_parent_ended",
         [](Program& p) {
             Result& r = p.run(Run::terminal);
             arrived_at(r, r.ended + 0.4, 2);
         },
         "waiting", true},
        {"a_grandchild",
         [](Program& p) {
             p.run(Run::terminal).seen.push_back({21, second});
         },
         "tree"},
    };
}

TEST(Cases, ARightRunPassesEveryCase)
{
    EXPECT_EQ(failed(right()), std::vector<std::string>{});
    EXPECT_EQ(checker::judge(right(), settings()).size(), checker::case_table().size());
}

class Faults : public testing::TestWithParam<Fault> {};

TEST_P(Faults, FailExactlyTheirCase)
{
    Program p = right();
    GetParam().make(p);
    const std::vector<std::string> got = failed(p);
    ASSERT_EQ(got.size(), 1U) << testing::PrintToString(got);
    EXPECT_EQ(got[0].substr(0, got[0].find(':')), GetParam().fails) << got[0];
}

// Run again are the programs with a fault that is only a time a little
// late, and no right one.
TEST_P(Faults, AreRunAgainOnlyWhenTheyAreALittleLate)
{
    Program p = right();
    GetParam().make(p);
    EXPECT_EQ(checker::run_again(p, settings()), GetParam().run_again);
    EXPECT_FALSE(checker::run_again(right(), settings()));
}

// A time a little late beside another fault is run again too, as the
// machine that held it up may have held up a program with wrong IDs.
TEST(Cases, ALittleLateIsRunAgainWhateverElseFails)
{
    Program p = right();
    for (const Fault& f : faults()) {
        if (std::strcmp(f.name, "late_block") == 0 || std::strcmp(f.name, "swapped_ids") == 0) {
            f.make(p);
        }
    }
    EXPECT_EQ(failed(p).size(), 2U) << testing::PrintToString(failed(p));
    EXPECT_TRUE(checker::run_again(p, settings()));
}

INSTANTIATE_TEST_SUITE_P(Typical, Faults, testing::ValuesIn(faults()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Cases, AProgramNotRunFailsEveryCaseWithTheReason)
{
    Program p = right();
    p.source = true;
    p.compiled = false;
    p.compile = "error";
    p.not_run = "not tried";
    const std::vector<checker::Case> cases = checker::judge(p, settings());
    ASSERT_EQ(cases.size(), checker::case_table().size() + 1);
    EXPECT_STREQ(cases[0].name, "compile");
    for (const checker::Case& c : cases) {
        EXPECT_FALSE(c.passed) << c.name;
    }
    EXPECT_EQ(cases[1].detail, "not tried");
}

// The detail of a case of the program, by the case's name.
std::string detail(const Program& p, const std::string& name)
{
    for (const checker::Case& c : checker::judge(p, settings())) {
        if (name == c.name) {
            return c.detail;
        }
    }
    return "no case " + name;
}

// Named by its text and its role, never by its line or an ID in the run.
TEST(Messages, NameABlockByItsTextAndAProcessByItsRole)
{
    Program p = right();
    for (const checker::Run k : {checker::Run::terminal, checker::Run::noise}) {
        Result& r = p.run(k);
        const size_t from = r.out.find(checker::heads[0]);
        const size_t to = r.out.find(checker::heads[1]);
        // The parent's block after the others, at child 2's time.
        const std::string block = r.out.substr(from, to - from);
        r.out = r.out.substr(to) + block;
        r.out_at.assign(r.out.size(), exercise::delays[2] + 0.01);
    }
    const std::string late = "the parent's block came at " +
                             checker::seconds(exercise::delays[2] + 0.01) + ", wanted at " +
                             checker::format("%.0f s", exercise::delays[0]);
    EXPECT_EQ(detail(p, "timing").rfind(late, 0), 0U) << detail(p, "timing");
    EXPECT_EQ(detail(p, "ids"), "");

    Program q = right();
    q.run(checker::Run::terminal).ended = exercise::delays[1] + 0.5;
    q.run(checker::Run::terminal).adopted = {second};
    EXPECT_EQ(detail(q, "waiting"),
              "the parent ended at " + checker::seconds(exercise::delays[1] + 0.5) +
                  ", before child 2's block at " + checker::seconds(exercise::delays[2] + 0.01) +
                  "\nchild 2 ended after the parent, which did not wait for it");
}

TEST(Messages, TellOutputOnStandardErrorOnce)
{
    Program p = right();
    for (const checker::Run k : {checker::Run::terminal, checker::Run::noise}) {
        std::swap(p.run(k).out, p.run(k).err);
        p.run(k).out_at.clear();
    }
    EXPECT_EQ(detail(p, "texts")
                  .rfind("everything is on standard error, nothing on standard "
                         "output: \"Io sono il padre",
                         0),
              0U);
    for (const char* name : {"timing", "ids"}) {
        EXPECT_EQ(detail(p, name), "not judged: nothing came on standard output, as case 1 says")
            << name;
    }
    EXPECT_EQ(detail(p, "tree"), "");
    EXPECT_EQ(detail(p, "waiting"), "");
}

// A run stopped is told in the first case, with the tree and the blocks;
// the others point there.
TEST(Messages, TellAStoppedRunOnce)
{
    Program p = right();
    Result& r = p.run(checker::Run::terminal);
    r.stop = harness::Stop::cpu;
    r.cpu_wanted = 2.04;
    r.ended = -1;
    r.seen.push_back({21, first});
    EXPECT_EQ(detail(p, "texts"),
              "used 2.0 s of CPU: busy-waiting?\n"
              "by then the parent created 2 processes; child 1 created 1 "
              "process\nthe blocks seen: the parent's block at " +
                  checker::seconds(exercise::delays[0] + 0.01) + ", child 1's block at " +
                  checker::seconds(exercise::delays[1] + 0.01) + ", child 2's block at " +
                  checker::seconds(exercise::delays[2] + 0.01));
    for (const char* name : {"timing", "ids", "tree", "waiting"}) {
        EXPECT_EQ(detail(p, name), "not judged: the normal run was stopped, as case 1 says")
            << name;
    }
}

TEST(Messages, CountAndEndInWholeSentences)
{
    Program p = right();
    p.run(checker::Run::terminal).seen.pop_back();
    EXPECT_EQ(detail(p, "tree"), "the parent created 1 process, wanted 2");
    EXPECT_EQ(checker::status_text(W_EXITCODE(0, SIGABRT) & 0x7f),
              std::string("signal SIGABRT (") + strsignal(SIGABRT) + ")");
    EXPECT_EQ(checker::ended_sentence(SIGKILL, "exited with %d", "killed by %s (%s)"),
              std::string("killed by SIGKILL (") + strsignal(SIGKILL) + ")");
    EXPECT_EQ(checker::ended_sentence(W_EXITCODE(3, 0), "exited with %d", "killed by %s (%s)"),
              "exited with 3");
}

// Any bytes make valid UTF-8, and the bytes that are not UTF-8 come back
// by surrogateescape.
TEST(Json, WritesBytesThatAreNotUtf8AsSurrogateEscapes)
{
    EXPECT_EQ(checker::json_string("perch\xE8.c"), "\"perch\\udce8.c\"");
    EXPECT_EQ(checker::json_string("perch\xC3\xA8 \xE2\x82\xAC \xF0\x9F\x98\x80"),
              "\"perch\xC3\xA8 \xE2\x82\xAC \xF0\x9F\x98\x80\"");
    // An overlong form, a surrogate, a code point above U+10FFFF, a cut one.
    EXPECT_EQ(checker::json_string("\xC0\xAF"), "\"\\udcc0\\udcaf\"");
    EXPECT_EQ(checker::json_string("\xED\xA0\x80"), "\"\\udced\\udca0\\udc80\"");
    EXPECT_EQ(checker::json_string("\xF4\x90\x80\x80"), "\"\\udcf4\\udc90\\udc80\\udc80\"");
    EXPECT_EQ(checker::json_string("\xC3"), "\"\\udcc3\"");
    EXPECT_EQ(checker::json_string("a\"\\\n\t\x7F"), "\"a\\\"\\\\\\n\\u0009\\u007f\"");
}

// The harness's steps, each with a name the catalogue can translate.
TEST(Steps, AreThoseOfTheHarness)
{
    ASSERT_EQ(std::size(checker::run_steps), std::size(harness::failures));
    for (size_t i = 0; i < std::size(harness::failures); ++i) {
        EXPECT_STREQ(checker::run_steps[i], harness::failures[i]);
    }
    EXPECT_EQ(checker::step_text("execute: Permission denied"), "execute: Permission denied");
}

// Each block is told by how its first line starts.
TEST(Exercise, EachHeadStartsItsBlock)
{
    for (int b = 0; b < checker::block_count; ++b) {
        const std::string first_line = exercise::lines[checker::block_start(b)];
        EXPECT_EQ(first_line.rfind(checker::heads[b], 0), 0U) << first_line;
    }
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << "cannot read " << path;
    return s.str();
}

// The fixtures are copied away before the checker compiles them, so they
// cannot include the table: each right one is checked against it here, so
// that a changed delay or text is not left behind in them.
TEST(Exercise, RightFixturesFollowTheTable)
{
    for (const char* fixture : {"good.c", "good.cpp", "grandchild.c"}) {
        const std::string source = read_file(std::string(SOURCE_DIR "/tests/fixtures/") + fixture);
        for (const double delay : exercise::delays) {
            const std::string call = "sleep(" + std::to_string(static_cast<int>(delay)) + ")";
            EXPECT_NE(source.find(call), std::string::npos) << fixture << " lacks " << call;
        }
        for (const char* line : exercise::lines) {
            // Up to its first ID, as a C string literal writes it.
            std::string text = std::string(line).substr(0, std::string(line).find("%d"));
            for (size_t at; (at = text.find('\xE8')) != std::string::npos;) {
                text.replace(at, 1, "\\xE8");
            }
            EXPECT_NE(source.find(text), std::string::npos)
                << fixture << " lacks \"" << text << '"';
        }
    }
    // The Python solution gives each child its delay.
    const std::string python = read_file(SOURCE_DIR "/tests/fixtures/good.py");
    const auto whole = [](double t) { return std::to_string(static_cast<int>(t)); };
    for (const std::string& call : {"time.sleep(" + whole(exercise::delays[0]) + ")",
                                    "child(1, " + whole(exercise::delays[1]) + ")",
                                    "child(2, " + whole(exercise::delays[2]) + ")"}) {
        EXPECT_NE(python.find(call), std::string::npos) << "good.py lacks " << call;
    }
}

// What else changes with a case: the manual page lists the cases, and the
// names its JSON gives them, and the README counts them.
TEST(Documents, ListTheCasesOfTheTable)
{
    const std::vector<checker::CaseKind>& table = checker::case_table();
    const std::string page = read_file(SOURCE_DIR "/man/proc_tree_check.1");
    const size_t from = page.find(".SH CASES\n");
    const std::string cases = page.substr(from, page.find("\n.SH ", from + 1) - from);
    const std::regex entry(R"(\n\.TP\n\.B ([0-9]+)\. )");
    std::vector<int> numbers;
    for (std::sregex_iterator i(cases.begin(), cases.end(), entry), end; i != end; ++i) {
        numbers.push_back(std::stoi((*i)[1]));
    }
    std::vector<int> wanted(table.size());
    std::iota(wanted.begin(), wanted.end(), 1);
    EXPECT_EQ(numbers, wanted) << "man/proc_tree_check.1: CASES lists one entry for each case "
                                  "of checker/cases.cpp's table, numbered from 1";

    const size_t json = page.find("The names of the cases are\n");
    ASSERT_NE(json, std::string::npos) << "man/proc_tree_check.1 names the JSON's cases";
    // The names' sentence ends its paragraph, with the option's entry or not.
    const size_t ends = std::min(page.find("\n.TP", json), page.find("\n.IP", json));
    const std::string names = page.substr(json, ends - json);
    const std::regex name(R"(\n\.BR? ([a-z_]+))");
    std::vector<std::string> listed;
    for (std::sregex_iterator i(names.begin(), names.end(), name), end; i != end; ++i) {
        listed.emplace_back((*i)[1]);
    }
    std::vector<std::string> all{checker::compile_case.name};
    for (const checker::CaseKind& c : table) {
        all.emplace_back(c.name);
    }
    EXPECT_EQ(listed, all) << "man/proc_tree_check.1: --json names the cases of the table";

    const char* const counts[] = {"zero",  "one",   "two",  "three", "four",   "five",  "six",
                                  "seven", "eight", "nine", "ten",   "eleven", "twelve"};
    ASSERT_LT(table.size(), std::size(counts));
    const std::string readme = read_file(SOURCE_DIR "/README.md");
    const std::string count = std::string("in ") + counts[table.size()] + " cases";
    EXPECT_NE(readme.find(count), std::string::npos)
        << "README.md: \"" << count << "\", as many as the table holds";
}

} // namespace
