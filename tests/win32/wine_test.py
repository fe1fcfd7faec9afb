#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Windows build under Wine, on a private desktop with a window manager: what a user sees (and a
screen reader reads) of Pellisk.exe, the show-time bracket against the system's own services, and a
failed start-up.

  wine_test.py TEST_NAME
Environment: WINEPREFIX (made by wine_prefix.py), PELLISK_EXE, BRACKET_PROBE_EXE,
BROKEN_FORM_EXE, START_SHOWN_EXE, PLATFORM_PROBE_EXE, RUNTIME_PROBE_EXE, DPI_PROBE_EXE, SYS_COLOR_PROBE_EXE,
ACCESSIBILITY_PROBE_EXE (paths to the built programs).
"""
import json
import os
import re
import sys
import unittest

from wine_desktop import Desktop

CLIENT = (635, 299)
SKIP_TASKBAR = "_NET_WM_STATE_SKIP_TASKBAR"
MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
HIDDEN = "_NET_WM_STATE_HIDDEN"


def program(variable):
    path = os.environ[variable]
    if not os.path.isfile(path):
        raise AssertionError(f"{variable}: {path} is not built (cmake --build --preset win32)")
    return path


class PelliskTest(unittest.TestCase):
    def setUp(self):
        self.exe = program("PELLISK_EXE")
        self.desktop = self.enterContext(Desktop(os.environ["WINEPREFIX"]))

    def start(self, *start_options):
        """Starts Pellisk, plainly or through `start` with its options; waits for the main window."""
        if start_options:
            # /wait: start returns the program's exit code.
            self.process = self.desktop.wine("start", "/wait", *start_options, "/unix", self.exe)
        else:
            self.process = self.desktop.wine(self.exe)
        return self.desktop.wait_for_windows("Form1")

    def start_shown(self, show_command):
        """Starts Pellisk with this show command in its startup information."""
        windows_path = "Z:" + self.exe.replace("/", "\\")
        self.process = self.desktop.wine(program("START_SHOWN_EXE"), str(show_command), windows_path)
        return self.desktop.wait_for_windows("Form1")

    def assert_not_on_screen(self, title):
        """Hidden (no longer managed) or minimised along with its owner: not viewable either way."""
        window = self.desktop.windows().get(title)
        if window is not None:
            self.assertIn(HIDDEN, self.desktop.net_wm_state(window))
            self.assertEqual(self.desktop.geometry(window)[2], "IsUnMapped")

    def assert_exits_with(self, code):
        returned, output = self.desktop.finish(self.process)
        self.assertEqual(returned, code, output)

    def test_two_windows_second_owned_closing_second_hides_it_closing_main_exits_0(self):
        self.start()
        windows = self.desktop.wait_for_windows("Form1", "Form2")
        self.desktop.settle()
        # The application's own window never becomes a window on the desktop.
        self.assertEqual(sorted(self.desktop.windows()), ["Form1", "Form2"])
        form1, form2 = windows["Form1"], windows["Form2"]
        for window in (form1, form2):
            self.assertEqual(self.desktop.geometry(window), (*CLIENT, "IsViewable"))
        self.assertNotIn(SKIP_TASKBAR, self.desktop.net_wm_state(form1))
        self.assertIn(SKIP_TASKBAR, self.desktop.net_wm_state(form2))
        self.assertIsNone(self.desktop.transient_for(form1))
        self.assertEqual(self.desktop.transient_for(form2), form1)

        self.desktop.close(form2)
        self.desktop.wait_for(lambda: "Form2" not in self.desktop.windows(), "Form2 to be hidden")
        self.assertEqual(self.desktop.geometry(form2)[2], "IsUnMapped")
        self.desktop.settle()
        self.assertIsNone(self.process.poll(), "closing Form2 ended the program")
        self.assertEqual(sorted(self.desktop.windows()), ["Form1"])

        self.desktop.close(form1)
        self.assert_exits_with(0)

    def test_closing_main_window_while_second_is_visible_exits_0(self):
        self.start()
        windows = self.desktop.wait_for_windows("Form1", "Form2")
        self.desktop.close(windows["Form1"])
        self.assert_exits_with(0)

    def test_start_maximised_maximises_main_window_only(self):
        self.start("/max")
        windows = self.desktop.wait_for_windows("Form1", "Form2")
        form1, form2 = windows["Form1"], windows["Form2"]
        self.desktop.wait_for(lambda: MAXIMIZED <= self.desktop.net_wm_state(form1), "Form1 to be maximised")
        self.assertGreater(self.desktop.geometry(form1)[0], CLIENT[0])
        self.assertFalse(MAXIMIZED & self.desktop.net_wm_state(form2))
        self.assertEqual(self.desktop.geometry(form2), (*CLIENT, "IsViewable"))
        self.desktop.close(form1)
        self.assert_exits_with(0)

    def test_start_minimised_hides_second_window_until_restored(self):
        # Show command 7 (SW_SHOWMINNOACTIVE), as a shell's "start minimised" gives it. Wine's own
        # `start /min` gives 2 (SW_SHOWMINIMIZED), on which the program does not act.
        form1 = self.start_shown(7)["Form1"]
        self.desktop.wait_for(lambda: HIDDEN in self.desktop.net_wm_state(form1), "Form1 to be minimised")
        self.desktop.settle()
        self.assertEqual(self.desktop.geometry(form1)[2], "IsUnMapped")
        self.assert_not_on_screen("Form2")

        self.desktop.activate(form1)
        self.desktop.wait_for(lambda: HIDDEN not in self.desktop.net_wm_state(form1), "Form1 to be restored")
        form2 = self.desktop.wait_for_windows("Form2")["Form2"]
        self.desktop.wait_for(lambda: self.desktop.geometry(form2)[2] == "IsViewable", "Form2 to be shown again")
        self.assertEqual(self.desktop.geometry(form1), (*CLIENT, "IsViewable"))
        self.assertEqual(self.desktop.geometry(form2), (*CLIENT, "IsViewable"))
        self.assertNotIn(HIDDEN, self.desktop.net_wm_state(form2))
        self.assertEqual(self.desktop.transient_for(form2), form1)
        self.desktop.close(form1)
        self.assert_exits_with(0)

    def test_at_144_dpi_client_area_is_scaled_by_one_and_a_half(self):
        # Wine gives a DPI-aware process the DPI of its settings; an unaware one would see 96 and
        # keep 635x299. MulDiv rounds the half pixel up.
        desktop_key = r"HKCU\Control Panel\Desktop"
        self.desktop.run(["wine", "reg", "add", desktop_key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f"])
        self.addCleanup(self.desktop.run, ["wine", "reg", "delete", desktop_key, "/v", "LogPixels", "/f"])
        self.start()
        windows = self.desktop.wait_for_windows("Form1", "Form2")
        for window in windows.values():
            self.assertEqual(self.desktop.geometry(window), (953, 449, "IsViewable"))
        self.desktop.close(windows["Form1"])
        self.assert_exits_with(0)


class PlacementTest(unittest.TestCase):
    """Form2 is placed as Windows places a default-positioned window after another: down and to the
    right of Form1, whatever the window manager does with a position the program asks for."""

    def check_form2_cascades_from_form1(self, window_manager):
        with Desktop(os.environ["WINEPREFIX"], window_manager) as desktop:
            process = desktop.wine(program("PELLISK_EXE"))
            windows = desktop.wait_for_windows("Form1", "Form2")
            desktop.settle()
            form1, form2 = desktop.frame(windows["Form1"]), desktop.frame(windows["Form2"])
            covers = form2[0] <= form1[0] and form2[1] <= form1[1] and form2[2] >= form1[2] and form2[3] >= form1[3]
            self.assertFalse(covers, f"under {window_manager} Form2's frame {form2} covers Form1's {form1}")
            self.assertGreater(form2[0], form1[0], f"under {window_manager}: Form2 {form2}, Form1 {form1}")
            self.assertGreater(form2[1], form1[1], f"under {window_manager}: Form2 {form2}, Form1 {form1}")
            desktop.close(windows["Form1"])
            code, output = desktop.finish(process)
        self.assertEqual(code, 0, output)

    def test_under_xfwm4(self):
        self.check_form2_cascades_from_form1("xfwm4")

    def test_under_fluxbox(self):
        self.check_form2_cascades_from_form1("fluxbox")

    def test_under_icewm(self):
        self.check_form2_cascades_from_form1("icewm")

    def test_under_openbox(self):
        self.check_form2_cascades_from_form1("openbox")


class BracketTest(unittest.TestCase):
    def test_bracket_with_capture_held_under_system_services(self):
        probe = program("BRACKET_PROBE_EXE")
        with Desktop(os.environ["WINEPREFIX"]) as desktop:
            code, output = desktop.finish(desktop.wine(probe))
        print(output)
        self.assertNotIn("FAILED", output)
        self.assertIn("ok: WM_CANCELMODE reached the holder first", output)
        self.assertEqual(code, 0, output)


class PlatformTest(unittest.TestCase):
    def test_platform_services_against_the_system(self):
        probe = program("PLATFORM_PROBE_EXE")
        with Desktop(os.environ["WINEPREFIX"]) as desktop:
            code, output = desktop.finish(desktop.wine(probe))
        print(output)
        self.assertNotIn("FAILED", output)
        self.assertIn("ok: a failed call is an exception naming the call", output)
        self.assertEqual(code, 0, output)


class StartupErrorTest(unittest.TestCase):
    # The message the framework gives for this damage on every system; the unit tests check the same.
    MESSAGE = "Error reading form TFORM2 at Form2: the stream ends early."

    def test_unreadable_second_form_shows_application_error_and_exits_1(self):
        broken = program("BROKEN_FORM_EXE")
        with Desktop(os.environ["WINEPREFIX"]) as desktop:
            # Wine's message box channel reports the text each box shows.
            desktop.env["WINEDEBUG"] = "-all,trace+msgbox"
            process = desktop.wine(broken)
            box = desktop.wait_for_windows("Application Error")["Application Error"]
            desktop.settle()
            # The loop never ran: neither form was put on screen.
            self.assertEqual(sorted(desktop.windows()), ["Application Error"])
            self.assertIsNone(process.poll(), "the program ended before the box was dismissed")
            desktop.close(box)
            code, output = desktop.finish(process)
        self.assertEqual(code, 1, output)
        shown = re.findall(r'MSGBOX_OnInit L"((?:[^"\\]|\\.)*)"', output)
        self.assertEqual(len(shown), 1, output)
        text = re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r", "t": "\t"}.get(m.group(1), m.group(1)), shown[0])
        self.assertEqual(text, "Exception FormReadError in module PelliskBrokenForm.exe.\n" + self.MESSAGE)


class RuntimeTest(unittest.TestCase):
    """The C++ runtime as the Windows build links it, with the framework's terminate handler."""

    def run_probe(self, mode):
        probe = program("RUNTIME_PROBE_EXE")
        with Desktop(os.environ["WINEPREFIX"]) as desktop:
            return desktop.finish(desktop.wine(probe, mode))

    def test_exception_class_names_read_as_written(self):
        code, output = self.run_probe("names")
        print(output)
        self.assertNotIn("FAILED", output)
        self.assertIn("ok: St13runtime_error reads as std::runtime_error", output)
        self.assertEqual(code, 0, output)

    def test_terminate_names_the_exception_and_aborts(self):
        code, output = self.run_probe("terminate")
        # The framework's handler, not the runtime's, which would say "probe::Templated<int>".
        self.assertIn("terminate called after throwing an instance of 'N5probe9TemplatedIiEE'\n"
                      "  what():  the probe's uncaught exception\n", output)
        self.assertEqual(code, 3, output)  # the C runtime's abort


