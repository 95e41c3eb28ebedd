#!/usr/bin/env python3
"""scripts/release-macos against stand-ins for the macOS tools (./stand_in): what it deploys, the
links and run paths it checks and cleans, the order it signs in and the flags, the app's and the
disk image's notarization and staples, and that a failure stops it at the step it names. Each run
works on a copy of the script in a folder of its own."""

import argparse
import concurrent.futures
import json
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ARGS = None

TOOLS = ["codesign", "spctl", "hdiutil", "xcrun", "ditto", "otool", "install_name_tool", "lipo", "xattr", "cmake",
         "uname", "sleep"]
IDENTITY = "Developer ID Application: Quorvane Test (ABCDE12345)"
TEAM = "ABCDE12345"
PROFILE = "quorvane-notary"
KEPT_PLUGINS = {"platforms/libqcocoa.dylib", "tls/libqsecuretransportbackend.dylib"}
QT_MODULES = ["QtCore", "QtGui", "QtWidgets", "QtNetwork"]
# QCoro, libqrencode and ICU are inside App.
KEPT_LIBRARIES = {f"{m}.framework" for m in QT_MODULES} | {"libApp.dylib", "libToolkit.dylib"}
QT_VERSION = "6.8.1"
# Run paths of the build Mac that the build leaves in the binaries.
BUILD_RPATHS = ["/Users/builder/Qt/6.8.1/macos/lib", "/Users/builder/deps/lib",
                "/Users/builder/quorvane/build/release/bin/Quorvane.app/Contents/Frameworks"]
MACHO_MAGIC = b"\xcf\xfa\xed\xfe fake Mach-O\n"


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

        self.qt = self.dir / "Qt" / QT_VERSION / "macos"
        self.make_qt(self.qt, QT_VERSION, "arm64 x86_64")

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
            "QT_DIR": str(self.qt),
        }

    @staticmethod
    def write_stand_in(path):
        path.symlink_to(ARGS.stand_in)

    @staticmethod
    def write_binary(path, links, rpaths=(), install_id=None, archs=None, version=QT_VERSION):
        """A file the stand-ins read as a Mach-O with these load commands (see ./stand_in)."""
        path.parent.mkdir(parents=True, exist_ok=True)
        lines = [f"id:{install_id}"] if install_id else []
        lines += [f"version:{version}"] + ([f"arch:{archs}"] if archs else [])
        lines += [f"rpath:{r}" for r in rpaths] + [f"link:{name}" for name in links]
        path.write_bytes(MACHO_MAGIC + "".join(line + "\n" for line in lines).encode())
        path.chmod(0o755)

    @classmethod
    def make_qt(cls, qt, version, archs):
        """A Qt for macOS: its frameworks' binaries, macdeployqt, lib/cmake/Qt6."""
        for module in QT_MODULES:
            cls.write_binary(qt / f"lib/{module}.framework/{module}", [],
                             install_id=f"@rpath/{module}.framework/Versions/A/{module}", archs=archs, version=version)
        (qt / "lib/cmake/Qt6").mkdir(parents=True)
        (qt / "bin").mkdir()
        cls.write_stand_in(qt / "bin/macdeployqt")

    @classmethod
    def make_built_bundle(cls, app, info_plist=None):
        """The bundle as the build leaves it: program, App and the toolkit (QCoro, libqrencode and ICU
        linked into them), Info.plist, resources; each binary keeps the build Mac's run paths."""
        contents = app / "Contents"
        qt = "@rpath/{0}.framework/Versions/A/{0}".format
        cls.write_binary(contents / "MacOS/Quorvane",
                         [qt("QtWidgets"), qt("QtGui"), qt("QtCore"), "@rpath/libToolkit.dylib",
                          "/usr/lib/libc++.1.dylib", "/System/Library/Frameworks/AppKit.framework/Versions/C/AppKit"],
                         rpaths=["@executable_path/../Frameworks"] + BUILD_RPATHS[:2])
        cls.write_binary(contents / "Frameworks/libApp.dylib",
                         ["@rpath/libToolkit.dylib", qt("QtWidgets"), qt("QtNetwork"), qt("QtGui"), qt("QtCore"),
                          "/usr/lib/libSystem.B.dylib", "/usr/lib/libc++.1.dylib"],
                         rpaths=["@loader_path"] + BUILD_RPATHS, install_id="@rpath/libApp.dylib")
        cls.write_binary(contents / "Frameworks/libToolkit.dylib",
                         [qt("QtWidgets"), qt("QtGui"), qt("QtCore"), "/usr/lib/libc++.1.dylib"],
                         rpaths=["@loader_path", BUILD_RPATHS[0]], install_id="@rpath/libToolkit.dylib")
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


