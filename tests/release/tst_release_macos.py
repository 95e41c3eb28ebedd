#!/usr/bin/env python3
"""scripts/release-macos against stand-ins for the macOS tools (./stand_in): what it deploys, the
order it signs in and the flags, the disk image and its notarization, and that a failure stops it
at the step it names. Each run works on a copy of the script in a folder of its own."""

import argparse
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ARGS = None

TOOLS = ["macdeployqt", "codesign", "spctl", "hdiutil", "xcrun", "ditto", "otool", "lipo", "cmake", "uname"]
IDENTITY = "Developer ID Application: Quorvane Test (ABCDE12345)"
TEAM = "ABCDE12345"
PROFILE = "quorvane-notary"
KEPT_PLUGINS = {"platforms/libqcocoa.dylib", "tls/libqsecuretransportbackend.dylib"}
KEPT_LIBRARIES = {
    "QtCore.framework", "QtGui.framework", "QtWidgets.framework", "QtNetwork.framework", "QtSvg.framework",
    "libQCoro6Core.0.dylib", "libQCoro6Network.0.dylib", "libqrencode.4.dylib",
    "libicuuc.72.dylib", "libicui18n.72.dylib", "libicudata.72.dylib", "libApp.dylib", "libToolkit.dylib",
}


def inside(path, container):
    path, container = os.path.normpath(path), os.path.normpath(container)
    return path != container and os.path.commonpath([path, container]) == container


