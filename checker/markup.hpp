// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// Text for the page and the JUnit file, which must be valid UTF-8 and valid
// HTML and XML whatever bytes a program printed or a compiler said.
#pragma once

#include <string>

namespace markup {

// The bytes with every valid UTF-8 character kept, but for the control
// characters other than a line end and a tab, and every other byte written
// \xNN, as the terminal report writes bytes it quotes.
std::string readable(const std::string& bytes);

// Readable text with &, <, >, " and ' as entities; in an attribute, a line
// end as &#10; too, which an XML reader would otherwise read as a blank.
std::string escaped(const std::string& bytes, bool attribute = false);

} // namespace markup
