// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// shut_in: started by the harness for each run, it shuts a program in a PID,
// a mount, an IPC and a network namespace of its own (and a user namespace,
// unless it runs as root), behind a small init that adopts and reaps every
// orphan, with every file system read-only but a private /tmp, its working
// folder, no network and no local sockets, and the limits it is given.  It is a
// program of its own, small and single-threaded, so that the checker's many
// threads are never copied by a fork.
//
// Usage: shut_in UID NPROC FSIZE FLAGS PROGRAM_NAME [ARG]...
//   UID     the user to run the program as (root only), or 0
//   NPROC   its RLIMIT_NPROC; FSIZE its RLIMIT_FSIZE
//   FLAGS   "-", or any of: l to preload the library on descriptor 5,
//           i to start the program with SIGCHLD ignored,
//           c to start it with a child of its own, which ends after 1 s
// with standard input, output (or none) and error for the program, the
// notes pipe on descriptor 3 and the program, opened, on 4.  The program
// gets shut_in's environment and signal actions.  shut_in ends when every
// process of the run has.
#include "note.hpp"
#include "watch.hpp"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using harness::Failure;
using harness::library_fd;
using harness::Note;
using harness::notes_fd;
using harness::program_fd;
using harness::Step;

void note(Step step, pid_t pid, int status)
{
    Note n{step, pid, status, {}};
    clock_gettime(CLOCK_MONOTONIC, &n.at);
    [[maybe_unused]] const ssize_t done = write(notes_fd, &n, sizeof n);
}

[[noreturn]] void fail(Failure what)
{
    note(Step::failed, what, errno);
    _exit(127);
}

bool write_file(const char* path, const char* text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    const auto size = static_cast<ssize_t>(std::strlen(text));
    const bool ok = fd != -1 && write(fd, text, static_cast<size_t>(size)) == size;
    if (fd != -1) {
        close(fd);
    }
    return ok;
}

int remove_entry(const char* path, const struct stat* /*info*/, int /*type*/, FTW* /*at*/)
{
    remove(path);
    return 0;
}

rlim_t number(const char* arg)
{
    return static_cast<rlim_t>(std::strtoull(arg, nullptr, 10));
}

// No socket of the local family: a read-only file system still lets a
// program connect to a socket file that something outside listens on, and a
// network namespace does not hide those.  The exercise needs no socket.
// Another architecture's system calls, x32's among them, are refused alike.
bool no_local_sockets()
{
#if defined(__x86_64__)
    constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
#error "the system call filter knows no other architecture"
#endif
    constexpr unsigned other_abis = 0x40000000; // x32's bit, above every other number
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, other_abis, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filters{sizeof filter / sizeof filter[0], filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filters) == 0;
}

struct Flags {
    bool preload;
    bool sigchld_ignored;
    bool with_child;
};

[[noreturn]] void program(uid_t uid, rlim_t nproc, rlim_t fsize, Flags flags, char** argv)
{
    // Its own session: the terminal is not its controlling one, and no
    // SIGHUP reaches it.
    setsid();
    harness::lower_priority();
    close(library_fd);
    if (flags.with_child) {
        // This process forks and then becomes the program, so the program
        // starts with a child that it did not create.
        const pid_t child = fork();
        if (child == -1) {
            fail(harness::forking);
        }
        if (child == 0) {
            close(program_fd);
            close(notes_fd);
            sleep(1);
            _exit(0);
        }
    }
    if (flags.sigchld_ignored) {
        signal(SIGCHLD, SIG_IGN);
    }
    fcntl(program_fd, F_SETFD, FD_CLOEXEC);
    fcntl(notes_fd, F_SETFD, FD_CLOEXEC);
    const rlimit none{0, 0};
    const rlimit files{fsize, fsize};
    const rlimit processes{nproc, nproc};
    // Below the checker's priority, so that a program that spins, a fork
    // bomb above all, cannot starve the threads that time and stop the runs.
    if (setrlimit(RLIMIT_CORE, &none) != 0 || setrlimit(RLIMIT_FSIZE, &files) != 0 ||
        setrlimit(RLIMIT_NPROC, &processes) != 0 || setpriority(PRIO_PROCESS, 0, 10) != 0) {
        fail(harness::limiting);
    }
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) {
        fail(harness::setting_user);
    }
    if (!no_local_sockets()) {
        fail(harness::filtering);
    }
    if (!harness::watch_program()) {
        fail(harness::watching);
    }
    // The clock starts here, however long a loaded machine took to get here.
    note(Step::started, getpid(), 0);
    syscall(SYS_execveat, program_fd, "", argv, environ, AT_EMPTY_PATH);
    fail(harness::executing);
}

