// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// Preloaded into a program to make one of its forks fail: the call numbered
// by the variable FAILING_FORK fails with EAGAIN, as the kernel's does when
// the process limit is reached; every other call goes on to the C library's.
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

extern "C" pid_t fork()
{
    static int calls = 0;
    static const char* const failing = std::getenv("FAILING_FORK");
    if (failing != nullptr && ++calls == std::strtol(failing, nullptr, 10)) {
        errno = EAGAIN;
        return -1;
    }
    using fork_fn = pid_t (*)();
    static const auto real_fork = reinterpret_cast<fork_fn>(dlsym(RTLD_NEXT, "fork"));
    return real_fork();
}