def binaries(app):
    """The fake Mach-O files in a bundle, by path."""
    return [p for p in sorted(app.rglob("*")) if p.is_file() and not p.is_symlink()
            and p.read_bytes().startswith(MACHO_MAGIC)]


def fields(path, name):
    return [line[len(name) + 1:] for line in path.read_bytes()[len(MACHO_MAGIC):].decode().splitlines()
            if line.startswith(name + ":")]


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
        # QtPdf came in only for the PDF image-format plug-in, which is left out.
        self.assertEqual({p.name for p in (r.app / "Contents/Frameworks").iterdir()}, KEPT_LIBRARIES)
        deploy = r.calls[r.index("macdeployqt")]
        self.assertEqual(deploy["program"], str(r.qt / "bin/macdeployqt"), "a Qt other than QT_DIR's")
        self.assertEqual(deploy["args"][0], str(r.app))
        self.assertIn(f"-libpath={r.qt}/lib", deploy["args"])

    def test_run_paths_of_the_build_mac_are_removed_and_the_bundles_own_kept(self):
        r = self.release
        contents = r.app / "Contents"
        left = {str(p.relative_to(r.app)): fields(p, "rpath") for p in binaries(r.app)}
        for path, rpaths in left.items():
            self.assertEqual([x for x in rpaths if not x.startswith("@")], [], path)
        self.assertEqual(left["Contents/MacOS/Quorvane"], ["@executable_path/../Frameworks"])
        self.assertEqual(left["Contents/Frameworks/libApp.dylib"], ["@loader_path"])
        deleted = {(c["args"][-1], c["args"][1]) for c in r.calls if c["tool"] == "install_name_tool"}
        self.assertEqual(deleted, {(str(contents / "MacOS/Quorvane"), x) for x in BUILD_RPATHS[:2]}
                         | {(str(contents / "Frameworks/libApp.dylib"), x) for x in BUILD_RPATHS}
                         | {(str(contents / "Frameworks/libToolkit.dylib"), BUILD_RPATHS[0])})
        # Cleaned before the links are checked, and both before anything is signed.
        last_delete = max(i for i, c in enumerate(r.calls) if c["tool"] == "install_name_tool")
        self.assertLess(last_delete, min(i for i, _ in r.signings()))
        self.assertLess(r.index("xattr", "-cr", str(r.app)), min(i for i, _ in r.signings()))
        self.assertIn("check the links", self.result.stdout)
        self.assertIn("check the architectures", self.result.stdout)

    def test_signs_every_piece_once_and_inside_out(self):
        r = self.release
        signed = [c["args"][-1] for _, c in r.signings() if not c["args"][-1].endswith(".dmg")]
        contents = r.app / "Contents"
        nested = [str(p) for p in (contents / "PlugIns").rglob("*.dylib")]
        # A framework is signed at its version folder.
        nested += [str(p / "Versions/A") if p.suffix == ".framework" else str(p)
                   for p in (contents / "Frameworks").iterdir()]
        self.assertCountEqual(signed[:-1], nested, "each nested library and framework signed exactly once")
        self.assertEqual(signed[-1], str(r.app), "the bundle is signed last")
        for i, earlier in enumerate(signed):
            for later in signed[i + 1:]:
                self.assertFalse(inside(later, earlier), f"{later} signed after its container {earlier}")
        # App and the toolkit after the Qt they link.
        self.assertGreater(signed.index(str(contents / "Frameworks/libApp.dylib")),
                           signed.index(str(contents / "Frameworks/QtWidgets.framework/Versions/A")))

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

    def test_app_then_image_notarized_and_stapled_and_the_app_in_the_image_assessed(self):
        r = self.release
        image = str(r.app.parent / f"Quorvane-{version()}.dmg")
        last_bundle_signing = max(i for i, c in r.signings() if c["args"][-1] == str(r.app))
        team = r.index("codesign", "--display")
        verify = r.index("codesign", "--verify", "--deep", "--strict", str(r.app))
        zip_app = r.index("ditto", "-c", "-k", "--keepParent", str(r.app))
        archive = r.calls[zip_app]["args"][-1]
        submit_app = r.index("xcrun", "notarytool", "submit", archive, "--wait", "--keychain-profile", PROFILE)
        staple_app = r.index("xcrun", "stapler", "staple", str(r.app))
        validate_app = r.index("xcrun", "stapler", "validate", str(r.app))
        copy = next(i for i, c in enumerate(r.calls) if c["tool"] == "ditto" and c["args"][0] == str(r.app))
        create = r.index("hdiutil", "create", "-format", "UDZO", image)
        sign_image = r.index("codesign", "--sign", image)
        submit_image = r.index("xcrun", "notarytool", "submit", image, "--wait", "--keychain-profile", PROFILE)
        staple_image = r.index("xcrun", "stapler", "staple", image)
        validate_image = r.index("xcrun", "stapler", "validate", image)
        assess_image = r.index("spctl", "--assess", "--type", "open", "--context", "context:primary-signature", image)
        attach = r.index("hdiutil", "attach", "-readonly", "-nobrowse", image)
        mount = r.calls[attach]["args"][r.calls[attach]["args"].index("-mountpoint") + 1]
        mounted_app = os.path.join(mount, "Quorvane.app")
        validate_mounted = r.index("xcrun", "stapler", "validate", mounted_app)
        assess_app = r.index("spctl", "--assess", "--type", "execute", mounted_app)
        detach = r.index("hdiutil", "detach", mount)
        order = [last_bundle_signing, team, verify, zip_app, submit_app, staple_app, validate_app, copy, create,
                 sign_image, submit_image, staple_image, validate_image, assess_image, attach, validate_mounted,
                 assess_app, detach]
        self.assertEqual(order, sorted(order), r.describe())
        self.assertEqual(len(r.calls) - 1, detach, "nothing runs after the image is let go")
        self.assertCountEqual(r.image_folder, ["Quorvane.app/", "Applications -> /Applications"])
        # The image holds the stapled app.
        self.assertTrue((Path(f"{r.log}.volume") / "Quorvane.app/Contents/CodeResources").is_file())
        folder = r.calls[create]["args"][r.calls[create]["args"].index("-srcfolder") + 1]
        self.assertFalse(os.path.exists(folder), "the image's staging folder is left behind")
        self.assertFalse(os.path.exists(archive), "the zip sent for notarization is left behind")
        self.assertTrue(os.path.isfile(image))
        self.assertIn(f"done: {image}", self.result.stdout)


