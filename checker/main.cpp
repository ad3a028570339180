// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// proc_tree_check: checks programs written to do what proc_tree does.  Each
// program, or C or C++ source compiled first, is run seven times side by
// side (on a terminal, into a file, into a pipe, with its first and then its
// second fork failing, given arguments, input and environment, and with
// child 2 held for a while so that it ends late), and every program given
// is checked side by side with the others.  Each run is shut in by the
// harness; the report says for each case what was seen against what was
// wanted.

#include "harness.hpp"
#include "prepare.hpp"
#include "program.hpp"
#include "report.hpp"
#include "text.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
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
        std::perror("proc_tree_check: mkdtemp");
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
void run_all(std::vector<Program>& programs, const Settings& s, unsigned cores)
{
    const std::string isolation = harness::cannot_isolate(s.run.shut_in);
    std::vector<std::thread> runs;
    Progress progress(programs.size());
    for (Program& p : programs) {
        if (p.not_run.empty() && !isolation.empty()) {
            p.not_run = format(tr("not run: runs cannot be shut in here (%s)"), isolation.c_str());
            p.unchecked = true;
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
            runs.emplace_back([&p, &s, &progress] {
                checker::run_program(p, s);
                progress.one_more();
            });
        } else {
            progress.one_more();
        }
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

    const std::string work = make_work_folder();
    if (work.empty()) {
        return 2;
    }
    const unsigned cores = usable_cores();
    prepare_all(programs, work, s, cores);
    run_all(programs, s, cores);
    std::error_code ec;
    fs::remove_all(work, ec);

    std::vector<outcome::Program> outcomes;
    const bool all = checker::report(programs, s, json, outcomes);
    // Each report is written whatever the verdicts.
    if (!checker::write_files(outcomes, files[0], files[1])) {
        return 2;
    }
    return std::fflush(stdout) == 0 && all ? 0 : 1;
}
