// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// shut_in: started by the harness for each run, it shuts a program in a PID,
// a mount, an IPC and a network namespace of its own (and a user namespace,
// unless it runs as root), behind a small init that adopts and reaps every
// orphan, with every file system read-only but a private /tmp, its working
// folder, a /proc of its own processes alone, a /dev of a few devices and no
// terminal, no keyring, no network and no local sockets, and the limits it
// is given.  It is a program of its own, small and single-threaded, so that
// the checker's many threads are never copied by a fork.
//
// Usage: shut_in UID NPROC FSIZE MEMORY FLAGS PROGRAM_NAME [ARG]...
//   UID     the user to run the program as (root only), or 0
//   NPROC   its RLIMIT_NPROC, or 0 for none; FSIZE its RLIMIT_FSIZE;
//   MEMORY  its RLIMIT_AS, or 0 for none
//   FLAGS   "-", or any of: l to preload the library on descriptor 5,
//           i to start the program with SIGCHLD ignored,
//           x to start it with SIGXFSZ ignored,
//           c to start it with a child of its own, which ends after 1 s,
//           n to make no namespace: the init is then a subreaper, and the
//             run works in a folder of its own under /tmp
// with standard input, output (or none) and error for the program, the
// notes pipe on descriptor 3 and the program, opened, on 4.  The program is
// copied into the run's working folder and executed by its path there, so
// that a script's interpreter can open it.  The program gets shut_in's
// environment and signal actions, and no descriptor but 0, 1 and 2.
// shut_in ends when every process of the run has.
#include "note.hpp"
#include "watch.hpp"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <iterator>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// This process and the one that started it, for the filter of a run with
// no namespace.
pid_t outer_pid = 0;
pid_t checker_pid = 0;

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

// Removes a folder and all in it, by names relative to the folder each is
// in, with one descriptor open: a run can make a path longer than PATH_MAX,
// deeper than the descriptors it may have, or a folder that its user may
// neither read nor write until it makes it so again.  Each pass over a
// folder removes all it can, and goes down into the first folder that is
// not empty; an emptied folder is removed from its parent's next pass.
// Once the run has ended nothing moves meanwhile; a tree that cannot be
// removed is left after a bounded number of passes.
void remove_folder(const char* path)
{
    int dir = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat top {};
    if (dir != -1 && fstat(dir, &top) != 0) {
        close(dir);
        dir = -1;
    }
    for (long pass = 0; dir != -1 && pass < 1'000'000; ++pass) {
        fchmod(dir, 0700);
        DIR* list = fdopendir(dup(dir));
        char down[sizeof(dirent::d_name)] = "";
        bool removed = false;
        if (list != nullptr) {
            rewinddir(list); // the copy shares its place in the folder
            for (const dirent* e = nullptr; down[0] == '\0' && (e = readdir(list)) != nullptr;) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
                    continue;
                }
                if (unlinkat(dir, e->d_name, 0) == 0 ||
                    unlinkat(dir, e->d_name, AT_REMOVEDIR) == 0) {
                    removed = true;
                } else {
                    std::snprintf(down, sizeof down, "%s", e->d_name);
                }
            }
            closedir(list);
        }
        if (removed && down[0] == '\0') {
            continue; // once more, to see it empty
        }
        struct stat here {};
        if (down[0] == '\0' && fstat(dir, &here) == 0 && here.st_dev == top.st_dev &&
            here.st_ino == top.st_ino) {
            break; // emptied
        }
        // Empty, and below the top: back up, to remove it from there.  Not
        // empty: down into it, made readable and writable first.
        if (down[0] != '\0') {
            [[maybe_unused]] const int made_its_owners = fchmodat(dir, down, 0700, 0);
        }
        const int next = openat(dir, down[0] == '\0' ? ".." : down,
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dir);
        dir = next;
    }
    if (dir != -1) {
        close(dir);
    }
    rmdir(path);
}

rlim_t number(const char* arg)
{
    return static_cast<rlim_t>(std::strtoull(arg, nullptr, 10));
}

// A filter's jump counts the statements it skips: from the one at from to
// the one at to.
constexpr unsigned char skip(int from, int to)
{
    return static_cast<unsigned char>(to - from - 1);
}

