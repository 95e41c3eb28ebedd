#!/usr/bin/env python3
"""`cmake --install` of the build tree this test belongs to, into temporary prefixes: the tree it lays
out, a desktop entry desktop-file-validate accepts and whose Exec runs the installed program, the
icons, and the installed program itself, which must start and load App and the toolkit from the
install rather than the build tree."""

import argparse
import configparser
import os
import re
import selectors
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ARGS = None
ICON_SIZES = [16, 32, 64, 128, 256, 512]
GREEK = re.compile(r"[\u0370-\u03ff]")


def unescape_string(value):
    return re.sub(r"\\(.)", lambda m: {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)), value)


def exec_arguments(value):
    """The arguments of a desktop entry's Exec value, unescaped as the desktop entry rules say."""
    text = unescape_string(value)
    arguments, current, quoted, started, i = [], "", False, False, 0
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "\\" and i + 1 < len(text) and text[i + 1] in '"`$\\':
                current += text[i + 1]
                i += 1
            elif c == '"':
                quoted = False
            else:
                current += c
        elif c == '"':
            quoted = started = True
        elif c == " ":
            if started:
                arguments.append(current)
            current, started = "", False
        else:
            current += c
            started = True
        i += 1
    if quoted:
        raise ValueError(f"unterminated quote in Exec={value}")
    if started:
        arguments.append(current)
    return [a.replace("%%", "%") for a in arguments]


def png_size(path):
    data = path.read_bytes()[:24]
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG file"
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


