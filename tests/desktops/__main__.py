# SPDX-License-Identifier: MIT
"""The package's command line:

  python3 -m desktops run DESKTOP TEST...       runs unittest TESTs with DESKTOP named to them; a desktop
                                                that is not installed fails in one line saying how to
                                                install it (DESKTOP "-": tests that start their own)
  python3 -m desktops on DESKTOP [--dpi N] [--xft-dpi N] [--timeout S] -- PROGRAM ARGS...
                                                runs a program on a new desktop; its exit code
  python3 -m desktops screenshot DESKTOP PNG [--size WxH] [--desktop-file F] [--wait-for TITLE]... -- PROGRAM
                                                the desktop with the program's windows on it, as a PNG
  python3 -m desktops cmake OUTPUT FOLDER...    writes the CTest registration of every desktop test in
                                                the folders' test_*.py (CMake includes it)
"""

import argparse
import importlib
import inspect
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import desktops  # noqa: E402
from desktops import images  # noqa: E402
from desktops.case import ProgramCase  # noqa: E402
from desktops.process import wait_for  # noqa: E402


def run(args):
    if args.desktop != "-":
        missing = desktops.SESSIONS[args.desktop].missing()
        if missing:
            print("desktop test: the %s desktop needs %s; install it with scripts/install-deps.sh test"
                  % (args.desktop, ", ".join(missing)), file=sys.stderr)
            return 1
    sys.path.insert(0, os.getcwd())
    program = unittest.main(module=None, argv=["desktops", "-v"] + args.tests, exit=False)
    return 0 if program.result.wasSuccessful() else 1


def on(args):
    options = {k: v for k, v in (("dpi", args.dpi), ("xft_dpi", args.xft_dpi)) if v}
    with desktops.session(args.desktop, **options) as desktop:
        proc = subprocess.Popen(args.command, env=desktop.env)
        try:
            return proc.wait(timeout=args.timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            print("desktops: %s did not finish within %.0f s" % (args.command[0], args.timeout), file=sys.stderr)
            return 124


# What a picture for the documents asks of each desktop beyond its defaults.
_PICTURE_OPTIONS = {
    # Windows placed from the top left of the free area rather than its centre, so that neither
    # window's title hides under the other; tint2's taskbar shows which of them has a button.
    "openbox": lambda size: {"screen": "%sx24" % size, "panel": True, "centred": False},
    "kwin-wayland": lambda size: dict(zip(("width", "height"), (int(n) for n in size.split("x")))),
    "gnome-wayland": lambda size: {"monitor": size},
}


def screenshot(args):
    options = _PICTURE_OPTIONS.get(args.desktop, lambda size: {})(args.size)
    if args.desktop_file and args.desktop.startswith("gnome"):
        options["installed"] = [(args.desktop_file, args.command[0])]
    with desktops.session(args.desktop, **options) as desktop:
        proc = desktop.program(args.command)
        try:
            wait_for(lambda: all(w.shown for w in desktop.wait_for_windows(args.wait_for).values()),
                     "windows %s" % ", ".join(args.wait_for), 30)
            desktop.settle_for_picture()
            images.write_png(args.png, *desktop.screenshot())
        finally:
            proc.end()
    print("%s: taken on %s" % (args.png, args.desktop))
    return 0


def _registration(cls, module, folder):
    """CTest's lines for one test class."""
    labels = list(cls.labels)
    if cls.desktop:
        family = desktops.SESSIONS[cls.desktop].family
        labels += {"x11": ["e2e"], "wayland": ["wayland"]}[family] if cls.area == "desktop" else []
        labels += [label for key, label in (("kwin", "kde"), ("gnome", "gnome")) if cls.desktop.startswith(key)]
    labels = sorted(set(labels + ([cls.area] if cls.area in ("e2e", "wayland", "robustness", "gnome") else [])
                        + (["desktop"] if cls.area == "desktop" else [])))
    group = [] if cls.parameterised and cls.area == "desktop" else [cls.__name__.split("_")[0]]
    where = [cls.desktop] if cls.parameterised else []
    methods = [name for name, _ in inspect.getmembers(cls, inspect.isfunction) if name.startswith("test")]
    cases = ([("", "")] if methods else []) if cls.per_class else [(name, "." + name) for name in methods]
    lines = []
    for method, suffix in cases:
        name = ".".join([cls.area] + where + group + ([method] if method else []))
        test = "%s.%s%s" % (module, cls.__name__, suffix)
        sanitized = "OFF" if method in cls.unsanitized or "*" in cls.unsanitized else "ON"
        lines.append('pellisk_desktop_test(%s %s %s %s %d "%s" %s)'
                     % (name, cls.desktop or "-", folder, test, cls.timeout, ";".join(labels), sanitized))
    return lines


def cmake(args):
    lines = ["# Written by python3 -m desktops cmake from the test classes; do not edit."]
    sources = []
    for folder in args.folders:
        folder = os.path.abspath(folder)
        sys.path.insert(0, folder)
        for file in sorted(os.listdir(folder)):
            if not (file.startswith("test_") and file.endswith(".py")):
                continue
            sources.append(os.path.join(folder, file))
            module = importlib.import_module(file[:-3])
            for _, cls in sorted(vars(module).items()):
                if (inspect.isclass(cls) and issubclass(cls, ProgramCase) and cls.__module__ == module.__name__
                        and cls is not ProgramCase):
                    lines += _registration(cls, module.__name__, folder)
        sys.path.remove(folder)
    lines.append("set(pellisk_desktop_test_sources %s)" % " ".join(sources))
    text = "\n".join(lines) + "\n"
    # Unchanged, the file keeps its time: CMake then has nothing to reconfigure.
    if not os.path.exists(args.output) or open(args.output).read() != text:
        with open(args.output, "w") as f:
            f.write(text)
    return 0


def main():
    parser = argparse.ArgumentParser(prog="python3 -m desktops", description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="what", required=True)
    p = commands.add_parser("run")
    p.add_argument("desktop", choices=list(desktops.SESSIONS) + ["-"])
    p.add_argument("tests", nargs="+")
    p.set_defaults(action=run)
    p = commands.add_parser("on")
    p.add_argument("desktop", choices=list(desktops.SESSIONS))
    p.add_argument("--dpi", type=int)
    p.add_argument("--xft-dpi", type=int)
    p.add_argument("--timeout", type=float, default=300.0, help="seconds the program may run")
    p.add_argument("command", nargs="+")
    p.set_defaults(action=on)
    p = commands.add_parser("screenshot")
    p.add_argument("desktop", choices=list(desktops.DESKTOPS))
    p.add_argument("png")
    p.add_argument("--size", default="1060x680")
    p.add_argument("--desktop-file")
    p.add_argument("--wait-for", action="append", default=[], metavar="TITLE")
    p.add_argument("command", nargs="+")
    p.set_defaults(action=screenshot)
    p = commands.add_parser("cmake")
    p.add_argument("output")
    p.add_argument("folders", nargs="+")
    p.set_defaults(action=cmake)
    args = parser.parse_args()
    return args.action(args)


if __name__ == "__main__":
    sys.exit(main())
