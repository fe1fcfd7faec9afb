# SPDX-License-Identifier: MIT
"""What each desktop cannot do, or does differently, in ways a test must know of, and why: the one
table for every desktop. A scenario that meets a quirk is skipped with its reason, or checks what
the quirk says instead; a quirk is the desktop's own behaviour (measured on Debian 12's packages),
never what the program does wrong. Adding a desktop adds its rows here."""

# Wayland: a client is never told that the user minimised or restored it (xdg-shell has no such
# event), so the program cannot hide the windows a minimised form owns, as it does on X11.
_NO_MINIMISE_NOTICE = ("xdg-shell tells a client nothing when the user minimises or restores it: the program "
                       "cannot withdraw the windows a minimised form owns, and the desktop's list keeps them")

# The compositor offers no xdg-decoration: the program draws its title bars with libdecor, whose
# plugin (libdecor-0-plugin-1-cairo) maps libdbus and asks the session bus for the desktop's settings
# itself, and leaves libdbus's allocations for that behind at the program's end (measured with
# LeakSanitizer, with and without accessibility).
_NO_SERVER_DECORATIONS = ("the compositor draws no title bars (no xdg-decoration): the program draws them with "
                          "libdecor, whose plugin maps libdbus, asks the session bus for the desktop's settings and "
                          "leaves libdbus's allocations for that at the program's end")

QUIRKS = {
    "openbox": {
        "lists-destroyed-windows": "openbox has been seen to keep a destroyed window in _NET_CLIENT_LIST for "
                                   "as long as it was watched (15 s), twice in all: in one CI run, and in about "
                                   "20,000 starts on a loaded machine of a program whose windows were asked "
                                   "to close as they were made. wmctrl -l then fails with BadWindow",
        "form2-over-form1s-title-bar": "the program's fault, not openbox's: openbox places Form1 itself (it has no "
                                       "position of its own), and under load it was seen twice in about 20 runs to "
                                       "put it elsewhere than where the program placed Form2, one title bar down "
                                       "and right of where Form1 would be; Form2 then covers part of Form1's title "
                                       "bar (not all of it). Form2's place should follow Form1's real one",
    },
    "xfwm4": {
        "no-empty-client-list": "xfwm4 deletes _NET_CLIENT_LIST from the root window while it manages no "
                                "window, where the others keep an empty list: wmctrl -l then fails",
        "needs-session-bus": "xfwm4 reads its settings through xfconf, which it reaches over a D-Bus "
                             "session bus; without one it exits at start (\"Missing data from default files\")",
    },
    "fluxbox": {
        "sets-wallpaper": "fluxbox runs `fbsetbg -z` at every start to restore the last wallpaper, even "
                          "with `background: none`; where no wallpaper setter is installed that pops up an "
                          "xmessage window. The session's style overlay says `background: unset`, which "
                          "keeps fluxbox from running fbsetbg at all (fluxbox-style(5))",
        "drag-threshold": "fluxbox draws no border to drag, only a grip at the bottom right corner, and "
                          "starts a resize once the pointer has moved past its threshold: a window dragged "
                          "by its grip grows by less than the hand moved, and by a pixel or two the other way",
    },
    "icewm": {
        "misplaced-transient-notice": "the one synthetic ConfigureNotify (ICCCM 4.1.5) icewm sends for Form2, "
                                      "which is transient for Form1, says its client area is 19 pixels lower than "
                                      "the server has it (measured: 42,93 against 42,74, with the position Form2 "
                                      "asked for, 42,74, and StaticGravity), and no notice follows: a program that "
                                      "keeps where the window manager says its window is has Form2 19 pixels low",
    },
    "kwin-x11": {
        "drag-threshold": "KWin starts a resize once the pointer has moved past its drag threshold, and "
                          "counts the drag from there: a window grows by less than the hand moved",
    },
    "gnome-x11": {
        "server-dpi-reset": "GNOME Shell applies its monitor configuration through RandR, and the X server "
                            "then reports 96 DPI whatever Xvfb's -dpi said; a GNOME user's DPI reaches "
                            "programs as Xft.dpi (with the scaling factor) instead",
    },
    "sway": {
        "no-minimise": "sway has no minimised state: it ignores xdg_toplevel.set_minimized and has no "
                       "taskbar to restore a window from",
        "no-taskbar": "sway has no task list: its tree lists every view, owned or not",
        "no-owner-list": "sway's tree does not say which view a view belongs to (xdg_toplevel.set_parent)",
        "tiles": "sway tiles a toplevel over the output and sizes it itself; Form2, which has a parent, floats "
                 "above it, so sway alone decides where both are",
        "no-minimise-notice": _NO_MINIMISE_NOTICE,
    },
    "weston": {
        "no-server-decorations": _NO_SERVER_DECORATIONS,
        "no-remote-control": "weston offers no IPC, no foreign-toplevel list and no virtual input: nothing but "
                             "a hand at its seat can list, close, click or type into its windows, so the tests "
                             "see it only through its screenshots and the program's own exit",
        "no-minimise-notice": _NO_MINIMISE_NOTICE,
    },
    "kwin-wayland": {
        "no-minimise-notice": _NO_MINIMISE_NOTICE,
    },
    "gnome-wayland": {
        "no-server-decorations": _NO_SERVER_DECORATIONS,
        "no-minimise-notice": _NO_MINIMISE_NOTICE,
        "no-skip-taskbar": "on Wayland no window can say that it has no taskbar button: GNOME Shell lists Form2 "
                           "beside Form1 in its window switcher (switch-windows)",
    },
}


def quirk(desktop, name):
    """Why the desktop has the quirk NAME, or None when it has not."""
    return QUIRKS.get(desktop, {}).get(name)
