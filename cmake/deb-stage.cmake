# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT

# Run by CPack on the staged install tree, just before it is packed: what
# Debian's own tools do to a package's files.  Nothing here may depend on the
# time or the folder of the build, so that the package is reproducible.
set(usr "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

# Strip as dh_strip does, which also drops the compiler's .comment notes.
execute_process(
    COMMAND "${CPACK_PROC_TREE_STRIP}" --remove-section=.comment --remove-section=.note
            "${usr}/bin/proc_tree" "${usr}/bin/proc_tree_check"
            "${usr}/libexec/proc_tree/fail_fork.so" "${usr}/libexec/proc_tree/shut_in"
    COMMAND_ERROR_IS_FATAL ANY)

# The licence and the changelog, which every package carries; changelogs and
# manual pages gzipped with no name or time stamp inside.
set(doc "${usr}/share/doc/${CPACK_PACKAGE_NAME}")
set(packaging "${CPACK_PROC_TREE_SOURCE_DIR}/packaging")
file(COPY "${packaging}/copyright" "${packaging}/changelog"
     DESTINATION "${doc}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Every page, the translations' in share/man/LANG/manN too.
file(GLOB_RECURSE pages "${usr}/share/man/*.[1-9]")
foreach(file IN LISTS pages ITEMS "${doc}/changelog")
    execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
