// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

#include "harness.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/sched.h>
#include <map>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace harness {
namespace {

// How often the process tree is looked at, in seconds.
constexpr double sample_every = 0.1;

// Root runs each program as a user of its own, far above the ranges given
// to people and containers, so that RLIMIT_NPROC counts that run alone.
// Anyone else runs it in a user namespace of its own, where the kernel
// counts the processes of that namespace alone (Linux 5.14 and later).
bool as_spare_user()
{
    static const bool spare = [] {
        if (geteuid() != 0) {
            return false;
        }
        std::ifstream map("/proc/self/uid_map");
        unsigned long inside = 1;
        unsigned long outside = 1;
        unsigned long count = 0;
        map >> inside >> outside >> count;
        return inside == 0 && outside == 0 && count == 4294967295UL;
    }();
    return spare;
}

uid_t spare_user()
{
    static std::atomic<unsigned> runs{0};
    const unsigned own = static_cast<unsigned>(getpid()) & 0xFFFFFU;
    return static_cast<uid_t>((1U << 31) + (own << 10) + (runs++ & 0x3FFU));
}

// A step of the init that failed, told to the checker before the program runs.
struct Note {
    pid_t pid;   // a process that ended, 0 for a failed step, or started
    int status;  // its wait status, or errno
    int step;    // index into steps
    timespec at; // when, on the monotonic clock
};

constexpr pid_t started = -1; // the note that the program has been created

constexpr const char* steps[] = {"",       "mount /tmp", "copy the library", "fork",
                                 "setuid", "setrlimit",  "execute"};
enum Step { none, mount_tmp, copy_library, forking, setting_user, limiting, executing };

// Everything the init needs, made before the clone: after it the init may
// call only what is async-signal-safe, since other threads may hold locks.
struct Setup {
    int go = -1;    // read end: the namespace is ready
    int notes = -1; // write end: Note records
    int exe = -1;   // the program, opened
    int lib = -1;   // the library to preload, or -1
    int in = -1;    // standard input, output and error
    int out = -1;   // -1 for none
    int err = -1;   //
    uid_t uid = 0;  // switch to this user when not 0
    rlim_t nproc = RLIM_INFINITY;
    rlim_t fsize = RLIM_INFINITY;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
};

void note(int fd, pid_t pid, int status, int step)
{
    Note n{pid, status, step, {}};
    clock_gettime(CLOCK_MONOTONIC, &n.at);
    // A pipe write this small is atomic, and the checker reads whole notes.
    [[maybe_unused]] const ssize_t done = write(fd, &n, sizeof n);
}

void copy(int from, const char* to)
{
    const int fd = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (fd == -1) {
        return;
    }
    off_t at = 0;
    while (sendfile(fd, from, &at, 1U << 20) > 0) {
    }
    close(fd);
}

[[noreturn]] void init(const Setup& s)
{
    char go = 0;
    // Dies with the checker, and so does the whole namespace.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (read(s.go, &go, 1) != 1) {
        _exit(1);
    }
    // A /tmp of its own that goes with the namespace: the working folder,
    // and wherever else the program might leave files.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=1777") != 0 ||
        chdir("/tmp") != 0) {
        note(s.notes, 0, errno, mount_tmp);
        _exit(1);
    }
    for (const char* dir : {"/var/tmp", "/dev/shm"}) {
        mount("tmpfs", dir, "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=1777");
    }
    if (s.lib != -1) {
        copy(s.lib, "/tmp/.preload.so");
    }
    const pid_t program = _Fork();
    if (program == -1) {
        note(s.notes, 0, errno, forking);
        _exit(1);
    }
    if (program == 0) {
        // Its own session: the terminal is not its controlling one, and no
        // SIGHUP reaches it.
        setsid();
        dup2(s.in, 0);
        if (s.out == -1) {
            close(1);
        } else {
            dup2(s.out, 1);
        }
        dup2(s.err, 2);
        const rlimit none{0, 0};
        const rlimit fsize{s.fsize, s.fsize};
        const rlimit nproc{s.nproc, s.nproc};
        if (setrlimit(RLIMIT_CORE, &none) != 0 || setrlimit(RLIMIT_FSIZE, &fsize) != 0 ||
            setrlimit(RLIMIT_NPROC, &nproc) != 0) {
            note(s.notes, 0, errno, limiting);
            _exit(127);
        }
        // The system calls themselves: the C library's setuid would first
        // wait for every other thread of the checker, copied here as dead.
        if (s.uid != 0 && (syscall(SYS_setgroups, 0, nullptr) != 0 ||
                           syscall(SYS_setresgid, s.uid, s.uid, s.uid) != 0 ||
                           syscall(SYS_setresuid, s.uid, s.uid, s.uid) != 0)) {
            note(s.notes, 0, errno, setting_user);
            _exit(127);
        }
        syscall(SYS_execveat, s.exe, "", s.argv, s.envp, AT_EMPTY_PATH);
        note(s.notes, 0, errno, executing);
        _exit(127);
    }
    // The clock starts now, however long the checker took to get here.
    note(s.notes, started, 0, none);
    // The init of the namespace: it reaps the program and every orphan, and
    // ends when none is left.
    for (;;) {
        int status = 0;
        const pid_t p = waitpid(-1, &status, 0);
        if (p == -1 && errno == EINTR) {
            continue;
        }
        if (p == -1) {
            _exit(0);
        }
        note(s.notes, p, status, none);
    }
}