class Release:
    """One run of the script: its folder, the bundle as the build leaves it, the stand-ins, the log."""

    def __init__(self, omit_tools=()):
        self.dir = Path(tempfile.mkdtemp(prefix="tst_release_macos.")).resolve()
        # Spaces in both paths, as in a folder a person named.
        self.root = self.dir / "the repo"
        for relative in ("scripts/release-macos", "cmake/macos/Quorvane.entitlements", "cmake/macos/Info.plist.in"):
            (self.root / relative).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ARGS.source / relative, self.root / relative)
        self.entitlements = self.root / "cmake/macos/Quorvane.entitlements"

        self.stand_ins = self.dir / "stand-ins"
        self.stand_ins.mkdir()
        for tool in TOOLS:
            if tool not in omit_tools:
                self.write_stand_in(self.stand_ins / tool)

        self.built = self.dir / "built" / "Quorvane.app"
        self.make_built_bundle(self.built)
        self.app = self.dir / "release out" / "Quorvane.app"
        shutil.copytree(self.built, self.app, symlinks=True)
        self.log = self.dir / "calls.log"
        self.env = {
            "PATH": f"{self.stand_ins}:/usr/bin:/bin",
            "HOME": str(self.dir),
            "TMPDIR": str(self.dir),
            "LANG": "C.UTF-8",
            "STANDIN_LOG": str(self.log),
            "STANDIN_BUILT_BUNDLE": str(self.built),
            "STANDIN_SIGNED_TEAM": TEAM,
            "QUORVANE_SIGN_IDENTITY": IDENTITY,
            "QUORVANE_TEAM_ID": TEAM,
            "QUORVANE_NOTARY_PROFILE": PROFILE,
            "QUORVANE_RELEASE_BUNDLE": str(self.app),
        }

    @staticmethod
    def write_stand_in(path):
        path.symlink_to(ARGS.stand_in)

    @staticmethod
    def write_binary(path, links):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("fake Mach-O\n" + "".join(f"link:{name}\n" for name in links))
        path.chmod(0o755)

    @classmethod
    def make_built_bundle(cls, app, info_plist=None):
        """The bundle as the build leaves it: program, App and the toolkit, Info.plist, resources."""
        contents = app / "Contents"
        qt = "@rpath/{0}.framework/Versions/A/{0}".format
        cls.write_binary(contents / "MacOS/Quorvane",
                         [qt("QtWidgets"), qt("QtGui"), qt("QtCore"), "@rpath/libToolkit.dylib",
                          "/usr/lib/libc++.1.dylib", "/System/Library/Frameworks/AppKit.framework/Versions/C/AppKit"])
        cls.write_binary(contents / "Frameworks/libApp.dylib",
                         ["@rpath/libApp.dylib", "@rpath/libToolkit.dylib", qt("QtWidgets"), qt("QtNetwork"),
                          "@rpath/libQCoro6Core.0.dylib", "@rpath/libQCoro6Network.0.dylib",
                          "/opt/homebrew/opt/qrencode/lib/libqrencode.4.dylib", "@rpath/libicui18n.72.dylib",
                          "/usr/lib/libSystem.B.dylib"])
        cls.write_binary(contents / "Frameworks/libToolkit.dylib",
                         [qt("QtSvg"), qt("QtWidgets"), qt("QtGui"), qt("QtCore"), "@rpath/libQCoro6Core.0.dylib"])
        if info_plist is None:
            shutil.copy2(ARGS.info_plist, contents / "Info.plist")
        else:
            (contents / "Info.plist").write_bytes(plistlib.dumps(info_plist))
        (contents / "Resources/en.lproj").mkdir(parents=True)
        (contents / "Resources/en.lproj/InfoPlist.strings").write_text('"CFBundleDisplayName" = "Quorvane";\n')
        (contents / "Resources/Quorvane.icns").write_bytes(b"icns")

    def run(self, **env):
        full = dict(self.env)
        for name, value in env.items():
            if value is None:
                full.pop(name, None)
            else:
                full[name] = value
        self.result = subprocess.run([str(self.root / "scripts/release-macos")], env=full, cwd=self.dir,
                                     capture_output=True, text=True, timeout=120)
        self.calls = []
        if self.log.exists():
            for line in self.log.read_text().splitlines():
                tool, program, cwd, failed, *args = line.split("\x1f")
                self.calls.append({"tool": tool, "program": program, "cwd": cwd, "failed": failed == "1", "args": args})
        listing = Path(f"{self.log}.srcfolder")
        self.image_folder = listing.read_text().splitlines() if listing.exists() else None
        return self.result

    def describe(self):
        return (f"status {self.result.returncode}\nstdout:\n{self.result.stdout}\nstderr:\n{self.result.stderr}\n"
                "calls:\n" + "\n".join(f"  {c['tool']} {' '.join(c['args'])}" for c in self.calls))

    def index(self, tool, *words):
        """Index of the first call of `tool` whose arguments include every one of `words`."""
        for i, call in enumerate(self.calls):
            if call["tool"] == tool and all(w in call["args"] for w in words):
                return i
        raise AssertionError(f"no call {tool} {' '.join(words)}\n{self.describe()}")

    def signings(self):
        return [(i, c) for i, c in enumerate(self.calls) if c["tool"] == "codesign" and "--sign" in c["args"]]

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def version():
    return plistlib.loads(ARGS.info_plist.read_bytes())["CFBundleShortVersionString"]


