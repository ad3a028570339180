// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// proc_tree_check: checks programs written to do what proc_tree does.  Each
// program, or C or C++ source compiled first, is run seven times side by
// side (on a terminal, into a file, into a pipe, with its first and then its
// second fork failing, given arguments, input and environment, and with
// child 2 held for a while so that it ends late), and every program given
// is checked side by side with the others.  A program with a fault that is
// only a time a little late is run seven times more, and judged on those:
// the machine may have held it up.  Each run is shut in by the harness; the
// report says for each case what was seen against what was wanted.

#include "cases.hpp"
#include "harness.hpp"
#include "prepare.hpp"
#include "program.hpp"
#include "report.hpp"
#include "text.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <libintl.h>
#include <locale.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using checker::format;
using checker::Program;
using checker::Settings;
using checker::tr;
namespace fs = std::filesystem;

// The folder of this executable: the library and the messages are found
// from it, in the build tree as where it is installed.
std::string own_folder()
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

// Opens a report file that an option names; returns false if it cannot.
bool open_output(checker::Output& o, const char* path)
{
    if (o.file != nullptr) {
        std::fclose(o.file);
    }
    o.path = path;
    o.file = std::fopen(path, "w");
    if (o.file == nullptr) {
        std::fprintf(stderr, "proc_tree_check: %s: %s\n", path, std::strerror(errno));
        return false;
    }
    return true;
}

// Reads the options and the programs; returns the exit status when there
// is nothing to check, or -1.
int read_command_line(int argc, char** argv, Settings& s, bool& json, checker::Output (&files)[2],
                      std::vector<Program>& programs)
{
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--json") {
            json = true;
        } else if (options && (a == "--html" || a == "--junit")) {
            if (i + 1 == argc) {
                std::fprintf(stderr, tr("proc_tree_check: %s needs a file name\n"), a.c_str());
                checker::usage(stderr);
                return 2;
            }
            if (!open_output(files[a == "--html" ? 0 : 1], argv[++i])) {
                return 2;
            }
        } else if (options && a == "--utf8") {
            s.utf8 = true;
        } else if (options && a == "--no-namespaces") {
            s.run.namespaces = false;
            // The runs may then be this user's: not dumpable, this process's
            // memory and descriptors are out of their reach.
            prctl(PR_SET_DUMPABLE, 0);
        } else if (options && (a == "--jobs" || a == "--compile-time") && i + 1 < argc) {
            char* end = nullptr;
            const double n = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(n >= 1 && n <= 1e6)) {
                std::fprintf(stderr, tr("proc_tree_check: %s wants a number from 1 on, not %s\n"),
                             a.c_str(), argv[i]);
                return 2;
            }
            if (a == "--jobs") {
                s.jobs = static_cast<unsigned>(n);
            } else {
                s.compile_limit = n;
            }
        } else if (options && a == "--help") {
            checker::usage(stdout);
            return 0;
        } else if (options && a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, tr("proc_tree_check: unknown option %s\n"), a.c_str());
            checker::usage(stderr);
            return 2;
        } else {
            programs.emplace_back();
            programs.back().given = a;
        }
    }
    if (programs.empty()) {
        checker::usage(stderr);
        return 2;
    }
    return -1;
}

// The checker's own folder, for the programs it compiles or copies; ""
// when it cannot be made.  Interrupted, the checker still removes it; every
// run dies with it, as shut_in and its init die with the thread that
// started them.
std::string make_work_folder()
{
    const char* const tmp = std::getenv("TMPDIR");
    std::string work =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/proc_tree_check-XXXXXX";
    if (mkdtemp(work.data()) == nullptr) {
        std::fprintf(stderr, tr("proc_tree_check: cannot make its folder %s: %s\n"), work.c_str(),
                     std::strerror(errno));
        return "";
    }
    chmod(work.c_str(), 0755);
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
    return work;
}

// The cores that this process may use: taskset or a container may give it
// fewer than the machine has.
unsigned usable_cores()
{
    cpu_set_t usable;
    CPU_ZERO(&usable);
    return sched_getaffinity(0, sizeof usable, &usable) == 0
               ? static_cast<unsigned>(std::max(1, CPU_COUNT(&usable)))
               : std::max(1U, std::thread::hardware_concurrency());
}

// Compiles or copies every program, as many at a time as there are cores.
void prepare_all(std::vector<Program>& programs, const std::string& work, const Settings& s,
                 unsigned cores)
{
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < cores; ++w) {
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < programs.size();) {
                checker::prepare(programs[i], work + "/" + std::to_string(i), s);
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
}

// "checked 37 of 120" on standard error, kept up to date on one line, when
// it is a terminal and more than one program is checked.
class Progress {
public:
    explicit Progress(size_t total) : total_(total), shown_(total > 1 && isatty(2) == 1) {}
    void one_more()
    {
        const std::lock_guard<std::mutex> hold(lock_);
        ++done_;
        if (shown_) {
            std::fprintf(stderr, "\r%s", format(tr("checked %zu of %zu"), done_, total_).c_str());
            std::fflush(stderr);
        }
    }
    void end() const
    {
        if (shown_) {
            std::fputc('\n', stderr);
        }
    }

private:
    std::mutex lock_;
    size_t total_;
    size_t done_ = 0;
    bool shown_;
};

