// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// Preparing a program: a source compiled as its runs will be made, an
// executable copied, each into its own folder; then its runs.

#include "prepare.hpp"

#include "harness.hpp"
#include "text.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace checker {

namespace fs = std::filesystem;
using harness::Out;

namespace {

// The compiler's child, after the fork: only calls that are safe after a
// fork in a process with threads, and the raw system calls that change the
// user of this thread alone.  A session of its own has no controlling
// terminal, so that a source that includes /dev/tty does not stop it.
// Run by root, as the user of its own, it sees the source's folder bound
// read-only at bound_at, whatever folders above it that user cannot enter,
// while each file's own permissions still hold.
[[noreturn]] void compiler_child(char* const* argv, char* const* envp, const Command& c,
                                 const char* bound_at, int out, int told)
{
    const rlimit memory{rlim_t{1} << 31, rlim_t{1} << 31};
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const bool bound =
        c.source_folder.empty() ||
        (unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount(c.source_folder.c_str(), bound_at, nullptr, MS_BIND, nullptr) == 0 &&
         mount(nullptr, bound_at, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0);
    if (bound && argv[0] != nullptr && setsid() != -1 && chdir(c.dir.c_str()) == 0 && null != -1 &&
        dup2(null, 0) == 0 && dup2(out, 1) == 1 && dup2(out, 2) == 2 &&
        setrlimit(RLIMIT_AS, &memory) == 0 &&
        (c.user == 0 || (syscall(SYS_setgroups, 0, nullptr) == 0 &&
                         syscall(SYS_setgid, c.user) == 0 && syscall(SYS_setuid, c.user) == 0))) {
        // Nothing of the checker's own but the pipes reaches the compiler.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        execvpe(argv[0], argv, envp);
    }
    // What failed, and its errno.
    const int failed[2] = {bound ? 0 : 1, errno};
    [[maybe_unused]] const ssize_t n = write(told, failed, sizeof failed);
    _exit(127);
}

// Reads the command's output until it ends, or until the time is up.
bool read_until(int from, std::string& err, double limit)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    pollfd fd{from, POLLIN, 0};
    char buf[4096];
    for (ssize_t n = 1; n > 0;) {
        const auto left = std::chrono::duration<double>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count() * 1000) + 1) <= 0) {
            return false;
        }
        n = read(from, buf, sizeof buf);
        if (n > 0 && err.size() < (1U << 16)) {
            err.append(buf, static_cast<size_t>(n));
        }
    }
    return true;
}

} // namespace

int run_command(const Command& c, std::string& err, std::string& not_started)
{
    int p[2];
    int told[2];
    if (pipe2(p, O_CLOEXEC) != 0 || pipe2(told, O_CLOEXEC) != 0) {
        not_started = format("pipe: %s", std::strerror(errno));
        return -1;
    }
    std::vector<std::string> copy = c.words;
    const std::vector<char*> argv = harness::c_strings(copy);
    const std::string bound_at = c.dir + "/source";
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        vars.emplace_back(*e);
    }
    harness::set_var(vars, "TMPDIR=.");
    const std::vector<char*> envp = harness::c_strings(vars);
    const pid_t pid = fork();
    if (pid == 0) {
        compiler_child(argv.data(), envp.data(), c, bound_at.c_str(), p[1], told[1]);
    }
    close(p[1]);
    close(told[1]);
    int failed[2] = {0, errno};
    if (pid == -1 || read(told[0], failed, sizeof failed) == sizeof failed) {
        not_started = format("%s: %s", failed[0] == 1 ? "mount --bind" : c.words[0].c_str(),
                             std::strerror(failed[1]));
    }
    close(told[0]);
    if (pid == -1) {
        close(p[0]);
        return -1;
    }
    const bool ended = read_until(p[0], err, c.limit);
    if (!ended) {
        kill(-pid, SIGKILL);
        err += format(tr("(the compiler did not end within %.0f s and was stopped)"), c.limit);
    }
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Whether the ELF executable names a dynamic loader, so that LD_PRELOAD works.
bool is_dynamic(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Elf64_Ehdr h{};
    bool dynamic = false;
    if (fd != -1 && pread(fd, &h, sizeof h, 0) == sizeof h &&
        std::memcmp(h.e_ident, ELFMAG, SELFMAG) == 0 && h.e_ident[EI_CLASS] == ELFCLASS64) {
        for (unsigned i = 0; i < h.e_phnum; ++i) {
            Elf64_Phdr ph{};
            const auto at = static_cast<off_t>(h.e_phoff + i * sizeof ph);
            if (pread(fd, &ph, sizeof ph, at) == sizeof ph && ph.p_type == PT_INTERP) {
                dynamic = true;
            }
        }
    }
    if (fd != -1) {
        close(fd);
    }
    return dynamic;
}

