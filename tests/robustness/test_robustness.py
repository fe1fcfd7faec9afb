#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Pellisk under faults, a lost display and load, each case on a private Xvfb (with openbox unless
it says otherwise). CTest runs each case and passes the programs' paths in the environment; the
long runs of the same code are scripts/robustness-*.sh."""

import os
import random
import shutil
import subprocess
import tempfile
import time
import unittest

import display_loss
import harness
import start_close
import storm
from desktops.case import ProgramCase, on_desktops
from harness import XSession, parse_state, wait_for


class DesktopCase(ProgramCase):
    area = "robustness"
    desktop = "openbox"
    starts_own = True

    def start_session(self, wm="openbox", **kw):
        return self.start_desktop(wm or "bare", **kw)

    def start(self, session, argv, env=None):
        run = session.program(argv, env)
        self.addCleanup(run.end)
        return run

    def assert_exits(self, run, code=0, within=5.0, stderr=()):
        returned = run.wait(within)
        self.assertIsNotNone(returned, "the program did not end within %.1f s" % within)
        self.assertEqual(returned, code, run.stderr_text())
        self.assertEqual(run.stderr_lines(), list(stderr))

    def assert_nothing_left(self, session):
        self.assertEqual(harness.wait_until_no_windows(session), [])
        self.assertEqual(harness.processes_on_display(session), [])

    @staticmethod
    def end_process(proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait(timeout=5)
        for stream in (proc.stdout, proc.stderr):
            if stream:
                stream.close()

    def x_client(self, session, *args):
        return session.run([harness.program("PELLISK_X_CLIENT")] + [str(a) for a in args])


class BracketFaults(DesktopCase):
    """A fault at each step of Form2's show handler that can raise, injected by the fault probe on a
    real display: the state the handler touches is put back, the message box with the exception's
    text comes up titled with the application title and is dismissed, and the program goes on and
    closes with 0."""

    # Right after the handler unwound, as before it ran. The keyboard focus is not among them: a
    # window being disabled loses it, in a clean run as well.
    AS_BEFORE = ("modal", "fsModal", "focused", "saved", "cursor", "shown", "focusCount", "capture", "active", "disabled")
    # Once Show has returned (and the box is gone), as in a run without a fault. The cursor shape is
    # not among them: it follows the pointer, which the box had under it.
    AS_CLEAN = ("modal", "fsModal", "focused", "saved", "cursor", "focusCount", "capture", "focus", "active", "disabled")

    def setUp(self):
        self.session = self.start_session(dpi=96)
        self.probe = harness.program("PELLISK_FAULT_PROBE")
        self.clean = self.run_probe("none")
        self.assertNotIn("handled", self.clean)
        self.assertEqual(self.clean["after"]["modal"], "0")

    def run_probe(self, fault):
        """Runs the probe to its end: dismisses its message box if one comes, checks its windows and
        closes Form1. Returns what it reported."""
        run = self.start(self.session, [self.probe, fault])
        report = {"title": run.line_starting("title=")}
        report["before"] = parse_state(run.line_starting("before "))
        line = run.line()
        if line.startswith("handled "):
            report["handled"] = line[len("handled "):]
            report["at-handling"] = parse_state(run.line_starting("at-handling "))
            box = self.session.wait_for_ids([report["title"]])[report["title"]]
            self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", self.session.xprop(box, "_NET_WM_WINDOW_TYPE"))
            self.assertTrue(run.running(), "the program ended with the box up")
            # The user presses Return where the desktop put the focus; nothing activates the box.
            try:
                self.session.answer_box_with_return(box)
            except harness.DesktopError as error:
                # The next run shares the display: this one's box must not linger there.
                run.end()
                harness.wait_until_no_windows(self.session)
                raise self.failureException("%s (after the fault %s)" % (error, fault)) from None
            line = run.line()
        if line.startswith("allocations="):
            report["allocations"] = int(line.split("=", 1)[1])
            line = run.line()
        self.assertTrue(line.startswith("after "), line)
        report["after"] = parse_state(line[len("after "):])

        windows = self.session.wait_for_ids(["Form1", "Form2"], exact=True)
        for title, wid in windows.items():
            self.assertIn("Client accepts input or input focus: True", self.session.xprop(wid, "WM_HINTS"),
                          "%s after %s" % (title, fault))
        self.assertTrue(run.running())
        harness.close_by_window_manager(self.session, windows["Form1"])
        # A message box also writes its caption and text to stderr, as one line.
        box_lines = []
        if "handled" in report:
            text = report["handled"] + ("." if report["handled"][-1:] > "." else "")
            box_lines.append("%s: %s: %s" % (os.path.basename(self.probe), report["title"], text))
        self.assert_exits(run, 0, stderr=box_lines)
        self.assert_nothing_left(self.session)
        return report

    def check_fault(self, fault, message):
        report = self.run_probe(fault)
        self.assertEqual(report.get("handled"), message, "the exception the application's handling received")
        self.assertEqual(report["before"], self.clean["before"], "each run starts the bracket from the same state")
        for key in self.AS_BEFORE:
            self.assertEqual(report["at-handling"][key], report["before"][key], "%s right after the handler" % key)
        self.assertIn(report["at-handling"]["focus"], (report["before"]["focus"], "none"))
        for key in self.AS_CLEAN:
            self.assertEqual(report["after"][key], self.clean["after"][key], "%s once shown" % key)

    def test_an_event_handler_fails(self):
        for fault, message in (("modal-begin", "OnModalBegin failed on purpose"),
                               ("modal-end", "OnModalEnd failed on purpose"),
                               ("drag-end", "the drag's end failed on purpose")):
            with self.subTest(fault=fault):
                self.check_fault(fault, message)

    def test_each_allocation_fails(self):
        counted = self.run_probe("count-allocations")
        allocations = counted["allocations"]
        self.assertGreater(allocations, 0, "the handler allocates its saved-focus entry and its window lists")
        for k in range(allocations):
            with self.subTest(allocation=k):
                self.check_fault("fail-allocation=%d" % k, "std::bad_alloc")
        # One past the last allocation nothing fails: the count covered the whole handler.
        beyond = self.run_probe("fail-allocation=%d" % allocations)
        self.assertNotIn("handled", beyond)
        self.assertEqual(beyond["after"], self.clean["after"])


class DisplayLoss(DesktopCase):
    """The X server killed under the program: exit code 1 within a second, one line on stderr."""

    def test_server_killed_at_each_kind_of_moment(self):
        seed = random.SystemRandom().randrange(1 << 30)
        for outcome in display_loss.run_many(display_loss.MOMENTS, 2, seed):
            with self.subTest(moment=outcome.moment, seed=seed):
                self.assertEqual(outcome.problems(), [])

    def test_server_gone_just_before_a_write_or_a_wait(self):
        # The program is held up at the N-th call, the server killed, the program let go on. Without
        # a window manager it writes 5 times: the handshake (1), its batch of atoms, resources and
        # RandR's presence (2), RandR's monitors (3), both windows with their maps and the first
        # icon (4), the second icon (5). It polls before each write, for each of the three answers
        # it waits for (2, 4, 6), and then (9) for its first events.
        stall = harness.program("PELLISK_STALL")
        for function, call in (("writev", 1), ("writev", 2), ("writev", 3), ("writev", 4), ("writev", 5),
                               ("poll", 2), ("poll", 4), ("poll", 6), ("poll", 8), ("poll", 9)):
            with self.subTest(call="%s #%d" % (function, call)), XSession(wm=False) as session, \
                    tempfile.TemporaryDirectory() as scratch:
                flag = os.path.join(scratch, "stalled")
                env = dict(session.env, LD_PRELOAD=stall, PELLISK_STALL_CALL=function, PELLISK_STALL_AT=str(call),
                           PELLISK_STALL_MS="300", PELLISK_STALL_FLAG=flag,
                           ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
                run = session.program([harness.program("PELLISK")], env)
                try:
                    wait_for(lambda: os.path.exists(flag), "the call to stall")
                    session.kill_server()
                    killed = time.monotonic()
                    code = run.wait(5)
                    seconds = time.monotonic() - killed
                finally:
                    run.end()
                self.assertEqual(code, 1, "a negative code is the signal that ended it: %s" % run.stderr_text())
                self.assertLess(seconds, 1.0)
                lines = run.stderr_lines()
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(session.display, lines[0])
                self.assertTrue(lines[0].startswith("Pellisk: "), "the program's own message: %r" % lines[0])


class StartAndClose(DesktopCase):
    # Memcheck cannot run a program built with a sanitizer, which brings its own allocator.
    unsanitized = {"test_one_cycle_under_valgrind"}

    def test_cycles_in_both_orders(self):
        session = self.start_session(dpi=96)
        # The check for processes left behind does see a running program.
        run = self.start(session, [harness.program("PELLISK")])
        windows = session.wait_for_ids(["Form1", "Form2"])
        self.assertEqual(harness.processes_on_display(session), ["%d (Pellisk)" % run.pid])
        harness.close_by_window_manager(session, windows["Form1"])
        self.assert_exits(run, 0)

        for i in range(20):
            cycle = start_close.run_cycle(session, start_close.ORDERS[i % 2])
            with self.subTest(cycle=i, order=cycle.order):
                self.assertEqual(cycle.problems, [])
                self.assertEqual(cycle.code, 0)

    def test_one_cycle_under_valgrind(self):
        session = self.start_session(dpi=96)
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, "memcheck.log")
            argv = ["valgrind", "--tool=memcheck", "--error-exitcode=99", "--leak-check=full", "--num-callers=40",
                    "--show-leak-kinds=all", "--errors-for-leak-kinds=all",
                    "--suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)), "valgrind.supp"),
                    "--log-file=" + log, harness.program("PELLISK")]
            cycle = start_close.run_cycle(session, "Form2 then Form1", argv, exit_limit=60)
            with open(log) as report:
                text = report.read()
        self.assertEqual(cycle.problems, [], text)
        self.assertIn("ERROR SUMMARY: 0 errors", text)


class Storms(DesktopCase):
    def test_close_requests_to_both_windows_at_once(self):
        session = self.start_session(dpi=96)
        for first, second in (("Form1", "Form2"), ("Form2", "Form1")):
            with self.subTest(first=first):
                run = self.start(session, [harness.program("PELLISK")])
                windows = session.wait_for_ids(["Form1", "Form2"], exact=True)
                self.x_client(session, "close", hex(windows[first]), hex(windows[second]))
                self.assert_exits(run, 0)
                self.assert_nothing_left(session)

    def test_close_requests_during_start_up(self):
        # The windows are asked to close as soon as the last of them exists, before the program has
        # read anything the server sent it. The program makes each window in the same write that
        # maps it, so whether the window manager has mapped the last one yet is a race.
        session = self.start_session(dpi=96)
        for titles in (["Form1"], ["Form2"], ["Form1", "Form2"]):
            with self.subTest(closed=titles):
                closer = session.popen([harness.program("PELLISK_X_CLIENT"), "close-on-create"] + titles)
                self.addCleanup(self.end_process, closer)
                self.assertEqual(closer.stdout.readline().strip(), "watching")
                run = self.start(session, [harness.program("PELLISK")])
                out, err = closer.communicate(timeout=20)
                self.assertEqual(closer.returncode, 0, err)
                said = out.split("\n")[:-1]
                self.assertEqual([line.split()[1] for line in said], titles)
                self.assertIn(said[-1], ["closed %s mapped=%s" % (titles[-1], m) for m in ("no", "yes")])
                if "Form1" not in titles:
                    # Closing Form2 only hides it; the program goes on with Form1.
                    form1 = session.wait_for_ids(["Form1"])["Form1"]
                    time.sleep(0.3)
                    self.assertTrue(run.running())
                    self.assertEqual([t for _, t in session.managed_windows()], ["Form1"])
                    harness.close_by_window_manager(session, form1)
                self.assert_exits(run, 0)
                self.assert_nothing_left(session)


class MinimiseStorm:
    """Under each window manager: they answer its requests in other orders."""
    area = "robustness"

    def test_rapid_minimise_and_restore_of_form1(self):
        problems = storm.run_storm(self.session)
        if problems:
            self.fail("; ".join(problems))
        DesktopCase.assert_nothing_left(self, self.session)


on_desktops(MinimiseStorm, ("openbox", "xfwm4", "fluxbox", "icewm"), globals(), prefix="Storms")


class NoWindowManager(DesktopCase):
    def test_windows_shown_and_closed_by_a_client(self):
        session = self.start_session(dpi=96, wm=False)
        for order in (["Form2", "Form1"], ["Form1"]):
            with self.subTest(closed=order):
                run = self.start(session, [harness.program("PELLISK")])
                windows = harness.find_windows_without_wm(session, ["Form1", "Form2"])
                for title, wid in windows.items():
                    self.assertEqual(session.map_state(wid), "IsViewable", title)
                if order[0] == "Form2":
                    self.x_client(session, "close", hex(windows["Form2"]))
                    wait_for(lambda: session.map_state(windows["Form2"]) == "IsUnMapped", "Form2 hidden")
                    time.sleep(0.2)
                    self.assertTrue(run.running())
                    self.assertEqual(session.map_state(windows["Form1"]), "IsViewable")
                self.x_client(session, "close", hex(windows["Form1"]))
                self.assert_exits(run, 0)
                self.assertEqual(harness.processes_on_display(session), [])


if __name__ == "__main__":
    unittest.main()
