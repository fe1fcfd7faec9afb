# SPDX-License-Identifier: MIT
"""The desktops the tests run on, one session class each, behind one protocol (session.Desktop),
with what each cannot do in one table (quirks.QUIRKS).

    with desktops.session("sway") as desktop:
        run = desktop.program([program])
        desktop.wait_for_windows(["Form1", "Form2"])
        desktop.close("Form1")
"""

from .gnome import GnomeWayland, GnomeX11
from .kwin import KWinWayland, KWinX11
from .process import DesktopError, Run, wait_for  # noqa: F401
from .session import Desktop, DesktopMissing, Window  # noqa: F401
from .wayland import Sway, Weston
from .wine import Wine  # noqa: F401
from .x11 import Bare, Fluxbox, Icewm, Openbox, Xfwm4

# Every desktop a scenario runs on, by its name in the quirks table and in the tests' names.
DESKTOPS = {cls.name: cls for cls in (Openbox, Xfwm4, Fluxbox, Icewm, KWinX11, GnomeX11,
                                      Sway, Weston, KWinWayland, GnomeWayland)}
# Sessions the tests use beside them: an X server without a window manager.
SESSIONS = dict(DESKTOPS, bare=Bare)


def session(name, **options):
    """A new session of the desktop of that name (not yet started: use it as a context manager)."""
    try:
        return SESSIONS[name](**options)
    except KeyError:
        raise ValueError("unknown desktop %r (one of %s)" % (name, ", ".join(SESSIONS))) from None