class DpiTest(unittest.TestCase):
    def test_a_form_takes_the_rectangle_suggested_for_a_new_dpi(self):
        probe = program("DPI_PROBE_EXE")
        with Desktop(os.environ["WINEPREFIX"]) as desktop:
            code, output = desktop.finish(desktop.wine(probe))
        print(output)
        self.assertNotIn("FAILED", output)
        self.assertIn("ok: the window takes the rectangle the system suggests", output)
        # 635x299 at 96 DPI is 953x449 at 144; a frame taken from the minimised window made it 725x453.
        self.assertIn("the form is at 96 pixels per inch", output)
        self.assertIn("restored from minimised: a client area of 953x449", output)
        self.assertIn("restored from maximised: a client area of 750x450", output)
        self.assertEqual(code, 0, output)



class SysColorTest(unittest.TestCase):
    """The forms' background is the system's button-face colour, also after the system changes it."""
    NEW = "0080ff"

    def test_forms_repaint_in_the_new_button_face_colour(self):
        probe = program("SYS_COLOR_PROBE_EXE")
        new = tuple(bytes.fromhex(self.NEW))
        with Desktop(os.environ["WINEPREFIX"]) as desktop:
            process = desktop.wine(probe, self.NEW)
            windows = desktop.wait_for_windows("Form1", "Form2", "Change colours")
            desktop.settle()
            # Form2 is cascaded over Form1's lower right: Form1 is read near its top left, Form2 near
            # its lower right, each where it is in sight.
            spots = {windows["Form1"]: (8, 8), windows["Form2"]: (CLIENT[0] - 8, CLIENT[1] - 8)}

            def shown():
                return [desktop.pixel(window, x, y) for window, (x, y) in spots.items()]
            before = shown()
            desktop.close(windows["Change colours"])
            try:
                desktop.wait_for(lambda: shown() == [new, new], f"both forms to show {new}")
            except AssertionError:
                self.fail(f"the forms show {shown()} where the system's button face is {new} now")
            desktop.close(windows["Form1"])
            code, output = desktop.finish(process)
        self.assertEqual(code, 0, output)
        self.assertIn(f"the system's button face is now {self.NEW}\n", output)
        original = tuple(bytes.fromhex(re.search(r"the system's button face is ([0-9a-f]{6})\n", output).group(1)))
        self.assertNotEqual(original, new)
        self.assertEqual(before, [original, original])



