// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// The init meets every fork of the run: the program's process installs a
// seccomp filter that stops each clone, fork and vfork that makes a process
// and hands it to the init through the filter's listener.  The init, which
// lets one go at a time, moves the namespace's last ID to a random one, lets
// the call go on, and finds the new process by the ID it then took: its
// creator and the time are noted, and a pidfd of it says when it ended,
// readable as soon as it has, reaped or not.  However long a loaded machine
// keeps the creator from its call, the next creation is let go only once
// this one's process is found, or its creator is past the call: two calls
// let go at once could each take the ID moved for the other.  Plain C
// calls, no allocation: the init stays small and single-threaded, and never
// waits for anything but its poll, so that no process of the run can hold
// it up.
#include "watch.hpp"

#include "note.hpp"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace harness {
namespace {

// The IDs given out, far from the first ones and below the smallest pid_max
// a machine has, 32768: the namespace's is the machine's.
constexpr pid_t lowest_id = 100;
constexpr pid_t highest_id = 30000;

// Where the init cannot tell whether a creator is still in its call, as
// where its /proc is not of its own namespace: how long it looks for the
// process a creation made, as a clone that fails makes none.
constexpr long looking_ns = 50'000'000;
// How long it looks at once, before it goes back to its poll.
constexpr long spinning_ns = 300'000;

// A process of the run that uses this much CPU is stopped by the kernel,
// even if the harness, which stops the run at its own far lower cap, is
// held up: SIGXCPU at the first value, SIGKILL at the second.
constexpr rlim_t cpu_backstop = 5;

// The autogroup's nice: each run is a session of its own, so the kernel
// weighs the run against the checker as a group, whatever each process's
// own nice is; the group's is what holds a busy run back.
constexpr const char* group_nice = "10";

// The most processes watched at once; the harness stops a run at far fewer.
constexpr int most_watched = 1000;

int channel[2] = {-1, -1}; // the init's end, the program's
int last_id = -1;          // the namespace's ns_last_pid
bool own_proc = false;     // the init's /proc shows its own namespace
pid_t program_id = 0;      // the init's one child that no creation made

void note_at(Step step, pid_t pid, int status, const timespec& at)
{
    const Note n{step, pid, status, at};
    [[maybe_unused]] const ssize_t done = write(notes_fd, &n, sizeof n);
}

timespec now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

long nanoseconds_since(const timespec& t)
{
    const timespec n = now();
    return (n.tv_sec - t.tv_sec) * 1'000'000'000L + (n.tv_nsec - t.tv_nsec);
}

int open_pidfd(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// The filter: each call that makes a process goes to the listener.  A clone
// that makes a thread, or a process that shares the creator's memory and
// does not wait for it as vfork does (the sanitizers' tracer), makes no
// process of the tree and goes on at once.  clone3's flags are behind a
// pointer that a filter cannot read: it fails as on an older kernel, and the
// C library then calls clone.
int install_filter()
{
    constexpr unsigned shared = CLONE_VM | CLONE_VFORK;
#ifdef SYS_fork
    constexpr unsigned fork_call = SYS_fork;
    constexpr unsigned vfork_call = SYS_vfork;
#else
    constexpr unsigned fork_call = ~0U; // no such calls: clone does it all
    constexpr unsigned vfork_call = ~0U;
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, harness::audit_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW), // the socket filter kills it
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, fork_call, 8, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, vfork_call, 7, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // clone's flags, the low half of its first argument on both
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 2, 0),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, shared),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, CLONE_VM, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
    };
    const sock_fprog program{sizeof filter / sizeof filter[0], filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return -1;
    }
    // A creator waiting for the init must not see its fork fail with EINTR
    // when a signal comes, as from a child that ended: once the init has
    // taken the call, only a fatal signal ends the wait.  Kernels before
    // 5.19 know no such flag.
    const int listener = static_cast<int>(syscall(
        SYS_seccomp, SECCOMP_SET_MODE_FILTER,
        SECCOMP_FILTER_FLAG_NEW_LISTENER | SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV, &program));
    return listener != -1 || errno != EINVAL
               ? listener
               : static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                          SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

bool send_fd(int socket, int fd)
{
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof fd)] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof fd);
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return sendmsg(socket, &message, MSG_NOSIGNAL) == 1;
}