// Opens fd pairs; throws nothing: a failure is the run's error.
struct Fds {
    std::vector<int> list;
    Fds() = default;
    Fds(const Fds&) = delete;
    Fds& operator=(const Fds&) = delete;
    ~Fds()
    {
        for (const int fd : list) {
            if (fd != -1) {
                close(fd);
            }
        }
    }
    int add(int fd)
    {
        list.push_back(fd);
        return fd;
    }
    void close_now(int& fd)
    {
        std::replace(list.begin(), list.end(), fd, -1);
        if (fd != -1) {
            close(fd);
        }
        fd = -1;
    }
};

std::string failed(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

bool write_file(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd == -1) {
        return false;
    }
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// The process IDs listed in a /proc file of children.
std::vector<pid_t> children_of(pid_t pid)
{
    const std::string p = std::to_string(pid);
    std::ifstream list("/proc/" + p + "/task/" + p + "/children");
    return {std::istream_iterator<pid_t>(list), std::istream_iterator<pid_t>()};
}

// A process's ID in the innermost namespace, from the NSpid line; 0 if gone.
pid_t inner_pid(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("NSpid:", 0) == 0) {
            const size_t last = line.find_last_of(" \t");
            return static_cast<pid_t>(std::strtol(line.c_str() + last + 1, nullptr, 10));
        }
    }
    return 0;
}

// A temporary file that nobody else can see, holding the given bytes.
int hidden_file(const std::string& bytes)
{
    const int fd = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd == -1 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        if (fd != -1) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

// The steady clock is the monotonic one, as the init reads it.
double seconds_since(std::chrono::steady_clock::time_point start, const timespec& t)
{
    const auto at = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    return std::chrono::duration<double>(at - start.time_since_epoch()).count();
}

} // namespace

std::string cannot_isolate()
{
    static const std::string why = [] {
        Options probe;
        probe.program = "/bin/true";
        Result r = run(probe);
        return r.error;
    }();
    return why;
}

bool process_cap_binds()
{
    return as_spare_user() || getuid() != 0;
}

