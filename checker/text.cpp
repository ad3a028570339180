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

// Turns messages, raw bytes and wait statuses into the text that the report prints. Messages go
// through gettext with the English text as the key, so one without a translation comes back
// unchanged. format builds strings from printf formats for several of the others; where the format
// is a translated one, its conversions must match those of the English. ended_sentence does its
// own translating, so its callers pass msgids.
const char* tr(const char* text)
{
    return gettext(text);
}

const char* tr_n(const char* one, const char* many, unsigned long n)
{
    return ngettext(one, many, n);
}

std::string trc(const char* context, const char* text)
{
    const std::string id = std::string(context) + '\004' + text;
    const char* got = gettext(id.c_str());
    // gettext returns the very pointer it was given when it finds no translation, so the addresses
    // are compared. The plain text is then returned, without the context and its \004.
    return got == id.c_str() ? std::string(text) : std::string(got);
}

std::string format(const char* fmt, ...) // NOLINT(cert-dcl50-cpp)
{
    va_list args;
    va_start(args, fmt);
    char* text = nullptr;
    // vasprintf allocates a buffer of the right size, freed below once copied; if it fails, the
    // result is an empty string.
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
    // most counts bytes taken in, not characters written: of 50 bytes the default shows 40, and
    // the dots stand outside the closing quote.
    return s + (bytes.size() > most ? "\"..." : "\"");
}

std::string rest_of_line(const std::string& bytes, size_t at)
{
    const size_t end = bytes.find('\n', at);
    // For "ab\ncd" from 1 the line feed is at 2, so 2 - 1 + 1 = 2 bytes are taken, "b\n". An at
    // beyond the end makes substr throw.
    return bytes.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

std::vector<std::string> split_lines(const std::string& out)
{
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t nl; (nl = out.find('\n', from)) != std::string::npos; from = nl + 1) {
        lines.push_back(out.substr(from, nl - from));
    }
    // "a\n\nb" gives "a", "" and "b", but "a\n" gives "a" alone.
    if (from < out.size()) {
        lines.push_back(out.substr(from));
    }
    return lines;
}

std::string step_text(const std::string& error)
{
    for (const char* step : run_steps) {
        const std::string head = std::string(step) + ": ";
        // Matches at the very start only; an error that names none of the steps is returned
        // untouched.
        if (error.rfind(head, 0) == 0) {
            return std::string(tr(step)) + ": " + error.substr(head.size());
        }
    }
    return error;
}

std::string seconds(double t)
{
    return format("%.2f s", t);
}

namespace {

// A signal by the name a student looks up, SIGABRT, not by its number.
std::string signal_name(int sig)
{
    // Null for a number without such a name, as a real-time signal's; the number is shown then.
    const char* abbrev = sigabbrev_np(sig);
    return abbrev != nullptr ? std::string("SIG") + abbrev : std::to_string(sig);
}

} // namespace

std::string status_text(int status)
{
    if (WIFEXITED(status)) {
        return format(tr("status %d"), WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return format(tr("signal %s (%s)"), signal_name(WTERMSIG(status)).c_str(),
                      strsignal(WTERMSIG(status)));
    }
    return tr("no status");
}

// The formats are the callers' msgids, each a whole sentence of its own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string ended_sentence(int status, const char* exited, const char* killed)
{
    if (WIFSIGNALED(status)) {
        return format(tr(killed), signal_name(WTERMSIG(status)).c_str(),
                      strsignal(WTERMSIG(status)));
    }
    // A status that is neither an exit nor a signal's is shown as -1.
    return format(tr(exited), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}
#pragma GCC diagnostic pop

} // namespace checker
