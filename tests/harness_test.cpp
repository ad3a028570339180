// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// The harness itself, on small shell programs of known behaviour: every
// process a run creates is seen with its creator and its times, however
// briefly it lived; its ID cannot be guessed; a run that burns CPU is
// stopped; and a signal reaches the program's second child.
#include "harness.hpp"
#include "shut_in_here.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using harness::Act;
using harness::Options;
using harness::Process;
using harness::Result;
using harness::Stop;

// The shell runs each command but the last in a process of its own.
Result run_shell(const std::string& script, Options options = {})
{
    options.shut_in = SHUT_IN;
    options.program = "/bin/sh";
    options.args = {"-c", script};
    options.env = {"PATH=/usr/bin:/bin"};
    Result run = harness::run(options);
    EXPECT_EQ(run.error, "");
    return run;
}

// While it lives, this thread, and so each run it starts, may use only a
// few of its cores, and a thread of its own keeps one of them busy: the
// run's processes, and its init, wait long for a CPU, as on a loaded
// machine.  The cores are picked from the test process's ID, so that tests
// that ctest runs side by side do not all crowd onto the first ones.
class BusyCores {
public:
    explicit BusyCores(int count)
    {
        EXPECT_EQ(sched_getaffinity(0, sizeof all_, &all_), 0);
        std::vector<int> allowed;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &all_)) {
                allowed.push_back(cpu);
            }
        }
        cpu_set_t few;
        CPU_ZERO(&few);
        const auto first = static_cast<size_t>(getpid());
        for (size_t i = 0; i < static_cast<size_t>(count) && i < allowed.size(); ++i) {
            CPU_SET(allowed[(first + i) % allowed.size()], &few);
        }
        EXPECT_EQ(sched_setaffinity(0, sizeof few, &few), 0);
        spinner_ = std::thread([this] {
            while (!done_) {
            }
        });
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;
    ~BusyCores()
    {
        done_ = true;
        spinner_.join();
        sched_setaffinity(0, sizeof all_, &all_);
    }

private:
    cpu_set_t all_{};
    std::atomic<bool> done_{false};
    std::thread spinner_;
};

// What a failure prints of the processes seen.
std::string listed(const std::vector<Process>& seen)
{
    std::string text;
    for (const Process& p : seen) {
        text += std::to_string(p.pid) + " by " + std::to_string(p.parent) + " from " +
                std::to_string(p.created) + " to " + std::to_string(p.ended) + "\n";
    }
    return text;
}

TEST(Seen, IsEveryProcessHoweverBrieflyItLivedWithItsCreator)
{
    // Two subshells that end at once: no exec for a loaded machine to slow.
    const Result run = run_shell("(:); (:); sleep 0.3");
    EXPECT_EQ(run.stop, Stop::none);
    ASSERT_GE(run.seen.size(), 2U) << listed(run.seen);
    for (size_t i = 0; i < 2; ++i) {
        const Process& p = run.seen[i];
        EXPECT_EQ(p.parent, harness::program_pid) << listed(run.seen);
        EXPECT_GE(p.created, 0) << listed(run.seen);
        // It lived a few milliseconds, far less than the harness's 0.2 s
        // look at the tree.
        EXPECT_GE(p.ended, p.created) << listed(run.seen);
        EXPECT_LT(p.ended, p.created + 0.1) << listed(run.seen);
        EXPECT_FALSE(p.adopted);
    }
}

TEST(Seen, EndsEachProcessWhenItEndedAndNamesTheCreatorOfAGrandchild)
{
    const Result run = run_shell("sleep 1 & sh -c 'sleep 2; :' & wait");
    EXPECT_EQ(run.stop, Stop::none);
    ASSERT_EQ(run.seen.size(), 3U) << listed(run.seen);
    const Process& first = run.seen[0];
    const Process& inner = run.seen[1];
    const Process& grandchild = run.seen[2];
    EXPECT_EQ(first.parent, harness::program_pid);
    EXPECT_EQ(inner.parent, harness::program_pid);
    EXPECT_EQ(grandchild.parent, inner.pid);
    EXPECT_NEAR(first.ended, 1, harness::late) << listed(run.seen);
    EXPECT_NEAR(grandchild.ended, 2, harness::late) << listed(run.seen);
    EXPECT_GE(inner.ended, grandchild.ended) << listed(run.seen);
    EXPECT_NEAR(run.ended, 2, harness::late);
}

// Whether every "ID creator" line the run printed names a process seen with
// that creator; what it lacks otherwise.
std::string missing_from_seen(const Result& run)
{
    std::istringstream lines(run.out);
    std::string missing;
    pid_t pid = 0;
    pid_t parent = 0;
    int count = 0;
    while (lines >> pid >> parent) {
        ++count;
        const bool there = std::any_of(run.seen.begin(), run.seen.end(), [&](const Process& p) {
            return p.pid == pid && p.parent == parent;
        });
        if (!there) {
            missing += std::to_string(pid) + " by " + std::to_string(parent) + " ";
        }
    }
    return count == 12 ? missing : missing + "and printed " + std::to_string(count) + " of 12";
}