bool ends_with(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Where a copy went wrong: reading the file given, or writing the
// checker's own copy, with the error.
struct CopyError {
    bool reading = false;
    int error = 0;
};

// Copies the file at from to to, behind head; the errno of what failed.
CopyError copy_file(const std::string& from, const std::string& to, const std::string& head)
{
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in == -1) {
        return {true, errno};
    }
    CopyError e;
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out == -1 || write(out, head.data(), head.size()) != static_cast<ssize_t>(head.size())) {
        e = {false, errno};
    }
    char buf[65536];
    ssize_t n = 0;
    while (e.error == 0 && (n = read(in, buf, sizeof buf)) > 0) {
        if (write(out, buf, static_cast<size_t>(n)) != n) {
            // A short write with no error is a full disk.
            e = {false, errno == 0 ? ENOSPC : errno};
        }
    }
    if (e.error == 0 && n < 0) {
        e = {true, errno};
    }
    if (out != -1 && close(out) != 0 && e.error == 0) {
        e = {false, errno};
    }
    close(in);
    return e;
}

// The #line that names the source as given in the compiler's messages.
std::string line_directive(const std::string& from)
{
    std::string name;
    for (const char c : from) {
        if (c == '"' || c == '\\') {
            name += '\\';
        }
        name += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
    return "#line 1 \"" + name + "\"\n";
}

// Whether the file holds a sanitizer's runtime, or its calls into one:
// such a program reserves terabytes of address space at its start.
bool is_sanitized(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd == -1 || fstat(fd, &st) != 0 || st.st_size == 0) {
        if (fd != -1) {
            close(fd);
        }
        return false;
    }
    const auto size = static_cast<size_t>(st.st_size);
    void* const map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) {
        return false;
    }
    bool found = false;
    for (const char* name : {"__asan_init", "__hwasan_init", "__tsan_init", "__msan_init"}) {
        found = found || memmem(map, size, name, std::strlen(name)) != nullptr;
    }
    munmap(map, size);
    return found;
}

// The interpreter that a #! line names, or "" for another file.
std::string interpreter(const std::string& path)
{
    char head[256] = {};
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd == -1 ? -1 : pread(fd, head, sizeof head - 1, 0);
    if (fd != -1) {
        close(fd);
    }
    if (n < 2 || head[0] != '#' || head[1] != '!') {
        return "";
    }
    const char* from = head + 2 + std::strspn(head + 2, " \t");
    return std::string(from, std::strcspn(from, " \t\n"));
}

// The compiler for a source, by its extension, or nullptr.
const char* compiler_for(const std::string& given)
{
    if (ends_with(given, ".c")) {
        return "cc";
    }
    const char* const cxx[] = {".cc", ".cpp", ".cxx", ".C", ".c++"};
    return std::any_of(std::begin(cxx), std::end(cxx),
                       [&](const char* ext) { return ends_with(given, ext); })
               ? "c++"
               : nullptr;
}

// Whether a mount namespace can be made here, in which root's compiler is
// given the source's folder: with --no-namespaces too, where the runs go
// without them but the machine may still allow this one.
bool mount_namespace_allowed()
{
    static const bool allowed = [] {
        const pid_t child = fork();
        if (child == 0) {
            _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
        }
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }();
    return allowed;
}

// Compiles the source given into p.exe; false if it is not to be run.  The
// compiler reads whatever the source names, with #include or .incbin, so
// it runs as the program will: run by root, as a user of its own, on a copy
// in the program's folder, with the source's own folder bound where that
// user finds it.  #line keeps the name given in its messages.
bool compile(Program& p, const char* compiler, const std::string& dir, const Settings& s)
{
    std::error_code ec;
    const fs::path given = fs::absolute(p.given, ec);
    const std::string source = dir + "/" + given.filename().string();
    const CopyError copied = copy_file(given.string(), source, line_directive(given.string()));
    if (copied.error != 0) {
        (copied.reading ? p.not_run : p.not_checked) =
            format(copied.reading ? tr("cannot read %s: %s") : tr("cannot write %s: %s"),
                   (copied.reading ? p.given : source).c_str(), std::strerror(copied.error));
        return false;
    }
    // Named from the folder, where the compiler starts, since the user of
    // its own may not be able to find its way there from /.
    Command c{{compiler, "-O2", "-iquote", given.parent_path().string(), "-o", "program",
               given.filename().string()},
              dir,
              s.compile_limit,
              harness::untrusted_user(),
              {}};
    // Where no mount namespace can be made nothing can be bound: the
    // compiler then finds the headers beside the source only where its user
    // may enter.
    const bool bind = c.user != 0 && (s.run.namespaces || mount_namespace_allowed());
    if (bind) {
        c.source_folder = given.parent_path().string();
        c.words[3] = "source";
    }
    if (c.user != 0) {
        const std::string bound = dir + "/source";
        if ((bind && mkdir(bound.c_str(), 0755) != 0) || chown(dir.c_str(), c.user, c.user) != 0) {
            p.not_checked =
                format(tr("cannot make the folder %s: %s"), bound.c_str(), std::strerror(errno));
            return false;
        }
    }
    std::string message;
    std::string not_started;
    const int status = run_command(c, message, not_started);
    if (!not_started.empty()) {
        p.not_checked = format(tr("cannot run the compiler: %s"), not_started.c_str());
        return false;
    }
    p.compiled = status == 0;
    if (!p.compiled) {
        while (!message.empty() && message.back() == '\n') {
            message.pop_back();
        }
        p.compile = message.empty() ? format(tr("%s failed"), compiler) : message;
        p.not_run = tr("not run: it did not compile");
    }
    return p.compiled;
}

} // namespace

