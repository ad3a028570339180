// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// Preloaded into a program to make one of its forks fail: the call numbered
// by the variable FAILING_FORK fails with EAGAIN, as the kernel's does when
// the process limit is reached; every other call goes on to the C library's.
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

// Nothing is kept in a static initialised at run time: its guard would need
// the C++ runtime, and the library is to need only the C library.
extern "C" pid_t fork()
{
    static int calls = 0;
    const char* const failing = std::getenv("FAILING_FORK");
    if (failing != nullptr && ++calls == std::strtol(failing, nullptr, 10)) {
        errno = EAGAIN;
        return -1;
    }
    using fork_fn = pid_t (*)();
    return reinterpret_cast<fork_fn>(dlsym(RTLD_NEXT, "fork"))();
}
