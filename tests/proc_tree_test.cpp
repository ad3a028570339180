// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// The behaviours of proc_tree, each checked on the real binary.
#include "exercise_facts.hpp"
#include "harness.hpp"
// Its cases run without namespaces where none can be made.
#define SHUT_IN_WITHOUT_NAMESPACES
#include "shut_in_here.hpp"
#include "text.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace harness {

// What a failure prints of a destination, and the name of its case.
void PrintTo(Out out, std::ostream* os)
{
    switch (out) {
    case Out::terminal:
        *os << "terminal";
        break;
    case Out::file:
        *os << "file";
        break;
    case Out::pipe:
        *os << "pipe";
        break;
    case Out::full:
        *os << "full";
        break;
    case Out::closed:
        *os << "closed";
        break;
    }
}

} // namespace harness

namespace {

using harness::Act;
using harness::Options;
using harness::Out;
using harness::Result;

// Every run of the suite goes through the harness, as the checker's do: in a
// PID namespace of its own, where the program is harness::program_pid and
// the init that adopts its orphans is 1.  Where no namespace can be made (a
// bare chroot, a container that refuses them), without one: the harness then
// says which IDs the program and the adopter have, as Result::program and
// Result::adopter do in both cases.
bool namespaces_here()
{
    static const bool here = harness::cannot_isolate(SHUT_IN).empty();
    return here;
}

// Runs the built proc_tree with the test's environment and the vars added
// to it; a sanitizer's options are added to those already set.
Result run_proc_tree(Options options = {}, const std::vector<std::string>& vars = {})
{
    options.shut_in = SHUT_IN;
    options.program = PROC_TREE;
    options.namespaces = namespaces_here();
    options.time_limit = 30; // far beyond the 9 s of a run: only a hung program reaches it
    // The suite's own program, which a sanitized build makes reserve terabytes
    // of address space: its resident memory alone is capped, as the checker
    // caps a sanitized program's.
    options.address_space = 0;
    for (char** e = environ; *e != nullptr; ++e) {
        options.env.emplace_back(*e);
    }
    for (const std::string& var : vars) {
        const std::string name = var.substr(0, var.find('='));
        const char* const old = std::getenv(name.c_str());
        const bool sanitizer = name.find("SAN_OPTIONS") != std::string::npos;
        // A sanitizer's options are added after those already set, and win.
        harness::set_var(options.env, sanitizer && old != nullptr
                                          ? name + "=" + old + ":" + var.substr(name.size() + 1)
                                          : var);
    }
    Result run = harness::run(options);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.stop, harness::Stop::none) << "stopped at " << run.stopped_at << " s";
    return run;
}

// How the program ended, as the checker says it: "status 1" or "signal
// SIGTERM (Terminated)".
std::string how_it_ended(const Result& run)
{
    return checker::status_text(run.status);
}

// Every time the suite expects is met within the harness's bounds, the ones
// proc_tree_check holds programs to; exercise/tolerance says why they hold.
using harness::early;
using harness::late;

// The name of the running case: its row's, for a row of a table.
std::string case_name()
{
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    return name.substr(name.rfind('/') + 1);
}

// Whether what came at the time got came on time; if not, one sentence that
// says so, as "killed: line 4 came at 7.002 s, due at 6 s (within -0.25/+0.5 s)".
// Asserted where it is called, so that a failure names the caller's line.
testing::AssertionResult on_time(double got, double due, const std::string& what)
{
    if (!harness::off_time(got, due)) {
        return testing::AssertionSuccess();
    }
    char sentence[160];
    std::snprintf(sentence, sizeof sentence, ": %s came at %.3f s, due at %g s (within -%g/+%g s)",
                  what.c_str(), got, due, early, late);
    return testing::AssertionFailure() << case_name() << sentence;
}

