# SPDX-License-Identifier: MIT
"""Wine's desktop: an X11 desktop (Xvfb with a window manager, openbox unless told another, or
none) whose programs are Windows programs run by Wine in a prefix of the test's. Leaving it ends
Wine's server for the prefix, which outlives the programs, before the desktop."""

import subprocess

from . import quirks
from .x11 import Bare, Fluxbox, Icewm, Openbox, Xfwm4

WAIT = 60.0  # seconds; Wine's first start in a prefix is slow under emulation

MANAGERS = {"openbox": Openbox, "xfwm4": Xfwm4, "fluxbox": Fluxbox, "icewm": Icewm, None: Bare}


class WineDesktop:
    """What Wine adds to an X11 session: its prefix in the programs' environment, wine() to run a
    Windows program, and its server ended with the desktop. Wine(...) makes the session."""

    wine_needs = {"wine": "wine", "wineserver": "wine"}

    def quirk(self, name):
        # The window manager's quirks are the desktop's too.
        return quirks.quirk("wine", name) or quirks.quirk(self.manager_name, name)

    def start(self):
        super().start()
        self.env.update({
            "WINEPREFIX": self.prefix,
            "WINEARCH": "win32",
            "WINEDEBUG": "-all",
            # No menu entries in the user's desktop, no installers for .NET or HTML support.
            "WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree=d;mshtml=d",
        })

    def stop(self):
        if self.env:
            subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=WAIT, check=False)
        super().stop()

    def wine(self, *args):
        """Starts `wine args...`, its output and errors on one pipe; ended with the desktop."""
        process = subprocess.Popen(["wine", *args], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True)
        self.procs.append(process)
        return process


def Wine(prefix, manager="openbox", **options):
    """Wine's desktop under the window manager of that name (None: none), not yet started."""
    if manager not in MANAGERS:
        raise ValueError("unknown window manager %r; known: %s" % (manager, ", ".join(m for m in MANAGERS if m)))
    base = MANAGERS[manager]
    cls = type("Wine" + base.__name__, (WineDesktop, base),
               {"needs": dict(base.needs, **WineDesktop.wine_needs), "manager_name": base.name})
    session = cls(**dict({"timeout": WAIT}, **options))
    session.prefix = prefix
    return session
