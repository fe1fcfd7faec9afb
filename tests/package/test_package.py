#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Debian package as a distribution and a desktop take it: made with cpack from a Linux build,
unpacked into a scratch root, read with dpkg and lintian, and its program run from there on a
private Xvfb with openbox.

  test_package.py LINUX_BUILD_DIR LICENSE_FILE
"""

import configparser
import email.utils
import gzip
import io
import os
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import desktops  # noqa: E402

BUILD_DIR = LICENSE = None  # from the command line
APPLICATIONS = "usr/share/applications"


def run(cmd, **kw):
    result = subprocess.run(cmd, capture_output=True, text=True, timeout=kw.pop("timeout", 300), **kw)
    if result.returncode != 0:
        raise AssertionError("%s exited with %d:\n%s%s" % (" ".join(cmd), result.returncode, result.stdout, result.stderr))
    return result.stdout


def package_names(field):
    """The package names of a Depends-style field, without versions or alternatives' order."""
    return {re.split(r"[\s(:]", alt.strip())[0] for part in field.split(",") for alt in part.split("|") if alt.strip()}


def owning_package(soname):
    """The installed package that ships a library of this name, for this machine's architecture."""
    out = run(["dpkg-query", "-S", "*/" + soname])
    arch = run(["dpkg", "--print-architecture"]).strip()
    for line in out.splitlines():
        if line.startswith("diversion ") or ": " not in line:
            continue
        owners, path = line.split(": ", 1)
        if os.path.basename(path) == soname:
            for owner in owners.split(", "):
                name, _, owner_arch = owner.partition(":")
                if owner_arch in ("", arch):
                    return name
    raise AssertionError("no installed package ships " + soname)


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="pellisk-package-")
        try:
            # Under a strict umask, which must not reach the package's folders (lintian reads them).
            run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", cls.tmp],
                preexec_fn=lambda: os.umask(0o077))
            (cls.deb,) = [os.path.join(cls.tmp, n) for n in os.listdir(cls.tmp) if n.endswith(".deb")]
            cls.root = os.path.join(cls.tmp, "root")
            run(["dpkg-deb", "-x", cls.deb, cls.root])
            cls.fields = {name: run(["dpkg-deb", "-f", cls.deb, name]).strip()
                          for name in ("Package", "Version", "Architecture", "Maintainer", "Depends", "Recommends")}
            (desktop,) = os.listdir(os.path.join(cls.root, APPLICATIONS))
            cls.app_id = desktop.removesuffix(".desktop")
            cls.desktop_file = os.path.join(cls.root, APPLICATIONS, desktop)
            cls.metainfo_file = os.path.join(cls.root, "usr/share/metainfo", cls.app_id + ".metainfo.xml")
            cls.program = os.path.join(cls.root, "usr/bin/Pellisk")
        except BaseException:
            shutil.rmtree(cls.tmp)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def desktop_entry(self):
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(self.desktop_file)
        return entry["Desktop Entry"]

    def test_control_fields_and_file_name(self):
        arch = run(["dpkg", "--print-architecture"]).strip()
        self.assertEqual(self.fields["Package"], "pellisk")
        self.assertEqual(self.fields["Architecture"], arch)
        self.assertEqual(os.path.basename(self.deb), "pellisk_%s_%s.deb" % (self.fields["Version"], arch))
        self.assertRegex(self.fields["Maintainer"], r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+\.[a-z]+>$")

    def test_depends_name_every_library_the_program_loads(self):
        # The libraries it links, and those it opens itself by name (dlopen), which only the
        # package's own declaration brings onto a user's machine.
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run(["readelf", "-d", self.program]))
        named = set(re.findall(r"\blib[A-Za-z0-9_+-]+\.so\.[0-9]+\b", run(["strings", "-a", self.program])))
        self.assertIn("libc.so.6", needed)
        depends = package_names(self.fields["Depends"])
        for soname in sorted(set(needed) | named):
            with self.subTest(library=soname):
                self.assertIn(owning_package(soname), depends)

    def test_depends_on_the_font_the_program_opens_by_its_path(self):
        # Where fontconfig finds no font, a message box's text is drawn with this one.
        # (strings also reads runs that join a literal to its neighbours: the path is one that is there.)
        (path,) = {p for p in re.findall(r"/usr/share/fonts/\S+?\.ttf", run(["strings", "-a", self.program]))
                   if os.path.exists(p)}
        owner = run(["dpkg-query", "-S", path]).split(":")[0]
        self.assertIn(owner, package_names(self.fields["Depends"]))

    def test_depends_cover_every_c_library_version_the_program_needs(self):
        # Also a version that names no function (GLIBC_ABI_DT_RELR), which dpkg-shlibdeps misses.
        needed = re.findall(r"Name: (\S+)", run(["readelf", "-V", self.program]).split("File: libc.so.6", 1)[1])
        arch = run(["dpkg", "--print-architecture"]).strip()
        with open("/var/lib/dpkg/info/libc6:%s.symbols" % arch) as f:
            minimum = dict(re.findall(r"^ (\S+)@\1 (\S+)$", f.read(), re.M))
        bounds = re.findall(r"\blibc6 \(>= ([^)]+)\)", self.fields["Depends"])
        for version in needed:
            with self.subTest(version=version):
                self.assertTrue(any(subprocess.run(["dpkg", "--compare-versions", b, "ge", minimum[version]]).returncode == 0
                                    for b in bounds), "%s needs libc6 >= %s: %s" % (version, minimum[version], self.fields["Depends"]))

    def test_recommends_a_plugin_that_draws_title_bars(self):
        # libdecor, which the program loads, draws nothing without a plugin: on a desktop whose
        # compositor draws no title bars (GNOME or weston on Wayland) the windows would have none,
        # and the program takes X11 there instead. The plugin is recommended, not required.
        self.assertIn("libdecor-0.so.0", run(["strings", "-a", self.program]))
        arch = run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).strip()
        plugins = run(["dpkg-query", "-S", "/usr/lib/%s/libdecor/plugins-1/*" % arch]).splitlines()
        owners = {line.split(":")[0] for line in plugins if ": " in line}
        self.assertTrue(owners & package_names(self.fields["Recommends"]),
                        "Recommends names none of %s: %s" % (sorted(owners), self.fields["Recommends"]))
        self.assertFalse(owners & package_names(self.fields["Depends"]), self.fields["Depends"])

    def test_program_is_hardened(self):
        # Debian 12's C library start files (Scrt1.o, crti.o, crtn.o) carry no CET marking, so no
        # program linked there is marked, whatever its own code: hardening-check is told so, and
        # the program's own code is checked for the branch-target instruction instead.
        run(["hardening-check", "--nocfprotection", self.program])
        main = run(["objdump", "-d", "--disassemble=main", os.path.join(BUILD_DIR, "bin", "Pellisk")])
        self.assertRegex(main, r"<main>:\n\s+[0-9a-f]+:\s+f3 0f 1e fa\s+endbr64", main)

    def test_every_file_time_is_the_source_date(self):
        # SOURCE_DATE_EPOCH, else the last commit's time, else the release date (a tree without history).
        source = os.path.dirname(LICENSE)
        commit = shutil.which("git") and subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"],
                                                        capture_output=True, text=True)
        if "SOURCE_DATE_EPOCH" in os.environ:
            epoch = int(os.environ["SOURCE_DATE_EPOCH"])
        elif commit and commit.returncode == 0:
            epoch = int(commit.stdout)
        else:
            with open(os.path.join(source, "CMakeLists.txt")) as f:
                date = re.search(r"set\(PELLISK_RELEASE_DATE (\S+)\)", f.read()).group(1)
            epoch = int(run(["date", "-u", "-d", date, "+%s"]))
        with open(self.deb, "rb") as f:
            data = f.read()
        times = {}
        offset = 8  # the ar archive's magic; then each member after a header of 60 bytes
        while offset < len(data):
            name = data[offset:offset + 16].decode().strip()
            size = int(data[offset + 48:offset + 58])
            times[name] = int(data[offset + 16:offset + 28])
            if name.startswith(("control.tar", "data.tar")):
                with tarfile.open(fileobj=io.BytesIO(data[offset + 60:offset + 60 + size])) as tar:
                    times.update({name + ": " + m.name: m.mtime for m in tar})
            offset += 60 + size + size % 2
        self.assertEqual({name: t for name, t in times.items() if t != epoch}, {}, "not at %d" % epoch)

    def test_manual_page_reads_cleanly_and_names_every_variable_the_program_reads(self):
        page = os.path.join(self.root, "usr/share/man/man1/Pellisk.1.gz")
        # As lintian reads it.
        result = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page],
                                capture_output=True, text=True, env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        with gzip.open(page, "rt") as f:
            environment = f.read().split(".SH ENVIRONMENT\n", 1)[1].split("\n.SH ", 1)[0]
        # The variables each entry (.TP) is about, on the line after it.
        described = set(re.findall(r"\b[A-Z][A-Z0-9_]+\b", "".join(re.findall(r"^\.TP\n(.*)$", environment, re.M))))
        source = os.path.dirname(LICENSE)
        read = set()
        for folder in ("app", "framework", "platform"):
            for top, _, files in os.walk(os.path.join(source, folder)):
                for name in files:
                    if name.endswith((".cpp", ".h")) and not top.endswith(("headless", "win32")):
                        with open(os.path.join(top, name)) as f:
                            read.update(re.findall(r'getenv\("(\w+)"\)', f.read()))
        self.assertIn("DISPLAY", read)
        self.assertEqual(sorted(read - described), [], "variables the program reads that the manual page does not describe")

    def test_release_version_and_date_agree_in_every_document(self):
        component = ET.parse(self.metainfo_file).getroot()
        (release,) = component.findall("releases/release")
        with gzip.open(os.path.join(self.root, "usr/share/doc/pellisk/changelog.gz"), "rt") as f:
            changelog = f.read()
        with gzip.open(os.path.join(self.root, "usr/share/man/man1/Pellisk.1.gz"), "rt") as f:
            title = next(line for line in f if line.startswith(".TH "))
        top = re.match(r"pellisk \(([^)]+)\) ", changelog)
        signed = re.search(r"^ -- .+>  (.+)$", changelog, re.M)
        self.assertTrue(top and signed, changelog)
        changelog_date = email.utils.parsedate_to_datetime(signed.group(1)).date().isoformat()
        self.assertEqual(release.get("version"), self.fields["Version"])
        self.assertEqual(top.group(1), self.fields["Version"])
        self.assertEqual(changelog_date, release.get("date"))
        self.assertEqual(shlex.split(title)[3:5], [release.get("date"), "Pellisk " + self.fields["Version"]])

    def test_copyright_carries_the_licence(self):
        with open(os.path.join(self.root, "usr/share/doc/pellisk/copyright")) as f:
            copyright_file = f.read()
        with open(LICENSE) as f:
            licence = f.read()
        holder = re.search(r"^Copyright \(c\) (.+)$", licence, re.M).group(1)
        self.assertTrue(copyright_file.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("\nFiles: *\nCopyright: %s\nLicense: MIT\n" % holder, copyright_file)
        # The licence text as the file format indents it, with "." for its blank lines.
        body = licence[licence.index("Permission"):].strip()
        self.assertIn("\n".join(" " + (line or ".") for line in body.split("\n")), copyright_file)

    def test_desktop_entry_and_metainfo(self):
        for cmd in (["desktop-file-validate", self.desktop_file],
                    ["appstreamcli", "validate", "--no-net", self.metainfo_file]):
            with self.subTest(tool=cmd[0]):
                run(cmd)
        component = ET.parse(self.metainfo_file).getroot()
        self.assertEqual(component.findtext("project_license"), "MIT")
        self.assertIn(component.findtext("metadata_license"), ("FSFAP", "CC0-1.0"))
        self.assertEqual(component.findtext("launchable[@type='desktop-id']"), os.path.basename(self.desktop_file))
        keys = self.desktop_entry()
        self.assertEqual(keys["Exec"], "Pellisk")
        self.assertTrue(os.access(os.path.join(self.root, "usr/bin", keys["Exec"]), os.X_OK))
        self.assertTrue(os.path.isfile(os.path.join(self.root, "usr/share/icons/hicolor/48x48/apps",
                                                    keys["Icon"] + ".png")))

    def test_installed_program_windows_belong_to_its_desktop_entry(self):
        startup_class = self.desktop_entry()["StartupWMClass"]
        with desktops.session("openbox") as x:
            proc = x.popen([self.program])
            try:
                windows = x.wait_for_ids(["Form1", "Form2"])
                for title, wid in windows.items():
                    with self.subTest(window=title):
                        wm_class = re.search(r'WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"', x.xprop(wid, "WM_CLASS"))
                        self.assertTrue(wm_class, title + " has no WM_CLASS")
                        self.assertEqual(wm_class.group(2), startup_class)
                x.run(["wmctrl", "-i", "-c", hex(windows["Form1"])])
                self.assertEqual(proc.wait(timeout=10), 0, proc.stderr.read())
            finally:
                if proc.poll() is None:
                    proc.kill()
                proc.communicate(timeout=5)

    def test_lintian_reports_nothing_down_to_pedantic(self):
        result = subprocess.run(["lintian", "--fail-on", "error,warning,info,pedantic", "--display-info", "--pedantic", self.deb],
                                capture_output=True, text=True, timeout=600)
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stdout + result.stderr)
        # An override that no longer matches anything hides nothing and misleads the reader.
        self.assertNotRegex(result.stdout, r"(unused|mismatched)-override", result.stdout)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BUILD_DIR, LICENSE = os.path.abspath(sys.argv.pop(1)), os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