// A block of exercise/facts as bytes, each %d filled with the next of ids.
std::string block(int which, const std::vector<pid_t>& ids)
{
    std::string text;
    size_t next = 0;
    for (size_t i = 0; i < std::size(exercise::lines); ++i) {
        if (exercise::line_blocks[i] != which) {
            continue;
        }
        const std::string line = exercise::lines[i];
        for (size_t at = 0, d; at <= line.size(); at = d + 2) {
            d = std::min(line.find("%d", at), line.size());
            text += line.substr(at, d - at);
            if (d < line.size()) {
                text += std::to_string(ids.at(next++));
            }
        }
        text += '\n';
    }
    return text;
}

std::string parent_block(pid_t self, pid_t first, pid_t second)
{
    return block(0, {self, first, second});
}

std::string child_block(int n, pid_t self, pid_t parent)
{
    return block(n, {self, parent});
}

// When each line is due, in seconds, on a terminal: as its block's delay is over.
std::vector<double> due_on_terminal()
{
    std::vector<double> due;
    for (const int b : exercise::line_blocks) {
        due.push_back(exercise::delays[b]);
    }
    return due;
}

// When each line is due into a pipe: as its block's process ends, the
// blocks in their order into a file, and the parent after the last child.
std::vector<double> due_into_pipe()
{
    std::vector<double> due;
    double ended = 0;
    for (const int b : exercise::file_order) {
        ended = std::max(ended, exercise::delays[b]);
        for (const int line_block : exercise::line_blocks) {
            if (line_block == b) {
                due.push_back(ended);
            }
        }
    }
    return due;
}

// When each block is written on a terminal, and when the program ends: after
// its last child's block.
constexpr double parent_at = exercise::delays[0];
constexpr double child1_at = exercise::delays[1];
constexpr double child2_at = exercise::delays[2];
constexpr double the_end = child2_at;

// The number after the first `head` at or after `from`; 0 where there is none.
pid_t number_after(const std::string& out, const std::string& head, size_t from = 0)
{
    const size_t at = out.find(head, from);
    return at == std::string::npos
               ? 0
               : static_cast<pid_t>(std::strtol(out.c_str() + at + head.size(), nullptr, 10));
}

// The children's IDs as the parent names them; 0 where it names none.
std::pair<pid_t, pid_t> named_children(const std::string& out)
{
    const std::string head = "I pid dei miei figli sono ";
    return {number_after(out, head), number_after(out, "  e  ", out.find(head))};
}

// Whether each line of the run came on time, as on_time says.
testing::AssertionResult lines_on_time(const Result& run, const std::vector<double>& due)
{
    const std::vector<double> got = harness::line_times(run);
    if (got.size() != due.size()) {
        return testing::AssertionFailure()
               << case_name() << ": " << got.size() << " lines came, " << due.size() << " due:\n"
               << run.out;
    }
    testing::AssertionResult all = testing::AssertionSuccess();
    for (size_t i = 0; i < got.size(); ++i) {
        const testing::AssertionResult line =
            on_time(got[i], due[i], "line " + std::to_string(i + 1));
        if (!line) {
            all = (all ? testing::AssertionFailure() : all << "\n") << line.message();
        }
    }
    return all;
}

std::string fork_error()
{
    return std::string("fork() fallita: ") + std::strerror(EAGAIN) + "\n";
}