// Compiles or copies the program into dir, its own folder.
void prepare(Program& p, const std::string& dir, const Settings& s)
{
    if (mkdir(dir.c_str(), 0700) != 0) {
        p.not_checked =
            format(tr("cannot make the folder %s: %s"), dir.c_str(), std::strerror(errno));
        return;
    }
    p.exe = dir + "/program";
    const char* compiler = compiler_for(p.given);
    p.source = compiler != nullptr;
    if (p.source && !compile(p, compiler, dir, s)) {
        return;
    }
    if (!p.source) {
        const CopyError copied = copy_file(p.given, p.exe, "");
        if (copied.error != 0) {
            (copied.reading ? p.not_run : p.not_checked) =
                format(copied.reading ? tr("cannot read %s: %s") : tr("cannot write %s: %s"),
                       (copied.reading ? p.given : p.exe).c_str(), std::strerror(copied.error));
            return;
        }
    }
    // Another user may have to run it: root runs it as a user of its own.
    chmod(dir.c_str(), 0755);
    chmod(p.exe.c_str(), 0755);
    // A script's forks are its interpreter's.
    const std::string script = interpreter(p.exe);
    p.dynamic = is_dynamic(script.empty() ? p.exe : script);
    p.sanitized = is_sanitized(p.exe);
    if (!p.dynamic && !harness::process_cap_binds(s.run.namespaces)) {
        p.no_failures =
            s.run.namespaces
                ? tr("not run: no fork can be made to fail in a static program, since the "
                     "process limit does not bind root in a user namespace")
                : tr("not run: no fork can be made to fail in a static program without "
                     "namespaces, since the process limit would count every process of its user");
    } else if (p.dynamic && s.preload.empty()) {
        p.no_failures = tr("not run: the library that makes fork fail is not installed");
    }
}

// Whether a variable of the checker's environment goes to the programs: a
// program is untrusted, and the rest may hold a secret.  The sanitizers'
// options are for a program built with them, as the suite builds proc_tree.
bool passed_on(const char* var)
{
    const char* const names[] = {
        "PATH=",         "TERM=",          "TZ=",          "LANG=", "LANGUAGE=", "LC_",
        "ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS="};
    return std::any_of(std::begin(names), std::end(names), [var](const char* name) {
        return std::strncmp(var, name, std::strlen(name)) == 0;
    });
}

void run_program(Program& p, const Settings& s)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (passed_on(*e)) {
            env.emplace_back(*e);
        }
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < run_count; ++i) {
        const auto k = static_cast<Run>(i);
        harness::Options o = s.run;
        o.program = p.exe;
        if (p.sanitized) {
            o.address_space = 0; // its resident memory is looked at instead
        }
        o.env = env;
        o.out = k == Run::terminal || k == Run::noise || k == Run::held ? Out::terminal
                : k == Run::file                                        ? Out::file
                                                                        : Out::pipe;
        if (k == Run::first_fails || k == Run::second_fails) {
            if (!p.no_failures.empty()) {
                continue;
            }
            // The error's description in English, as the line is compared.
            harness::set_var(o.env, "LC_ALL=C");
            const int n = k == Run::first_fails ? 1 : 2;
            if (p.dynamic) {
                o.preload = s.preload;
                harness::set_var(o.env, "FAILING_FORK=" + std::to_string(n));
                // A sanitized program wants its runtime first; the library comes first here.
                harness::set_var(o.env, "ASAN_OPTIONS=verify_asan_link_order=0");
            } else {
                o.fork_limit = static_cast<rlim_t>(n);
            }
        }
        if (k == Run::held) {
            o.acts = {{hold_from, harness::Act::signal_second_child, SIGSTOP},
                      {hold_until, harness::Act::signal_second_child, SIGCONT}};
            o.time_limit += hold_until - hold_from;
        }
        if (k == Run::noise) {
            o.args = {"--help", "-v", "1", "", "*"};
            o.input = "ciao\n42\n";
            for (const char* var : {"LANG=it_IT.UTF-8", "LC_ALL=C.UTF-8", "HOME=/nonexistent",
                                    "POSIXLY_CORRECT=1", "TERM=dumb"}) {
                harness::set_var(o.env, var);
            }
        }
        threads.emplace_back([&p, k, o] { p.run(k) = harness::run(o); });
    }
    for (auto& t : threads) {
        t.join();
    }
}

} // namespace checker