// Runs every program that is ready, after all are compiled: the runs mostly
// sleep, and no compiler then takes their time.
// How many programs may run at once: each of a program's runs may hold the
// memory cap, and the machine's available memory holds that many of them,
// and the descriptors this process may open.
unsigned default_jobs(const harness::Options& run)
{
    std::FILE* info = std::fopen("/proc/meminfo", "re");
    unsigned long kib = 0;
    char line[256];
    const char name[] = "MemAvailable:";
    while (info != nullptr && std::fgets(line, sizeof line, info) != nullptr) {
        if (std::strncmp(line, name, sizeof name - 1) == 0) {
            kib = std::strtoul(line + sizeof name - 1, nullptr, 10);
        }
    }
    if (info != nullptr) {
        std::fclose(info);
    }
    const auto per_program = static_cast<unsigned long>(checker::run_count) * run.memory_limit;
    // Each run holds a dozen descriptors while it goes on.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    const unsigned long by_files = files.rlim_cur / (12UL * checker::run_count);
    return static_cast<unsigned>(std::max(1UL, std::min((kib << 10) / per_program, by_files)));
}

// Where runs cannot be shut in, no program is run: said once, with what
// would make it work.
bool can_shut_in(const Settings& s)
{
    const std::string why = harness::cannot_isolate(s.run.shut_in, s.run.namespaces);
    if (why.empty()) {
        return true;
    }
    std::fprintf(stderr, tr("proc_tree_check: runs cannot be shut in here: %s\n"), why.c_str());
    if (!s.run.namespaces) {
        return false;
    }
    std::fputs(tr("Each run needs user, PID, mount, IPC and network namespaces of its own, "
                  "with a /proc and a /dev of its own: allow user namespaces, run the checker as "
                  "root, or run it on the host rather than in a container or chroot that refuses "
                  "them; or, to check a program of your own, give --no-namespaces, which shuts "
                  "runs in by their limits alone.\n"),
               stderr);
    return false;
}

// Runs every program that is ready, after all are compiled: the runs mostly
// sleep, and no compiler then takes their time.  At most s.jobs at once.
void run_all(std::vector<Program>& programs, const Settings& s, unsigned cores)
{
    const unsigned jobs = s.jobs != 0 ? s.jobs : default_jobs(s.run);
    std::mutex lock;
    std::condition_variable done;
    unsigned running = 0;
    std::vector<std::thread> runs;
    Progress progress(programs.size());
    for (Program& p : programs) {
        if (!p.not_run.empty() || !p.not_checked.empty()) {
            progress.one_more();
            continue;
        }
        {
            std::unique_lock<std::mutex> held(lock);
            done.wait(held, [&] { return running < jobs; });
            ++running;
        }
        // Started all at once, a class's runs would spend their first
        // moments fighting for the cores, and a late start reads as a late
        // block.  So each program's runs start a tenth of a second divided
        // among the cores after the last one's: a class of 120 takes some
        // seconds longer on two cores, and under one on 15.
        if (!runs.empty()) {
            std::this_thread::sleep_for(std::chrono::microseconds(100000 / cores));
        }
        runs.emplace_back([&p, &s, &progress, &lock, &done, &running] {
            checker::run_program(p, s);
            if (checker::run_again(p, s)) {
                checker::run_program(p, s);
            }
            progress.one_more();
            const std::lock_guard<std::mutex> held(lock);
            --running;
            done.notify_one();
        });
    }
    for (auto& t : runs) {
        t.join();
    }
    progress.end();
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
    checker::Output files[2]; // the page, the JUnit file
    const int early_exit = read_command_line(argc, argv, s, json, files, programs);
    if (early_exit >= 0) {
        return early_exit;
    }
    const std::string lib = here + "/../" LIBEXEC_DIR "/fail_fork.so";
    if (access(lib.c_str(), R_OK) == 0) {
        s.preload = lib;
    }
    s.run.shut_in = here + "/../" LIBEXEC_DIR "/shut_in";

    // The checker's own failures are a status of their own, not a verdict.
    constexpr int not_checked = 3;
    const std::string work = make_work_folder();
    if (work.empty()) {
        return not_checked;
    }
    const unsigned cores = usable_cores();
    // As many descriptors as it may have: a class's runs hold many at once.
    rlimit descriptors{};
    if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0) {
        descriptors.rlim_cur = descriptors.rlim_max;
        setrlimit(RLIMIT_NOFILE, &descriptors);
    }
    // Where runs cannot be shut in, nothing is compiled, run or graded.
    if (can_shut_in(s)) {
        prepare_all(programs, work, s, cores);
        run_all(programs, s, cores);
    } else {
        for (Program& p : programs) {
            p.not_checked = tr("runs cannot be shut in here");
        }
    }
    std::error_code ec;
    fs::remove_all(work, ec);

    std::vector<outcome::Program> outcomes;
    const bool all = checker::report(programs, s, json, outcomes);
    // Each report is written whatever the verdicts.
    if (!checker::write_files(outcomes, files[0], files[1])) {
        return 2;
    }
    if (std::fflush(stdout) != 0 ||
        std::any_of(programs.begin(), programs.end(),
                    [](const Program& p) { return !p.not_checked.empty(); })) {
        return not_checked;
    }
    return all ? 0 : 1;
}
