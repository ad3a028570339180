// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// How shut_in's init meets every process the program creates: a seccomp
// filter in the program's process hands each fork to the init before it
// goes on, so that the init gives the new process an ID that cannot be
// guessed, and notes who created it and when, and when it ended.
#pragma once

#include <linux/audit.h>
#include <sys/types.h>

namespace harness {

// The architecture whose system calls shut_in's filters let through: a
// program that calls in another's, whose numbers differ, is stopped.
#if defined(__x86_64__)
constexpr unsigned audit_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned audit_arch = AUDIT_ARCH_AARCH64;
#else
#error "the system call filter knows no other architecture"
#endif

// In the init, before it forks the program: the channel over which the
// program's process hands over the filter's listener.  False, with errno,
// when it cannot be had.
bool watch_prepare();

// In the init of a PID namespace, before it forks the program: the
// namespace's last ID, to make each new process's random.  False, with
// errno, when it cannot be written; the processes are then still met, and
// found among their creator's children instead.
bool random_ids();

// In the program's process, once it has a session of its own: the lower
// priority of the run as a whole.
void lower_priority();

// In the program's process, last before it executes the program: the filter
// and its CPU-time backstop.  False, with errno, when the filter cannot be
// installed or handed over.
bool watch_program();

// In the init, once the program is forked: meets each creation, notes each
// process's end and reaps every orphan, until no process of the run is left.
void serve_run(pid_t program);

} // namespace harness