// No socket of the local family: a read-only file system still lets a
// program connect to a socket file that something outside listens on, and a
// network namespace does not hide those.  The exercise needs no socket.
// io_uring is refused as a whole, as container profiles refuse it: its
// requests make sockets and connect them without a system call that the
// filter sees.  So are the kernel's keyrings: the session keyring is the
// checker's, with whatever its login session keeps there, and a new one for
// each run would soon reach an ordinary user's quota of keys.  Another
// architecture's system calls, x32's among them, are refused alike.
bool no_local_sockets()
{
    constexpr unsigned other_abis = 0x40000000; // x32's bit, above every other number
    constexpr int eacces = 15;
    constexpr int enosys = 16;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, harness::audit_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, other_abis, skip(4, eacces), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_io_uring_setup, skip(5, enosys), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_io_uring_enter, skip(6, enosys), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_io_uring_register, skip(7, enosys), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_add_key, skip(8, enosys), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_request_key, skip(9, enosys), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_keyctl, skip(10, enosys), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, skip(11, 14)),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, skip(13, eacces), 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
    };
    const sock_fprog filters{sizeof filter / sizeof filter[0], filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filters) == 0;
}

// Without namespaces the run's processes are their user's, and so are the
// checker, shut_in and the init: a signal could stop or kill them, and a
// new limit starve them, which would leave the run unwatched, its orphans
// running and the checker waiting.  Those calls are refused when they aim
// at one of the three, at a process group or at every process at once.  A
// pidfd's signal, which could aim at them through /proc/PID, is refused
// outright, and so is making any process a file's owner, to whom the
// kernel sends SIGIO or SIGURG: the exercise sends no signal at all.
// Their memory and descriptors are out of reach as they are not dumpable.
bool out_of_reach(pid_t init, pid_t outer, pid_t checker)
{
    constexpr int kill_target = 10;
    constexpr int target = 12;
    constexpr int compare = 13;
    constexpr int fcntl_owner = 16;
    constexpr int ioctl_owner = 19;
    constexpr int allow = 22;
    constexpr int refuse = 23;
    const auto pid = [](pid_t p) { return static_cast<unsigned>(p); };
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_send_signal, skip(1, refuse), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_kill, skip(2, kill_target), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_tkill, skip(3, target), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_tgkill, skip(4, target), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigqueueinfo, skip(5, target), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_tgsigqueueinfo, skip(6, target), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prlimit64, skip(7, target), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fcntl, skip(8, fcntl_owner), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, skip(9, ioctl_owner), skip(9, allow)),
        // The target is the first argument, its low half; a kill's below
        // zero names a group, or every process.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x80000000U, skip(11, refuse), skip(11, compare)),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, pid(init), skip(13, refuse), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, pid(outer), skip(14, refuse), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, pid(checker), skip(15, refuse), skip(15, allow)),
        // The command, the second argument.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_SETOWN, skip(17, refuse), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_SETOWN_EX, skip(18, refuse), skip(18, allow)),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FIOSETOWN, skip(20, refuse), 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SIOCSPGRP, skip(21, refuse), skip(21, allow)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    };
    const sock_fprog filters{sizeof filter / sizeof filter[0], filter};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filters) == 0;
}

struct Flags {
    bool preload;
    bool sigchld_ignored;
    bool sigxfsz_ignored;
    bool with_child;
    bool no_namespaces;
};

struct Limits {
    uid_t uid;
    rlim_t nproc;
    rlim_t fsize;
    rlim_t memory;
};

[[noreturn]] void program(const Limits& limits, Flags flags, const char* path, char** argv)
{
    // Its own session: no terminal is its controlling one, and no SIGHUP
    // reaches it.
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
            close_range(3, ~0U, 0);
            sleep(1);
            _exit(0);
        }
    }
    if (flags.sigchld_ignored) {
        signal(SIGCHLD, SIG_IGN);
    }
    if (flags.sigxfsz_ignored) {
        signal(SIGXFSZ, SIG_IGN);
    }
    const rlimit none{0, 0};
    const rlimit files{limits.fsize, limits.fsize};
    const rlimit processes{limits.nproc, limits.nproc};
    const rlimit memory{limits.memory, limits.memory};
    // Below the checker's priority, so that a program that spins, a fork
    // bomb above all, cannot starve the threads that time and stop the runs.
    if (setrlimit(RLIMIT_CORE, &none) != 0 || setrlimit(RLIMIT_FSIZE, &files) != 0 ||
        (limits.nproc != 0 && setrlimit(RLIMIT_NPROC, &processes) != 0) ||
        (limits.memory != 0 && setrlimit(RLIMIT_AS, &memory) != 0) ||
        setpriority(PRIO_PROCESS, 0, 10) != 0) {
        fail(harness::limiting);
    }
    if (limits.uid != 0 &&
        (setgroups(0, nullptr) != 0 || setgid(limits.uid) != 0 || setuid(limits.uid) != 0)) {
        fail(harness::setting_user);
    }
    if (!no_local_sockets() ||
        (flags.no_namespaces && !out_of_reach(getppid(), outer_pid, checker_pid))) {
        fail(harness::filtering);
    }
    if (!harness::watch_program()) {
        fail(harness::watching);
    }
    // Only 0, 1 and 2 reach the program, whatever this process was left:
    // the rest close on the exec, and the notes pipe stays open until then
    // to tell of a failed one.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // The clock starts here, however long a loaded machine took to get here.
    note(Step::started, getpid(), 0);
    execve(path, argv, environ);
    fail(harness::executing);
}