class FromABuiltBundle(unittest.TestCase):
    """One whole release of a bundle the build left, checked from several sides."""

    @classmethod
    def setUpClass(cls):
        cls.release = Release()
        cls.result = cls.release.run()

    @classmethod
    def tearDownClass(cls):
        cls.release.remove()

    def setUp(self):
        self.assertEqual(self.result.returncode, 0, self.release.describe())

    def test_deploys_only_what_the_app_loads(self):
        r = self.release
        plugins = r.app / "Contents/PlugIns"
        self.assertEqual({str(p.relative_to(plugins)) for p in plugins.rglob("*") if not p.is_dir()}, KEPT_PLUGINS)
        # QtPdf came in only for the PDF image-format plug-in, which is left out; the ICU data library
        # is kept though only another deployed library links it.
        self.assertEqual({p.name for p in (r.app / "Contents/Frameworks").iterdir()}, KEPT_LIBRARIES)
        self.assertEqual(r.calls[0]["tool"], "macdeployqt")
        self.assertEqual(r.calls[0]["args"][0], str(r.app))

    def test_signs_every_piece_once_and_inside_out(self):
        r = self.release
        signed = [c["args"][-1] for _, c in r.signings() if not c["args"][-1].endswith(".dmg")]
        contents = r.app / "Contents"
        nested = [str(p) for p in (contents / "PlugIns").rglob("*.dylib")]
        nested += [str(p) for p in (contents / "Frameworks").iterdir()]
        self.assertCountEqual(signed[:-1], nested, "each nested library and framework signed exactly once")
        self.assertEqual(signed[-1], str(r.app), "the bundle is signed last")
        for i, earlier in enumerate(signed):
            for later in signed[i + 1:]:
                self.assertFalse(inside(later, earlier), f"{later} signed after its container {earlier}")
        # App and the toolkit after the Qt they link.
        self.assertGreater(signed.index(str(contents / "Frameworks/libApp.dylib")),
                           signed.index(str(contents / "Frameworks/QtWidgets.framework")))

    def test_signing_flags(self):
        r = self.release
        for _, call in r.signings():
            args = call["args"]
            target = args[-1]
            self.assertEqual(args[args.index("--sign") + 1], IDENTITY, target)
            self.assertIn("--timestamp", args, target)
            self.assertIn("--force", args, target)
            if not target.endswith(".dmg"):
                self.assertEqual(args[args.index("--options") + 1], "runtime", target)
            if target == str(r.app):
                self.assertEqual(Path(args[args.index("--entitlements") + 1]).resolve(), r.entitlements.resolve())
            else:
                self.assertNotIn("--entitlements", args, target)

    def test_image_is_made_signed_notarized_and_stapled_in_order(self):
        r = self.release
        image = str(r.app.parent / f"Quorvane-{version()}.dmg")
        last_bundle_signing = max(i for i, c in r.signings() if c["args"][-1] == str(r.app))
        team = r.index("codesign", "--display")
        verify = r.index("codesign", "--verify", "--deep", "--strict", str(r.app))
        copy = r.index("ditto")
        create = r.index("hdiutil", "create", "-format", "UDZO", image)
        sign_image = r.index("codesign", "--sign", image)
        submit = r.index("xcrun", "notarytool", "submit", image, "--wait", "--keychain-profile", PROFILE)
        staple = r.index("xcrun", "stapler", "staple", image)
        validate = r.index("xcrun", "stapler", "validate", image)
        assess_image = r.index("spctl", "--assess", "--type", "open", "--context", "context:primary-signature", image)
        assess_app = r.index("spctl", "--assess", "--type", "execute", str(r.app))
        order = [last_bundle_signing, team, verify, copy, create, sign_image, submit, staple, validate, assess_image]
        self.assertEqual(order, sorted(order), r.describe())
        # Gatekeeper accepts the app only once it is notarized.
        self.assertGreater(assess_app, submit)
        self.assertCountEqual(r.image_folder, ["Quorvane.app/", "Applications -> /Applications"])
        folder = r.calls[create]["args"][r.calls[create]["args"].index("-srcfolder") + 1]
        self.assertFalse(os.path.exists(folder), "the image's staging folder is left behind")
        self.assertTrue(os.path.isfile(image))
        self.assertIn(f"done: {image}", self.result.stdout)


