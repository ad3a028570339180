// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

#include "markup.hpp"

#include <cstdio>

namespace markup {
namespace {

// The length of the valid UTF-8 character at bytes[i] that XML allows, or 0.
size_t character_at(const std::string& bytes, size_t i)
{
    // Past the end this reads as 0, which is no continuation byte, so a character cut off by the
    // end of the text is refused without reading out of bounds.
    const auto b = [&](size_t k) {
        return i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0U;
    };
    const unsigned c = b(0);
    const auto tail = [&](size_t k) { return (b(k) & 0xC0U) == 0x80U; };
    if (c < 0x80) {
        // A carriage return and DEL give 0 here, so readable writes them as \x0D and \x7F.
        return c >= 0x20 || c == '\n' || c == '\t' ? (c == 0x7F ? 0 : 1) : 0;
    }
    unsigned code = 0;
    size_t n = 0;
    // C0 and C1 could only start overlong forms, and bytes from F5 on only codes past U+10FFFF, so
    // they fall through to 0, as does a stray continuation byte.
    if (c >= 0xC2 && c <= 0xDF) {
        code = c & 0x1FU;
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        code = c & 0x0FU;
        n = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
        code = c & 0x07U;
        n = 4;
    } else {
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        if (!tail(k)) {
            return 0;
        }
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29, which
        // is 0xE9.
        code = code << 6U | (b(k) & 0x3FU);
    }
    // Overlong forms, surrogates, past U+10FFFF, the C1 controls, and the
    // two that XML forbids.
    const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    // The table is indexed by length: E0 80 80 decodes to 0, below the 0x800 that three bytes must
    // reach.
    if (code < least[n] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF || code < 0xA0 ||
        code == 0xFFFE || code == 0xFFFF) {
        return 0;
    }
    return n;
}

} // namespace

std::string readable(const std::string& bytes)
{
    std::string s;
    s.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = character_at(bytes, i);
        // Only one byte is given up, and decoding resumes at the next: C3 41 becomes \xC3 followed
        // by A.
        if (n == 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(bytes[i]));
            s += hex;
            ++i;
        } else {
            s.append(bytes, i, n);
            i += n;
        }
    }
    return s;
}

std::string escaped(const std::string& bytes, bool attribute)
{
    std::string s;
    // Going byte by byte cannot split a character: the bytes of a longer UTF-8 character are all
    // 0x80 or more, so they match no case and are copied.
    for (const char c : readable(bytes)) {
        switch (c) {
        case '&':
            s += "&amp;";
            break;
        case '<':
            s += "&lt;";
            break;
        case '>':
            s += "&gt;";
            break;
        case '"':
            s += "&quot;";
            break;
        case '\'':
            s += "&#39;";
            break;
        case '\n':
            s += attribute ? "&#10;" : "\n";
            break;
        case '\t':
            s += attribute ? "&#9;" : "\t";
            break;
        default:
            s += c;
        }
    }
    return s;
}

} // namespace markup