// The descriptor sent, or -1 once the program's process ended without.
int receive_fd(int socket)
{
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    if (recvmsg(socket, &message, MSG_CMSG_CLOEXEC) != 1) {
        return -1;
    }
    const cmsghdr* c = CMSG_FIRSTHDR(&message);
    int fd = -1;
    if (c != nullptr && c->cmsg_type == SCM_RIGHTS) {
        std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    }
    return fd;
}

pid_t read_last_id()
{
    char text[16] = {};
    return pread(last_id, text, sizeof text - 1, 0) > 0
               ? static_cast<pid_t>(std::strtol(text, nullptr, 10))
               : -1;
}

// Moves the namespace's last ID to a random one whose next is free, so that
// the next process takes that one; returns the ID written.
pid_t move_last_id()
{
    pid_t last = -1;
    if (last_id == -1) {
        return last;
    }
    for (int tries = 0; tries < 16; ++tries) {
        unsigned random = 0;
        [[maybe_unused]] const ssize_t got = getrandom(&random, sizeof random, 0);
        last = lowest_id + static_cast<pid_t>(random % (highest_id - lowest_id));
        const int taken = open_pidfd(last + 1);
        if (taken == -1 && errno == ESRCH) {
            break;
        }
        if (taken != -1) {
            close(taken);
        }
    }
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d", last);
    return pwrite(last_id, text, static_cast<size_t>(n), 0) == n ? last : read_last_id();
}

// A creation let go, whose process is still to be found.
struct Pending {
    bool waiting = false;
    pid_t creator = 0; // the thread that called
    pid_t last = 0;    // the namespace's last ID before it
    timespec at{};
    bool past = false;    // the creator is known to be past its call
    bool missing = false; // an ID taken since, and free again
    pid_t missing_id = 0;
    timespec missing_since{};
};

// A creation met while another is looked for: its creator waits.
struct Held {
    seccomp_notif request;
    timespec at;
};

// Every process the init watches, by pidfd, after its two own descriptors:
// the listener (or the channel, until the listener is had) and SIGCHLD's.
struct Watch {
    pollfd polled[most_watched + 2] = {};
    pid_t pid[most_watched + 2] = {};
    int count = 2;
    Pending pending;
    Held held[most_watched] = {}; // in the order met; each creator waits in one at most
    int held_count = 0;
};

void add(Watch& w, pid_t pid, int fd)
{
    if (w.count == most_watched + 2) {
        close(fd); // its end stays unknown
        return;
    }
    w.polled[w.count] = {fd, POLLIN, 0};
    w.pid[w.count++] = pid;
}

bool watched(const Watch& w, pid_t pid)
{
    for (int i = 2; i < w.count; ++i) {
        if (w.pid[i] == pid) {
            return true;
        }
    }
    return false;
}

// A child of the process's that is not watched yet, nor the program, from
// /proc; 0 if none.
pid_t unwatched_child(const Watch& w, pid_t parent)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", parent, parent);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    char buf[4096];
    const ssize_t n = fd == -1 ? 0 : read(fd, buf, sizeof buf - 1);
    if (fd != -1) {
        close(fd);
    }
    buf[n > 0 ? n : 0] = '\0';
    char* end = nullptr;
    for (char* at = buf;; at = end) {
        const auto child = static_cast<pid_t>(std::strtol(at, &end, 10));
        if (end == at) {
            return 0;
        }
        if (child != program_id && !watched(w, child)) {
            return child;
        }
    }
}

// The process a creation made, from /proc, where the IDs are not numbered by
// the init: among its creator's children, or among the init's, as when the
// creator ended before the init looked and its child was adopted.  It is
// slower, and misses a child already reaped.
pid_t new_child(const Watch& w, pid_t creator)
{
    const pid_t child = unwatched_child(w, creator);
    return child != 0 ? child : unwatched_child(w, getpid());
}

// Whether the creator, a thread of the run, is past its call that makes a
// process: blocked in another call, or gone.  One kept from the CPU is
// "running", in its call or not, and so is still waited for.
bool past_call(const Pending& p)
{
    if (!own_proc) {
        return nanoseconds_since(p.at) > looking_ns;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/syscall", p.creator, p.creator);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        return errno == ENOENT || errno == ESRCH || nanoseconds_since(p.at) > looking_ns;
    }
    char text[32] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) {
        // It is gone; the file is closed to the init only where the
        // machine allows no process to trace another.
        return n == 0 || errno == ESRCH || nanoseconds_since(p.at) > looking_ns;
    }
    if (std::strncmp(text, "running", 7) == 0) {
        return false;
    }
    const long call = std::strtol(text, nullptr, 10);
