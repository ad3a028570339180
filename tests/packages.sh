#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
#
# Prints, on one line, the Debian packages of every tool and module that the
# script tests need or use in part, from the "# needs:", "# optional:" and
# "# modules:" header lines of each (common.sh says more):
#   apt-get install $(bash tests/packages.sh)
set -euo pipefail
cd "$(dirname "$0")"
sed -n 's/^# \(needs\|optional\|modules\): //p' ./*.sh ./*.py | xargs -n 2 | cut -d ' ' -f 2 | sort -u | xargs
