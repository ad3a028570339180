// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// The checker's words: its messages through gettext, and bytes and times as
// the report shows them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace checker {

// The text translated by the catalogue proc_tree_check, where it is bound.
const char* tr(const char* text) __attribute__((format_arg(1)));

// A text that gettext's catalogue holds, translated only where it is shown.
constexpr const char* N_(const char* text) noexcept
{
    return text;
}

// The text translated in a context of its own, where the same English
// words have another translation: xgettext's keyword trc:1c,2.
std::string trc(const char* context, const char* text);

// printf's formats, since the catalogue's translations are in that form.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Bytes as a C string literal, so that a blank, a CR or a UTF-8 è shows.
std::string shown(const std::string& bytes, std::size_t most = 40);

// The bytes from at to the end of their line, its line feed included.
std::string rest_of_line(const std::string& bytes, std::size_t at);

// The lines of out without their line feeds; a last line without one too.
std::vector<std::string> split_lines(const std::string& out);

// The steps a run is made of that can fail, as the harness names them
// (harness/note.hpp), so that their names can be translated where shown.
constexpr const char* run_steps[] = {N_("a user namespace"),
                                     N_("PID, mount and IPC namespaces"),
                                     N_("a network namespace"),
                                     N_("make / a private mount"),
                                     N_("mount / read-only"),
                                     N_("mount a /proc of its own"),
                                     N_("mount a /dev of its own"),
                                     N_("mount /tmp"),
                                     N_("copy the program into its /tmp"),
                                     N_("fork"),
                                     N_("setrlimit"),
                                     N_("setuid"),
                                     N_("seccomp"),
                                     N_("execute"),
                                     N_("ns_last_pid"),
                                     N_("seccomp user notification")};

// A run's error, "STEP: description", with the step's name translated.
std::string step_text(const std::string& error);

// A time as "6.01 s".
std::string seconds(double t);

// A wait status as a noun phrase: "status 1" or "signal SIGKILL (Killed)".
std::string status_text(int status);

// A whole sentence about how something ended, one for each kind of end:
// exited is a format with %d for the status, killed one with %s for the
// signal's name and %s for its description.  Both are msgids.
std::string ended_sentence(int status, const char* exited, const char* killed);

// The translated form of a text for the count n, by the catalogue's plural rule.
const char* tr_n(const char* one, const char* many, unsigned long n) __attribute__((format_arg(1)))
__attribute__((format_arg(2)));

} // namespace checker
