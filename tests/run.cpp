// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

#include "run.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Seconds, far beyond the 9 of a normal run; only a hung program reaches it.
constexpr double deadline = 40;

void check(bool ok, const char* what)
{
    if (!ok) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    }
}

// Every descriptor the test opens is close-on-exec, so that the program starts
// with standard input, output and error only, as it would from a shell.
int dup_cloexec(int fd)
{
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    check(copy != -1, "dup");
    return copy;
}

// An unlinked temporary file holding the given bytes, ready to read from the start.
int temp_file(const std::string& bytes)
{
    std::FILE* f = std::tmpfile();
    check(f != nullptr, "tmpfile");
    const int fd = dup_cloexec(fileno(f));
    std::fclose(f);
    check(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write");
    check(lseek(fd, 0, SEEK_SET) == 0, "lseek");
    return fd;
}

// Everything from fd's current position to its end.
std::string read_rest(int fd)
{
    std::string bytes;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
        bytes.append(buf, static_cast<size_t>(n));
    }
    return bytes;
}

// Makes this process uid, with no other groups, allowed nproc processes in all.
// Returns the call that failed, with errno set, or nullptr.  Called between
// fork and exec, so it allocates nothing.
const char* switch_user(uid_t uid, rlim_t nproc)
{
    const rlimit limit{nproc, nproc};
    if (setgroups(0, nullptr) != 0) {
        return "setgroups";
    }
    if (setgid(uid) != 0) {
        return "setgid";
    }
    if (nproc != RLIM_INFINITY && setrlimit(RLIMIT_NPROC, &limit) != 0) {
        return "setrlimit";
    }
    if (setuid(uid) != 0) {
        return "setuid";
    }
    return nullptr;
}

// A new folder under /tmp, removed with all it holds however the run ends.
class TempDir {
public:
    TempDir() { check(mkdtemp(path_.data()) != nullptr, "mkdtemp"); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_ = "/tmp/proc_tree-test-XXXXXX";
};

// A user other than root cannot run a binary from a private build tree, so
// it gets a copy in a folder that it may read.
std::string copy_for(uid_t uid, const TempDir& dir)
{
    std::string path = dir.path() + "/proc_tree";
    std::filesystem::copy_file(PROC_TREE, path);
    check(chmod(dir.path().c_str(), 0755) == 0 && chmod(path.c_str(), 0755) == 0, "chmod");
    check(chown(path.c_str(), uid, uid) == 0, "chown");
    return path;
}

// Kills the program's whole session and reaps it, unless the run has been
// seen to its end.  The program and its children stay in the session that it
// starts, so a run cut short by a failure of the test leaves nothing running.
// (Cut short before the program has made its session, it is waited for.)
class Reaper {
public:
    explicit Reaper(pid_t session) : session_(session) {}
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;
    ~Reaper()
    {
        if (session_ > 0) {
            kill(-session_, SIGKILL);
            while (waitpid(-1, nullptr, 0) > 0) {
            }
        }
    }
    void done() { session_ = -1; }

private:
    pid_t session_;
};

// The children of process pid, oldest first.
std::vector<pid_t> children_of(pid_t pid)
{
    const std::string path =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    std::ifstream list(path);
    check(list.is_open(), path.c_str());
    return {std::istream_iterator<pid_t>(list), std::istream_iterator<pid_t>()};
}

// Sets NAME=value in vars; sanitizer options are added to those already set.
void set_var(std::vector<std::string>& vars, const std::string& var)
{
    const std::string name = var.substr(0, var.find('=') + 1);
    const auto old = std::find_if(vars.begin(), vars.end(),
                                  [&](const std::string& v) { return v.rfind(name, 0) == 0; });
    if (old == vars.end()) {
        vars.push_back(var);
    } else if (name.find("SAN_OPTIONS=") != std::string::npos) {
        *old += ":" + var.substr(name.size());
    } else {
        *old = var;
    }
}

} // namespace