class LinuxInstall(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="tst_linux_install.")).resolve()

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def install(self, prefix, destdir=None):
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        if destdir:
            env["DESTDIR"] = str(destdir)
        result = subprocess.run([ARGS.cmake, "--install", str(ARGS.build), "--prefix", str(prefix)], env=env,
                                capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return Path(f"{destdir}{prefix}") if destdir else prefix

    def check_tree(self, root, prefix):
        """The installed files under `root`, for a program that will run from `prefix`."""
        private = f"{ARGS.libdir}/quorvane"
        entry = f"{ARGS.datadir}/applications/{ARGS.desktop_id}.desktop"
        icons = {f"{ARGS.datadir}/icons/hicolor/{n}x{n}/apps/{ARGS.desktop_id}.png": n for n in ICON_SIZES}
        expected = {f"{ARGS.bindir}/Quorvane", f"{private}/Quorvane", f"{private}/libApp.so",
                    f"{private}/libToolkit.so", entry, *icons}
        installed = {str(p.relative_to(root)) for p in root.rglob("*") if p.is_symlink() or not p.is_dir()}
        self.assertEqual(installed, expected)

        # A relative link, so a staged tree works once moved to its prefix; the program's folder, which
        # App is loaded from, and $ORIGIN both resolve through it to the private folder.
        link = root / ARGS.bindir / "Quorvane"
        self.assertTrue(link.is_symlink())
        self.assertFalse(os.path.isabs(os.readlink(link)))
        self.assertEqual(link.resolve(), (root / private / "Quorvane").resolve())

        for name in ("Quorvane", "libApp.so", "libToolkit.so"):
            path = root / private / name
            dynamic = subprocess.run(["readelf", "-d", str(path)], capture_output=True, text=True, check=True).stdout
            paths = re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]", dynamic)
            self.assertEqual(paths, ["$ORIGIN"], f"{name}: the installed run path is {paths}")
            env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "LD_PRELOAD")}
            ldd = subprocess.run(["ldd", str(path)], capture_output=True, text=True, env=env, check=True).stdout
            self.assertNotIn("not found", ldd, f"{name}:\n{ldd}")
            if name != "libToolkit.so":
                toolkit = re.search(r"libToolkit\.so => (.*) \(0x", ldd)
                self.assertTrue(toolkit, ldd)
                self.assertEqual(Path(toolkit.group(1)).resolve(), (root / private / "libToolkit.so").resolve())

        for icon, size in icons.items():
            self.assertEqual(png_size(root / icon), (size, size), icon)

        validate = subprocess.run(["desktop-file-validate", str(root / entry)], capture_output=True, text=True)
        self.assertEqual((validate.returncode, validate.stdout + validate.stderr), (0, ""))
        parser = configparser.ConfigParser(interpolation=None, strict=True)
        parser.optionxform = str
        parser.read(root / entry, encoding="utf-8")
        desktop = parser["Desktop Entry"]
        program = f"{prefix}/{ARGS.bindir}/Quorvane"
        self.assertEqual(exec_arguments(desktop["Exec"]), [program])
        self.assertEqual(unescape_string(desktop["TryExec"]), program)
        self.assertEqual(desktop["Icon"], ARGS.desktop_id)
        self.assertEqual((desktop["Type"], desktop["Name"], desktop["Terminal"]), ("Application", "Quorvane", "false"))
        self.assertIn("Network", desktop["Categories"].split(";"))
        for key in ("GenericName", "Comment", "Keywords"):
            self.assertTrue(desktop[key].strip(), key)
            self.assertTrue(GREEK.search(desktop[f"{key}[el]"]), f"{key}[el] is not Greek")

    def check_runs(self, root):
        """The installed program, started as a menu would start it, paints its first screen with App
        and the toolkit mapped from the install."""
        home = Path(tempfile.mkdtemp(prefix="home.", dir=self.tmp))
        (home / "runtime").mkdir(mode=0o700)
        env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "LD_PRELOAD", "DISPLAY")}
        env.update(HOME=str(home), XDG_RUNTIME_DIR=str(home / "runtime"), XDG_CONFIG_HOME=str(home / "config"),
                   XDG_CACHE_HOME=str(home / "cache"), XDG_DATA_HOME=str(home / "data"), QT_QPA_PLATFORM="offscreen",
                   QT_LOGGING_RULES="quorvane.startup.debug=true", LANG="C.UTF-8")
        program = subprocess.Popen([str(root / ARGS.bindir / "Quorvane")], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        output = b""
        try:
            with selectors.DefaultSelector() as selector:
                selector.register(program.stderr, selectors.EVENT_READ)
                deadline = time.monotonic() + 90
                while b"first frame painted" not in output:
                    remaining = deadline - time.monotonic()
                    self.assertGreater(remaining, 0, "no first frame in 90 s:\n" + output.decode(errors="replace"))
                    if selector.select(remaining):
                        chunk = os.read(program.stderr.fileno(), 65536)
                        if not chunk:
                            self.fail(f"the program ended ({program.wait()}):\n" + output.decode(errors="replace"))
                        output += chunk
            maps = Path(f"/proc/{program.pid}/maps").read_text()
            paths = [line.split(maxsplit=5)[5] for line in maps.splitlines() if len(line.split(maxsplit=5)) == 6]
            mapped = {Path(p).name: Path(p) for p in paths if p.endswith(("/libApp.so", "/libToolkit.so"))}
            for name in ("libApp.so", "libToolkit.so"):
                self.assertIn(name, mapped)
                self.assertEqual(mapped[name].resolve(), (root / ARGS.libdir / "quorvane" / name).resolve())
        finally:
            program.terminate()
            try:
                program.wait(30)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
            program.stderr.close()

    def test_installs_a_tree_that_runs_from_its_prefix(self):
        # (what, prefix, staged with DESTDIR)
        cases = [
            ("plain prefix", self.tmp / "prefix", False),
            # Exec quotes it; the link and $ORIGIN take it as it is.
            ("prefix with spaces, quotes, a dollar and a percent", self.tmp / 'my "apps" $HOME 100%', False),
            ("staged for /opt", Path("/opt/quorvane-test-prefix"), True),
        ]
        for what, prefix, staged in cases:
            with self.subTest(what):
                destdir = self.tmp / "stage" if staged else None
                root = self.install(prefix, destdir)
                self.check_tree(root, prefix)
                if not staged:
                    self.check_runs(root)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", type=Path, required=True)
    parser.add_argument("--bindir", required=True)
    parser.add_argument("--libdir", required=True)
    parser.add_argument("--datadir", required=True)
    parser.add_argument("--desktop-id", required=True)
    parser.add_argument("unittest_args", nargs="*")
    ARGS = parser.parse_args()
    unittest.main(argv=[sys.argv[0]] + ARGS.unittest_args, verbosity=2)


if __name__ == "__main__":
    main()
