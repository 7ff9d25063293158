# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
"""The stages' report: one line per check ("ok - ..." / "not ok - NAME: DETAIL") and the counts,
from any thread."""

import threading


class Results:
    def __init__(self):
        self.lock = threading.Lock()
        self.passed = 0
        self.failed = 0

    def add(self, ok, name, detail=""):
        with self.lock:
            if ok:
                self.passed += 1
                print(f"ok - {name}", flush=True)
            else:
                self.failed += 1
                print(f"not ok - {name}{': ' + detail if detail else ''}", flush=True)
