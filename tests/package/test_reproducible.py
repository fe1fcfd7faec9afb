#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The same source built in two folders gives the same Linux program and the same Debian package,
and with --win32 the same Windows executable: the source's files copied twice, into folders of
different names and depths, each built without the tests (the Linux program with the package's
flags) in a different time zone and the second two seconds later, so that a time written into an
output shows, and the results compared byte for byte.

  test_reproducible.py SOURCE_DIR [--win32]
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = None  # from the command line
WIN32 = False
JOBS = "2"  # per build; CTest reserves the processors of both (tests/package/CMakeLists.txt)


def source_files(source):
    """The checkout's files as a new clone has them: those git tracks or would add, else every file
    outside the build folders."""
    listed = shutil.which("git") and subprocess.run(
        ["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"], capture_output=True)
    if listed and listed.returncode == 0:
        return [name for name in listed.stdout.decode().split("\0") if name and os.path.isfile(os.path.join(source, name))]
    names = []
    for top, folders, files in os.walk(source):
        folders[:] = [f for f in folders if f not in (".git", "build", "__pycache__")]
        names += [os.path.relpath(os.path.join(top, f), source) for f in files if f != ".git"]
    return names


def copy_source(destination):
    for name in source_files(SOURCE):
        os.makedirs(os.path.join(destination, os.path.dirname(name)), exist_ok=True)
        shutil.copy(os.path.join(SOURCE, name), os.path.join(destination, name))


class Build:
    """One copy's builds, started at once and waited for by finish()."""

    def __init__(self, root, timezone, delay):
        self.root = root
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}  # the build finds its own
        self.env = dict(env, TZ=timezone)
        copy_source(root)
        linux = os.path.join(root, "build", "linux")
        steps = [["cmake", "-S", root, "-B", linux, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DBUILD_TESTING=OFF"],
                 ["cmake", "--build", linux, "-j", JOBS],
                 ["cpack", "-G", "DEB", "--config", os.path.join(linux, "CPackConfig.cmake"), "-B", os.path.join(root, "deb")]]
        self.linux_program = os.path.join(linux, "bin", "Pellisk")
        if WIN32:
            win32 = os.path.join(root, "build", "win32")
            steps += [["cmake", "-S", root, "-B", win32, "-G", "Ninja", "--toolchain", os.path.join(root, "cmake", "i686-w64-mingw32.cmake"),
                       "-DCMAKE_BUILD_TYPE=MinSizeRel", "-DBUILD_TESTING=OFF"],
                      ["cmake", "--build", win32, "-j", JOBS, "--target", "Pellisk"]]
            self.windows_program = os.path.join(win32, "bin", "Pellisk.exe")
        script = " && ".join(["sleep %d" % delay] + [subprocess.list2cmdline(step) for step in steps])
        self.log = os.path.join(os.path.dirname(root), os.path.basename(root) + ".log")
        with open(self.log, "w") as log:
            self.proc = subprocess.Popen(["sh", "-c", script], stdout=log, stderr=subprocess.STDOUT, env=self.env,
                                         preexec_fn=lambda: os.umask(0o022))

    def finish(self):
        if self.proc.wait(timeout=1500) != 0:
            with open(self.log) as log:
                raise AssertionError("building in %s failed:\n%s" % (self.root, log.read()[-4000:]))
        (deb,) = [n for n in os.listdir(os.path.join(self.root, "deb")) if n.endswith(".deb")]
        self.deb = os.path.join(self.root, "deb", deb)


def section_differences(a, b):
    """The parts of two ELF or PE files whose bytes differ: the headers, or sections by objdump's table."""
    def parts(path):
        table = subprocess.run(["objdump", "-h", path], capture_output=True, text=True).stdout
        with open(path, "rb") as f:
            data = f.read()
        spans = {m.group(1): (int(m.group(3), 16), int(m.group(2), 16))
                 for m in re.finditer(r"^\s*\d+ (\S+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)", table, re.M)}
        spans = {name: span for name, span in spans.items() if span[0]}  # those with bytes in the file
        first = min(start for start, _ in spans.values())
        return dict({name: data[start:start + size] for name, (start, size) in spans.items()}, headers=data[:first])
    pa, pb = parts(a), parts(b)
    return sorted(name for name in pa.keys() | pb.keys() if pa.get(name) != pb.get(name))


def package_differences(a, b):
    """What differs between two packages: their control fields and their files' listings."""
    def read(deb):
        control = subprocess.run(["dpkg-deb", "-f", deb], capture_output=True, text=True).stdout
        listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True).stdout
        sums = subprocess.run(["dpkg-deb", "-I", deb, "md5sums"], capture_output=True, text=True).stdout
        return set(control.splitlines()) | set(listing.splitlines()) | set(sums.splitlines())
    ra, rb = read(a), read(b)
    return sorted(ra - rb) + sorted(rb - ra)


class ReproducibleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="pellisk-reproducible-")
        builds = []
        try:
            builds.append(Build(os.path.join(cls.tmp, "a"), "UTC", 0))
            builds.append(Build(os.path.join(cls.tmp, "another", "folder", "second-copy"), "Pacific/Chatham", 2))
            for build in builds:
                build.finish()
        except BaseException:
            for build in builds:
                build.proc.kill()
                build.proc.wait()
            shutil.rmtree(cls.tmp)
            raise
        cls.a, cls.b = builds

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_both_builds_give_the_same_bytes(self):
        outputs = [("the Linux program", "linux_program", section_differences),
                   ("the Debian package", "deb", package_differences)]
        if WIN32:
            outputs.append(("the Windows program", "windows_program", section_differences))
        for what, attribute, differences in outputs:
            with self.subTest(what):
                a, b = getattr(self.a, attribute), getattr(self.b, attribute)
                with open(a, "rb") as fa, open(b, "rb") as fb:
                    if fa.read() != fb.read():
                        self.fail("%s differs between %s and %s: %s" % (what, a, b, differences(a, b)))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    SOURCE = os.path.abspath(sys.argv.pop(1))
    if "--win32" in sys.argv:
        sys.argv.remove("--win32")
        WIN32 = True
    unittest.main(verbosity=2)