// A normal run into a pipe, or a file: the pipe's lines come as its processes end.
void expect_buffered_run(const Result& run, Out out)
{
    EXPECT_EQ(how_it_ended(run), "status 0");
    EXPECT_EQ(run.err, "");
    const auto [first, second] = named_children(run.out);
    EXPECT_EQ(run.out, child_block(1, first, run.program) + child_block(2, second, run.program) +
                           parent_block(run.program, first, second));
    if (out == Out::pipe) {
        EXPECT_TRUE(lines_on_time(run, due_into_pipe()));
    }
    EXPECT_TRUE(on_time(run.ended, the_end, "the end"));
    // Its two children and nothing else, a sanitizer's helpers neither: each
    // created by the parent at once, and ended after its block.  Their IDs
    // are random, not the parent's + 1 and + 2.
    ASSERT_EQ(run.seen.size(), 2U);
    const double ends[] = {exercise::delays[1], exercise::delays[2]};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(run.seen[i].pid, i == 0 ? first : second);
        EXPECT_EQ(run.seen[i].parent, run.program);
        EXPECT_TRUE(on_time(run.seen[i].created, 0, "child " + std::to_string(i + 1) + "'s start"));
        EXPECT_TRUE(
            on_time(run.seen[i].ended, ends[i], "child " + std::to_string(i + 1) + "'s end"));
    }
    for (const pid_t child : {first, second}) {
        EXPECT_EQ(std::count(run.adopted.begin(), run.adopted.end(), child), 0)
            << "the parent collects its children itself, " << child << " too";
    }
}

// What a failure prints of a row of a case table: its name, which is also the
// case's.  (Without it gtest would print the row's bytes.)
template <typename Row>
requires requires(const Row& row)
{
    row.name;
}
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

// The name of a case, for gtest: what PrintTo prints of its parameter.
const auto by_name = [](const auto& p) { return testing::PrintToString(p.param); };

// What a run on a terminal shows, and what arguments, input and environment
// change of it, proc_tree_check judges: the test checker-passes-proc_tree.
// Here are proc_tree's own ways of ending, and where its output goes.

// Into a file or a pipe each process's lines leave only when it ends, so the
// parent's block, written first, comes last.
class FullyBuffered : public testing::TestWithParam<Out> {};

TEST_P(FullyBuffered, WritesEachBlockWhenItsProcessEndsSoTheParentsComesLast)
{
    const Result run = run_proc_tree({.out = GetParam()});
    expect_buffered_run(run, GetParam());
    EXPECT_TRUE(run.adopted.empty());
}

INSTANTIATE_TEST_SUITE_P(Destinations, FullyBuffered, testing::Values(Out::file, Out::pipe),
                         by_name);

// A process creation that fails, produced for real: through a preloaded
// library whose fork fails, or through RLIMIT_NPROC, which the harness sets
// under a spare user of the run's own (as root) or in a user namespace of
// its own (as anyone else), where the kernel counts that run alone.
struct Failure {
    const char* name;
    int failing_fork;
    bool by_limit;
};

Result run_failing(const Failure& f)
{
    const std::string failing = "FAILING_FORK=" + std::to_string(f.failing_fork);
    if (!f.by_limit) {
        // A sanitized program wants its runtime first; the test library comes first here.
        return run_proc_tree({.preload = FAIL_FORK},
                             {failing, "ASAN_OPTIONS=verify_asan_link_order=0"});
    }
    // The program itself counts, so a limit of N lets it make N - 1 children.
    // Under AddressSanitizer the leak checker's thread at exit would count
    // too and find no room, so it is switched off.
    return run_proc_tree({.fork_limit = static_cast<rlim_t>(f.failing_fork)},
                         {"ASAN_OPTIONS=detect_leaks=0"});
}

class FailedCreation : public testing::TestWithParam<Failure> {};

TEST_P(FailedCreation, PrintsOneLineAndEndsAtOnceWithStatusOne)
{
    if (GetParam().by_limit && !harness::process_cap_binds()) {
        const std::string reason =
            "RLIMIT_NPROC binds no process of root's, and this root cannot switch to a spare "
            "user: it is root inside a user namespace";
        // Under CI everything must run: a skip there would hide a lost case.
        if (const char* ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true") {
            FAIL() << reason;
        }
        GTEST_SKIP() << reason;
    }
    const Result run = run_failing(GetParam());
    EXPECT_EQ(how_it_ended(run), "status 1");
    EXPECT_EQ(run.err, fork_error());
    EXPECT_TRUE(on_time(run.ended, 0, "the end"));

    if (GetParam().failing_fork == 1) {
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.adopted.empty());
        return;
    }
    // Child 1 outlives its parent and still reports, naming the process that
    // adopted it: the init of the run's namespace.
    const pid_t child = number_after(run.out, "Il mio pid \xE8: ");
    EXPECT_EQ(run.out, child_block(1, child, run.adopter));
    EXPECT_NE(number_after(run.out, "Il pid di mio padre \xE8: "), run.program);
    EXPECT_TRUE(lines_on_time(run, {child1_at, child1_at, child1_at, child1_at}));
    EXPECT_EQ(run.adopted, std::vector<pid_t>{child});
}

