// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// The exercise's facts as the judges use them, all from exercise/facts.
#pragma once

#include "exercise_facts.hpp"

#include <cstddef>
#include <iterator>
#include <string>

namespace checker {

constexpr std::size_t line_count = std::size(exercise::lines);
constexpr int block_count = static_cast<int>(std::size(exercise::delays));

// Whose block line i is: 0 the parent's, 1 child 1's, 2 child 2's.
constexpr int block_of_line(std::size_t i)
{
    return exercise::line_blocks[i];
}

// When line i comes on a terminal, in seconds.
constexpr double due(std::size_t i)
{
    return exercise::delays[block_of_line(i)];
}

// The first line of a block.
constexpr std::size_t block_start(int block)
{
    std::size_t i = 0;
    while (block_of_line(i) != block) {
        ++i;
    }
    return i;
}

// How many lines a block has.
constexpr std::size_t block_size(int block)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < line_count; ++i) {
        n += block_of_line(i) == block ? 1 : 0;
    }
    return n;
}

// The line where a block gives its own ID: the parent's first, a child's second.
constexpr std::size_t own_id_line(int block)
{
    return block_start(block) + (block == 0 ? 0 : 1);
}

// The line where a child names its parent, and where the parent names both.
constexpr std::size_t parent_id_line(int child)
{
    return block_start(child) + 2;
}
constexpr std::size_t children_line = block_start(0) + 1;

// The line of the terminal's output that comes as line i into a file.
constexpr std::size_t file_line(std::size_t i)
{
    for (const int block : exercise::file_order) {
        if (i < block_size(block)) {
            return block_start(block) + i;
        }
        i -= block_size(block);
    }
    return i;
}

// How a block is told in any output: its first line starts so.  The
// parent's ends before its ID's words, so that a line with a wrong è or
// ID still names whose block came.
constexpr const char* heads[] = {"Io sono il padre", "Io sono il figlio 1", "Io sono il figlio 2"};

// The template of lines from to to, each with its line feed.
inline std::string lines_from(std::size_t from, std::size_t to)
{
    std::string text;
    for (std::size_t i = from; i < to; ++i) {
        text += exercise::lines[i];
        text += '\n';
    }
    return text;
}

} // namespace checker
