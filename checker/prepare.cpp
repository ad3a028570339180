// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// Preparing a program: a source compiled as its runs will be made, an
// executable copied, each into its own folder; then its runs.

#include "prepare.hpp"

#include "harness.hpp"
#include "text.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace checker {

namespace fs = std::filesystem;
using harness::Out;

// Runs a command in dir with its standard error kept, killed after limit s,
// with at most 2 GiB of memory, and as user unless that is 0.  Its TMPDIR is
// dir, where that user may write.  Returns the exit status, or -1.
int run_command(const std::vector<std::string>& words, const std::string& dir, std::string& err,
                double limit, uid_t user)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        err = std::strerror(errno);
        return -1;
    }
    std::vector<std::string> copy = words;
    const std::vector<char*> argv = harness::c_strings(copy);
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        vars.emplace_back(*e);
    }
    harness::set_var(vars, "TMPDIR=" + dir);
    const std::vector<char*> envp = harness::c_strings(vars);
    const rlimit memory{rlim_t{1} << 31, rlim_t{1} << 31};
    const pid_t pid = fork();
    if (pid == 0) {
        // The checker has threads: only calls that are safe after a fork,
        // and the raw system calls that change the user of this thread alone.
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (setpgid(0, 0) == 0 && chdir(dir.c_str()) == 0 && null != -1 && dup2(null, 0) == 0 &&
            dup2(p[1], 1) == 1 && dup2(p[1], 2) == 2 && setrlimit(RLIMIT_AS, &memory) == 0 &&
            (user == 0 || (syscall(SYS_setgroups, 0, nullptr) == 0 &&
                           syscall(SYS_setgid, user) == 0 && syscall(SYS_setuid, user) == 0))) {
            execvpe(argv[0], argv.data(), envp.data());
        }
        _exit(127);
    }
    close(p[1]);
    if (pid == -1) {
        close(p[0]);
        err = format("%s: %s", words[0].c_str(), std::strerror(errno));
        return -1;
    }
    setpgid(pid, pid);
    pollfd fd{p[0], POLLIN, 0};
    const int ms = static_cast<int>(limit * 1000);
    char buf[4096];
    for (ssize_t n = 1; n > 0;) {
        if (poll(&fd, 1, ms) <= 0) {
            kill(-pid, SIGKILL);
            err += format(tr("(stopped after %.0f s)"), limit);
            break;
        }
        n = read(p[0], buf, sizeof buf);
        if (n > 0 && err.size() < (1U << 16)) {
            err.append(buf, static_cast<size_t>(n));
        }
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

// Copies the source at from to to, behind a #line that names it as given.
bool copy_source(const std::string& from, const std::string& to)
{
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::FILE* out = in == nullptr ? nullptr : std::fopen(to.c_str(), "wb");
    bool ok = out != nullptr;
    if (ok) {
        std::string name;
        for (const char c : from) {
            if (c == '"' || c == '\\') {
                name += '\\';
            }
            name += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        }
        std::fprintf(out, "#line 1 \"%s\"\n", name.c_str());
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) {
            ok = std::fwrite(buf, 1, n, out) == n && ok;
        }
        ok = std::ferror(in) == 0 && ok;
    }
    const int saved = errno;
    if (out != nullptr && std::fclose(out) != 0) {
        ok = false;
    }
    if (in != nullptr) {
        std::fclose(in);
    }
    errno = saved;
    return ok;
}

} // namespace

// Compiles or copies the program into dir, its own folder.
void prepare(Program& p, const std::string& dir, const Settings& s)
{
    std::error_code ec;
    fs::create_directory(dir, ec);
    p.exe = dir + "/program";
    const char* compiler = nullptr;
    if (ends_with(p.given, ".c")) {
        compiler = "cc";
    }
    const char* const cxx[] = {".cc", ".cpp", ".cxx", ".C", ".c++"};
    if (std::any_of(std::begin(cxx), std::end(cxx),
                    [&](const char* ext) { return ends_with(p.given, ext); })) {
        compiler = "c++";
    }
    if (compiler != nullptr) {
        p.source = true;
        // The compiler reads whatever the source names, with #include or
        // .incbin, so it runs as the program will: run by root, as a user
        // of its own, on a copy in the program's folder.  #line keeps the
        // name given in its messages, and -iquote the source's own folder.
        const fs::path given = fs::absolute(p.given, ec);
        const std::string source = dir + "/" + given.filename().string();
        if (!copy_source(given.string(), source)) {
            p.not_run = format(tr("cannot read %s: %s"), p.given.c_str(), std::strerror(errno));
            return;
        }
        const uid_t user = harness::untrusted_user();
        if (user != 0 && chown(dir.c_str(), user, user) != 0) {
            p.not_run = format("chown %s: %s", dir.c_str(), std::strerror(errno));
            return;
        }
        std::string message;
        const int status = run_command(
            {compiler, "-O2", "-iquote", given.parent_path().string(), "-o", p.exe, source}, dir,
            message, 60, user);
        p.compiled = status == 0;
        if (!p.compiled) {
            while (!message.empty() && message.back() == '\n') {
                message.pop_back();
            }
            p.compile = message.empty() ? format(tr("%s failed"), compiler) : message;
            p.not_run = tr("not tried: it did not compile");
            return;
        }
    } else if (!fs::copy_file(p.given, p.exe, ec)) {
        p.not_run = format(tr("cannot read %s: %s"), p.given.c_str(), ec.message().c_str());
        return;
    }
    // Another user may have to run it: root runs it as a user of its own.
    chmod(dir.c_str(), 0755);
    chmod(p.exe.c_str(), 0755);
    p.dynamic = is_dynamic(p.exe);
    if (!p.dynamic && !harness::process_cap_binds()) {
        p.no_failures = tr("not tried: no fork can be made to fail in a static program, since the "
                           "process limit does not bind root in a user namespace");
    } else if (p.dynamic && s.preload.empty()) {
        p.no_failures = tr("not tried: the library that makes fork fail is not installed");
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
        o.env = env;
        o.out = k == Run::terminal || k == Run::noise ? Out::terminal
                : k == Run::file                      ? Out::file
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