// With the limit at 1 the second fork would fail just as the first does, so
// first_by_process_limit cannot tell a program that handles the first failure
// from one that ignores it and stops at the second.  first_preloaded can: its
// second fork would succeed, and the run would go on.
INSTANTIATE_TEST_SUITE_P(Forks, FailedCreation,
                         testing::Values(Failure{"first_preloaded", 1, false},
                                         Failure{"second_preloaded", 2, false},
                                         Failure{"first_by_process_limit", 1, true},
                                         Failure{"second_by_process_limit", 2, true}),
                         by_name);

// A report that cannot be written is a failure, not a success; it is found out
// at the end of the run, so nothing ends early and nothing else is printed.
// A standard output that the program cannot write to.
struct Unwritable {
    const char* name;
    Options options;
};

class UnwritableOutput : public testing::TestWithParam<Unwritable> {};

TEST_P(UnwritableOutput, EndsWithStatusOneAfterTheFullRun)
{
    const Result run = run_proc_tree(GetParam().options);
    EXPECT_EQ(how_it_ended(run), "status 1");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(on_time(run.ended, the_end, "the end"));
    EXPECT_TRUE(run.adopted.empty());
}

// A terminal hung up before the program writes is still a terminal to stdio,
// which knows it by its device number, since isatty now fails: each line's
// write fails as it is made, and the last flush finds nothing left to write.
// Only the stream's error flag can tell.
INSTANTIATE_TEST_SUITE_P(Destinations, UnwritableOutput,
                         testing::Values(Unwritable{"dev_full", {.out = Out::full}},
                                         Unwritable{"closed", {.out = Out::closed}},
                                         Unwritable{
                                             "hung_up_terminal",
                                             {.out = Out::terminal, .acts = {{0, Act::hang_up}}}}),
                         by_name);

// A child whose report is lost makes the whole run fail, though the parent's
// own report still comes: here child 2 is killed at 1 s, or its own write
// fails because the terminal is hung up between child 1's block and its own.
struct Loss {
    const char* name;
    Options options;
    std::vector<double> lines;
    double end;
};

class LostReport : public testing::TestWithParam<Loss> {};

TEST_P(LostReport, OfTheSecondChildEndsTheRunWithStatusOne)
{
    const Loss& loss = GetParam();
    const Result run = run_proc_tree(loss.options);
    EXPECT_EQ(how_it_ended(run), "status 1");
    EXPECT_EQ(run.err, "");
    const auto [first, second] = named_children(run.out);
    const std::string parent = parent_block(run.program, first, second);
    const std::string child = child_block(1, first, run.program);
    EXPECT_EQ(run.out, loss.options.out == Out::terminal ? parent + child : child + parent);
    EXPECT_TRUE(lines_on_time(run, loss.lines));
    EXPECT_TRUE(on_time(run.ended, loss.end, "the end"));
    EXPECT_TRUE(run.adopted.empty()) << "the parent collects both children itself";
}

INSTANTIATE_TEST_SUITE_P(
    Children, LostReport,
    testing::Values(
        Loss{"killed",
             {.out = Out::pipe, .acts = {{1, Act::kill_second_child}}},
             {child1_at, child1_at, child1_at, child1_at, child1_at, child1_at, child1_at},
             child1_at},
        Loss{"write_failed",
             {.out = Out::terminal, .acts = {{7.5, Act::hang_up}}},
             {parent_at, parent_at, parent_at, child1_at, child1_at, child1_at, child1_at},
             child2_at}),
    by_name);

