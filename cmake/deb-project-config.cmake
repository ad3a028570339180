# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT

# Read by cpack when it starts.  A package is stamped with SOURCE_DATE_EPOCH
# when it is set; otherwise with the time of the last commit, so that the
# same source always gives the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(
        COMMAND git -C "${CPACK_PROC_TREE_SOURCE_DIR}" log -1 --format=%ct
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND epoch)
        set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
    endif()
endif()

# The package's Depends come from dpkg-shlibdeps, which needs file.  Without
# either, CPack would go on and make a package that depends on nothing, or
# stop in a stack trace: stop here instead, before anything is made.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(missing "")
    foreach(tool_package IN ITEMS "dpkg-shlibdeps:dpkg-dev" "file:file")
        string(REPLACE ":" ";" tool_package "${tool_package}")
        list(GET tool_package 0 tool)
        list(GET tool_package 1 package)
        # In PATH only, so that what a shell would run is what counts.
        find_program(found_${tool} ${tool} NO_CACHE NO_DEFAULT_PATH PATHS ENV PATH)
        if(NOT found_${tool})
            list(APPEND missing "${tool} (Debian package ${package})")
        endif()
    endforeach()
    if(missing)
        list(JOIN missing ", " missing)
        message(FATAL_ERROR "The Debian package needs ${missing}, to find the libraries "
            "it depends on: apt-get install dpkg-dev file.  No package was made.")
    endif()
endif()
