#!/usr/bin/python3
"""One wizard flow in an office of its own: brings the office up (scripts/lab), runs flows.py inside
the computer's view, and takes the office down again.

    run.py FLOW [flows.py options]

Environment (set by CTest): LAB_SCRIPT, LAB_PREFIX, LAB_DEVICE, LAB_BACKEND, LAB_PACKAGE_SERVER,
QUORVANE_PROGRAM, QUORVANE_BACKEND_URL, QUORVANE_VPN_PACKAGE_HOST, QUORVANE_VPN_PACKAGE_TEAM_ID, WIZARD_OUT.
Exit status 77 when the flow cannot run here (not root, a program not installed), with the reason;
under CI (QUORVANE_CI_NO_SKIP=1 or CI=true), which has both, that is a failure instead.
"""

import os
import subprocess
import sys

SKIP = 77
here = os.path.dirname(os.path.abspath(__file__))
# The Mac's VPN client for each flow (scripts/lab mac …), set before the computer's view is made.
# Flows about other steps get a managed Mac, whose approvals are given at once.
SETUP = {
    "mac_fresh": [["fresh"]],
    "mac_installed": [["installed"]],
    "mac_app_store": [["app-store"]],
    "mac_never_approved": [],
    "mac_gui_fails": [["gui-fails"]],
    "bridge_keep_awake": [["installed"]],
    # A later start, on a Mac set up before.
    "later_bridge": [["bridge"]],
    "later_not_running": [["bridge"], ["restart"]],
    "later_reapproval": [["bridge"], ["update"]],
    "later_logged_out": [["bridge"], ["logged-out"]],
    "later_moved": [["bridge"], ["moved"]],
    "later_no_client": [],
}


def skip(why):
    if os.environ.get("QUORVANE_CI_NO_SKIP") == "1" or os.environ.get("CI") == "true":
        print("FAIL: cannot run, and CI allows no skip: " + why, flush=True)
        sys.exit(1)
    print("SKIP: " + why, flush=True)
    sys.exit(SKIP)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: run.py FLOW [options]")
    flow, extra = sys.argv[1], sys.argv[2:]
    if os.geteuid() != 0:
        skip("the lab needs root to make network namespaces")
    backend = os.environ.get("QUORVANE_BACKEND_URL", "")
    package_host = os.environ.get("QUORVANE_VPN_PACKAGE_HOST", "")
    if backend != "https://backend.lab" or package_host != "pkgs.lab":
        skip("this build points at %s and %s, not at the office: the wizard flows run in a build of the lab "
             "preset (ctest --preset lab)" % (backend or "?", package_host or "?"))
    program = os.environ["QUORVANE_PROGRAM"]
    lab = os.environ["LAB_SCRIPT"]
    out = os.environ.get("WIZARD_OUT") or os.path.join(os.getcwd(), "wizard-" + flow)
    # The lab's pkgutil vouches for the team this build expects.
    os.environ["LAB_TEAM_ID"] = os.environ.get("QUORVANE_VPN_PACKAGE_TEAM_ID", "W5364U7YZB")

    subprocess.run([lab, "down"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    up = subprocess.run([lab, "up"], stderr=subprocess.PIPE, text=True)
    if up.returncode == SKIP:
        skip("the lab cannot be built here: " + up.stderr.strip())
    if up.returncode != 0:
        print("scripts/lab up failed: " + up.stderr.strip(), flush=True)
        return 1
    try:
        for setting in SETUP.get(flow, [["approve"]]):
            subprocess.run([lab, "mac", *setting], check=True)
        # pc's network and mount namespaces, with its /etc, tools and folders.
        rc = subprocess.call([lab, "exec", "pc", "/usr/bin/python3", os.path.join(here, "flows.py"), flow,
                              "--program", program, "--out", out, *extra])
    finally:
        down = subprocess.run([lab, "down"], stderr=subprocess.PIPE, text=True)
        if down.returncode != 0:
            print("scripts/lab down failed: " + down.stderr.strip(), flush=True)
    # Never mistaken for a skip.
    return 1 if rc == SKIP else rc


if __name__ == "__main__":
    sys.exit(main())