Result run_proc_tree(const Options& options)
{
    using clock = std::chrono::steady_clock;
    check(prctl(PR_SET_CHILD_SUBREAPER, 1) == 0, "prctl");
    if (options.act == Act::hang_up && options.out != Out::terminal) {
        throw std::invalid_argument("only a terminal can be hung up");
    }
    if ((options.act == Act::signal_parent) != (options.signal != 0)) {
        throw std::invalid_argument("a signal goes with Act::signal_parent, and only with it");
    }

    std::optional<TempDir> dir;
    std::vector<std::string> words{PROC_TREE};
    if (options.uid != 0) {
        words[0] = copy_for(options.uid, dir.emplace());
    }
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        vars.emplace_back(*e);
    }
    std::vector<std::string> added = options.env;
    if (!options.preload.empty()) {
        added.push_back("LD_PRELOAD=" + options.preload);
        // A sanitized program wants its runtime first; the test library comes first here.
        added.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
    }
    for (const auto& var : added) {
        set_var(vars, var);
    }
    std::vector<char*> argv;
    std::vector<char*> envp;
    argv.reserve(words.size() + 1);
    envp.reserve(vars.size() + 1);
    for (auto& w : words) {
        argv.push_back(w.data());
    }
    for (auto& v : vars) {
        envp.push_back(v.data());
    }
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    // child_out becomes the program's fd 1; out_fd is where the test reads it.
    int child_out = -1;
    int out_fd = -1;
    switch (options.out) {
    case Out::terminal: {
        termios raw{};
        check(openpty(&out_fd, &child_out, nullptr, nullptr, nullptr) == 0 &&
                  fcntl(out_fd, F_SETFD, FD_CLOEXEC) == 0 &&
                  fcntl(child_out, F_SETFD, FD_CLOEXEC) == 0,
              "openpty");
        check(tcgetattr(child_out, &raw) == 0, "tcgetattr");
        raw.c_oflag &= ~static_cast<tcflag_t>(OPOST); // the program's bytes, no CR before LF
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        check(tcsetattr(child_out, TCSANOW, &raw) == 0, "tcsetattr");
        break;
    }
    case Out::file:
        child_out = temp_file("");
        out_fd = dup_cloexec(child_out);
        break;
    case Out::pipe: {
        int p[2];
        check(pipe2(p, O_CLOEXEC) == 0, "pipe");
        out_fd = p[0];
        child_out = p[1];
        break;
    }
    case Out::full:
        child_out = open("/dev/full", O_WRONLY | O_CLOEXEC);
        check(child_out != -1, "open /dev/full");
        break;
    case Out::closed:
        break;
    }
    int err[2];
    check(pipe2(err, O_CLOEXEC) == 0, "pipe");
    const int in =
        options.input.empty() ? open("/dev/null", O_RDONLY | O_CLOEXEC) : temp_file(options.input);
    check(in != -1, "stdin");

    Result run;
    const auto start = clock::now();
    const auto now = [&] { return std::chrono::duration<double>(clock::now() - start).count(); };
    run.pid = fork();
    check(run.pid != -1, "fork");
    if (run.pid == 0) {
        // Its own session, so that a run cut short can be killed whole.  The
        // terminal does not become its controlling one: no SIGHUP reaches it.
        setsid();
        dup2(in, 0);
        if (child_out == -1) {
            close(1);
        } else {
            dup2(child_out, 1);
        }
        dup2(err[1], 2);
        // Each signal as a shell started in the foreground would leave it,
        // whatever this test inherited: started in the background, it has
        // SIGINT and SIGQUIT ignored, and the program would keep them so.
        for (int sig = 1; sig < NSIG; ++sig) {
            signal(sig, sig == SIGCHLD && options.sigchld_ignored ? SIG_IGN : SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (options.with_child) {
            // This process forks and then becomes the program, so the
            // program starts with a child that it did not create.
            const pid_t child = fork();
            if (child == -1) {
                dprintf(2, "fork: %s\n", std::strerror(errno));
                _exit(126);
            }
            if (child == 0) {
                sleep(1);
                _exit(0);
            }
        }
        if (options.uid != 0) {
            const char* failed = switch_user(options.uid, options.nproc);
            if (failed != nullptr) {
                dprintf(2, "%s: %s\n", failed, std::strerror(errno));
                _exit(126);
            }
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    Reaper reaper(run.pid);
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, run.pid, 0));
    check(pidfd != -1, "pidfd_open");
    close(in);
    close(err[1]);
    if (child_out != -1) {
        close(child_out);
    }

    // Read both streams as bytes arrive, note when the program itself ends,
    // and act on the tree when the time comes.
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err[0], POLLIN, 0}, {pidfd, POLLIN, 0}};
    if (options.out != Out::terminal && options.out != Out::pipe) {
        fds[0].fd = -1;
    }
    bool to_act = options.act != Act::nothing;
    while (fds[0].fd != -1 || fds[1].fd != -1 || fds[2].fd != -1) {
        if (to_act && now() >= options.act_at) {
            to_act = false;
            if (options.act == Act::hang_up) {
                close(out_fd);
                out_fd = fds[0].fd = -1;
            } else if (options.act == Act::signal_parent) {
                check(kill(run.pid, options.signal) == 0, "kill");
            } else {
                const std::vector<pid_t> children = children_of(run.pid);
                if (children.size() != 2) {
                    throw std::runtime_error("proc_tree has not two children to act on");
                }
                check(kill(children[1], SIGKILL) == 0, "kill");
            }
        }
        const double until = to_act ? options.act_at : deadline;
        if (now() >= deadline) {
            throw std::runtime_error("proc_tree still running after 40 s");
        }
        for (auto& f : fds) {
            f.revents = 0;
        }
        const int wait_ms = static_cast<int>(std::ceil((until - now()) * 1000));
        check(poll(fds, 3, std::max(wait_ms, 0)) >= 0 || errno == EINTR, "poll");
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd == -1 || fds[i].revents == 0) {
                continue;
            }
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) { // EOF, or EIO once no process holds the terminal
                fds[i].fd = -1;
                continue;
            }
            const double t = now();
            (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
            if (i == 0) {
                run.out_at.insert(run.out_at.end(), static_cast<size_t>(n), t);
            }
        }
        if (fds[2].fd != -1 && fds[2].revents != 0) {
            check(waitpid(run.pid, &run.status, 0) == run.pid, "waitpid");
            run.ended = now();
            fds[2].fd = -1;
        }
    }
    reaper.done();
    close(pidfd);
    close(err[0]);
    if (options.out == Out::file) {
        check(lseek(out_fd, 0, SEEK_SET) == 0, "lseek");
        run.out = read_rest(out_fd);
    }
    if (out_fd != -1) {
        close(out_fd);
    }

    // Every process of the run has closed standard error by now; any that was
    // orphaned has become this test's child.
    for (pid_t p; (p = waitpid(-1, nullptr, 0)) > 0;) {
        run.adopted.push_back(p);
    }
    return run;
}

std::string cannot_run_as(uid_t uid)
{
    int p[2];
    check(pipe2(p, O_CLOEXEC) == 0, "pipe");
    const pid_t pid = fork();
    check(pid != -1, "fork");
    if (pid == 0) {
        const char* failed = switch_user(uid, RLIM_INFINITY);
        if (failed != nullptr) {
            dprintf(p[1], "%s: %s", failed, std::strerror(errno));
        }
        _exit(0);
    }
    close(p[1]);
    std::string why = read_rest(p[0]);
    close(p[0]);
    check(waitpid(pid, nullptr, 0) == pid, "waitpid");
    return why;
}

std::string how_it_ended(const Result& run)
{
    if (WIFEXITED(run.status)) {
        return "exited with " + std::to_string(WEXITSTATUS(run.status));
    }
    if (WIFSIGNALED(run.status)) {
        const char* name = sigabbrev_np(WTERMSIG(run.status));
        return name != nullptr ? std::string("killed by SIG") + name
                               : "killed by signal " + std::to_string(WTERMSIG(run.status));
    }
    return "wait status " + std::to_string(run.status);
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