class Failures(unittest.TestCase):
    def test_a_failing_step_stops_the_release_and_is_named(self):
        # (what fails, environment, the step named, the last call: tool and a word of its arguments)
        cases = [
            ("macdeployqt", {"STANDIN_FAIL": "macdeployqt:"}, "deploy Qt", ("macdeployqt", "")),
            ("TLS plug-in not deployed", {"STANDIN_DEPLOY_WITHOUT": "tls/libqsecuretransportbackend.dylib"},
             "keep only the needed plug-ins", ("macdeployqt", "")),
            ("a library for a newer macOS", {"STANDIN_MINOS": "libicuuc=14.0"}, "check the minimum macOS",
             ("otool", "")),
            ("codesign of a framework", {"STANDIN_FAIL": "codesign:QtCore.framework"},
             "codesign QtCore.framework", ("codesign", "QtCore.framework")),
            ("codesign of App", {"STANDIN_FAIL": "codesign:libApp.dylib"}, "codesign App",
             ("codesign", "libApp.dylib")),
            ("signed by another team", {"STANDIN_SIGNED_TEAM": "ZZZZZ99999"}, "check the signing team",
             ("codesign", "--display")),
            ("codesign --verify", {"STANDIN_FAIL": "codesign:--verify"}, "verify the signatures",
             ("codesign", "--verify")),
            ("hdiutil", {"STANDIN_FAIL": "hdiutil:create"}, "create the disk image", ("hdiutil", "create")),
            ("codesign of the image", {"STANDIN_FAIL": "codesign:.dmg"}, "codesign the disk image",
             ("codesign", ".dmg")),
            ("notarytool", {"STANDIN_FAIL": "xcrun:submit"}, "notarize", ("xcrun", "submit")),
            # notarytool may end well on a submission it refused; the log says why.
            ("notarization refused", {"STANDIN_NOTARY_STATUS": "Invalid"}, "notarize", ("xcrun", "log")),
            ("stapler staple", {"STANDIN_FAIL": "xcrun:staple"}, "staple", ("xcrun", "staple")),
            ("stapler validate", {"STANDIN_FAIL": "xcrun:validate"}, "validate the staple", ("xcrun", "validate")),
            ("spctl on the image", {"STANDIN_FAIL": "spctl:open"}, "assess the image", ("spctl", "open")),
            ("spctl on the app", {"STANDIN_FAIL": "spctl:execute"}, "assess the app", ("spctl", "execute")),
        ]
        for what, env, step, (last_tool, last_word) in cases:
            with self.subTest(what):
                r = Release()
                try:
                    result = r.run(**env)
                    self.assertEqual(result.returncode, 1, r.describe())
                    self.assertEqual(result.stderr.splitlines()[-1], f"release-macos: step '{step}' failed",
                                     r.describe())
                    last = r.calls[-1]
                    self.assertEqual(last["tool"], last_tool, r.describe())
                    self.assertTrue(any(last_word in a for a in last["args"]), r.describe())
                    if env.get("STANDIN_FAIL"):
                        self.assertTrue(last["failed"], "something ran after the failing call\n" + r.describe())
                finally:
                    r.remove()

    def test_refuses_without_its_settings_before_any_tool_runs(self):
        def settings_file(folder, text):
            def make(r):
                path = (r.root if folder == "repository" else r.dir) / "release.env"
                path.write_text(text)
                return {"QUORVANE_RELEASE_SETTINGS": str(path)}
            return make

        # (what, environment or a function of the run making it, texts the refusal holds, tools left out)
        cases = [
            ("no identity", {"QUORVANE_SIGN_IDENTITY": None}, ["QUORVANE_SIGN_IDENTITY"], ()),
            ("no team", {"QUORVANE_TEAM_ID": None}, ["QUORVANE_TEAM_ID"], ()),
            ("empty profile", {"QUORVANE_NOTARY_PROFILE": ""}, ["QUORVANE_NOTARY_PROFILE"], ()),
            ("none of them",
             {"QUORVANE_SIGN_IDENTITY": None, "QUORVANE_TEAM_ID": None, "QUORVANE_NOTARY_PROFILE": None},
             ["QUORVANE_SIGN_IDENTITY", "QUORVANE_TEAM_ID", "QUORVANE_NOTARY_PROFILE"], ()),
            ("a build without a Qt", {"QUORVANE_RELEASE_BUNDLE": None}, ["QT_DIR"], ()),
            ("not a Developer ID", {"QUORVANE_SIGN_IDENTITY": "Apple Development: Quorvane Test (ABCDE12345)"},
             ["not a Developer ID Application"], ()),
            ("identity of another team", {"QUORVANE_SIGN_IDENTITY": "Developer ID Application: Someone (ZZZZZ99999)"},
             ["team ZZZZZ99999"], ()),
            ("misspelt name in the settings file",
             settings_file("outside", "QUORVANE_SIGNING_IDENTITY=typo\n"), ["QUORVANE_SIGNING_IDENTITY is not a setting"],
             ()),
            ("settings file in the repository", settings_file("repository", f"QUORVANE_TEAM_ID={TEAM}\n"),
             ["inside the repository"], ()),
            ("hdiutil missing", {}, ["hdiutil is not on PATH"], ("hdiutil",)),
        ]
        for what, env, texts, omit in cases:
            with self.subTest(what):
                r = Release(omit_tools=omit)
                try:
                    result = r.run(**(env(r) if callable(env) else env))
                    self.assertEqual(result.returncode, 2, r.describe())
                    for text in texts:
                        self.assertIn(text, result.stderr)
                    self.assertEqual(r.calls, [], "a tool ran before the settings were checked")
                    self.assertFalse((r.app / "Contents/PlugIns").exists())
                finally:
                    r.remove()

    def test_refuses_a_bundle_without_what_notarization_and_macos_read(self):
        plist = plistlib.loads(ARGS.info_plist.read_bytes())
        for key in ["CFBundleIdentifier", "CFBundleShortVersionString", "LSMinimumSystemVersion",
                    "NSLocalNetworkUsageDescription"]:
            with self.subTest(key):
                r = Release()
                try:
                    shutil.rmtree(r.app)
                    r.make_built_bundle(r.app, {k: v for k, v in plist.items() if k != key})
                    result = r.run()
                    self.assertEqual(result.returncode, 1, r.describe())
                    self.assertIn(f"Info.plist has no {key}", result.stderr)
                    self.assertEqual(result.stderr.splitlines()[-1], "release-macos: step 'check Info.plist' failed")
                    self.assertEqual(r.calls, [])
                finally:
                    r.remove()


