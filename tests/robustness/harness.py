# SPDX-License-Identifier: MIT
"""What the robustness tests and the long-run scripts share: the programs under test and the checks
that nothing is left behind (a program run whose output is read with deadlines is desktops' Run).

The programs come from the environment (CTest and the scripts set it):
PELLISK, PELLISK_FAULT_PROBE (tests/robustness/fault_probe.cpp), PELLISK_X_CLIENT (x_client.cpp).
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import desktops  # noqa: E402
from desktops.case import program  # noqa: E402,F401
from desktops.process import DesktopError, wait_for  # noqa: E402,F401


def XSession(wm="openbox", **options):
    """An X11 desktop under the window manager wm (None or False: none), not yet started."""
    return desktops.session(wm or "bare", **options)


def parse_state(text):
    """'modal=0 fsModal=0 ...' as the fault probe writes it, as a dict."""
    return dict(item.split("=", 1) for item in text.split())


def _process_facts(pid):
    """(parent, session id, name, environment) of a live process, or None when it is gone or not
    ours to read."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            # The name is in parentheses and may hold spaces: the fields after its last ")" count.
            text = stat.read()
        fields = text[text.rindex(")") + 2:].split()
        with open("/proc/%d/environ" % pid, "rb") as environ:
            variables = environ.read().split(b"\0")
    except (OSError, ValueError):
        return None
    name = text[text.index("(") + 1:text.rindex(")")]
    return int(fields[1]), int(fields[3]), name, variables


def processes_on_display(session):
    """Live processes on the session's display that this test started, other than the session's
    own window manager and its helpers: a finished program must leave none. A process counts when
    this test is among its ancestors, or when it was orphaned inside this test's session (a child
    that outlived its parent); a leftover of another run that carries a reused display number, or a
    window manager another session started, does not."""
    wanted = b"DISPLAY=" + session.display.encode()
    manager = session.window_manager.pid if session.window_manager is not None else None
    me, my_session = os.getpid(), os.getsid(0)
    facts = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) != me:
            found = _process_facts(int(entry))
            if found is not None:
                facts[int(entry)] = found

    def started_here(pid):
        parent, sid = facts[pid][0], facts[pid][1]
        if parent == 1:
            return sid == my_session
        seen = set()
        while parent not in (0, 1, me) and parent in facts and parent not in seen:
            seen.add(parent)
            parent = facts[parent][0]
        return parent == me

    found = []
    for pid, (_, sid, name, variables) in sorted(facts.items()):
        if manager is not None and sid == manager:
            continue  # the window manager and what it started (it leads a session of its own)
        if wanted in variables and started_here(pid):
            found.append("%d (%s)" % (pid, name))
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
