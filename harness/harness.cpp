// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

#include "harness.hpp"
#include "note.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace harness {
namespace {

// How often the process tree's CPU time is looked at, in seconds.
constexpr double sample_every = 0.2;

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

// The start of a process's /proc/PID/NAME, as a C string in buf; "" if the
// process is gone.  Read with plain calls: many runs look many times a second.
template <size_t size> char* proc_file(pid_t pid, const char* name, char (&buf)[size])
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", pid, name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd == -1 ? 0 : read(fd, buf, size - 1);
    if (fd != -1) {
        close(fd);
    }
    buf[n > 0 ? n : 0] = '\0';
    return buf;
}

// A process's children: those of each of its threads, as a child is listed
// under the thread that created it.
std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> list;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", pid);
    DIR* tasks = opendir(path);
    for (const dirent* t = nullptr; tasks != nullptr && (t = readdir(tasks)) != nullptr;) {
        if (t->d_name[0] == '.') {
            continue;
        }
        char name[32];
        std::snprintf(name, sizeof name, "task/%.12s/children", t->d_name);
        char buf[4096];
        char* at = proc_file(pid, name, buf);
        for (char* end = nullptr;; at = end) {
            const long child = std::strtol(at, &end, 10);
            if (end == at) {
                break;
            }
            list.push_back(static_cast<pid_t>(child));
        }
    }
    if (tasks != nullptr) {
        closedir(tasks);
    }
    return list;
}

// The memory a process holds resident, from its statm; 0 if gone.
size_t resident_bytes(pid_t pid)
{
    char buf[256];
    // The size of its address space, then the pages resident.
    char* end = nullptr;
    std::strtoul(proc_file(pid, "statm", buf), &end, 10);
    const unsigned long pages = std::strtoul(end, nullptr, 10);
    static const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return pages * page;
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

// The CPU seconds a process used, with those of its reaped children, from
// its stat; only those of its reaped children if reaped_only.  0 if gone.
double cpu_of(pid_t pid, bool reaped_only)
{
    char buf[1024];
    // After the name in parentheses, which may hold anything: the state is
    // the 3rd field, utime, stime, cutime and cstime the 14th to 17th.
    const char* at = std::strrchr(proc_file(pid, "stat", buf), ')');
    if (at == nullptr) {
        return 0;
    }
    char* end = nullptr;
    ++at;
    for (int field = 3; field < 14; ++field) {
        at = std::strchr(at + 1, ' ');
        if (at == nullptr) {
            return 0;
        }
    }
    double ticks = 0;
    for (int field = 14; field <= 17; ++field, at = end) {
        const double value = std::strtod(at, &end);
        ticks += reaped_only && field < 16 ? 0 : value;
    }
    static const double per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
    return ticks / per_second;
}

// The seconds a process has waited, ready to run, for a CPU; 0 if gone.
double waited_of(pid_t pid)
{
    char buf[256];
    // Nanoseconds on a CPU, then waiting for one.
    char* end = nullptr;
    std::strtoull(proc_file(pid, "schedstat", buf), &end, 10);
    return static_cast<double>(std::strtoull(end, nullptr, 10)) / 1e9;
}

} // namespace

std::string cannot_isolate(const std::string& shut_in, bool namespaces)
{
    const auto probe = [&] {
        Options o;
        o.shut_in = shut_in;
        o.namespaces = namespaces;
        o.program = "/bin/true";
        return run(o).error;
    };
    // Asked once each way, with namespaces and without.
    if (namespaces) {
        static const std::string with = probe();
        return with;
    }
    static const std::string without = probe();
    return without;
}

bool process_cap_binds(bool namespaces)
{
    return as_spare_user() || (getuid() != 0 && namespaces);
}

uid_t untrusted_user()
{
    return as_spare_user() ? spare_user() : 0;
}

namespace {

using clock = std::chrono::steady_clock;

// One run, in its steps: open the output, spawn shut_in, then until shut_in
// has ended: act, watch the tree, read the streams and handle the notes;
// stop it when a limit is reached.
class Runner {
public:
    explicit Runner(const Options& asked) : options(asked) {}
    Result go();

private:
    bool open_output();
    bool open_streams();
    bool spawn();
    void act(const Action& action);
    void act_when_due();
    double next_act_at() const;
    void watch_tree();
    void wait();
    void read_stream(int which);
    void handle_note(const Note& n);
    void created(const Note& n);
    void begin(double at);
    void stop(Stop why);
    void kill_all();
    void kill_run();
    void finish();
    pid_t program() const;
    pid_t second_child() const;
    std::vector<pid_t> alive() const;
    double now() const { return std::chrono::duration<double>(clock::now() - start).count(); }