#ifdef SYS_fork
    if (call == SYS_fork || call == SYS_vfork) {
        return false;
    }
#endif
    return call != SYS_clone;
}

// The first ID taken since the creation was let go that is a process not
// watched yet, with its pidfd; 0 if none.  Others are threads, a process
// not yet in place, or one already reaped: that is noted as missing.
pid_t taken_process(Watch& w, int& fd)
{
    Pending& p = w.pending;
    const pid_t last = read_last_id();
    for (pid_t id = p.last + 1; last != p.last && id <= last; ++id) {
        if (watched(w, id)) {
            continue;
        }
        fd = open_pidfd(id);
        if (fd != -1) {
            return id;
        }
        if (errno == ESRCH && !p.missing) {
            p.missing = true;
            p.missing_since = now();
            p.missing_id = id;
        }
    }
    return 0;
}

// Looks for the pending creation's process.  Once its creator is past the
// call, what was taken before is all there is: a process, one that ended
// at once, or none, as when the clone failed.
void look_for_created(Watch& w)
{
    Pending& p = w.pending;
    const bool past = p.past || past_call(p);
    int fd = -1;
    const pid_t found = last_id == -1 ? new_child(w, p.creator) : taken_process(w, fd);
    if (found != 0 && fd == -1) {
        fd = open_pidfd(found);
    }
    if (found != 0 && fd != -1) {
        note_at(Step::created, found, p.creator, p.at);
        add(w, found, fd);
        p.waiting = false;
    } else if (past) {
        if (p.missing) {
            note_at(Step::created, p.missing_id, p.creator, p.at);
            note_at(Step::gone, p.missing_id, 0, p.missing_since);
        }
        p.waiting = false;
    }
}

// Takes a creation from the listener, to be let go in its turn.  One by
// the creator looked for says it is past its call.
void hold(Watch& w, int listener)
{
    if (w.held_count == most_watched) {
        return;
    }
    Held& h = w.held[w.held_count];
    h.request = {};
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &h.request) != 0) {
        return; // its creator was killed meanwhile
    }
    h.at = now();
    ++w.held_count;
    if (w.pending.waiting && static_cast<pid_t>(h.request.pid) == w.pending.creator) {
        w.pending.past = true;
    }
}

// Lets the first creation held go on, with a random ID for it.
void let_go(Watch& w, int listener)
{
    const Held h = w.held[0];
    --w.held_count;
    std::memmove(w.held, w.held + 1, sizeof w.held[0] * static_cast<size_t>(w.held_count));
    const pid_t last = move_last_id();
    seccomp_notif_resp response{};
    response.id = h.request.id;
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response) != 0) {
        return; // its creator was killed meanwhile
    }
    // A clone takes some tens of microseconds: looked for at once, its
    // process is found alive, even one that lives a millisecond.
    w.pending = {};
    w.pending.waiting = true;
    w.pending.creator = static_cast<pid_t>(h.request.pid);
    w.pending.last = last;
    w.pending.at = h.at;
    // Each creation that comes meanwhile is taken at once: until the init
    // has it, a signal to its creator, as from a child that ended, fails
    // the fork with EINTR where the creator's handler does not restart it.
    const timespec from = now();
    pollfd more{listener, POLLIN, 0};
    while (w.pending.waiting && nanoseconds_since(from) < spinning_ns) {
        sched_yield();
        if (poll(&more, 1, 0) == 1 && (more.revents & POLLIN) != 0) {
            hold(w, listener);
        }
        look_for_created(w);
    }
}

// Notes the end of each watched process whose pidfd says it has ended.
void note_ends(Watch& w)
{
    const timespec at = now();
    for (int i = w.count - 1; i >= 2; --i) {
        if (w.polled[i].revents != 0) {
            note_at(Step::gone, w.pid[i], 0, at);
            close(w.polled[i].fd);
            --w.count;
            w.polled[i] = w.polled[w.count];
            w.pid[i] = w.pid[w.count];
        }
    }
}

// Reaps every child that has ended; false once none is left.
bool reap()
{
    for (;;) {
        int status = 0;
        const pid_t p = waitpid(-1, &status, WNOHANG);
        if (p > 0) {
            note_at(Step::ended, p, status, now());
        } else if (p == 0 || errno != EINTR) {
            return p == 0;
        }
    }
}

} // namespace

