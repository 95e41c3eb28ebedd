#!/usr/bin/env python3
"""Checks the macOS bundle's generated Info.plist and its InfoPlist.strings files."""

import argparse
import plistlib
import re
import sys
from pathlib import Path

LANGUAGES = ["en", "el"]
STRINGS_ENTRY = re.compile(r'"((?:[^"\\]|\\.)*)"\s*=\s*"((?:[^"\\]|\\.)*)"\s*;')
COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)
GREEK = re.compile(r"[\u0370-\u03ff]")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def unescape(text):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), text)


def read_strings(path):
    """Reads an old-style strings file; anything but comments and "key" = "value"; entries fails."""
    raw = path.read_bytes()
    check(not raw.startswith(b"\xef\xbb\xbf"), f"{path}: has a byte-order mark")
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as error:
        check(False, f"{path}: not UTF-8: {error}")
        return {}
    text = COMMENT.sub("", text)
    entries = {}
    for match in STRINGS_ENTRY.finditer(text):
        key = unescape(match.group(1))
        check(key not in entries, f"{path}: {key} given twice")
        entries[key] = unescape(match.group(2))
    leftover = STRINGS_ENTRY.sub("", text).strip()
    check(not leftover, f"{path}: not a strings entry: {leftover[:60]!r}")
    return entries


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plist", type=Path, required=True)
    parser.add_argument("--strings-dir", type=Path, required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--bundle-id", required=True)
    parser.add_argument("--executable", required=True)
    args = parser.parse_args()

    raw = args.plist.read_bytes()
    check(raw.startswith(b"<?xml"), "Info.plist is not an XML property list")
    plist = plistlib.loads(raw)

    expected_strings = {
        "CFBundleIdentifier": args.bundle_id,
        "CFBundleName": "Quorvane",
        "CFBundleDisplayName": "Quorvane",
        "CFBundleExecutable": args.executable,
        "CFBundlePackageType": "APPL",
        "CFBundleShortVersionString": args.version,
        "CFBundleVersion": args.version,
        "CFBundleIconFile": "Quorvane.icns",
        "CFBundleDevelopmentRegion": "en",
        "LSMinimumSystemVersion": "12.0",
    }
    for key, value in expected_strings.items():
        actual = plist.get(key)
        check(type(actual) is str and actual == value, f"{key}: {actual!r}, expected the string {value!r}")

    check(re.fullmatch(r"[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+", args.bundle_id),
          f"bundle identifier {args.bundle_id!r} is not reverse DNS")
    # macOS reads at most three period-separated integers here.
    check(re.fullmatch(r"[0-9]+(\.[0-9]+){0,2}", args.version), f"version {args.version!r} is not X.Y.Z")

    high_res = plist.get("NSHighResolutionCapable")
    check(high_res is True, f"NSHighResolutionCapable: {high_res!r}, expected the boolean true")
    localizations = plist.get("CFBundleLocalizations")
    check(localizations == LANGUAGES, f"CFBundleLocalizations: {localizations!r}, expected {LANGUAGES!r}")

    usage = plist.get("NSLocalNetworkUsageDescription")
    if check(type(usage) is str, f"NSLocalNetworkUsageDescription: {usage!r}, expected a string"):
        check("local network" in usage and "PBX" in usage and usage.endswith("."),
              f"NSLocalNetworkUsageDescription does not say why: {usage!r}")

    # A value left unconfigured by the template.
    for key, value in plist.items():
        if type(value) is str:
            check("@" not in value and "${" not in value, f"{key}: template placeholder left: {value!r}")

    translations = {}
    for language in LANGUAGES:
        path = args.strings_dir / f"{language}.lproj" / "InfoPlist.strings"
        if not check(path.is_file(), f"{path} is missing"):
            continue
        entries = read_strings(path)
        translations[language] = entries
        description = entries.get("NSLocalNetworkUsageDescription", "")
        check(description.strip(), f"{path}: no NSLocalNetworkUsageDescription")
        for key, value in entries.items():
            # macOS ignores a key the plist does not have: a misspelt key would vanish silently.
            check(key in plist, f"{path}: {key} is not a key of the Info.plist")
            check("@" not in value, f"{path}: {key}: template placeholder left: {value!r}")
        check(entries.get("CFBundleDisplayName", "Quorvane") == "Quorvane",
              f"{path}: CFBundleDisplayName {entries.get('CFBundleDisplayName')!r}")

    if "en" in translations:
        check(translations["en"].get("NSLocalNetworkUsageDescription") == usage,
              "the English NSLocalNetworkUsageDescription differs from the Info.plist's")
    if "el" in translations:
        greek = translations["el"].get("NSLocalNetworkUsageDescription", "")
        check(GREEK.search(greek) and "PBX" in greek and greek != usage,
              f"the Greek NSLocalNetworkUsageDescription is not Greek: {greek!r}")

    for failure in failures:
        print(f"FAIL: {failure}")
    if failures:
        return 1
    print(f"Info.plist and {len(translations)} InfoPlist.strings files are as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