// What is done to the program from outside: a signal to the parent at 1 s,
// or a start that leaves it with what a plain start from a shell does not.
// Nothing in the program catches or ignores a signal, so each of these ends
// the parent as it ends any process, and a shell sees the signal, not an exit
// status: Ctrl-C stops a script that runs the program.  The children live on.
struct Outside {
    const char* name;
    Options options;
    const char* ending;
};

class FromOutside : public testing::TestWithParam<Outside> {};

TEST_P(FromOutside, EndsTheParentOnlyByItsSignalOrAfterBothOfItsOwnChildren)
{
    Options options = GetParam().options;
    options.out = Out::pipe;
    if (options.with_child && !namespaces_here()) {
        GTEST_SKIP() << "without a namespace the harness takes the child the program began with "
                        "for one it created";
    }
    const Result run = run_proc_tree(options);
    EXPECT_EQ(how_it_ended(run), GetParam().ending);
    if (options.acts.empty()) {
        expect_buffered_run(run, options.out);
        return;
    }
    // The parent's report was still in its buffer; the orphans name the
    // process that adopted them: the init of the run's namespace.
    EXPECT_EQ(run.err, "");
    const std::string own = "Il mio pid \xE8: ";
    const pid_t first = number_after(run.out, own);
    const pid_t second = number_after(run.out, own, run.out.find("Io sono il figlio 2"));
    EXPECT_EQ(run.out, child_block(1, first, run.adopter) + child_block(2, second, run.adopter));
    EXPECT_TRUE(lines_on_time(run, {child1_at, child1_at, child1_at, child1_at, child2_at,
                                    child2_at, child2_at, child2_at}));
    EXPECT_TRUE(on_time(run.ended, 1, "the end"));
    std::vector<pid_t> adopted = run.adopted;
    std::sort(adopted.begin(), adopted.end());
    EXPECT_EQ(adopted, (std::vector<pid_t>{std::min(first, second), std::max(first, second)}));
}

// With SIGCHLD ignored the kernel reaps each child as it ends, and the
// parent's wait for it fails once it has: that is no failure of the run.
INSTANTIATE_TEST_SUITE_P(
    Parent, FromOutside,
    testing::Values(
        Outside{"sighup", {.acts = {{1, Act::signal_program, SIGHUP}}}, "signal SIGHUP (Hangup)"},
        Outside{
            "sigint", {.acts = {{1, Act::signal_program, SIGINT}}}, "signal SIGINT (Interrupt)"},
        Outside{"sigterm",
                {.acts = {{1, Act::signal_program, SIGTERM}}},
                "signal SIGTERM (Terminated)"},
        Outside{"sigchld_ignored", {.sigchld_ignored = true}, "status 0"},
        Outside{"with_a_child_it_did_not_create", {.with_child = true}, "status 0"}),
    by_name);

// The pipe's reader gone before the parent writes, as after
// `proc_tree | head -1`: the parent's write kills it with SIGPIPE, which a
// shell shows as the status 141.  Child 2's write at 9 s is killed so too.
TEST(ReaderGone, KillsTheParentWithSigpipeWhenItWrites)
{
    const Result run = run_proc_tree({.out = Out::pipe, .acts = {{7.5, Act::hang_up}}});
    EXPECT_EQ(how_it_ended(run), "signal SIGPIPE (Broken pipe)");
    EXPECT_EQ(run.err, "");
    const pid_t first = number_after(run.out, "Il mio pid \xE8: ");
    EXPECT_EQ(run.out, child_block(1, first, run.program));
    EXPECT_TRUE(lines_on_time(run, {child1_at, child1_at, child1_at, child1_at}));
    EXPECT_TRUE(on_time(run.ended, the_end, "the end"));
    EXPECT_TRUE(run.adopted.empty());
}

