// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

/* peak_rss PROGRAM [ARG...]: runs PROGRAM and reports, as each process of its
 * tree ends, that process's own peak resident memory, one line each on
 * standard error: "peak_rss: PID KB".  Exits with the program's status.
 *
 * The figure is VmHWM, read at the moment the process stops on its way out,
 * when all its code has run and its memory is still there.  Unlike
 * ru_maxrss, VmHWM starts again at exec, so this launcher's own size never
 * gets in.  Address space randomisation is off for the program and its
 * children: with it on, how many pages the faults map in depends on where
 * the libraries land, and over ten runs one child of proc_tree measured
 * from 1,064 to 1,284 kB; with it off, each process measures the same to
 * the page, run after run. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

enum { MAX_PROCESSES = 64 };

static void report(pid_t pid)
{
    static const char field[] = "VmHWM:";
    char path[64];
    char line[256];
    // glibc has no snprintf_s, and this one cannot overflow.
    // NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.DeprecatedOrUnsafeBufferHandling)
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* status = fopen(path, "r");
    if (status == NULL) {
        perror(path);
        return;
    }
    while (fgets(line, sizeof line, status) != NULL) {
        if (strncmp(line, field, sizeof field - 1) == 0) {
            fprintf(stderr, "peak_rss: %d %ld\n", (int)pid,
                    strtol(line + sizeof field - 1, NULL, 10));
        }
    }
    fclose(status);
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: peak_rss PROGRAM [ARG...]\n");
        return 2;
    }
    const pid_t top = fork();
    if (top == -1) {
        perror("fork");
        return 1;
    }
    if (top == 0) {
        if (personality(ADDR_NO_RANDOMIZE) == -1 || ptrace(PTRACE_TRACEME, 0, NULL, NULL) == -1) {
            perror("peak_rss");
            _exit(127);
        }
        kill(getpid(), SIGSTOP); // wait here until the options below are set
        execv(argv[1], argv + 1);
        perror(argv[1]);
        _exit(127);
    }

    // ptrace takes its options, and below a signal's number, in place of a pointer.
    const long flags = PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
                       PTRACE_O_TRACEEXEC | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL;
    void* const options = (void*)flags; // NOLINT(performance-no-int-to-ptr)
    int status = 0;
    if (waitpid(top, &status, 0) != top || !WIFSTOPPED(status) ||
        ptrace(PTRACE_SETOPTIONS, top, NULL, options) == -1) {
        perror("peak_rss: cannot trace the program");
        return 1;
    }
    pid_t known[MAX_PROCESSES] = {top};
    int count = 1;
    int result = 1;
    ptrace(PTRACE_CONT, top, NULL, NULL);
    for (;;) {
        const pid_t pid = waitpid(-1, &status, __WALL);
        if (pid == -1) {
            break; // no process of the tree is left
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (pid == top) {
                result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            continue;
        }
        // Each process that is not yet known stops once as it starts: let it go.
        int is_new = 1;
        for (int n = 0; n < count; ++n) {
            is_new = is_new && known[n] != pid;
        }
        if (is_new && count < MAX_PROCESSES) {
            known[count++] = pid;
        }
        const int event = status >> 16;
        long signal_to_pass = 0;
        if (event == PTRACE_EVENT_EXIT) {
            report(pid);
        } else if (event == 0 && !(is_new && WSTOPSIG(status) == SIGSTOP)) {
            signal_to_pass = WSTOPSIG(status); // a real signal, such as SIGCHLD
        }
        ptrace(PTRACE_CONT, pid, NULL, (void*)signal_to_pass); // NOLINT(performance-no-int-to-ptr)
    }
    return result;
}