// Copies the file open on from into a new file at path, with the mode.
bool copy_to(int from, const char* path, mode_t mode)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    off_t at = 0;
    ssize_t n = 1;
    while (fd != -1 && (n = sendfile(fd, from, &at, 1U << 20)) > 0) {
    }
    const bool ok = fd != -1 && n == 0 && fchmod(fd, mode) == 0;
    if (fd != -1) {
        close(fd);
    }
    return ok;
}

// A /dev of a few devices, bound from the machine's, and a devpts of the
// run's own: no terminal of the machine's can be opened, and the program's
// own output terminal it has on descriptor 1.  A device the machine lacks
// is left out.
bool own_dev()
{
    const char* const devices[] = {"null", "zero", "full", "random", "urandom", "tty"};
    int bound[std::size(devices)];
    char path[32];
    for (size_t i = 0; i < std::size(devices); ++i) {
        std::snprintf(path, sizeof path, "/dev/%s", devices[i]);
        bound[i] = static_cast<int>(open_tree(AT_FDCWD, path, OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC));
    }
    if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "size=64k,mode=755") != 0) {
        return false;
    }
    bool ok = true;
    for (size_t i = 0; i < std::size(devices); ++i) {
        if (bound[i] == -1) {
            continue;
        }
        std::snprintf(path, sizeof path, "/dev/%s", devices[i]);
        const int file = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        ok = ok && file != -1 &&
             move_mount(bound[i], "", AT_FDCWD, path, MOVE_MOUNT_F_EMPTY_PATH) == 0;
        close(file);
        close(bound[i]);
    }
    const char* const links[][2] = {{"/proc/self/fd", "/dev/fd"},
                                    {"/proc/self/fd/0", "/dev/stdin"},
                                    {"/proc/self/fd/1", "/dev/stdout"},
                                    {"/proc/self/fd/2", "/dev/stderr"},
                                    {"pts/ptmx", "/dev/ptmx"}};
    for (const auto& link : links) {
        ok = ok && symlink(link[0], link[1]) == 0;
    }
    return ok && mkdir("/dev/pts", 0755) == 0 && mkdir("/dev/shm", 01777) == 0 &&
           mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC,
                 "newinstance,ptmxmode=0666,mode=620") == 0;
}

// The run's own mounts: the machine's file systems read-only, a fresh /tmp
// as the working folder, a /proc of the run's processes alone, and its own
// /dev.  In a chroot "/" is no mount point and cannot be made private, so
// that a mount there would reach the machine's own tree: that is a run that
// cannot be shut in.
void own_mounts()
{
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fail(harness::private_root);
    }
    // Nothing of the machine's can be changed, even where the program's
    // user may write: run by another user than root, it is that user.
    mount_attr read_only{};
    read_only.attr_set = MOUNT_ATTR_RDONLY;
    if (mount_setattr(AT_FDCWD, "/", AT_RECURSIVE, &read_only, sizeof read_only) != 0) {
        fail(harness::read_only);
    }
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        fail(harness::mount_proc);
    }
    if (!own_dev()) {
        fail(harness::mount_dev);
    }
    if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=1777") != 0 ||
        chdir("/tmp") != 0) {
        fail(harness::mount_tmp);
    }
    const char* const others[] = {"/var/tmp", "/dev/shm"};
    for (const char* dir : others) {
        mount("tmpfs", dir, "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=1777");
    }
}