Result run(const Options& options)
{
    using clock = std::chrono::steady_clock;
    Result run;
    Fds fds;
    Setup s;
    const bool spare = as_spare_user();

    int out_read = -1;
    switch (options.out) {
    case Out::terminal: {
        termios raw{};
        if (openpty(&out_read, &s.out, nullptr, nullptr, nullptr) != 0) {
            run.error = failed("openpty");
            return run;
        }
        fds.add(out_read);
        fds.add(s.out);
        fcntl(out_read, F_SETFD, FD_CLOEXEC);
        fcntl(s.out, F_SETFD, FD_CLOEXEC);
        tcgetattr(s.out, &raw);
        raw.c_oflag &= ~static_cast<tcflag_t>(OPOST); // the program's bytes, no CR before LF
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(s.out, TCSANOW, &raw);
        break;
    }
    case Out::file:
        s.out = fds.add(hidden_file(""));
        out_read = s.out;
        break;
    case Out::pipe: {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) {
            run.error = failed("pipe");
            return run;
        }
        out_read = fds.add(p[0]);
        s.out = fds.add(p[1]);
        break;
    }
    }
    int err[2];
    int notes[2];
    int go[2];
    if (pipe2(err, O_CLOEXEC) != 0 || pipe2(notes, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) {
        run.error = failed("pipe");
        return run;
    }
    for (const int fd : {err[0], err[1], notes[0], notes[1], go[0], go[1]}) {
        fds.add(fd);
    }
    s.err = err[1];
    s.notes = notes[1];
    s.go = go[0];
    s.in = fds.add(options.input.empty() ? open("/dev/null", O_RDONLY | O_CLOEXEC)
                                         : hidden_file(options.input));
    s.exe = fds.add(open(options.program.c_str(), O_RDONLY | O_CLOEXEC));
    if (!options.preload.empty()) {
        s.lib = fds.add(open(options.preload.c_str(), O_RDONLY | O_CLOEXEC));
    }
    if (s.out == -1 || s.in == -1 || s.exe == -1 || (!options.preload.empty() && s.lib == -1)) {
        run.error = failed(s.exe == -1 ? options.program.c_str() : "open");
        return run;
    }
    s.uid = spare ? spare_user() : 0;
    // Inside a user namespace the init is one more process of the same user.
    s.nproc = (options.fork_limit != 0 ? options.fork_limit : options.processes) + (spare ? 0 : 1);
    s.fsize = options.output_limit + 1;

    std::vector<std::string> words{options.program};
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<std::string> vars = options.env;
    if (!options.preload.empty()) {
        set_var(vars, "LD_PRELOAD=/tmp/.preload.so");
    }
    std::vector<char*> argv = c_strings(words);
    std::vector<char*> envp = c_strings(vars);
    s.argv = argv.data();
    s.envp = envp.data();

    int pidfd = -1;
    clone_args args{};
    args.flags = CLONE_NEWPID | CLONE_NEWNS | CLONE_PIDFD | (spare ? 0 : CLONE_NEWUSER);
    args.pidfd = reinterpret_cast<std::uintptr_t>(&pidfd);
    args.exit_signal = SIGCHLD;
    const auto start = clock::now();
    const auto now = [&] { return std::chrono::duration<double>(clock::now() - start).count(); };
    const long pid = syscall(SYS_clone3, &args, sizeof args);
    if (pid == 0) {
        init(s);
    }
    if (pid == -1) {
        run.error = failed(spare ? "a PID namespace" : "a user and PID namespace");
        return run;
    }
    const auto init_pid = static_cast<pid_t>(pid);
    fds.add(pidfd);
    bool killed = false;
    const auto kill_all = [&] {
        if (!killed) {
            syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
            killed = true;
        }
    };
    if (!spare) {
        const std::string self = std::to_string(getuid());
        const std::string group = std::to_string(getgid());
        const std::string dir = "/proc/" + std::to_string(init_pid) + "/";
        if (!write_file(dir + "setgroups", "deny") ||
            !write_file(dir + "uid_map", self + " " + self + " 1") ||
            !write_file(dir + "gid_map", group + " " + group + " 1")) {
            run.error = failed("the user namespace's map");
            kill_all();
        }
    }
    if (!killed && write(go[1], "g", 1) != 1) {
        kill_all();
    }
    for (int* fd : {&s.out, &s.err, &s.notes, &s.go}) {
        if (*fd != out_read) {
            fds.close_now(*fd);
        }
    }

    // Read both streams as bytes arrive, the notes of the init as processes
    // end, and look at the tree now and then, until the init has ended.
    std::map<pid_t, pid_t> inner; // outer ID -> inner ID, of every process seen
    pollfd polled[4] = {{options.out == Out::file ? -1 : out_read, POLLIN, 0},
                        {err[0], POLLIN, 0},
                        {notes[0], POLLIN, 0},
                        {pidfd, POLLIN, 0}};
    std::vector<pid_t> alive; // inner IDs, at the last look
    const auto stop = [&](Stop why) {
        if (run.stop == Stop::none) {
            run.stop = why;
            run.stopped_at = now();
            run.left = alive;
        }
        kill_all();
    };
    double next_sample = 0;
    double shift = 0; // when the program was created
    bool init_ended = false;
    while (polled[0].fd != -1 || polled[1].fd != -1 || polled[2].fd != -1 || !init_ended) {
        if (!killed && now() >= options.time_limit) {
            stop(Stop::time);
        }
        if (!killed && now() >= next_sample) {
            next_sample = now() + sample_every;
            // Breadth first from the init: its children are the program and
            // any orphan; every process found gets its inner ID once.
            std::vector<pid_t> queue{init_pid};
            size_t count = 0;
            alive.clear();
            for (size_t i = 0; i < queue.size(); ++i) {
                for (const pid_t child : children_of(queue[i])) {
                    queue.push_back(child);
                    ++count;
                    if (inner.count(child) == 0) {
                        const pid_t id = inner_pid(child);
                        inner[child] = id;
                        if (id != program_pid && id != 0) {
                            run.seen.push_back({id, i == 0 ? 1 : inner[queue[i]]});
                        }
                    }
                    alive.push_back(inner[child]);
                }
            }
            if (options.fork_limit == 0 && count >= options.processes) {
                stop(Stop::processes);
            }
        }
        for (auto& p : polled) {
            p.revents = 0;
        }
        const double until = killed ? 1 : std::min(next_sample, options.time_limit) - now();
        poll(polled, 4, std::max(static_cast<int>(std::ceil(until * 1000)), 0));
        for (int i = 0; i < 2; ++i) {
            if (polled[i].fd == -1 || polled[i].revents == 0) {
                continue;
            }
            char buf[4096];
            const ssize_t n = read(polled[i].fd, buf, sizeof buf);
            if (n <= 0) { // EOF, or EIO once no process holds the terminal
                polled[i].fd = -1;
                continue;
            }
            std::string& to = i == 0 ? run.out : run.err;
            const size_t room = options.output_limit - std::min(options.output_limit, to.size());
            to.append(buf, std::min(room, static_cast<size_t>(n)));
            if (i == 0) {
                run.out_at.resize(run.out.size(), now());
            }
            if (static_cast<size_t>(n) > room) {
                stop(Stop::output);
            }
        }
        if (polled[2].fd != -1 && polled[2].revents != 0) {
            Note n{};
            if (read(notes[0], &n, sizeof n) != sizeof n) {
                polled[2].fd = -1;
            } else if (n.pid == started) {
                shift = seconds_since(start, n.at);
            } else if (n.pid == 0) {
                run.error = std::string(steps[n.step]) + ": " + std::strerror(n.status);
            } else if (n.pid == program_pid) {
                run.status = n.status;
                run.ended = seconds_since(start, n.at);
            } else {
                run.adopted.push_back(n.pid);
            }
        }
        if (!init_ended && polled[3].revents != 0) {
            waitpid(init_pid, nullptr, 0);
            init_ended = true;
            polled[3].fd = -1;
            // Every process of the namespace is gone with its init.
            killed = true;
        }
    }
    // Every time from the program's creation on.
    for (double& t : run.out_at) {
        t -= shift;
    }
    for (double* t : {&run.ended, &run.stopped_at}) {
        *t = *t < 0 ? *t : *t - shift;
    }
    if (options.out == Out::file) {
        char buf[4096];
        for (ssize_t n;
             run.out.size() <= options.output_limit &&
             (n = pread(out_read, buf, sizeof buf, static_cast<off_t>(run.out.size()))) > 0;) {
            run.out.append(buf, static_cast<size_t>(n));
        }
        if (run.out.size() > options.output_limit) {
            run.out.resize(options.output_limit);
            if (run.stop == Stop::none) {
                run.stop = Stop::output;
            }
        }
    }
    return run;
}

int exit_status(const Result& run)
{
    return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
}

std::vector<double> line_times(const Result& run)
{
    std::vector<double> times;
    for (size_t i = 0; i < run.out.size() && i < run.out_at.size(); ++i) {
        if (run.out[i] == '\n') {
            times.push_back(run.out_at[i]);
        }
    }
    return times;
}

std::vector<char*> c_strings(std::vector<std::string>& words)
{
    std::vector<char*> list;
    list.reserve(words.size() + 1);
    std::transform(words.begin(), words.end(), std::back_inserter(list),
                   [](std::string& w) { return w.data(); });
    list.push_back(nullptr);
    return list;
}

void set_var(std::vector<std::string>& env, const std::string& var)
{
    const std::string name = var.substr(0, var.find('=') + 1);
    const auto old = std::find_if(env.begin(), env.end(),
                                  [&](const std::string& v) { return v.rfind(name, 0) == 0; });
    if (old == env.end()) {
        env.push_back(var);
    } else {
        *old = var;
    }
}

} // namespace harness
