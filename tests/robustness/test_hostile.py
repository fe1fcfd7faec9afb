#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Pellisk against a hostile compositor, launcher or installation: a launch token too long for the
protocol, a compositor's error with bytes that would drive a terminal, a keymap cut short or
spoiled (through a proxy in front of the real compositor, wayland_proxy.py), libraries missing
(hidden in a private mount namespace, as on an install without them), a socket number that names
a standard stream. Each is a line on stderr at most, escaped, and the program goes on or ends as
the user would want."""

import os
import re
import subprocess
import sysconfig
import tempfile
import time
import unittest

import wayland_proxy
from desktops import images
from desktops.case import BROKEN_STARTUP_MESSAGE, ProgramCase, on_desktops, program

BOX = "Application Error"
KEY_A, KEY_B, KEY_ENTER = 30, 48, 28
HOSTILE = b"\x1b[31mred\x07\nsecond\xff\xfe"
HOSTILE_QUOTED = r'"\x1b[31mred\x07\nsecond\xff\xfe"'


def library_path(soname):
    """Where the system's loader finds soname for the program's architecture (Python's own: the
    machine may have others, i386 for Wine)."""
    path = os.path.join("/usr/lib", sysconfig.get_config_var("MULTIARCH"), soname)
    if not os.path.exists(path):
        raise AssertionError("%s is not installed (scripts/install-deps.sh test installs it)" % path)
    return os.path.realpath(path)


def hiding(argv, *sonames):
    """argv run in a private mount namespace where each library is an empty file, as on an install
    without it (the loader then says the file is too short)."""
    script = 'while [ "$1" != -- ]; do mount --bind /dev/null "$1" || exit 97; shift; done; shift; exec "$@"'
    return ["unshare", "--mount", "sh", "-c", script, "sh"] + [library_path(s) for s in sonames] + ["--"] + list(argv)


def controls(line):
    return [c for c in line if ord(c) < 0x20 or ord(c) == 0x7F]


class Helpers:
    """What the cases share: a program with libraries hidden, the proxy, the checks."""
    area = "robustness"

    def run_hidden(self, argv, sonames, env, **kw):
        run = self.session.program(hiding(argv, *sonames), env=env, **kw)
        self.addCleanup(run.end)
        return run

    def proxy(self, **options):
        folder = tempfile.mkdtemp(prefix="pellisk-proxy-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder]))
        proxy = wayland_proxy.Proxy(os.path.join(folder, "wayland-proxy"),
                                    os.path.join(self.session.runtime, self.session.socket), **options)
        self.addCleanup(proxy.close)
        return proxy

    def assert_one_line(self, run, code, *expected, within=5.0):
        self.assert_exits(run, code, within)
        lines = run.stderr_lines()
        self.assertEqual(len(lines), 1, lines)
        self.assertEqual(controls(lines[0]), [], lines[0])
        for text in expected:
            self.assertIn(text, lines[0])
        return lines[0]

    def assert_forms_up(self, run):
        """Both forms shown (as the Wayland probe reports, where the desktop lists nothing), and the
        program still running."""
        sizes = self.form_sizes(run)
        self.assertEqual(sorted(sizes), ["Form1", "Form2"])
        for title, (buffer, _, _, _) in sizes.items():
            self.assertTrue(buffer[0] > 0 and buffer[1] > 0, "%s is drawn: %s" % (title, sizes))
        self.assert_running(run)

    def type(self, *codes):
        """Keys typed by their Linux codes on a keyboard of the usual layout (sway's virtual one),
        one for the case. Its first key makes it the seat's: the program is given its keymap then,
        and is let take it before the keys that count, as wtype does."""
        if not getattr(self, "keyboard", None):
            self.keyboard = wayland_proxy.VirtualKeyboard(os.path.join(self.compositor.runtime, self.compositor.socket))
            self.addCleanup(self.keyboard.close)
            self.keyboard.press(KEY_B)
            time.sleep(0.3)
        self.keyboard.press(*codes)


class HostileCase(Helpers, ProgramCase):
    pass


class OnWayland(Helpers):
    """On a compositor that draws title bars (sway) and on one that draws none (weston)."""

    def test_a_launch_token_too_long_for_the_protocol_is_dropped_and_the_program_runs_on(self):
        # activate(token, surface): at 4,080 bytes the request would be over libwayland's 4,096,
        # and the library would end the whole connection.
        for length, dropped in ((4079, False), (4080, True), (131000, True)):
            with self.subTest(length=length):
                run = self.start(program("PELLISK_WAYLAND_PROBE"), stdin=True,
                                 env=self.session.client_env(XDG_ACTIVATION_TOKEN="a" * length))
                self.assert_forms_up(run)
                lines = run.stderr_lines()
                if dropped:
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn("activation token is %d bytes, more than Wayland can carry" % length, lines[0])
                else:
                    self.assertEqual(lines, [])
                run.send("quit")
                self.assert_exits(run, 0)

    def test_a_protocol_error_is_one_line_with_the_compositors_text_quoted(self):
        # The compositor's text holds a terminal's escape, a bell, a line break and bytes that are
        # no UTF-8. On the display object itself (as for a request of an unknown object), on a
        # global, and while connecting, when the choice of display would take X11 if it could.
        for where in ("display", "global", "connecting"):
            with self.subTest(where=where):
                text = HOSTILE
                if where == "connecting":
                    proxy = self.proxy(on_connect=wayland_proxy.display_error(1, 3, text))
                else:
                    proxy = self.proxy()
                run = self.start(program("PELLISK_WAYLAND_PROBE"), stdin=True,
                                 env=self.session.client_env(WAYLAND_DISPLAY=proxy.path))
                if where == "connecting":
                    expected = "wl_display@1: error 3: " + HOSTILE_QUOTED
                else:
                    self.assert_forms_up(run)
                    target = 1 if where == "display" else proxy.id_of("wl_compositor")
                    interface = "wl_display" if where == "display" else "wl_compositor"
                    proxy.inject(wayland_proxy.display_error(target, 1, text))
                    expected = "%s@%d: error 1: %s" % (interface, target, HOSTILE_QUOTED)
                line = self.assert_one_line(run, 1, "Wayland protocol error on display", expected)
                self.assertNotIn("Invalid argument", line)

    def test_a_library_path_with_control_bytes_is_quoted(self):
        # A stub libwayland-client in a folder whose name drives a terminal, through LD_LIBRARY_PATH;
        # no X display to fall back on.
        folder = tempfile.mkdtemp(prefix="pellisk-\x1b[31m\n-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder]))
        open(os.path.join(folder, "libwayland-client.so.0"), "w").close()
        run = self.start(program("PELLISK"), env=self.session.client_env(LD_LIBRARY_PATH=folder))
        line = self.assert_one_line(run, 1, "cannot load libwayland-client.so.0")
        self.assertIn(folder.replace("\x1b", "\\x1b").replace("\n", "\\n") + "/libwayland-client.so.0: file too short", line)

    def test_a_wayland_socket_that_names_a_standard_stream_or_no_socket_is_refused(self):
        # libwayland would take the descriptor as its connection and close it when that fails: fd 2
        # would then become the X connection, and every later line would go into the X protocol.
        x = self.start_desktop("openbox")
        compositor_env = self.session_env
        with open(os.devnull) as file:
            cases = (("0", "standard input"), ("1", "standard output"), ("2", "standard error"),
                     (str(file.fileno()), "not a socket"), ("99", "not an open descriptor"), ("x", "not the number"))
            for value, why in cases:
                with self.subTest(WAYLAND_SOCKET=value):
                    # With DISPLAY: X11 is taken, and stderr is still stderr (the box's line is on it).
                    env = dict(x.env, WAYLAND_SOCKET=value, XDG_RUNTIME_DIR=compositor_env["XDG_RUNTIME_DIR"])
                    run = self.start(program("PELLISK_BROKEN_STARTUP"), desktop=x, env=env, pass_fds=(file.fileno(),))
                    x.wait_for_windows([BOX])
                    self.wait(lambda: run.stderr_lines(), "the box's line on stderr")
                    self.assertRegex(run.stderr_lines()[0], BROKEN_STARTUP_MESSAGE)
                    run.end()
                    x.wait_until_gone(BOX)
                    # Without: one line, naming WAYLAND_SOCKET and no display that was never tried.
                    env = {k: v for k, v in compositor_env.items() if k not in ("WAYLAND_DISPLAY", "DISPLAY")}
                    run = self.start(program("PELLISK"), env=dict(env, WAYLAND_SOCKET=value), pass_fds=(file.fileno(),))
                    line = self.assert_one_line(run, 1, 'WAYLAND_SOCKET="%s"' % value, why)
                    self.assertNotIn("wayland-0", line)

    def test_without_xkbcommon_or_a_fonts_configuration_the_box_still_answers_and_says_why(self):
        # fontconfig finds no font: the box's text is drawn with the package's font, and one line
        # says so; xkbcommon missing: Return, Escape and Space still answer it, and one line says
        # that other keys are not read.
        config = os.path.join(tempfile.mkdtemp(prefix="pellisk-fonts-"), "fonts.conf")
        with open(config, "w") as f:
            f.write('<?xml version="1.0"?>\n<fontconfig></fontconfig>\n')
        env = self.session.client_env(FONTCONFIG_FILE=config)
        # KEY_ENTER, KEY_ESC, KEY_SPACE, KEY_KPENTER; none where nothing can type.
        keys = (28, 1, 57, 96) if not self.quirk("no-remote-control") else (None,)
        for key in keys:
            with self.subTest(key=key):
                run = self.run_hidden([program("PELLISK_BROKEN_STARTUP")], ["libxkbcommon.so.0"], env)
                text = self.wait(lambda: self.box_text(run), "the box", 30)
                self.assertGreater(text, 50, "no text drawn")
                if key:
                    self.wait(lambda: self.session.focused() == BOX, "the box to have the focus")
                    self.type(KEY_A, key)
                    self.assert_exits(run, 1)
                else:
                    self.assert_running(run)
                    run.end()
                lines = run.stderr_lines()
                self.assertRegex(lines[0], BROKEN_STARTUP_MESSAGE)
                expected = ["message box: fontconfig knows no font for sans-serif; its text is drawn with "
                            '"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"']
                if key:
                    expected.append("cannot read the keyboard: cannot load libxkbcommon.so.0")
                self.assertEqual(len(lines), 1 + len(expected), lines)
                for line, text in zip(lines[1:], expected):
                    self.assertIn(text, line)
                    self.assertEqual(controls(line), [], line)

    def box_text(self, run):
        """The dark pixels of the box's text as the desktop shows it, once it is up."""
        self.assertTrue(run.running(), run.stderr_text())
        shot = self.session.screenshot()
        if not self.quirk("no-remote-control"):
            box = self.session.window(BOX)
            if not box or not box.shown:
                return None
            shot = images.crop(shot, box.client)
        return images.box_text_pixels(shot)

    @property
    def session_env(self):
        return self.compositor.client_env()

    def setUp(self):
        super().setUp()
        self.compositor = self.session


on_desktops(OnWayland, ("sway", "weston"), globals(), prefix="Hostile")


class Keymap(HostileCase):
    """A compositor's keymap cut short, spoiled or no file, through the proxy in front of sway,
    which types: one line once, and the keys that answer a box still do."""
    desktop = "sway"

    @property
    def compositor(self):
        return self.session

    def test_a_keymap_that_cannot_be_read_or_compiled(self):
        def short(fd, size):
            # Half the text, announced at its full size: a mapping of it faults past the end.
            cut = os.memfd_create("short-keymap")
            os.write(cut, os.pread(fd, size // 2, 0))
            return cut, size

        def garbage(fd, size):
            spoiled = os.memfd_create("garbage-keymap")
            os.write(spoiled, b"xkb_keymap { \x01\x02 }" + b"\xff" * 64)
            return spoiled, size

        def pipe(fd, size):
            reader, writer = os.pipe()
            os.close(writer)
            return reader, size

        for what, keymap, why in (("cut short", short, "cannot be compiled"), ("spoiled", garbage, "cannot be compiled"),
                                  ("a pipe", pipe, "cannot be read: it is not a file")):
            with self.subTest(keymap=what):
                proxy = self.proxy(keymap=keymap)
                run = self.start(program("PELLISK_BROKEN_STARTUP"), env=self.session.client_env(WAYLAND_DISPLAY=proxy.path))
                self.session.wait_for_windows([BOX])
                self.wait(lambda: self.session.focused() == BOX, "the box to have the focus")
                self.type(KEY_A, KEY_B)
                self.assert_running(run, 0.5)
                self.type(KEY_ENTER)
                self.assert_exits(run, 1)
                self.assertGreater(proxy.keymaps_sent, 0)
                lines = run.stderr_lines()
                self.assertEqual(len(lines), 2, lines)
                self.assertIn("cannot read the keyboard: the compositor's keymap %s; keys other than Return, Escape and "
                              "Space are not read" % why, lines[1])


class WithoutLibdecor(HostileCase):
    """libdecor itself missing on a compositor that draws no title bars, as a missing plugin is:
    X11 where DISPLAY is set, else one line naming the library and the loader's reason; forced to
    Wayland, the windows are shown without title bars."""
    desktop = "weston"

    def test_x11_one_line_or_undecorated_windows(self):
        weston = self.session
        x = self.start_desktop("openbox")
        self.session = weston
        run = self.run_hidden([program("PELLISK")], ["libdecor-0.so.0"], dict(weston.client_env(), DISPLAY=x.env["DISPLAY"]))
        x.wait_for_windows(["Form1", "Form2"])
        self.assert_running(run)
        run.end()
        self.assertEqual(run.stderr_lines(), [])

        run = self.run_hidden([program("PELLISK")], ["libdecor-0.so.0"], weston.client_env())
        line = self.assert_one_line(run, 1, 'Wayland display "%s" draws no title bars, and libdecor cannot draw them: '
                                    "cannot load libdecor-0.so.0: " % weston.socket, "file too short")
        self.assertIn("DISPLAY environment variable is not set", line)

        run = self.run_hidden([program("PELLISK_WAYLAND_PROBE")], ["libdecor-0.so.0"],
                              weston.client_env(PELLISK_DISPLAY="wayland"), stdin=True)
        self.assert_forms_up(run)
        self.assertEqual(run.ask("decorations"), "none")
        run.send("quit")
        self.assert_exits(run, 0)
        self.assertEqual(run.stderr_lines(), [])


class CoreFont(HostileCase):
    """FreeType missing on X11: the box's text in the X server's own font."""
    desktop = "openbox"

    def test_the_box_text_in_the_servers_font(self):
        run = self.run_hidden([program("PELLISK_BROKEN_STARTUP")], ["libfreetype.so.6"], self.session.env)
        box = self.session.wait_for_windows([BOX])[BOX]
        self.wait(lambda: self.session.window(BOX).shown, "the box on screen")
        time.sleep(0.3)
        shot = images.crop(self.session.screenshot(), self.session.window(BOX).client)
        self.assertGreater(images.box_text_pixels(shot) or 0, 50, "no text drawn")
        self.assertTrue(run.running())
        lines = run.stderr_lines()
        self.assertEqual(len(lines), 2, lines)
        self.assertRegex(lines[1], r'message box: cannot load libfreetype\.so\.6: \S*libfreetype\S*: file too short; '
                         r'its text is drawn with the X server\'s font "fixed"$')
        self.assertIsNotNone(box)

    def test_a_library_path_with_control_bytes_is_quoted(self):
        folder = tempfile.mkdtemp(prefix="pellisk-\x1b[31m\n-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder]))
        open(os.path.join(folder, "libxcb.so.1"), "w").close()
        run = self.start(program("PELLISK"), env=dict(self.session.env, LD_LIBRARY_PATH=folder))
        line = self.assert_one_line(run, 1, "cannot load libxcb.so.1")
        self.assertIn(re.sub("\n", r"\\n", folder.replace("\x1b", "\\x1b")) + "/libxcb.so.1: file too short", line)


if __name__ == "__main__":
    unittest.main()
