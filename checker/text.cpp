// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

#include "text.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libintl.h>
#include <sys/wait.h>

namespace checker {

const char* tr(const char* text)
{
    return gettext(text);
}

std::string format(const char* fmt, ...) // NOLINT(cert-dcl50-cpp)
{
    va_list args;
    va_start(args, fmt);
    char* text = nullptr;
    const int n = vasprintf(&text, fmt, args);
    va_end(args);
    std::string s = n < 0 ? "" : text;
    std::free(text);
    return s;
}

std::string shown(const std::string& bytes, size_t most)
{
    std::string s = "\"";
    for (size_t i = 0; i < bytes.size() && i < most; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') {
            s += "\\n";
        } else if (c == '\r') {
            s += "\\r";
        } else if (c == '\t') {
            s += "\\t";
        } else if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            s += format("\\x%02X", c);
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + (bytes.size() > most ? "\"..." : "\"");
}

std::string rest_of_line(const std::string& bytes, size_t at)
{
    const size_t end = bytes.find('\n', at);
    return bytes.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

std::vector<std::string> split_lines(const std::string& out)
{
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t nl; (nl = out.find('\n', from)) != std::string::npos; from = nl + 1) {
        lines.push_back(out.substr(from, nl - from));
    }
    if (from < out.size()) {
        lines.push_back(out.substr(from));
    }
    return lines;
}

std::string seconds(double t)
{
    return format("%.2f s", t);
}

std::string status_text(int status)
{
    if (WIFEXITED(status)) {
        return format(tr("status %d"), WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return format(tr("killed by signal %d (%s)"), WTERMSIG(status),
                      strsignal(WTERMSIG(status)));
    }
    return tr("no status");
}

} // namespace checker