bool watch_prepare()
{
    return socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) == 0;
}

bool random_ids()
{
    constexpr const char* file = "/proc/sys/kernel/ns_last_pid";
    last_id = open(file, O_RDWR | O_CLOEXEC);
    // The machine's /proc is read-only by now: the namespace's own instead,
    // mounted in the run's /tmp and moved onto /proc, where it also shows
    // the run its own processes by their IDs, as the sanitizers look for
    // them.  Where /proc cannot be mounted on, it is there for the moment
    // it takes to open the file, which stays writable once open.
    char own[] = "./.proc-XXXXXX";
    if (last_id == -1 && errno == EROFS && mkdtemp(own) != nullptr) {
        if (mount("proc", own, "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0) {
            char path[64];
            std::snprintf(path, sizeof path, "%s%s", own, file + std::strlen("/proc"));
            last_id = open(path, O_RDWR | O_CLOEXEC);
            if (mount(own, "/proc", nullptr, MS_MOVE, nullptr) != 0) {
                umount2(own, MNT_DETACH);
            }
        }
        rmdir(own);
    }
    return last_id != -1 && read_last_id() != -1;
}

void lower_priority()
{
    // Writable by root at any time, by anyone else at most ten times a
    // second on the whole machine: where it fails, the run goes on with its
    // group at the default weight, and only its CPU-time cap holds it back.
    const int fd = open("/proc/self/autogroup", O_WRONLY | O_CLOEXEC);
    if (fd != -1) {
        [[maybe_unused]] const ssize_t done = write(fd, group_nice, std::strlen(group_nice));
        close(fd);
    }
}

bool watch_program()
{
    close(channel[0]);
    close(last_id);
    const rlimit cpu{cpu_backstop, cpu_backstop + 1};
    const int listener = install_filter();
    const bool handed =
        listener != -1 && setrlimit(RLIMIT_CPU, &cpu) == 0 && send_fd(channel[1], listener);
    const int saved = errno;
    if (listener != -1) {
        close(listener);
    }
    close(channel[1]);
    errno = saved;
    return handed;
}

void serve_run(pid_t program)
{
    program_id = program;
    close(channel[1]);
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, nullptr);
    static Watch w; // large: not on the stack
    w.polled[0] = {channel[0], POLLIN, 0};
    w.polled[1] = {signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK), POLLIN, 0};
    bool listening = false; // the listener in polled[0], no longer the channel
    // Without a namespace of the run's own, the machine's /proc is the
    // init's own too.  In a namespace whose own /proc could not be mounted,
    // the machine's names this process by another ID.
    char self[16] = {};
    char mine[16];
    std::snprintf(mine, sizeof mine, "%d", getpid());
    own_proc = readlink("/proc/self", self, sizeof self - 1) > 0 && std::strcmp(self, mine) == 0;
    while (reap()) {
        // Every creation is taken from the listener as it comes, so that its
        // creator waits as it would for the kernel alone; it is let go once
        // the one before it is found.
        if (poll(w.polled, static_cast<nfds_t>(w.count), w.pending.waiting ? 1 : -1) == -1) {
            continue;
        }
        if (w.polled[0].revents != 0 && !listening) {
            w.polled[0].fd = receive_fd(channel[0]);
            close(channel[0]);
            listening = true;
        } else if ((w.polled[0].revents & POLLIN) != 0) {
            hold(w, w.polled[0].fd);
        } else if ((w.polled[0].revents & (POLLHUP | POLLERR)) != 0) {
            // Every process that had the filter is gone.
            close(w.polled[0].fd);
            w.polled[0].fd = -1;
        }
        if (w.pending.waiting) {
            look_for_created(w);
        }
        while (!w.pending.waiting && w.held_count > 0) {
            let_go(w, w.polled[0].fd);
        }
        signalfd_siginfo info;
        while (read(w.polled[1].fd, &info, sizeof info) > 0) {
        }
        note_ends(w);
        for (int i = 0; i < w.count; ++i) {
            w.polled[i].revents = 0;
        }
    }
    for (int i = 2; i < w.count; ++i) {
        w.polled[i].revents = POLLIN;
    }
    note_ends(w);
    rusage used{};
    getrusage(RUSAGE_CHILDREN, &used);
    const long micro = (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1'000'000L +
                       used.ru_utime.tv_usec + used.ru_stime.tv_usec;
    note_at(Step::used, 0, static_cast<int>(micro), now());
}

} // namespace harness
