// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

/* The same tree of three processes in plain C, stdio and POSIX only: the
 * yardstick that the benchmark holds proc_tree against. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

int main(void)
{
    pid_t first = fork();
    if (first == -1) {
        perror("fork() fallita");
        exit(1);
    }
    if (first == 0) {
        sleep(6);
        printf("Io sono il figlio 1\n");
        printf("Il mio pid \xE8: %d\n", getpid());
        printf("Il pid di mio padre \xE8: %d\n\n", getppid());
        return 0;
    }
    pid_t second = fork();
    if (second == -1) {
        perror("fork() fallita");
        exit(1);
    }
    if (second == 0) {
        sleep(9);
        printf("Io sono il figlio 2\n");
        printf("Il mio pid \xE8: %d\n", getpid());
        printf("Il pid di mio padre \xE8: %d\n\n", getppid());
        return 0;
    }
    sleep(3);
    printf("Io sono il padre e il mio pid \xE8: %d\n", getpid());
    printf("I pid dei miei figli sono %d  e  %d\n\n", first, second);
    wait(NULL);
    wait(NULL);
    return 0;
}