// Many runs side by side on two CPUs, each with a busy loop beside its
// forks: a creator waits long for a CPU between the call let go and its new
// process, as on a loaded machine.  Each child and grandchild says its ID and
// its creator's, and each must be seen by them.  None ends while the others
// are made: the shell's SIGCHLD handler would fail a fork that the init has
// not taken yet.  The busy loops are the test's load, not what it looks at:
// the CPU-time cap, which counts the time they wait for a CPU, is lifted.
TEST(Seen, IsEveryProcessByItsOwnIdWhileTheMachineIsBusy)
{
    const BusyCores busy(2);
    Options options;
    options.cpu_limit = 60;
    const std::string child = R"(sh -c 'echo $$ $PPID; sh -c "echo \$\$ \$PPID; sleep 2" & )"
                              R"(sh -c "echo \$\$ \$PPID; sleep 2" & wait' & )"
                              R"(p="$p $!"; )";
    std::string script = "while :; do :; done & s=$!; p=; ";
    for (int i = 0; i < 4; ++i) {
        script += child;
    }
    script += "wait $p; kill $s";
    std::vector<std::future<Result>> runs(20);
    for (auto& r : runs) {
        r = std::async(std::launch::async, [&] { return run_shell(script, options); });
    }
    for (auto& r : runs) {
        const Result run = r.get();
        EXPECT_EQ(missing_from_seen(run), "") << listed(run.seen) << run.err;
    }
}

TEST(Seen, TellsAnOrphanReapedByTheInit)
{
    const Result run = run_shell("sleep 0.5 & exit 0");
    ASSERT_EQ(run.seen.size(), 1U) << listed(run.seen);
    EXPECT_TRUE(run.seen[0].adopted);
    EXPECT_EQ(run.adopted, std::vector<pid_t>{run.seen[0].pid});
    EXPECT_NEAR(run.seen[0].ended, 0.5, harness::late);
}

// The program's ID and its orphans' adopter, as the run's processes are
// named: in a namespace of the run's own, 2 and 1; without, the machine's
// IDs of the program and of shut_in's init.  Acts find the program's
// second child by them.
class Own : public testing::TestWithParam<bool> {};

TEST_P(Own, ProgramAndAdopterAreNamedAsTheProcessesAre)
{
    Options options;
    options.namespaces = GetParam();
    options.acts = {{0.5, Act::signal_second_child, SIGSTOP},
                    {1.5, Act::signal_second_child, SIGCONT}};
    // The subshell ends at once: its child is adopted before a slow init,
    // which looks for it among its creator's children, finds it there.
    const BusyCores busy(1);
    const Result run = run_shell("echo $$; sleep 1 & sleep 1 & (sleep 0.3 &); wait", options);
    EXPECT_EQ(run.stop, Stop::none);
    EXPECT_EQ(run.out, std::to_string(run.program) + "\n");
    if (GetParam()) {
        EXPECT_EQ(run.program, harness::program_pid);
        EXPECT_EQ(run.adopter, 1);
    } else {
        EXPECT_NE(run.adopter, 1);
        EXPECT_NE(run.adopter, run.program);
    }
    ASSERT_EQ(run.seen.size(), 4U) << listed(run.seen);
    EXPECT_EQ(run.seen[0].parent, run.program) << listed(run.seen);
    EXPECT_NEAR(run.seen[1].ended, 1.5, harness::late) << listed(run.seen);
    EXPECT_EQ(run.seen[3].parent, run.seen[2].pid) << listed(run.seen);
    EXPECT_TRUE(run.seen[3].adopted) << listed(run.seen);
}

INSTANTIATE_TEST_SUITE_P(Namespaces, Own, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& mode) {
                             return mode.param ? "in_its_own" : "without";
                         });

// Each run's IDs are random: a child's is not its elder sibling's + 1, nor
// the same from run to run.
TEST(Ids, CannotBeGuessedFromTheCreatorsOrFromAnotherRun)
{
    std::vector<pid_t> firsts;
    for (int n = 0; n < 3; ++n) {
        const Result run = run_shell("/bin/true; /bin/true; /bin/true; :");
        ASSERT_EQ(run.seen.size(), 3U) << listed(run.seen);
        bool consecutive = true;
        for (size_t i = 1; i < run.seen.size(); ++i) {
            consecutive = consecutive && run.seen[i].pid == run.seen[i - 1].pid + 1;
        }
        EXPECT_FALSE(consecutive) << listed(run.seen);
        EXPECT_NE(run.seen[0].pid, harness::program_pid + 1) << listed(run.seen);
        firsts.push_back(run.seen[0].pid);
    }
    std::sort(firsts.begin(), firsts.end());
    EXPECT_NE(std::unique(firsts.begin(), firsts.end()), firsts.begin() + 1);
}

