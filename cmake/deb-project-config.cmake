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
