#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
#
# Placeholder: the lab's experiments, run for real, land here.
echo "skipped: the lab's checks are not written yet"
exit 77
