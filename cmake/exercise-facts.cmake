# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
#
# exercise/facts as the C++ header exercise_facts.hpp in OUT_DIR, at
# configure time, so that the checker and the GoogleTest suite compile in
# the one table that the scripts source.  A change to it configures anew.
function(proc_tree_exercise_facts facts out_dir)
    file(STRINGS ${facts} entries REGEX "^[a-z0-9_]+=")
    set(lines "")
    foreach(entry IN LISTS entries)
        string(REGEX MATCH "^([a-z0-9_]+)=(.*)$" ignored "${entry}")
        set(name ${CMAKE_MATCH_1})
        set(value "${CMAKE_MATCH_2}")
        string(REGEX REPLACE "^'(.*)'$" "\\1" value "${value}")
        if(name MATCHES "^line[0-9]+$")
            # Each "\xE8" stays the escape it is in C++ as in printf's %b.
            list(APPEND lines "    \"${value}\",")
        else()
            set(${name} "${value}")
        endif()
    endforeach()
    string(REPLACE " " ", " line_blocks "${line_blocks}")
    string(REPLACE " " ", " file_order "${file_order}")
    list(JOIN lines "\n" lines)
    file(CONFIGURE OUTPUT ${out_dir}/exercise_facts.hpp @ONLY CONTENT [[
// Made by CMake from exercise/facts, which says what each fact is: change it there.
#pragma once

#include <iterator>

namespace exercise {

// Seconds until each block: the parent's, child 1's, child 2's.
constexpr double delays[] = {@parent_delay@, @child1_delay@, @child2_delay@};
// The lines on a terminal, each ended by a line feed; %d is a process ID.
constexpr const char* lines[] = {
@lines@
};
// Whose block each line is: 0 the parent's, 1 child 1's, 2 child 2's.
constexpr int line_blocks[] = {@line_blocks@};
// The blocks in the order they come into a file or a pipe.
constexpr int file_order[] = {@file_order@};

static_assert(std::size(lines) == std::size(line_blocks), "a block for each line");

} // namespace exercise
]])
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${facts})
endfunction()
