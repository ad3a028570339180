#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
#
# Starts timeline_test.py, or skips when its interpreter is missing: without
# it the script's own first line would fail before it could say why.
# Usage: timeline.sh PROC_TREE SOURCE_DIR
source "$(dirname "$0")/skip.sh"
[[ -x /usr/bin/python3 ]] || skip "/usr/bin/python3 missing (Debian package python3)"
exec /usr/bin/python3 "$(dirname "$0")/timeline_test.py" "$@"