// A file that may grow no larger than 160 bytes, with SIGXFSZ ignored: the
// children's blocks, at most 75 bytes each whatever their IDs, go in whole, and
// the parent's, written last as it ends, is cut short by EFBIG.  Only the
// parent's flush at its end sees that, and the run must end with status 1.
TEST(FileSizeLimit, CutsTheParentsBlockAndEndsTheRunWithStatusOne)
{
    const Result run = run_proc_tree({.out = Out::file, .file_size = 160});
    EXPECT_EQ(how_it_ended(run), "status 1");
    EXPECT_EQ(run.err, "");
    const std::string own = "Il mio pid \xE8: ";
    const pid_t first = number_after(run.out, own);
    const pid_t second = number_after(run.out, own, run.out.find("Io sono il figlio 2"));
    const std::string children =
        child_block(1, first, run.program) + child_block(2, second, run.program);
    const std::string parent = parent_block(run.program, first, second);
    EXPECT_EQ(run.out, (children + parent).substr(0, 160));
    EXPECT_LT(run.out.size(), children.size() + parent.size());
    EXPECT_TRUE(on_time(run.ended, the_end, "the end"));
}

// Child 1's own block cut so, where the second fork fails and child 1 is
// left to the run's init: its flush at its end sees the failed write, and it
// ends with status 1, which the init reaps.
TEST(FileSizeLimit, CutsChild1sBlockAndEndsItWithStatusOne)
{
    const Result run = run_proc_tree({.preload = FAIL_FORK, .out = Out::file, .file_size = 30},
                                     {"FAILING_FORK=2", "ASAN_OPTIONS=verify_asan_link_order=0"});
    EXPECT_EQ(how_it_ended(run), "status 1");
    EXPECT_EQ(run.out, std::string("Io sono il figlio 1\nIl mio pid \xE8: ").substr(0, 30));
    ASSERT_EQ(run.seen.size(), 1U);
    EXPECT_TRUE(run.seen[0].adopted);
    EXPECT_TRUE(WIFEXITED(run.seen[0].status) && WEXITSTATUS(run.seen[0].status) == 1)
        << "child 1 ended with wait status " << run.seen[0].status;
}

// The signals whose default action is to do nothing, and a stop that ends
// before a report is due, leave every report on time: a sleep counts on
// while its process is stopped.  SIGTSTP stops no process whose group is
// orphaned, as the program's is here: it starts a session of its own, and
// its parent is outside it.
struct Harmless {
    const char* name;
    std::vector<harness::Action> acts;
};

class HarmlessSignal : public testing::TestWithParam<Harmless> {};

TEST_P(HarmlessSignal, LeavesEveryReportOnTime)
{
    const Result run = run_proc_tree({.out = Out::terminal, .acts = GetParam().acts});
    EXPECT_EQ(how_it_ended(run), "status 0");
    EXPECT_EQ(run.err, "");
    const auto [first, second] = named_children(run.out);
    EXPECT_EQ(run.out, parent_block(run.program, first, second) +
                           child_block(1, first, run.program) +
                           child_block(2, second, run.program));
    EXPECT_TRUE(lines_on_time(run, due_on_terminal()));
    EXPECT_TRUE(on_time(run.ended, the_end, "the end"));
    EXPECT_TRUE(run.adopted.empty());
}

INSTANTIATE_TEST_SUITE_P(Parent, HarmlessSignal,
                         testing::Values(Harmless{"sigwinch", {{1, Act::signal_program, SIGWINCH}}},
                                         Harmless{"sigchld", {{1, Act::signal_program, SIGCHLD}}},
                                         Harmless{"sigurg", {{1, Act::signal_program, SIGURG}}},
                                         Harmless{"sigstop_then_sigcont",
                                                  {{1, Act::signal_program, SIGSTOP},
                                                   {2, Act::signal_program, SIGCONT}}},
                                         Harmless{"sigtstp_to_an_orphaned_group",
                                                  {{1, Act::signal_program, SIGTSTP}}}),
                         by_name);

} // namespace
