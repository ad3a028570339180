// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// Every case of a test program that runs through the harness needs runs
// that can be shut in: with namespaces, or, for a program that defines
// SHUT_IN_WITHOUT_NAMESPACES, at least without them.  Where they cannot (a
// chroot whose / is no mount point, a container that refuses namespaces),
// each case is skipped with the reason, as a test skips that lacks a tool;
// under CI=true each case fails.
#pragma once

// The including file defines SHUT_IN, the path of the harness's shut_in.

#include "harness.hpp"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

class ShutInHere : public testing::Environment {
public:
    void SetUp() override
    {
        const std::string why = harness::cannot_isolate(SHUT_IN);
#ifdef SHUT_IN_WITHOUT_NAMESPACES
        if (!why.empty() && harness::cannot_isolate(SHUT_IN, false).empty()) {
            return;
        }
#endif
        if (why.empty()) {
            return;
        }
        // Under CI every case runs, and fails with the reason.
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::strcmp(ci, "true") == 0) {
            return;
        }
        // ctest counts a case that prints this as skipped.
        GTEST_SKIP() << "skipped: runs cannot be shut in here: " << why;
    }
};

// Registered before main, as GoogleTest registers its cases.
// NOLINTNEXTLINE(cert-err58-cpp): a failed allocation here ends the program at once, as it should
inline testing::Environment* const shut_in_here = testing::AddGlobalTestEnvironment(new ShutInHere);