[[noreturn]] void run_init(uid_t uid, rlim_t nproc, rlim_t fsize, Flags flags, char** argv)
{
    // A /tmp of its own that goes with the namespace: the working folder,
    // and wherever else the program might leave files.  In a chroot "/" is
    // no mount point and cannot be made private, so a mount there would
    // reach the machine's own tree: the run then works in a folder of its
    // own under the machine's /tmp, removed once the run has ended, and the
    // rest of the chroot stays as writable as its user finds it.
    static char own[] = "/tmp/proc_tree_check-run-XXXXXX";
    const bool mounted = mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (mounted) {
        // Nothing of the machine's can be changed, even where the program's
        // user may write: run by another user than root, it is that user.
        mount_attr read_only{};
        read_only.attr_set = MOUNT_ATTR_RDONLY;
        if (mount_setattr(AT_FDCWD, "/", AT_RECURSIVE, &read_only, sizeof read_only) != 0) {
            fail(harness::read_only);
        }
        if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=1777") != 0 ||
            chdir("/tmp") != 0) {
            fail(harness::mount_tmp);
        }
        const char* const others[] = {"/var/tmp", "/dev/shm"};
        for (const char* dir : others) {
            mount("tmpfs", dir, "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=1777");
        }
    } else if (errno != EINVAL || mkdtemp(own) == nullptr ||
               (uid != 0 && chown(own, uid, uid) != 0) || chdir(own) != 0) {
        fail(harness::mount_tmp);
    }
    if (flags.preload) {
        char lib[sizeof own + 16];
        std::snprintf(lib, sizeof lib, "%s/.preload.so", mounted ? "/tmp" : own);
        const int fd = open(lib, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
        off_t at = 0;
        while (fd != -1 && sendfile(fd, library_fd, &at, 1U << 20) > 0) {
        }
        close(fd);
        setenv("LD_PRELOAD", lib, 1);
    }
    if (!harness::random_ids()) {
        fail(harness::numbering);
    }
    if (!harness::watch_prepare()) {
        fail(harness::watching);
    }
    const pid_t child = fork();
    if (child == -1) {
        fail(harness::forking);
    }
    if (child == 0) {
        program(uid, nproc, fsize, flags, argv);
    }
    // The init of the namespace: it meets every process the program creates,
    // reaps the program and every orphan, and ends when none is left.
    harness::serve_run();
    if (!mounted) {
        nftw(own, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    _exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fputs("shut_in: to be started by proc_tree_check's harness only\n", stderr);
        return 2;
    }
    const auto uid = static_cast<uid_t>(number(argv[1]));
    // It and its init die with the thread of the harness that started it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (uid == 0) {
        // Not root: a user namespace where this user is itself, and where
        // the kernel counts the run's processes alone.
        char self[32];
        char group[32];
        std::snprintf(self, sizeof self, "%u %u 1", getuid(), getuid());
        std::snprintf(group, sizeof group, "%u %u 1", getgid(), getgid());
        if (unshare(CLONE_NEWUSER) != 0 || !write_file("/proc/self/setgroups", "deny") ||
            !write_file("/proc/self/uid_map", self) || !write_file("/proc/self/gid_map", group)) {
            fail(harness::user_namespace);
        }
    }
    // Its own System V and POSIX queues, semaphores and shared memory too,
    // which go with the run: none of the machine's, and none left behind.
    if (unshare(CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWIPC) != 0) {
        fail(harness::pid_namespace);
    }
    // No network: only a loopback of its own, which is down.
    if (unshare(CLONE_NEWNET) != 0) {
        fail(harness::network_namespace);
    }
    const pid_t first = fork();
    if (first == -1) {
        fail(harness::forking);
    }
    if (first == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const Flags flags{std::strchr(argv[4], 'l') != nullptr,
                          std::strchr(argv[4], 'i') != nullptr,
                          std::strchr(argv[4], 'c') != nullptr};
        run_init(uid, number(argv[2]), number(argv[3]), flags, argv + 5);
    }
    note(Step::init, first, 0);
    while (waitpid(first, nullptr, 0) == -1 && errno == EINTR) {
    }
    return 0;
}
