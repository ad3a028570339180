// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// proc_tree: turns itself into a tree of three processes, a parent and two
// children it creates directly, and lets each one report its process ID and
// its parent's or children's IDs after a fixed delay of its own.
//
// All report text goes through the ordinary stdout stream and nothing flushes
// it early: on a terminal each line leaves as it is written, into a file or a
// pipe a process's lines leave only when that process ends.  Showing that
// difference is part of the point, so there is no setvbuf, no fflush before
// the very end of a role, and no iostreams.
//
// The texts are Latin-1 bytes: every "\xE8" is the single byte of è, whatever
// the source file's, terminal's or locale's encoding.  The ':' that follows
// each one is not a hex digit, so it ends the escape.

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <sys/wait.h>
#include <unistd.h>

// Every role ends through here.  This flush is the one that exit would do at
// the same moment, so the bytes leave exactly when they would anyway; doing it
// here lets a report that could not be written end with status 1.
static int finish(int status)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return EXIT_FAILURE;
    }
    return status;
}

int main()
{
    // Both children are created before anything is written, so neither
    // inherits pending output that it would write a second time.
    const pid_t first = fork();
    if (first == -1) {
        std::perror("fork() fallita");
        return EXIT_FAILURE;
    }
    if (first == 0) {
        sleep(6);
        std::printf("Io sono il figlio 1\n");
        std::printf("Il mio pid \xE8: %d\n", getpid());
        std::printf("Il pid di mio padre \xE8: %d\n\n", getppid());
        return finish(EXIT_SUCCESS);
    }

    const pid_t second = fork();
    if (second == -1) {
        // Child 1 is left running; it will be adopted and report anyway.
        std::perror("fork() fallita");
        return EXIT_FAILURE;
    }
    if (second == 0) {
        sleep(9);
        std::printf("Io sono il figlio 2\n");
        std::printf("Il mio pid \xE8: %d\n", getpid());
        std::printf("Il pid di mio padre \xE8: %d\n\n", getppid());
        return finish(EXIT_SUCCESS);
    }

    sleep(3);
    std::printf("Io sono il padre e il mio pid \xE8: %d\n", getpid());
    std::printf("I pid dei miei figli sono %d  e  %d\n\n", first, second);
    // Stay alive until both children have ended, so that they name this
    // process as their parent and none is left to be adopted.  Each is waited
    // for by its ID, since whoever started us may have left us a child of its
    // own (sh -c 'sleep 1 & exec proc_tree') whose end tells nothing about
    // this run.  A child that was killed, or could not write its report, makes
    // the run fail: its report is lost.  A wait that fails tells nothing about
    // the child: with SIGCHLD ignored by whoever started us, the kernel reaps
    // the child itself and waitpid fails once it has ended.  No handler is
    // installed, so no signal makes waitpid fail with EINTR.
    int status_of_run = EXIT_SUCCESS;
    for (const pid_t child : {first, second}) {
        int status = 0;
        if (waitpid(child, &status, 0) == child &&
            !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            status_of_run = EXIT_FAILURE;
        }
    }
    return finish(status_of_run);
}