    const Options& options;
    Result run;
    Fds fds;
    int out_read = -1;
    int out_write = -1;
    int err[2] = {-1, -1};
    int notes[2] = {-1, -1};
    int in = -1;
    int exe = -1;
    int lib = -1;
    pid_t outer = -1; // shut_in
    int init_fd = -1;
    pid_t init_pid = -1; // in this process's namespace
    bool killed = false;
    clock::time_point start;
    // standard output, standard error, the notes, shut_in's pidfd
    pollfd polled[4] = {};
    double next_sample = 0;
    double shift = 0; // when the program began: its exec, or what begin() was told
    // The time limit runs from the program's start, once it is known: on a
    // loaded machine starting many runs takes its own time.
    double deadline = 0;
    bool outer_ended = false;
    bool started = false;
    bool begun = false;     // the program has made its first process or written its first byte
    double exec_at = 0;     // when the program was started
    double read_early = -1; // when its first byte was read, if before the exec's note
    size_t acted = 0;       // how many of options.acts are done
    std::map<pid_t, size_t> seen_at;   // the place in run.seen of each process by its ID
    std::vector<bool> program_created; // for run.seen, whether the program created it
};

bool Runner::open_output()
{
    switch (options.out) {
    case Out::terminal: {
        termios raw{};
        if (openpty(&out_read, &out_write, nullptr, nullptr, nullptr) != 0) {
            run.error = failed("openpty");
            return false;
        }
        fds.add(out_read);
        fds.add(out_write);
        fcntl(out_read, F_SETFD, FD_CLOEXEC);
        fcntl(out_write, F_SETFD, FD_CLOEXEC);
        tcgetattr(out_write, &raw);
        raw.c_oflag &= ~static_cast<tcflag_t>(OPOST); // the program's bytes, no CR before LF
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(out_write, TCSANOW, &raw);
        break;
    }
    case Out::file:
        out_write = fds.add(hidden_file(""));
        out_read = out_write;
        break;
    case Out::pipe: {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) {
            run.error = failed("pipe");
            return false;
        }
        out_read = fds.add(p[0]);
        out_write = fds.add(p[1]);
        break;
    }
    case Out::full:
        out_write = fds.add(open("/dev/full", O_WRONLY | O_CLOEXEC));
        break;
    case Out::closed:
        break;
    }
    if (out_read == -1 && std::any_of(options.acts.begin(), options.acts.end(),
                                      [](const Action& a) { return a.act == Act::hang_up; })) {
        run.error = "only a terminal or a pipe can be hung up";
        return false;
    }
    return true;
}

// Standard error, the notes, standard input, the program and the library.
bool Runner::open_streams()
{
    if (pipe2(err, O_CLOEXEC) != 0 || pipe2(notes, O_CLOEXEC) != 0) {
        run.error = failed("pipe");
        return false;
    }
    for (const int fd : {err[0], err[1], notes[0], notes[1]}) {
        fds.add(fd);
    }
    in = fds.add(options.input.empty() ? open("/dev/null", O_RDONLY | O_CLOEXEC)
                                       : hidden_file(options.input));
    exe = fds.add(open(options.program.c_str(), O_RDONLY | O_CLOEXEC));
    lib =
        options.preload.empty() ? -1 : fds.add(open(options.preload.c_str(), O_RDONLY | O_CLOEXEC));
    if ((out_write == -1 && options.out != Out::closed) || in == -1 || exe == -1 ||
        (!options.preload.empty() && lib == -1)) {
        run.error = failed(exe == -1 ? options.program.c_str() : "open");
        return false;
    }
    return true;
}

