// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

#include "run.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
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

// Far beyond the 9 s of a normal run; only a hung program reaches it.
constexpr auto deadline = std::chrono::seconds(40);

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

std::string read_all(int fd)
{
    std::string bytes;
    char buf[4096];
    check(lseek(fd, 0, SEEK_SET) == 0, "lseek");
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
        bytes.append(buf, static_cast<size_t>(n));
    }
    return bytes;
}

// A user other than root cannot run a binary from a private build tree, so
// give it a copy in a folder of its own that it may read.
std::string copy_for(uid_t uid)
{
    char dir[] = "/tmp/proc_tree-test-XXXXXX";
    check(mkdtemp(dir) != nullptr, "mkdtemp");
    check(chmod(dir, 0755) == 0, "chmod");
    std::string path = std::string(dir) + "/proc_tree";
    std::filesystem::copy_file(PROC_TREE, path);
    check(chmod(path.c_str(), 0755) == 0 && chown(path.c_str(), uid, uid) == 0, "chown");
    return path;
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

    const std::string program = options.uid != 0 ? copy_for(options.uid) : PROC_TREE;
    std::vector<std::string> words{program};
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
        // Its own session, so that a hung run can be killed whole.
        setsid();
        dup2(in, 0);
        if (child_out == -1) {
            close(1);
        } else {
            dup2(child_out, 1);
        }
        dup2(err[1], 2);
        if (options.uid != 0) {
            const rlimit limit{options.nproc, options.nproc};
            if (setgroups(0, nullptr) != 0 || setgid(options.uid) != 0 ||
                setrlimit(RLIMIT_NPROC, &limit) != 0 || setuid(options.uid) != 0) {
                _exit(126);
            }
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, run.pid, 0));
    check(pidfd != -1, "pidfd_open");
    close(in);
    close(err[1]);
    if (child_out != -1) {
        close(child_out);
    }

    // Read both streams as bytes arrive, and note when the program itself ends.
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err[0], POLLIN, 0}, {pidfd, POLLIN, 0}};
    if (options.out != Out::terminal && options.out != Out::pipe) {
        fds[0].fd = -1;
    }
    while (fds[0].fd != -1 || fds[1].fd != -1 || fds[2].fd != -1) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(start + deadline - clock::now());
        if (left.count() <= 0) {
            kill(-run.pid, SIGKILL);
            throw std::runtime_error("proc_tree still running after 40 s");
        }
        for (auto& f : fds) {
            f.revents = 0;
        }
        check(poll(fds, 3, static_cast<int>(left.count())) >= 0 || errno == EINTR, "poll");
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
    close(pidfd);
    close(err[0]);
    if (options.out == Out::file) {
        run.out = read_all(out_fd);
    }
    if (out_fd != -1) {
        close(out_fd);
    }

    // Every process of the run has closed standard error by now; any that was
    // orphaned has become this test's child.
    for (pid_t p; (p = waitpid(-1, nullptr, 0)) > 0;) {
        run.adopted.push_back(p);
    }
    if (options.uid != 0) {
        std::filesystem::remove_all(std::filesystem::path(program).parent_path());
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