class AccessibilityTest(unittest.TestCase):
    """The program's windows and its error box as a screen reader reads them, through the system's
    accessibility objects (oleacc), from another process."""

    def read(self, desktop, *titles):
        """{(title, object, child): what the probe read} for these windows."""
        result = desktop.run(["wine", program("ACCESSIBILITY_PROBE_EXE"), *titles], check=False)
        print(result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        read = [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]
        return {(o["window"], o["object"], o["child"]): o for o in read}

    def test_forms_read_by_their_captions_and_form2_closed_reads_invisible(self):
        with Desktop(os.environ["WINEPREFIX"]) as desktop:
            process = desktop.wine(program("PELLISK_EXE"))
            windows = desktop.wait_for_windows("Form1", "Form2")
            read = self.read(desktop, "Form1", "Form2")
            for title in ("Form1", "Form2"):
                client = read[(title, "client", 0)]
                self.assertEqual((client.get("name"), client.get("role")), (title, "client"), client)
                # Shown, and enabled again after Form2's show-time bracket.
                self.assertFalse({"invisible", "unavailable"} & set(client["state"]), client)

            desktop.close(windows["Form2"])
            desktop.wait_for(lambda: "Form2" not in desktop.windows(), "Form2 to be hidden")
            self.assertIn("invisible", self.read(desktop, "Form2")[("Form2", "client", 0)]["state"])
            desktop.close(windows["Form1"])
            code, output = desktop.finish(process)
        self.assertEqual(code, 0, output)

    def test_error_box_reads_as_its_caption_its_text_and_a_focused_ok_button(self):
        with Desktop(os.environ["WINEPREFIX"]) as desktop:
            process = desktop.wine(program("BROKEN_FORM_EXE"))
            box = desktop.wait_for_windows("Application Error")["Application Error"]
            read = self.read(desktop, "Application Error")
            self.assertEqual(read[("Application Error", "client", 0)].get("name"), "Application Error")
            children = [o for o in read.values() if o["object"] == "child client"]
            text = "Exception FormReadError in module PelliskBrokenForm.exe.\n" + StartupErrorTest.MESSAGE
            self.assertIn(text, [child.get("name") for child in children])
            buttons = [child for child in children if child["class"] == "Button"]
            self.assertEqual([button.get("name") for button in buttons], ["OK"])
            self.assertIn("focused", buttons[0]["state"])
            desktop.close(box)
            code, output = desktop.finish(process)
        self.assertEqual(code, 1, output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