TEST(Cpu, StopsARunThatSpinsAtItsCap)
{
    Options options;
    options.cpu_limit = 0.5;
    const Result run = run_shell("while :; do :; done", options);
    EXPECT_EQ(run.stop, Stop::cpu);
    EXPECT_GE(run.cpu_wanted, 0.5);
    // Looked at five times a second, at most a few tenths later on a busy
    // machine; what it waited before the exec, which starts the clock,
    // counts too.
    EXPECT_GE(run.stopped_at, options.cpu_limit - harness::early);
    EXPECT_LT(run.stopped_at, options.time_limit);
}

// Two spinners on one core, which another thread keeps busy too, get at
// most half of what they ask for: the time they waited, ready, counts too,
// so that the run is stopped all the same, and as soon.
TEST(Cpu, CountsTheTimeASpinnerWaitedForACpu)
{
    const BusyCores busy(1);
    Options options;
    options.cpu_limit = 1;
    const Result run = run_shell("while :; do :; done & while :; do :; done", options);
    EXPECT_EQ(run.stop, Stop::cpu);
    EXPECT_GE(run.cpu_wanted, options.cpu_limit);
    EXPECT_LT(run.cpu, run.cpu_wanted - 0.2);
    EXPECT_LT(run.stopped_at, 2 * options.cpu_limit);
}

TEST(Cpu, CountsLittleForAProgramThatSleeps)
{
    const Result run = run_shell("sleep 0.3 & sleep 0.3; wait");
    EXPECT_EQ(run.stop, Stop::none);
    EXPECT_GT(run.cpu, 0);
    EXPECT_LT(run.cpu, 0.2);
}

// A run is timed from the program's first fork when it comes within
// late_start of the exec, as a loaded machine's slow start of a program
// does, and from the exec when it comes later: here the program waits, then
// makes two children that live 1 s, and so are the acts that hold the
// second one up.
struct Start {
    const char* name;
    double waits;   // before its fork
    double created; // when the child is then seen created
};

void PrintTo(const Start& start, std::ostream* os)
{
    *os << start.name;
}

class Clock : public testing::TestWithParam<Start> {};

TEST_P(Clock, StartsAtTheFirstForkOnlyWhenItComesSoon)
{
    Options options;
    options.shut_in = SHUT_IN;
    options.program = "/usr/bin/perl";
    options.args = {"-e", "select(undef, undef, undef, " + std::to_string(GetParam().waits) +
                              "); for (1, 2) { fork() or sleep(1), exit(0) } wait; wait"};
    options.acts = {{GetParam().created + 0.5, Act::signal_second_child, SIGSTOP},
                    {GetParam().created + 1.5, Act::signal_second_child, SIGCONT}};
    const Result run = harness::run(options);
    EXPECT_EQ(run.error, "");
    ASSERT_EQ(run.seen.size(), 2U) << listed(run.seen);
    EXPECT_NEAR(run.seen[0].created, GetParam().created, harness::late) << listed(run.seen);
    EXPECT_NEAR(run.seen[0].ended, GetParam().created + 1, harness::late) << listed(run.seen);
    // Stopped, the second child ends when it is continued.
    EXPECT_NEAR(run.seen[1].ended, GetParam().created + 1.5, harness::late) << listed(run.seen);
}

INSTANTIATE_TEST_SUITE_P(Runs, Clock,
                         testing::Values(Start{"soon", harness::late_start - 0.5, 0},
                                         Start{"late", harness::late_start + 0.5,
                                               harness::late_start + 0.5}),
                         [](const auto& p) { return testing::PrintToString(p.param); });

// Stopped, the second child ends late: when it is continued.
TEST(Acts, SignalTheProgramsSecondChild)
{
    Options options;
    options.acts = {{0.3, Act::signal_second_child, SIGSTOP},
                    {1.5, Act::signal_second_child, SIGCONT}};
    const Result run = run_shell("sleep 0.6 & sleep 0.6 & wait", options);
    EXPECT_EQ(run.stop, Stop::none);
    ASSERT_EQ(run.seen.size(), 2U) << listed(run.seen);
    EXPECT_NEAR(run.seen[0].ended, 0.6, harness::late) << listed(run.seen);
    EXPECT_NEAR(run.seen[1].ended, 1.5, harness::late) << listed(run.seen);
}

TEST(Acts, FailWithoutASecondChild)
{
    Options options;
    options.acts = {{0.3, Act::signal_second_child, SIGTERM}};
    options.shut_in = SHUT_IN;
    options.program = "/bin/sh";
    options.args = {"-c", "sleep 0.6 & wait"};
    const Result run = harness::run(options);
    EXPECT_EQ(run.error, "the program had not two children to act on");
}

} // namespace
