// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// Preloaded into the program by the tests.  Its FAILING_FORK-th call of fork
// fails with EAGAIN, as the kernel's does when the process limit is reached;
// every other call goes on to the C library's fork.
#include <cerrno>
#include <dlfcn.h>
#include <unistd.h>

extern "C" pid_t fork()
{
    static int calls = 0;
    if (++calls == FAILING_FORK) {
        errno = EAGAIN;
        return -1;
    }
    using fork_fn = pid_t (*)();
    static const auto real_fork = reinterpret_cast<fork_fn>(dlsym(RTLD_NEXT, "fork"));
    return real_fork();
}
