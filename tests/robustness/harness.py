# SPDX-License-Identifier: MIT
"""What the robustness tests and the long-run scripts share: the programs under test and the checks
that nothing is left behind (a program run whose output is read with deadlines is xsession's Run).

The programs come from the environment (CTest and the scripts set it):
PELLISK, PELLISK_FAULT_PROBE (tests/robustness/fault_probe.cpp), PELLISK_X_CLIENT (x_client.cpp).
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11"))
from xsession import Run, XSession, XSessionError  # noqa: E402,F401


def program(variable):
    path = os.environ.get(variable, "")
    if not path or not os.path.exists(path):
        raise RuntimeError("%s does not name a built program: %r" % (variable, path))
    return path


def parse_state(text):
    """'modal=0 fsModal=0 ...' as the fault probe writes it, as a dict."""
    return dict(item.split("=", 1) for item in text.split())


def processes_on_display(session):
    """Live processes started on the session's display other than its window manager and the
    helpers it started (its process group): a finished program must leave none. Found by their
    environment, so other users' programs do not count."""
    wanted = b"DISPLAY=" + session.display.encode()
    manager = session.window_manager.pid if session.window_manager is not None else None
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            if manager is not None and os.getpgid(int(entry)) == manager:
                continue
            with open("/proc/%s/environ" % entry, "rb") as environ:
                variables = environ.read().split(b"\0")
            with open("/proc/%s/comm" % entry) as comm:
                name = comm.read().strip()
        except OSError:
            continue  # gone meanwhile, or not ours to read
        if wanted in variables:
            found.append("%s (%s)" % (entry, name))
    return found


def wait_until_no_windows(session, timeout=3.0):
    """Waits until the window manager lists no window; returns what it still lists after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        listed = session.managed_windows()
        if not listed or time.monotonic() >= deadline:
            return listed
        time.sleep(0.02)


def close_by_window_manager(session, wid):
    """Asks the window manager to close the window, as the title bar's close button does."""
    session.run(["wmctrl", "-i", "-c", hex(wid)])


def find_windows_without_wm(session, titles, timeout=10.0):
    """{title: id} of top-level windows with exactly these names (no window manager keeps a list)."""
    return session.wait_for_visible_windows(titles, timeout)