class Settings(unittest.TestCase):
    def test_settings_file_outside_the_repository_with_the_environment_first(self):
        r = Release()
        try:
            settings = r.dir / "release.env"
            settings.write_text(f"# signing\nexport QUORVANE_SIGN_IDENTITY=\"{IDENTITY}\"\n\n"
                                f"QUORVANE_TEAM_ID={TEAM}\nQUORVANE_NOTARY_PROFILE='from-file'\n")
            result = r.run(QUORVANE_SIGN_IDENTITY=None, QUORVANE_TEAM_ID=None,
                           QUORVANE_NOTARY_PROFILE="from-environment", QUORVANE_RELEASE_SETTINGS=str(settings))
            self.assertEqual(result.returncode, 0, r.describe())
            for _, call in r.signings():
                self.assertEqual(call["args"][call["args"].index("--sign") + 1], IDENTITY)
            submit = r.calls[r.index("xcrun", "submit")]["args"]
            self.assertEqual(submit[submit.index("--keychain-profile") + 1], "from-environment")
        finally:
            r.remove()


class Build(unittest.TestCase):
    def test_builds_universal_when_the_qt_is(self):
        minimum = plistlib.loads(ARGS.info_plist.read_bytes())["LSMinimumSystemVersion"]
        # (what, the Qt's architectures, this Mac, QUORVANE_RELEASE_ARCHS, Qt given as, expected)
        cases = [
            ("universal Qt", "x86_64 arm64", "arm64", None, "QT_DIR", "arm64;x86_64"),
            ("Qt6_DIR", "x86_64 arm64", "x86_64", None, "Qt6_DIR", "arm64;x86_64"),
            ("arm64 Qt", "arm64", "arm64", None, "QT_DIR", "arm64"),
            ("x86_64 Qt on an arm64 Mac", "x86_64", "arm64", None, "QT_DIR", None),
            ("chosen by hand", "x86_64 arm64", "arm64", "x86_64", "QT_DIR", "x86_64"),
        ]
        for what, qt_archs, host, chosen, given_as, expected in cases:
            with self.subTest(what):
                r = Release()
                try:
                    qt = r.dir / "Qt" / "6.4.3" / "macos"
                    (qt / "lib/QtCore.framework").mkdir(parents=True)
                    (qt / "lib/QtCore.framework/QtCore").write_text("fake\n")
                    (qt / "lib/cmake/Qt6").mkdir(parents=True)
                    (qt / "bin").mkdir()
                    r.write_stand_in(qt / "bin/macdeployqt")
                    # What an earlier release left in the bundle must not reach this one.
                    stale = r.root / "build/release/bin/Quorvane.app/Contents/Frameworks/QtStale.framework"
                    stale.mkdir(parents=True)
                    setting = str(qt) if given_as == "QT_DIR" else str(qt / "lib/cmake/Qt6")
                    result = r.run(QUORVANE_RELEASE_BUNDLE=None, STANDIN_QT_ARCHS=qt_archs, STANDIN_HOST_ARCH=host,
                                   QUORVANE_RELEASE_ARCHS=chosen, **{given_as: setting})
                    if expected is None:
                        self.assertEqual(result.returncode, 1, r.describe())
                        self.assertEqual(result.stderr.splitlines()[-1],
                                         "release-macos: step 'choose the architectures' failed")
                        self.assertNotIn("cmake", [c["tool"] for c in r.calls])
                        continue
                    self.assertEqual(result.returncode, 0, r.describe())
                    configure = r.index("cmake", "--preset", "release")
                    build = r.index("cmake", "--build")
                    self.assertLess(configure, build)
                    args = r.calls[configure]["args"]
                    for definition in (f"-DCMAKE_OSX_ARCHITECTURES={expected}",
                                       f"-DCMAKE_OSX_DEPLOYMENT_TARGET={minimum}", f"-DCMAKE_PREFIX_PATH={qt}"):
                        self.assertIn(definition, args)
                    self.assertEqual(r.calls[configure]["cwd"], str(r.root))
                    deploy = r.calls[r.index("macdeployqt")]
                    self.assertEqual(deploy["program"], str(qt / "bin/macdeployqt"), "a Qt other than QT_DIR's")
                    self.assertIn(f"-libpath={qt}/lib", deploy["args"])
                    self.assertFalse(stale.exists())
                    self.assertNotIn("QtStale", " ".join(c["args"][-1] for _, c in r.signings()))
                    self.assertIn("universal" if ";" in expected else f"for {expected}", result.stdout)
                finally:
                    r.remove()


class Entitlements(unittest.TestCase):
    def test_nothing_that_weakens_the_runtime_or_stops_notarization(self):
        entitlements = plistlib.loads((ARGS.source / "cmake/macos/Quorvane.entitlements").read_bytes())
        self.assertIsInstance(entitlements, dict)
        for key in [
            "com.apple.security.get-task-allow",  # notarization refuses it
            "com.apple.security.app-sandbox",  # the elevated install and the macOS tools need none
            "com.apple.security.cs.disable-library-validation",  # all our code carries our team's signature
            "com.apple.security.cs.allow-jit",
            "com.apple.security.cs.allow-unsigned-executable-memory",
            "com.apple.security.cs.allow-dyld-environment-variables",
            "com.apple.security.cs.disable-executable-page-protection",
        ]:
            self.assertNotIn(key, entitlements)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", type=Path, required=True, help="the repository")
    parser.add_argument("--info-plist", type=Path, required=True, help="the generated Info.plist")
    parser.add_argument("unittest_args", nargs="*")
    ARGS = parser.parse_args()
    ARGS.stand_in = Path(__file__).resolve().parent / "stand_in"
    unittest.main(argv=[sys.argv[0]] + ARGS.unittest_args, verbosity=2)


if __name__ == "__main__":
    main()