class Failures(unittest.TestCase):
    def test_a_failing_step_stops_the_release_and_is_named(self):
        # (what fails, environment, the step named, the last call: tool and a word of its arguments,
        #  a text the failure prints)
        cases = [
            ("macdeployqt", {"STANDIN_FAIL": "macdeployqt:"}, "deploy Qt", ("macdeployqt", ""), None),
            ("macdeployqt prints ERROR: and ends well", {"STANDIN_DEPLOY_FAULT": "error"}, "deploy Qt",
             ("macdeployqt", ""), 'ERROR: Cannot resolve rpath "@rpath/libicuuc.72.dylib"'),
            ("TLS plug-in not deployed", {"STANDIN_DEPLOY_WITHOUT": "tls/libqsecuretransportbackend.dylib"},
             "keep only the needed plug-ins", ("macdeployqt", ""), None),
            ("a dependency left undeployed", {"STANDIN_DEPLOY_FAULT": "undeployed"}, "check the links", ("otool", ""),
             "Contents/Frameworks/libApp.dylib links @rpath/libqrencode.4.dylib, which is not in the bundle"),
            ("a bare install name", {"STANDIN_DEPLOY_FAULT": "bare-name"}, "check the links", ("otool", ""),
             "Contents/Frameworks/libApp.dylib links libicuuc.72.dylib by its bare name"),
            ("an absolute run path left behind", {"STANDIN_RPATH_STAYS": "/Users/builder/deps"}, "check the links",
             ("otool", ""), "Contents/MacOS/Quorvane keeps the run path /Users/builder/deps/lib"),
            ("a plug-in without x86_64", {"STANDIN_ARCHS": "libqcocoa=arm64"}, "check the architectures",
             ("lipo", ""), "Contents/PlugIns/platforms/libqcocoa.dylib has arm64; the release is for arm64 x86_64"),
            ("a library for a newer macOS", {"STANDIN_MINOS": "QtGui=14.0"}, "check the minimum macOS",
             ("otool", ""), "QtGui needs macOS 14.0"),
            ("xattr", {"STANDIN_FAIL": "xattr:"}, "clear extended attributes", ("xattr", ""), None),
            ("codesign of a framework", {"STANDIN_FAIL": "codesign:QtCore.framework"},
             "codesign QtCore.framework", ("codesign", "QtCore.framework/Versions/A"), None),
            ("codesign of App", {"STANDIN_FAIL": "codesign:libApp.dylib"}, "codesign App",
             ("codesign", "libApp.dylib"), None),
            ("signed by another team", {"STANDIN_SIGNED_TEAM": "ZZZZZ99999"}, "check the signing team",
             ("codesign", "--display"), None),
            ("codesign --verify", {"STANDIN_FAIL": "codesign:--verify"}, "verify the signatures",
             ("codesign", "--verify"), None),
            ("notarytool on the app", {"STANDIN_FAIL": "xcrun:submit&.zip"}, "notarize the app", ("xcrun", "submit"),
             None),
            # notarytool may end well on a submission it refused; the log says why.
            ("notarization refused", {"STANDIN_NOTARY_STATUS": "Invalid"}, "notarize the app", ("xcrun", "log"),
             "notarization ended as 'Invalid'"),
            ("stapler on the app", {"STANDIN_FAIL": "xcrun:staple&Quorvane.app"}, "staple the app",
             ("xcrun", "staple"), None),
            ("hdiutil", {"STANDIN_FAIL": "hdiutil:create"}, "create the disk image", ("hdiutil", "create"), None),
            ("hdiutil busy every time", {"STANDIN_HDIUTIL_BUSY": "9"}, "create the disk image", ("hdiutil", "create"),
             "Resource busy"),
            ("codesign of the image", {"STANDIN_FAIL": "codesign:.dmg"}, "codesign the disk image",
             ("codesign", ".dmg"), None),
            ("notarytool on the image", {"STANDIN_FAIL": "xcrun:submit&.dmg"}, "notarize the image",
             ("xcrun", "submit"), None),
            ("stapler on the image", {"STANDIN_FAIL": "xcrun:staple&.dmg"}, "staple the image", ("xcrun", "staple"),
             None),
            ("stapler validate", {"STANDIN_FAIL": "xcrun:validate&.dmg"}, "validate the image's staple",
             ("xcrun", "validate"), None),
            ("spctl on the image", {"STANDIN_FAIL": "spctl:open"}, "assess the image", ("spctl", "open"), None),
            ("mounting the image", {"STANDIN_FAIL": "hdiutil:attach"}, "mount the image", ("hdiutil", "attach"), None),
            ("spctl on the app in the image", {"STANDIN_FAIL": "spctl:execute"}, "assess the app in the image",
             ("hdiutil", "detach"), None),
        ]
        # Each run is a few hundred short processes; they run side by side, then are judged in order.
        def release(env):
            r = Release()
            r.run(**env)
            return r

        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            runs = list(pool.map(release, [env for _, env, *_ in cases]))
        for (what, env, step, (last_tool, last_word), text), r in zip(cases, runs):
            with self.subTest(what):
                try:
                    result = r.result
                    self.assertEqual(result.returncode, 1, r.describe())
                    self.assertEqual(result.stderr.splitlines()[-1], f"release-macos: step '{step}' failed",
                                     r.describe())
                    if text:
                        self.assertIn(text, result.stderr, r.describe())
                    last = r.calls[-1]
                    self.assertEqual(last["tool"], last_tool, r.describe())
                    self.assertTrue(any(last_word in a for a in last["args"]), r.describe())
                    if env.get("STANDIN_FAIL") and last_tool != "hdiutil":
                        self.assertTrue(last["failed"], "something ran after the failing call\n" + r.describe())
                finally:
                    r.remove()

    def test_hdiutil_busy_now_and_then_is_tried_again(self):
        r = Release()
        try:
            result = r.run(STANDIN_HDIUTIL_BUSY="2")
            self.assertEqual(result.returncode, 0, r.describe())
            creates = [i for i, c in enumerate(r.calls) if c["tool"] == "hdiutil" and c["args"][0] == "create"]
            self.assertEqual(len(creates), 3, r.describe())
            # A pause before each new try.
            self.assertEqual([r.calls[i + 1]["tool"] for i in creates[:2]], ["sleep", "sleep"], r.describe())
        finally:
            r.remove()

    def test_the_qt_is_recent_and_the_one_the_bundle_was_built_with(self):
        cases = [
            ("Qt 6.4, older than macOS 14 and 15", "6.4.3", "is 6.4.3; the release needs Qt 6.8 or later"),
            ("another Qt than the bundle's", "6.8.2", f"the bundle was built with Qt {QT_VERSION}, QT_DIR holds Qt 6.8.2"),
        ]
        for what, qt_version, text in cases:
            with self.subTest(what):
                r = Release()
                try:
                    shutil.rmtree(r.qt)
                    r.make_qt(r.qt, qt_version, "arm64 x86_64")
                    result = r.run()
                    self.assertEqual(result.returncode, 1, r.describe())
                    self.assertIn(text, result.stderr)
                    self.assertEqual(result.stderr.splitlines()[-1], "release-macos: step 'check the Qt' failed")
                    self.assertNotIn("macdeployqt", [c["tool"] for c in r.calls])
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
            ("no Qt to deploy a built bundle with", {"QT_DIR": None}, ["QT_DIR"], ()),
            ("a build without the dependency prefix", {"QUORVANE_RELEASE_BUNDLE": None},
             ["QUORVANE_DEPS_PREFIX"], ()),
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
    def test_builds_for_the_architectures_of_the_qt_and_the_dependencies(self):
        minimum = plistlib.loads(ARGS.info_plist.read_bytes())["LSMinimumSystemVersion"]
        # (what, the Qt's architectures, the dependencies', this Mac, QUORVANE_RELEASE_ARCHS, Qt given as,
        #  expected architectures or the step that fails)
        cases = [
            ("universal Qt", "x86_64 arm64", "arm64 x86_64", "arm64", None, "QT_DIR", "arm64;x86_64"),
            ("Qt6_DIR", "x86_64 arm64", "arm64 x86_64", "x86_64", None, "Qt6_DIR", "arm64;x86_64"),
            ("arm64 Qt", "arm64", "arm64", "arm64", None, "QT_DIR", "arm64"),
            ("x86_64 Qt on an arm64 Mac", "x86_64", "x86_64", "arm64", None, "QT_DIR", "choose the architectures"),
            ("chosen by hand", "x86_64 arm64", "x86_64", "arm64", "x86_64", "QT_DIR", "x86_64"),
            # Homebrew's libraries are built for the Mac they are on.
            ("a universal Qt with an arm64-only dependency", "x86_64 arm64", "arm64", "arm64", None, "QT_DIR",
             "check the dependencies' architectures"),
        ]
        for what, qt_archs, deps_archs, host, chosen, given_as, expected in cases:
            with self.subTest(what):
                r = Release()
                try:
                    qt = r.dir / "Qt built" / QT_VERSION / "macos"
                    r.make_qt(qt, QT_VERSION, qt_archs)
                    deps = r.dir / "deps"
                    for name in ("libQCoro6Core.a", "libQCoro6Network.a", "libqrencode.a", "libicuuc.a"):
                        r.write_binary(deps / "lib" / name, [], archs=deps_archs)
                    (deps / "lib/libqrencode.dylib").symlink_to("libqrencode.a")
                    # What an earlier release left in the bundle must not reach this one.
                    stale = r.root / "build/release/bin/Quorvane.app/Contents/Frameworks/QtStale.framework"
                    stale.mkdir(parents=True)
                    setting = str(qt) if given_as == "QT_DIR" else str(qt / "lib/cmake/Qt6")
                    env = {"QUORVANE_RELEASE_BUNDLE": None, "QT_DIR": None, "STANDIN_HOST_ARCH": host,
                           "QUORVANE_RELEASE_ARCHS": chosen, "QUORVANE_DEPS_PREFIX": str(deps), given_as: setting}
                    result = r.run(**env)
                    if ";" not in expected and " " in expected:
                        self.assertEqual(result.returncode, 1, r.describe())
                        self.assertEqual(result.stderr.splitlines()[-1], f"release-macos: step '{expected}' failed")
                        self.assertNotIn("cmake", [c["tool"] for c in r.calls])
                        if "dependencies" in expected:
                            self.assertIn(f"{deps}/lib/libqrencode.a has arm64; the release is for arm64 x86_64",
                                          result.stderr)
                        continue
                    self.assertEqual(result.returncode, 0, r.describe())
                    configure = r.index("cmake", "--preset", "release")
                    build = r.index("cmake", "--build")
                    self.assertLess(configure, build)
                    args = r.calls[configure]["args"]
                    # The dependency prefix reaches CMake and pkg-config, and pkg-config looks nowhere else.
                    self.assertEqual(Path(f"{r.log}.cmake-env").read_text().splitlines()[:2],
                                     [f"PKG_CONFIG_PATH={deps}/lib/pkgconfig",
                                      f"PKG_CONFIG_LIBDIR={deps}/lib/pkgconfig"])
                    for definition in (f"-DCMAKE_OSX_ARCHITECTURES={expected}",
                                       f"-DCMAKE_OSX_DEPLOYMENT_TARGET={minimum}",
                                       f"-DCMAKE_PREFIX_PATH={qt};{deps}", "-DQUORVANE_STATIC_DEPENDENCIES=ON"):
                        self.assertIn(definition, args)
                    self.assertEqual(r.calls[configure]["cwd"], str(r.root))
                    deploy = r.calls[r.index("macdeployqt")]
                    self.assertEqual(deploy["program"], str(qt / "bin/macdeployqt"), "a Qt other than QT_DIR's")
                    self.assertIn(f"-libpath={qt}/lib", deploy["args"])
                    self.assertIn(f"-libpath={deps}/lib", deploy["args"])
                    self.assertFalse(stale.exists())
                    self.assertNotIn("QtStale", " ".join(c["args"][-1] for _, c in r.signings()))
                    self.assertIn("universal" if ";" in expected else f"for {expected}", result.stdout)
                finally:
                    r.remove()


class DeploymentTarget(unittest.TestCase):
    def test_the_release_preset_builds_for_the_oldest_macos_the_info_plist_promises(self):
        presets = json.loads((ARGS.source / "CMakePresets.json").read_text())
        release = next(p for p in presets["configurePresets"] if p["name"] == "release")
        minimum = plistlib.loads(ARGS.info_plist.read_bytes())["LSMinimumSystemVersion"]
        self.assertEqual(release["cacheVariables"]["CMAKE_OSX_DEPLOYMENT_TARGET"], minimum)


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
