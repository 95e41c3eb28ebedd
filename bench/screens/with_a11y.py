#!/usr/bin/python3
"""Runs a command on a desktop of its own with the accessibility bus up and Qt's bridge on, as the
lab's wizard flows run the program (tests/lab/wizard/session.py): with_a11y.py PROGRAM ARGS..."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "lab", "wizard"))
import session  # noqa: E402

desktop = session.Desktop().start()
try:
    env = {**os.environ, **desktop.env, "QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
           "QT_ACCESSIBILITY": "1"}
    sys.exit(subprocess.call(sys.argv[1:], env=env))
finally:
    desktop.stop()
