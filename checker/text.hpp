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
constexpr const char* N_(const char* text)
{
    return text;
}

// printf's formats, since the catalogue's translations are in that form.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Bytes as a C string literal, so that a blank, a CR or a UTF-8 è shows.
std::string shown(const std::string& bytes, std::size_t most = 40);

// The bytes from at to the end of their line, its line feed included.
std::string rest_of_line(const std::string& bytes, std::size_t at);

// The lines of out without their line feeds; a last line without one too.
std::vector<std::string> split_lines(const std::string& out);

// A time as "6.01 s".
std::string seconds(double t);

// A wait status as "status 1" or "killed by signal 9 (Killed)".
std::string status_text(int status);

} // namespace checker
