# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT

"""The exercise's facts and the tests' tolerance, as the Python tests and
the benchmark read them from the files beside this one."""
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))


def read(name):
    """The NAME=VALUE lines of a file of exercise/, as a dict."""
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        return dict(re.findall(r"^(\w+)=(.*)$", f.read(), re.M))


_FACTS = read("facts")
_TOLERANCE = read("tolerance")
# How far from its time a block or an end may come, in seconds.
EARLY, LATE = float(_TOLERANCE["early"]), float(_TOLERANCE["late"])
# Each process's delay, in whole seconds: the parent's, child 1's, child 2's.
PARENT, CHILD1, CHILD2 = (int(_FACTS[key])
                          for key in ("parent_delay", "child1_delay", "child2_delay"))