bool Runner::spawn()
{
    // Inside a user namespace shut_in and its init are two more processes
    // of the same user.
    // With no namespace of its own, the user's every process counts: none.
    const rlim_t nproc =
        !process_cap_binds(options.namespaces)
            ? 0
            : options.fork_limit.value_or(options.processes) + (as_spare_user() ? 0 : 2);
    std::string flags = "-";
    for (const auto& [set, letter] : {std::pair{lib != -1, 'l'},
                                      {options.sigchld_ignored, 'i'},
                                      {options.file_size.has_value(), 'x'},
                                      {options.with_child, 'c'},
                                      {!options.namespaces, 'n'}}) {
        if (set) {
            flags += letter;
        }
    }
    std::vector<std::string> words{
        options.shut_in,
        std::to_string(untrusted_user()),
        std::to_string(nproc),
        std::to_string(options.file_size.value_or(options.output_limit + 1)),
        std::to_string(options.address_space),
        flags,
        options.program};
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<std::string> vars = options.env;
    std::vector<char*> argv = c_strings(words);
    std::vector<char*> envp = c_strings(vars);

    // posix_spawn copies nothing of this process's memory, however many
    // threads it has.  Each descriptor is moved above the ones it goes to.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int given[] = {in, out_write, err[1], notes[1], exe, lib == -1 ? in : lib};
    int moved[6];
    for (int to = 0; to < 6; ++to) {
        moved[to] = given[to] == -1 ? -1 : fds.add(fcntl(given[to], F_DUPFD_CLOEXEC, 10));
        if (moved[to] == -1) {
            posix_spawn_file_actions_addclose(&actions, to);
        } else {
            posix_spawn_file_actions_adddup2(&actions, moved[to], to);
        }
    }
    // Each signal at its default action and none blocked, as a shell started
    // in the foreground leaves a program, whatever this process inherited:
    // started in the background, it has SIGINT and SIGQUIT ignored.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    start = clock::now();
    deadline = options.time_limit;
    const int spawned =
        posix_spawn(&outer, options.shut_in.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    for (int& fd : moved) {
        fds.close_now(fd);
    }
    if (spawned != 0) {
        errno = spawned;
        run.error = failed(options.shut_in.c_str());
        return false;
    }
    for (int* fd : {&out_write, &err[1], &notes[1]}) {
        if (*fd != out_read) {
            fds.close_now(*fd);
        }
    }
    polled[0] = {options.out == Out::file ? -1 : out_read, POLLIN, 0};
    polled[1] = {err[0], POLLIN, 0};
    polled[2] = {notes[0], POLLIN, 0};
    polled[3] = {fds.add(static_cast<int>(syscall(SYS_pidfd_open, outer, 0))), POLLIN, 0};
    return true;
}

void Runner::kill_all()
{
    if (!killed) {
        killed = true;
        kill_run();
    }
}

// Kills the run as far as it is known.  Without a namespace shut_in, which
// only waits for the init, then removes the run's folder, must outlive it:
// until the init's note comes there is nothing to kill, and the note kills.
void Runner::kill_run()
{
    if (!options.namespaces && init_pid == -1) {
        return;
    }
    // With no namespace the init takes nothing with it: its processes
    // first, one by one, top down, so that no parent makes another after
    // its children are gone.
    for (int pass = 0; !options.namespaces && pass < 64; ++pass) {
        std::vector<pid_t> queue{init_pid};
        for (size_t i = 0; i < queue.size(); ++i) {
            for (const pid_t child : children_of(queue[i])) {
                kill(child, SIGKILL);
                queue.push_back(child);
            }
        }
        if (queue.size() == 1) {
            break;
        }
    }
    // The init first, which takes every process of the run with it.
    if (init_fd != -1) {
        syscall(SYS_pidfd_send_signal, init_fd, SIGKILL, nullptr, 0);
    }
    if (!outer_ended && (options.namespaces || init_fd == -1)) {
        kill(outer, SIGKILL);
    }
}

void Runner::stop(Stop why)
{
    if (run.stop == Stop::none) {
        run.stop = why;
        run.stopped_at = now();
        run.left = alive();
    }
    kill_all();
}

// The run's processes still running, as far as the notes have told: the
// program first.
std::vector<pid_t> Runner::alive() const
{
    std::vector<pid_t> list;
    if (started && run.ended < 0) {
        list.push_back(run.program);
    }
    for (const Process& p : run.seen) {
        if (p.ended < 0) {
            list.push_back(p.pid);
        }
    }
    return list;
}

// The program's ID here, among the init's children; -1 if it is gone.
pid_t Runner::program() const
{
    const std::vector<pid_t> children = children_of(init_pid);
    const auto self = std::find_if(children.begin(), children.end(),
                                   [this](pid_t child) { return inner_pid(child) == run.program; });
    return self == children.end() ? pid_t{-1} : *self;
}

// The ID here of the second process the program created, while it is still
// the program's child; -1 if it is not.
pid_t Runner::second_child() const
{
    const auto made_by_program = [this](const Process& p) { return p.parent == run.program; };
    auto found = std::find_if(run.seen.begin(), run.seen.end(), made_by_program);
    if (found != run.seen.end()) {
        found = std::find_if(std::next(found), run.seen.end(), made_by_program);
    }
    const pid_t second = found == run.seen.end() ? 0 : found->pid;
    const pid_t self = program();
    const std::vector<pid_t> children = self == -1 ? std::vector<pid_t>{} : children_of(self);
    const auto child = std::find_if(children.begin(), children.end(),
                                    [&](pid_t c) { return second != 0 && inner_pid(c) == second; });
    return child == children.end() ? pid_t{-1} : *child;
}

void Runner::act(const Action& action)
{
    switch (action.act) {
    case Act::hang_up:
        fds.close_now(out_read);
        polled[0].fd = -1;
        break;
    case Act::signal_program: {
        const pid_t self = program();
        if (self == -1 || kill(self, action.signal) != 0) {
            run.error = "the program was not there to signal";
        }
        break;
    }
    case Act::kill_second_child:
    case Act::signal_second_child: {
        const pid_t child = second_child();
        const int signal = action.act == Act::kill_second_child ? SIGKILL : action.signal;
        if (child == -1 || kill(child, signal) != 0) {
            run.error = "the program had not two children to act on";
        }
        break;
    }
    }
    if (!run.error.empty()) {
        kill_all();
    }
}

void Runner::act_when_due()
{
    if (!killed && now() >= deadline) {
        stop(Stop::time);
    }
    while (!killed && started && acted < options.acts.size() && now() >= next_act_at()) {
        act(options.acts[acted++]);
    }
}

// When the next act is due.  Acts are timed from the program's start, which
// begin() may still move until the program has begun or late_start is over.
double Runner::next_act_at() const
{
    return shift + std::max(options.acts[acted].at, begun ? 0 : late_start);
}

// The CPU time of the run so far, every sample_every: what each process of
// the tree used, with what its reaped children used, and what the init's
// reaped children used.  The init's own is the harness's.  With the time
// the live ones waited for a CPU, it is what the run asked for: on a loaded
// machine a program that spins gets far less than it asks.
void Runner::watch_tree()
{
    if (killed || init_pid == -1 || now() < next_sample) {
        return;
    }
    next_sample = now() + sample_every;
    std::vector<pid_t> queue{init_pid};
    double used = cpu_of(init_pid, true);
    double waited = 0;
    size_t resident = 0;
    for (size_t i = 0; i < queue.size(); ++i) {
        for (const pid_t child : children_of(queue[i])) {
            queue.push_back(child);
            used += cpu_of(child, false);
            waited += waited_of(child);
            resident += resident_bytes(child);
        }
    }
    run.cpu = std::max(run.cpu, used);
    run.cpu_wanted = std::max(run.cpu_wanted, used + waited);
    if (run.cpu_wanted >= options.cpu_limit) {
        stop(Stop::cpu);
    }
    if (resident > options.memory_limit) {
        stop(Stop::memory);
    }
}

void Runner::read_stream(int which)
{
    char buf[4096];
    const ssize_t n = read(polled[which].fd, buf, sizeof buf);
    if (n <= 0) { // EOF, or EIO once no process holds the terminal
        polled[which].fd = -1;
        return;
    }
    std::string& to = which == 0 ? run.out : run.err;
    const size_t room = options.output_limit - std::min(options.output_limit, to.size());
    to.append(buf, std::min(room, static_cast<size_t>(n)));
    if (which == 0) {
        begin(now());
        run.out_at.resize(run.out.size(), now());
    }
    if (static_cast<size_t>(n) > room) {
        stop(Stop::output);
    }
}

// A loaded machine can take a second to load a program: what it first does
// that is seen, its first fork, which the exercise's program makes first of
// all, or its first byte, is its start, if it comes that soon after the exec.
// The earlier of the two wins: a byte is timed as this thread reads it, a
// fork as the init meets it.  One read before the exec's note is kept for
// it.
void Runner::begin(double at)
{
    if (!started) {
        if (read_early < 0) {
            read_early = at;
        }
        return;
    }
    if (at - exec_at <= late_start && (!begun || at < shift)) {
        shift = at;
        deadline = shift + options.time_limit;
    }
    begun = true;
}

void Runner::created(const Note& n)
{
    seen_at[n.pid] = run.seen.size();
    Process p{n.pid, n.status};
    p.created = seconds_since(start, n.at);
    run.seen.push_back(p);
    if (n.status == run.program) {
        begin(p.created);
    }
    if (!options.fork_limit && alive().size() >= options.processes) {
        stop(Stop::processes);
    }
}

void Runner::handle_note(const Note& n)
{
    const auto known = seen_at.find(n.pid);
    switch (n.step) {
    case Step::init:
        init_pid = n.pid;
        run.adopter = options.namespaces ? 1 : init_pid;
        init_fd = fds.add(static_cast<int>(syscall(SYS_pidfd_open, init_pid, 0)));
        if (killed && !outer_ended) {
            kill_run();
        }
        break;
    case Step::started:
        shift = seconds_since(start, n.at);
        exec_at = shift;
        run.program = n.pid;
        deadline = shift + options.time_limit;
        started = true;
        if (read_early >= 0) {
            begin(read_early);
        }
        break;
    case Step::failed:
        run.error = std::string(failures[n.pid]) + ": " + std::strerror(n.status);
        break;
    case Step::created:
        created(n);
        break;
    case Step::gone:
        if (known != seen_at.end()) {
            run.seen[known->second].ended = seconds_since(start, n.at);
        }
        break;
    case Step::used:
        run.cpu = std::max(run.cpu, n.status / 1e6);
        run.cpu_wanted = std::max(run.cpu_wanted, run.cpu);
        break;
    case Step::ended:
        if (n.pid == run.program) {
            run.status = n.status;
            run.ended = seconds_since(start, n.at);
            if (WIFSIGNALED(n.status) && WTERMSIG(n.status) == SIGXCPU) {
                stop(Stop::cpu);
            }
        } else {
            run.adopted.push_back(n.pid);
            if (known != seen_at.end()) {
                run.seen[known->second].adopted = true;
                run.seen[known->second].status = n.status;
            }
        }
        break;
    }
}

// Waits for the next thing to do: bytes, a note, shut_in's end, or the time
// to act, to stop or to look at the tree.
void Runner::wait()
{
    for (auto& p : polled) {
        p.revents = 0;
    }
    const double acting = started && acted < options.acts.size() ? next_act_at() : deadline;
    const double until = killed ? 1 : std::min({next_sample, deadline, acting}) - now();
    // Rounded up to the next millisecond, so that the time has come on waking.
    poll(polled, 4, std::max(static_cast<int>(until * 1000) + 1, 0));
    for (int i = 0; i < 2; ++i) {
        if (polled[i].fd != -1 && polled[i].revents != 0) {
            read_stream(i);
        }
    }
    if (polled[2].fd != -1 && polled[2].revents != 0) {
        Note n{};
        if (read(notes[0], &n, sizeof n) != sizeof n) {
            polled[2].fd = -1;
        } else {
            handle_note(n);
        }
    }
    if (!outer_ended && polled[3].revents != 0) {
        waitpid(outer, nullptr, 0);
        outer_ended = true;
        polled[3].fd = -1;
        // Every process of the run is gone with the init that it waited for.
        killed = true;
    }
}

// Every time from the program's creation on, and a file's bytes read back.
void Runner::finish()
{
    std::transform(run.out_at.begin(), run.out_at.end(), run.out_at.begin(),
                   [this](double t) { return t - shift; });
    for (double* t : {&run.ended, &run.stopped_at}) {
        *t = *t < 0 ? *t : *t - shift;
    }
    for (Process& p : run.seen) {
        p.created -= shift;
        p.ended = p.ended < 0 ? p.ended : p.ended - shift;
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
}

Result Runner::go()
{
    if (!open_output() || !open_streams() || !spawn()) {
        return run;
    }
    while (polled[0].fd != -1 || polled[1].fd != -1 || polled[2].fd != -1 || !outer_ended) {
        act_when_due();
        watch_tree();
        wait();
    }
    finish();
    return run;
}

} // namespace

Result run(const Options& options)
{
    return Runner(options).go();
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
