# SPDX-License-Identifier: MIT
"""The one base of every desktop test: its desktop, the programs it starts (each ended when the
test is), and the checks they share. A class says how CTest registers it (desktops/__main__.py):

    area      the first part of its tests' names ("e2e", "wayland", "robustness", ...)
    desktop   the desktop its tests run on (a name of desktops.SESSIONS), or None
    labels    its CTest labels, beside the desktop's own
    per_class one CTest test (and one desktop) for all its cases, else one per case
    timeout   seconds
    unsanitized  the cases not run under a sanitizer, with why
"""

import functools
import os
import time
import unittest

from . import SESSIONS, session as new_session
from .process import DesktopError, context_switches, wait_for

# What the broken start-up program's exception says (its second form's description is cut short):
# the reader names the form and where in it the stream ended.
BROKEN_STARTUP_MESSAGE = r"Error reading form TFORM2 at Form2[\w.]*: the stream ends early"
APP_ID = "org.pellisk.Pellisk"


def program(variable):
    """The path of a built program CTest names in the environment."""
    path = os.environ.get(variable, "")
    if not path or not os.path.exists(path):
        raise AssertionError("%s does not name a built program: %r" % (variable, path))
    return path


def scaled(dpi):
    """Form1's and Form2's client size at this DPI: 635x299 at 96, rounded half away from zero."""
    return tuple((2 * n * dpi + 96) // (2 * 96) for n in (635, 299))


def unless(*names):
    """Skips the case on a desktop that has any of these quirks, saying why."""
    def decorate(method):
        @functools.wraps(method)
        def run(self):
            for name in names:
                reason = self.quirk(name)
                if reason:
                    self.skipTest("%s: %s" % (name, reason))
            return method(self)
        run.unless = names
        return run
    return decorate


def own_desktops(method):
    """The case starts its desktops itself (with options of its own, or one after another)."""
    method.own_desktops = True
    return method


def on_desktops(mixin, names, namespace, prefix=None):
    """A test class per desktop of mixin's cases, put into namespace (a module's globals())."""
    for name in names:
        cls = type("%s_%s" % (prefix or mixin.__name__, name.replace("-", "_")), (mixin, ProgramCase),
                   {"desktop": name, "__module__": namespace["__name__"], "parameterised": True})
        namespace[cls.__name__] = cls


class ProgramCase(unittest.TestCase):
    area = "desktop"
    desktop = None
    desktop_options = {}
    labels = ()
    per_class = False
    starts_own = False      # its cases start their desktops themselves
    parameterised = False
    timeout = 120
    unsanitized = {}

    # ---- the desktop --------------------------------------------------------------------------
    @classmethod
    def setUpClass(cls):
        cls.shared = None
        if cls.per_class and cls.desktop:
            cls.shared = new_session(cls.desktop, **cls.desktop_options)
            cls.shared.__enter__()
            cls.addClassCleanup(cls.shared.stop)

    def setUp(self):
        if self.shared is not None:
            self.session = self.shared
            # Added first, so run last: after the case's programs have been ended.
            self.addCleanup(lambda: wait_for(lambda: not self.shared.windows(), "the case's windows to go", 10))
        elif self.desktop and not self.starts_own and not getattr(getattr(self, self._testMethodName), "own_desktops", False):
            self.start_desktop()
        else:
            self.session = None

    def start_desktop(self, name=None, **options):
        """A desktop of this case's, ended when the case is; the one its programs start on."""
        desktop = new_session(name or self.desktop, **(options or self.desktop_options))
        desktop.__enter__()
        self.addCleanup(desktop.stop)
        self.session = desktop
        return desktop

    def restart_desktop(self, **options):
        """The case's desktop ended and a new one started (after a test killed it, say)."""
        self.session.stop()
        return self.start_desktop(**options)

    def quirk(self, name):
        return self.session.quirk(name)

    @property
    def family(self):
        return SESSIONS[self.desktop].family

    # ---- programs -----------------------------------------------------------------------------
    def start(self, path, *args, desktop=None, env=None, stdin=False, **kw):
        """A program on the desktop, ended with the case."""
        self.assertTrue(path and os.path.exists(path), "program not built: %r" % path)
        run = (desktop or self.session).program([path] + list(args), env=env, stdin=stdin, **kw)
        self.addCleanup(run.end)
        return run

    def start_with_stderr_closed(self, path, desktop=None):
        """The program with stderr a pipe whose reader is gone, as under a launcher that ended."""
        reader, writer = os.pipe()
        os.close(reader)
        try:
            return self.start(path, desktop=desktop, stderr=writer)
        finally:
            os.close(writer)

    def form_sizes(self, run):
        """{title: ((buffer w, h), (logical w, h), dpi, form's own client (w, h) or None when it is
        the buffer's)} as the Wayland probe reports them."""
        sizes, title = {}, None
        for word in run.ask("sizes").split():
            if "=" not in word:
                title = word
                sizes[title] = {}
                continue
            key, value = word.split("=", 1)
            sizes[title][key] = int(value) if key == "dpi" else tuple(int(n) for n in value.split("x"))
        return {t: (f["buffer"], f["logical"], f["dpi"], f.get("form")) for t, f in sizes.items()}

    # ---- checks ---------------------------------------------------------------------------------
    def assert_exits(self, run, code, within=5.0):
        returned = run.wait(within)
        if returned is None:
            self.fail("the program did not end within %.1f s" % within)
        self.assertEqual(returned, code, run.stderr_text())

    def assert_running(self, run, seconds=0.3):
        time.sleep(seconds)
        self.assertTrue(run.running(), "the program ended with %s: %s" % (run.proc.poll(), run.stderr_text()))

    def assert_exit_1(self, run, within, why="a signal or another code means a crash"):
        started = time.monotonic()
        returned = run.wait(5)
        self.assertIsNotNone(returned, "the program hung")
        self.assertLess(time.monotonic() - started, within)
        self.assertEqual(returned, 1, "%s: %s" % (why, returned))

    def assert_one_line_and_exit_1(self, run, within, *expected):
        self.assert_exit_1(run, within)
        lines = run.stderr_lines()
        self.assertEqual(len(lines), 1, lines)
        for text in expected:
            self.assertIn(text, lines[0])
        return lines[0]

    def assert_exit_1_with_stderr_closed(self, run, within):
        self.assert_exit_1(run, within, "-13 is SIGPIPE: the program died writing to the closed pipe")

    def wait_until_settled(self, run):
        # Start-up has settled once half a second passes without a switch (slow under a sanitizer
        # on a loaded machine).
        def settled():
            before = context_switches(run.pid)
            time.sleep(0.5)
            return context_switches(run.pid) == before
        wait_for(settled, "start-up to settle", timeout=20)

    def assert_idle(self, run):
        # Once start-up has settled, the program must sleep through the whole window.
        self.wait_until_settled(run)
        before = context_switches(run.pid)
        time.sleep(3)
        self.assertEqual(context_switches(run.pid) - before, 0, "the idle program was woken")

    def wait(self, condition, what, timeout=10.0):
        """wait_for, failing the case (not erring) when it times out."""
        try:
            return wait_for(condition, what, timeout)
        except DesktopError as error:
            raise self.failureException(str(error)) from None