// With no namespace the run works in a folder of its own under the
// machine's /tmp, made before the init and removed once the init has ended,
// by shut_in itself, which outlives the init, however the run was stopped.
char own[] = "/tmp/proc_tree_check-run-XXXXXX";

[[noreturn]] void run_init(const Limits& limits, Flags flags, char** argv)
{
    const char* dir = "/tmp";
    if (!flags.no_namespaces) {
        own_mounts();
    } else if (chdir(own) != 0) {
        fail(harness::mount_tmp);
    } else {
        dir = own;
        // Orphans come to this init, as they would to a namespace's.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    char path[sizeof own + 256];
    if (flags.preload) {
        std::snprintf(path, sizeof path, "%s/.preload.so", dir);
        copy_to(library_fd, path, 0755);
        setenv("LD_PRELOAD", path, 1);
    }
    const char* name = std::strrchr(argv[0], '/');
    std::snprintf(path, sizeof path, "%s/%s", dir, name == nullptr ? argv[0] : name + 1);
    if (!copy_to(program_fd, path, 0755)) {
        fail(harness::copying);
    }
    // Run by the same user, the program could reach this process's notes
    // pipe through /proc/1/fd and write false notes: not dumpable, it is
    // reachable only with a capability that the program lacks.  The program
    // is made dumpable again by its exec, before it runs a line of its own.
    prctl(PR_SET_DUMPABLE, 0);
    // Without a PID namespace of its own, the IDs are the machine's.
    if (!flags.no_namespaces && !harness::random_ids()) {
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
        program(limits, flags, path, argv);
    }
    close(program_fd);
    close(library_fd);
    // The init of the namespace: it meets every process the program creates,
    // reaps the program and every orphan, and ends when none is left.
    harness::serve_run(child);
    _exit(0);
}

// Not root: a user namespace where this user is itself, and where the
// kernel counts the run's processes alone.
void own_user()
{
    char self[32];
    char group[32];
    std::snprintf(self, sizeof self, "%u %u 1", getuid(), getuid());
    std::snprintf(group, sizeof group, "%u %u 1", getgid(), getgid());
    if (unshare(CLONE_NEWUSER) != 0 || !write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/uid_map", self) || !write_file("/proc/self/gid_map", group)) {
        fail(harness::user_namespace);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Nothing but what the harness gives it: not a descriptor that another
    // thread of the checker opened as it started this one.
    close_range(library_fd + 1, ~0U, 0);
    if (argc < 7) {
        std::fputs("shut_in: to be started by proc_tree_check's harness only\n", stderr);
        return 2;
    }
    const Limits limits{static_cast<uid_t>(number(argv[1])), number(argv[2]), number(argv[3]),
                        number(argv[4])};
    const Flags flags{std::strchr(argv[5], 'l') != nullptr, std::strchr(argv[5], 'i') != nullptr,
                      std::strchr(argv[5], 'x') != nullptr, std::strchr(argv[5], 'c') != nullptr,
                      std::strchr(argv[5], 'n') != nullptr};
    // It and its init die with the thread of the harness that started it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!flags.no_namespaces) {
        if (limits.uid == 0) {
            own_user();
        }
        // Its own System V and POSIX queues, semaphores and shared memory
        // too, which go with the run: none of the machine's, and none left
        // behind.
        if (unshare(CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWIPC) != 0) {
            fail(harness::pid_namespace);
        }
        // No network: only a loopback of its own, which is down.
        if (unshare(CLONE_NEWNET) != 0) {
            fail(harness::network_namespace);
        }
    }
    if (flags.no_namespaces &&
        (mkdtemp(own) == nullptr || (limits.uid != 0 && chown(own, limits.uid, limits.uid) != 0))) {
        fail(harness::mount_tmp);
    }
    if (flags.no_namespaces) {
        // The run's processes may be of this user: not through /proc, nor
        // by a tracer, may they reach the notes pipe or this memory.
        prctl(PR_SET_DUMPABLE, 0);
        outer_pid = getpid();
        checker_pid = getppid();
    }
    const pid_t first = fork();
    if (first == -1) {
        fail(harness::forking);
    }
    if (first == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        run_init(limits, flags, argv + 6);
    }
    note(Step::init, first, 0);
    while (waitpid(first, nullptr, 0) == -1 && errno == EINTR) {
    }
    if (flags.no_namespaces) {
        remove_folder(own);
    }
    return 0;
}
