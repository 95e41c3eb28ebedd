"""The wizard's flows, driven as a person drives them, inside the office's computer (run.py starts this
in pc's view): the real program of a lab build on a desktop of its own, found and read through its
accessibility tree, worked with real clicks and keys, checked against what the office recorded.

    flows.py FLOW --program QUORVANE --out DIR [--audit] [--probe STALL_PROBE] [--shots DIR] [--proxy URL]

FLOW: first_registration, existing_registration, failure_retry, blocked_lan, two_networks,
second_network_skipped, dropped_network, or the VPN step on a Mac's first run: mac_fresh, mac_installed,
mac_app_store, mac_never_approved, mac_gui_fails, mac_closed; what keeps the bridge up: bridge_keep_awake,
bridge_install_keep_awake, bridge_route_never, bridge_laptop, bridge_tools_fail; a later start:
later_bridge, later_not_running, later_reapproval, later_logged_out, later_moved, later_no_client
(run.py sets the office's VPN client up for each; see SETUP there). --audit
reads every screen of the flow as a screen reader would and fails on controls it could not tell a
person about. --probe measures the event loop's stalls over the flow. --shots keeps a picture of
every screen (scripts/lab demo without a display). --proxy starts the program with https_proxy=URL
(the office's proxy, http://10.77.2.70:3128) and checks afterwards that the proxy carried each of its
connections to the backend and the package server. Without it the program runs with no proxy
variables at all, and the proxy must have carried nothing.
"""

import argparse
import contextlib
import json
import os
import re
import signal
import ssl
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402
from session import log  # noqa: E402

STATE = "/run/" + os.environ.get("LAB_PREFIX", "qvlab")
LAB = os.environ.get("LAB_SCRIPT", "")
BACKEND = "https://backend.lab"
LOGIN_SERVER = "https://vpn.lab"
OFFICE = "10.77.0.0/24"
# The computer's entries in "Network to search" with `scripts/lab second-net` on.
OFFICE_NETWORK = "Ethernet (10.77.0.x)"
SECOND_NETWORK = "Ethernet (10.77.5.x)"
BLOCKED = "macOS is keeping Quorvane"
NO_PBX = "No Yeastar PBX was found"
PBX = "10.77.0.20"
FTP_USER, FTP_PASSWORD = "support", "lab-secret"
RECORDINGS = "ftp_media/mmc/autorecords"
RECORDING_DAYS = 3
MODEL_S_LABEL = "Yeastar S-Series / P-Series IP PBX (S20, S50, S100, S300, S412)"
MODEL_P_LABEL = "Yeastar P-Series IP PBX (P520, P550, P560, P570, Software Edition)"
# Where the program puts the package: its temporary folder, which `scripts/lab exec pc` chooses.
PC_TMP = os.environ.get("TMPDIR") or "/tmp"
# The package is downloaded into a fresh private folder (in TMPDIR, or the app's own folder when
# TMPDIR is one that others can write, as /tmp is).
DOWNLOAD = re.compile(r"/\S+/quorvane-download\.[0-9]+\.[A-Za-z0-9]{6}/Tailscale\.pkg")
PACKAGE = "<download>/Tailscale.pkg"
# Root installs its own copy, from a fresh folder; the key comes from a private file beside the package.
ROOT_COPY = re.compile(r"/tmp/quorvane-install\.[A-Za-z0-9]{8}/Tailscale\.pkg")
# The person's file, or root's copy of it when root runs the program.
KEY_FILE = re.compile(r"(/\S+/quorvane-key\.[0-9]+\.[A-Za-z0-9]{6}|/tmp/quorvane-connect\.[A-Za-z0-9]{8})/authkey")
# The app's own binary, the program on a Mac: called by this full path, never through a link.
APP = "/Applications/Tailscale.app"
TAILSCALE = APP + "/Contents/MacOS/Tailscale"
UP_TIMEOUT = "--timeout=60s"
ERROR_RED = (0xBA, 0x1A, 0x1A)
# The QR code's name for screen readers, and a finding's radio: its group, then its address.
QR_CODE = "QR code for the PBX mobile app: scan it to connect the phone"
PBX_RADIO = "Yeastar PBX, " + PBX

BUTTON = {"push button"}
FIELD = {"text", "entry", "password text"}
RADIO = {"radio button"}
LABEL = {"label", "static", "heading"}
# The model cards: whatever role they carry, a person clicks them by their label.
ANY = None

# Designed waits of the product, for the benchmark's split.
SCAN_SWEEP_FLOOR_S = 8 * 0.400  # 254 hosts in strict batches of 32, 400 ms connect limit
FTP_TRAILING_WAIT_S = 2.0  # per LIST: the closing reply mostly came with the listing
INSTALL_POLL_PAUSE_S = 0.5
INPUT_GUARD_S = 0.5  # a new screen ignores mouse presses for the double-click interval (400 ms)


class Failure(AssertionError):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def equal(actual, expected, what):
    if actual != expected:
        raise Failure("%s:\n  actual:   %r\n  expected: %r" % (what, actual, expected))


# ---------------------------------------------------------------------------------------------
# The office: its backend, outbox, tool calls and package server.

def backend_state():
    with urllib.request.urlopen(BACKEND + "/lab/state", context=ssl.create_default_context(), timeout=10) as r:
        return json.load(r)


def backend_post(path, body):
    request = urllib.request.Request(BACKEND + path, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, context=ssl.create_default_context(), timeout=10) as r:
        return json.load(r)


def posts(state, target, email):
    out = []
    for post in state["posts"]:
        if post["target"] == target and json.loads(post["body"]).get("email") == email:
            out.append(json.loads(post["body"]))
    return out


def codes_for(email):
    with open(os.path.join(STATE, "backend-outbox"), encoding="utf-8") as f:
        return [line.split(" ")[1] for line in f.read().splitlines() if line.split(" ")[0] == email]


def calls():
    """The calls log: one call per line, the program and its arguments quoted for sh. The folder of
    root's copy of the package and the key's file, whose names are random, read as placeholders."""
    out = []
    for words in logged("vpn-calls.log"):
        words = [DOWNLOAD.sub(PACKAGE, ROOT_COPY.sub("<root's copy>/Tailscale.pkg", w)) for w in words]
        out.append(["--authkey=file:<key file>" if w.startswith("--authkey=file:") and KEY_FILE.fullmatch(w[15:])
                    else w for w in words])
    return out


def keys():
    """The keys log of the VPN program's stand-in: mode, owner, the key file's path and the key."""
    return logged("vpn-keys.log")


def check_key_file(keys_before, auth_key):
    """The key reached the program through one private file, which is gone now."""
    new = keys()[keys_before:]
    equal(len(new), 1, "keys the VPN program read from a file")
    mode, _owner, path, key = new[0]
    equal(mode, "600", "the key file's mode")
    equal(key, auth_key, "the key in the file")
    check(not os.path.exists(path), "the key file " + path + " is still there")


def logged(name):
    """One of the stand-ins' logs: one entry per line, words quoted for sh."""
    try:
        with open(os.path.join(STATE, name), "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    out, words, word, in_word, quoted, i = [], [], bytearray(), False, False, 0
    while i < len(data):
        c = data[i:i + 1]
        if quoted:
            if c == b"'":
                quoted = False
            else:
                word += c
        elif c == b"'":
            quoted = in_word = True
        elif c == b"\\":
            i += 1
            word += data[i:i + 1]
            in_word = True
        elif c in (b" ", b"\n"):
            if in_word:
                words.append(word.decode())
            word, in_word = bytearray(), False
            if c == b"\n":
                out.append(words)
                words = []
        else:
            word += c
            in_word = True
        i += 1
    return out


def good_calls(hostname, routes):
    """A fresh install on a Mac whose approvals were given at once (as a managed Mac's are): the
    checks, the elevated install, the app started, then the program as the person."""
    return [
        ["/usr/sbin/pkgutil", "--check-signature", PACKAGE],
        ["/usr/sbin/spctl", "--assess", "--type", "install", PACKAGE],
        ["/usr/sbin/pkgutil", "--check-signature", "<root's copy>/Tailscale.pkg"],
        ["/usr/sbin/installer", "-pkg", "<root's copy>/Tailscale.pkg", "-target", "/"],
    ] + app_calls(hostname, routes, started=True)


def app_calls(hostname, routes, started):
    """From the app's start (when it had to be started) to the check of the connection."""
    return ([["/usr/bin/open", "-a", APP]] if started else []) + [
        [TAILSCALE, "status", "--json"],
        [TAILSCALE, "logout"],
        [TAILSCALE, "up", "--login-server=" + LOGIN_SERVER, "--authkey=file:<key file>", "--advertise-routes=" + routes,
         "--hostname=" + hostname, "--reset", UP_TIMEOUT],
        [TAILSCALE, "status", "--json"],
    ]


def setup_calls(made):
    """The set-up's own calls: the client's `status --json` after the connection's check (the route
    awaited before the QR code, then the QR screen's lines, each the same read-only ask) left out."""
    out, checked = [], False
    for c in made:
        if c == [TAILSCALE, "status", "--json"] and checked:
            continue
        if c == [TAILSCALE, "status", "--json"] and out and out[-1][:2] == [TAILSCALE, "up"]:
            checked = True
        out.append(c)
    return out


def program_runs():
    """vpn-env.log: (uid, parent process, TAILSCALE_BE_CLI, path) for each run of the app's binary."""
    try:
        with open(os.path.join(STATE, "vpn-env.log"), encoding="utf-8") as f:
            return [tuple(line.split(" ", 3)) for line in f.read().splitlines() if line]
    except FileNotFoundError:
        return []


def check_program_runs(runs):
    """Every run of the VPN program: by the app's full path, which no link leads to, with
    TAILSCALE_BE_CLI=1, started by the wizard itself (never by an elevated command's shell)."""
    check(runs, "the VPN program never ran")
    check(not os.path.islink(TAILSCALE) and os.path.realpath(TAILSCALE) == TAILSCALE, TAILSCALE + " is reached by a link")
    for uid, parent, be_cli, path in runs:
        equal((parent, be_cli, path), ("Quorvane", "1", TAILSCALE), "a run of the VPN program (parent, "
              "TAILSCALE_BE_CLI, path)")


def proxy_requests():
    """The request lines the office's proxy logged, e.g. 'CONNECT backend.lab:443 HTTP/1.1'."""
    with open(os.path.join(STATE, "proxy.log"), encoding="utf-8", errors="replace") as f:
        return [m.group(1) for m in re.finditer(r"\]: Request \(file descriptor \d+\): (.*)", f.read())]


def package_requests():
    """Requests the package server answered, one 'METHOD PATH STATUS' line each in its log."""
    with open(os.path.join(STATE, "pkg.log"), encoding="utf-8", errors="replace") as f:
        return [line for line in f.read().splitlines() if re.match(r"[A-Z]+ /", line)]


def check_proxy(proxy):
    """With a proxy, a tunnel for every request the backend and the package server saw (the program
    opens a connection per request), so a single one that went direct shows; without, none at all."""
    seen = proxy_requests()
    for line in seen:
        log("proxy: " + line)
    if not proxy:
        equal(seen, [], "requests through the office's proxy in a flow without one")
        return
    backend_posts = len(backend_state()["posts"])
    downloads = len(package_requests())
    check(backend_posts and downloads, "the flow reached the backend %d and the package server %d times" % (
        backend_posts, downloads))
    expected = ["CONNECT backend.lab:443 HTTP/1.1"] * backend_posts + ["CONNECT pkgs.lab:443 HTTP/1.1"] * downloads
    equal(sorted(seen), sorted(expected), "the proxy's requests against the backend's %d POSTs and the package "
          "server's %d requests" % (backend_posts, downloads))


def lab(*args):
    """scripts/lab, on this flow's office."""
    subprocess.run([LAB, *args], check=True)


def package(status):
    lab("package", str(status))


def ftp_lists():
    """LIST commands the PBX's vsftpd has answered so far."""
    try:
        with open(os.path.join(STATE, "pbx-ftp", "vsftpd.log"), encoding="utf-8", errors="replace") as f:
            return sum(1 for line in f if re.search(r'FTP command: Client "[^"]*", "LIST', line))
    except FileNotFoundError:
        return 0


# ---------------------------------------------------------------------------------------------
# One run of the program.

class Run:
    def __init__(self, args, desktop, label):
        self.args = args
        self.desktop = desktop
        self.label = label
        self.t0 = time.monotonic()
        self.marks = []
        self.driver_pause = 0.0
        self.audits = []
        self.shots = 0
        env = {**os.environ, **desktop.env, "QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
               "QT_ACCESSIBILITY": "1", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "LANGUAGE": "en"}
        if args.proxy:
            env["https_proxy"] = args.proxy
        self.log_path = os.path.join(args.out, "%s-program.log" % label)
        self.program = subprocess.Popen([args.program], env=env, stdin=subprocess.DEVNULL,
                                        stdout=open(self.log_path, "wb"), stderr=subprocess.STDOUT)
        self.mark("program started")
        self.screen = session.Screen(desktop.env, self.program.pid)
        self.window = self.screen.window_id()
        self.probe = None
        self.probe_out = None

    def mark(self, what):
        self.marks.append((time.monotonic(), what))

    def seen(self, node, screen_name):
        """A new screen is up: read it as a screen reader would, and let its input guard pass."""
        seen = time.monotonic()
        self.mark("screen: " + screen_name)
        if self.args.audit:
            problems = session.audit(self.screen.nodes())
            self.audits.append((screen_name, problems))
        if self.args.shots:
            self.shot(screen_name)
        left = seen + INPUT_GUARD_S - time.monotonic()
        if left > 0:
            self.driver_pause += left
            time.sleep(left)
        return node

    def shot(self, name):
        frame = self.frame()
        self.shots += 1
        path = os.path.join(self.args.shots, "%s-%02d-%s.png" % (self.label, self.shots, re.sub(r"[^a-z0-9]+", "-",
                                                                                              name.lower()).strip("-")))
        session.write_png(path, session.grab(self.desktop.env, frame.extents()))
        return path

    def frame(self):
        return next(n for n in self.screen.nodes() if n.role == "frame")

    def start_probe(self):
        if not self.args.probe:
            return
        self.probe_out = os.path.join(self.args.out, "%s-stalls.txt" % self.label)
        self.probe = subprocess.Popen([self.args.probe, str(self.window), "4", self.probe_out],
                                      env={**os.environ, **self.desktop.env})
        self.mark("probe started")

    def stop_probe(self):
        if not self.probe:
            return None
        self.mark("probe stopped")
        self.probe.send_signal(signal.SIGTERM)
        self.probe.wait(10)
        self.probe = None
        pings = []
        with open(self.probe_out) as f:
            for line in f:
                sent, rtt = line.split()
                pings.append((float(sent) / 1000.0, None if rtt == "-" else float(rtt)))
        return pings

    def click(self, node):
        self.screen.click(node)

    def end(self):
        if self.probe:
            self.stop_probe()
        if self.program.poll() is None:
            self.program.terminate()
            try:
                self.program.wait(10)
            except subprocess.TimeoutExpired:
                self.program.kill()
                self.program.wait()


def type_into(run, field, text):
    run.click(field)
    run.screen.type(text)
    deadline = time.monotonic() + 5
    while field.text() != text:
        check(time.monotonic() < deadline, "%r holds %r after typing %r" % (field, field.text(), text))
        time.sleep(0.05)


def pick_model(run, label):
    s = run.screen
    s.wait("Select your PBX or recorder model", LABEL, why="the device selection screen")
    card = run.seen(s.wait(label, ANY), "device selection")
    run.click(card)
    return s.wait("Search for PBX details", BUTTON, why="the landing screen")


def open_search(run):
    """Landing screen to the search screen; its Start search button."""
    s = run.screen
    run.seen(s.find("Search for PBX details", BUTTON), "landing")
    run.click(s.find("Search for PBX details", BUTTON))
    return run.seen(s.wait("Start search", BUTTON, why="the search screen"), "search")


def search_and_test(run, timing=None, before_start=None):
    """Landing screen to e-mail entry through the search and the FTP test of the office's PBX."""
    s = run.screen
    start = open_search(run)
    port = s.wait("FTP port", FIELD)
    equal(port.text(), "21", "the FTP port field")
    if before_start:
        before_start(run)
    run.click(start)
    t_start = time.monotonic()
    run.mark("start search clicked")
    sweep_end = None
    while True:
        nodes = s.nodes()
        if sweep_end is None and any(n.name.startswith(("Analyzing found devices", "Querying found devices"))
                                     for n in nodes):
            sweep_end = time.monotonic()
            run.mark("sweep ended")
        use = s.find("Use selected", BUTTON, nodes=nodes)
        if use is not None:
            break
        check(s.find(startswith=NO_PBX, nodes=nodes) is None, "the search found no PBX")
        check(time.monotonic() - t_start < 60, "the search did not end within 60 s")
        time.sleep(0.02)
    t_results = time.monotonic()
    run.mark("search results")
    pbx = s.wait(PBX_RADIO, RADIO)
    check(pbx.has(s.pyatspi.STATE_CHECKED), "the office's PBX is not preselected")
    check(s.find("Other devices with FTP open, 10.77.0.30", RADIO) is not None, "the plain FTP host is not listed")
    run.seen(use, "search results")
    run.click(use)

    user = s.wait("FTP username", FIELD, why="the FTP test screen")
    run.seen(user, "FTP test")
    equal(user.text(), FTP_USER, "the FTP user name field")
    password = s.wait("FTP password", FIELD)
    type_into_hidden(run, password, FTP_PASSWORD)
    lists_before = ftp_lists()
    run.click(s.wait("Test connection", BUTTON))
    t_test = time.monotonic()
    run.mark("test connection clicked")
    s.wait("Connection successful", LABEL, timeout=20)
    t_login = time.monotonic()
    run.mark("login ok")
    found = s.wait(startswith="Found ", roles=LABEL, timeout=70, why="the recordings folder")
    t_found = time.monotonic()
    run.mark("recordings found")
    equal(found.name, "Found %d days of recorded calls at path: %s" % (RECORDING_DAYS, RECORDINGS),
          "the FTP test's finding")
    use = run.seen(s.wait("Use these details", BUTTON), "FTP test: found")
    run.click(use)
    if timing is not None:
        timing.update(search_s=t_results - t_start, sweep_s=(sweep_end or t_results) - t_start,
                      login_s=t_login - t_test, probe_s=t_found - t_login, lists=ftp_lists() - lists_before)
    return s.wait("PBX found at %s -- it will be included automatically" % PBX, LABEL, why="the e-mail entry screen")


def type_into_hidden(run, field, text):
    """A password field does not read back to a screen reader: the login that follows checks it."""
    run.click(field)
    run.screen.type(text)


def enter_email_and_code(run, email, before_verify=None):
    """E-mail entry and verification, with the code from the backend's outbox."""
    s = run.screen
    field = run.seen(s.wait("Email address", FIELD), "e-mail entry")
    equal(field.text(), "", "the e-mail field")
    codes_before = len(codes_for(email))
    type_into(run, field, email)
    s.wait("Quorvane username: " + re.sub(r"^-+|-+$", "", re.sub(r"[^a-z0-9]+", "-", email.lower())), LABEL)
    run.click(s.wait("Continue", BUTTON))
    s.wait(startswith="We sent a 6-digit code to %s" % email, roles=LABEL, why="the verification screen")
    code_field = s.wait("Verification code", FIELD, timeout=25, why="the code field (code sent)")
    run.mark("code sent")
    run.seen(code_field, "verification")
    codes = codes_for(email)
    equal(len(codes), codes_before + 1, "codes in the outbox for %s" % email)
    type_into(run, code_field, codes[-1])
    if before_verify:
        before_verify()
    run.click(s.wait("Verify", BUTTON))
    run.mark("verify clicked")
    return codes[-1]


def read_qr(run, name):
    """The QR code read from the window's pixels, as its JSON."""
    s = run.screen
    node = s.wait(QR_CODE, {"image", "graphic", "icon"}, why="the QR code as an image named for what it is")
    x, y, w, h = node.extents()
    check(w >= 200 and h >= 200, "the QR code's area is %dx%d" % (w, h))
    path = os.path.join(run.args.out, "%s-%s-qr.png" % (run.label, name))
    deadline = time.monotonic() + 10
    while True:
        # A margin of white around it, as a camera would see it.
        session.write_png(path, session.grab(run.desktop.env, (x - 16, y - 16, w + 32, h + 32)))
        r = subprocess.run(["zbarimg", "--raw", "-q", "-Sbinary", path], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
        if r.returncode == 0 and r.stdout.strip():
            data = r.stdout[:-1] if r.stdout.endswith(b"\n") else r.stdout
            return json.loads(data.decode("utf-8")), data
        check(time.monotonic() < deadline, "zbarimg read no QR code from %s: %s" % (path, r.stderr.decode()))
        time.sleep(0.2)


def expected_payload(registration, selection, model):
    payload = {"server": registration["loginServer"], "authkey": registration["mobileAuthKey"],
               "hostname": registration["tenant"] + "-mobile", "tenant": registration["tenant"]}
    if selection:
        payload.update(pbxHost=PBX, pbxUser=FTP_USER, pbxPort=21, pbxAutorecordsPath=RECORDINGS)
    payload["pbxModel"] = model
    return payload


def compare_qr(payload, raw, expected, what):
    equal(payload, expected, what)
    equal(list(payload), list(expected), what + ": member order")
    check(b" " not in raw, what + ": not compact JSON")
    check(FTP_PASSWORD not in raw.decode(), what + ": carries the FTP password")


# ---------------------------------------------------------------------------------------------
# The flows.

def first_registration(args, desktop, report):
    email = "ada@office.lab"
    run = Run(args, desktop, "first")
    try:
        run.start_probe()
        timing = {}
        t_flow = time.monotonic()
        pick_model(run, MODEL_P_LABEL)
        search_and_test(run, timing)
        calls_before, keys_before = len(calls()), len(keys())
        enter_email_and_code(run, email)
        s = run.screen
        # The progress screen: rows appear as the installer goes; note when each first shows.
        rows = {}
        t_verify = run.marks[-1][0]
        while True:
            nodes = s.nodes()
            now = time.monotonic()
            for n in nodes:
                if n.role in LABEL and n.name and n.name not in rows:
                    rows[n.name] = now
            if args.audit and "progress" not in [a[0] for a in run.audits] and \
                    any(n.name.startswith("Downloading the secure") for n in nodes):
                run.seen(nodes[0], "progress")
            if s.find(QR_CODE, nodes=nodes) is not None:
                break
            # Where the Mac waits for the person (the demo gives the approval a few seconds later).
            if args.shots and "approval" not in rows and s.find(GUIDE_BUTTON, BUTTON, nodes=nodes) is not None:
                rows["approval"] = now
                run.shot("approval guidance")
            if s.find("This email is already registered", nodes=nodes) is not None:
                raise Failure("the backend knew %s already: the office was not new" % email)
            if any(n.name.startswith("Error: ") for n in nodes):
                raise Failure("the installer failed: " + next(n.name for n in nodes if n.name.startswith("Error: ")))
            check(now - t_verify < 90, "no QR screen within 90 s of Verify")
            time.sleep(0.01)
        t_qr = time.monotonic()
        run.mark("QR shown")
        pings = run.stop_probe()
        qr_node = run.seen(s.find(QR_CODE), "QR")
        t_end = time.monotonic()

        state = backend_state()
        registration = state["registrations"].get(email)
        check(registration is not None, "the backend has no registration for " + email)
        hostname = registration["tenant"] + "-server"
        s.wait("This computer connected as " + hostname, LABEL)
        s.wait("Scan with the PBX mobile app to connect automatically", LABEL)
        check(s.find(startswith="Expires: ", roles=LABEL) is not None, "no expiry line")
        check(s.find("Back", BUTTON) is None, "the QR screen has a way back")
        payload, raw = read_qr(run, "qr")
        compare_qr(payload, raw, expected_payload(registration, True, "S"), "the QR code's payload")
        # What the wizard found went to the backend as well.
        equal(registration["pbx"], {"pbxHost": PBX, "pbxUser": FTP_USER, "pbxPort": 21,
                                    "pbxAutorecordsPath": RECORDINGS, "pbxModel": "S"}, "the PBX values at the backend")
        made = setup_calls(calls()[calls_before:])
        if args.late_approval:
            # The demo's person approves a few seconds on: the service was asked again meanwhile.
            made = [c for i, c in enumerate(made) if not (c[1:] == ["list"] or (
                c[1:] == ["status", "--json"] and i + 1 < len(made) and made[i + 1][1:] in (["status", "--json"], ["list"])))]
        equal(made, good_calls(hostname, OFFICE), "the macOS tools' calls (the stand-ins' log)")
        check_key_file(keys_before, registration["routerAuthKey"])
        equal(registration["syncRoutes"], 1, "route syncs counted at the backend")
        equal(len(posts(state, "/api/sync-routes", email)), 1, "POSTs to /api/sync-routes")
        check(qr_node is not None, "QR")

        report["flow_s"] = t_qr - t_flow
        report["timing"] = timing
        report["rows"] = {k: v - t_verify for k, v in rows.items()}
        report["verify_to_qr_s"] = t_qr - t_verify
        report["driver_pause_s"] = run.driver_pause
        report["marks"] = [(t - t_flow, what) for t, what in run.marks]
        report["pings"] = pings
        report["audits"] = run.audits
        report["wall_s"] = t_end - t_flow
    finally:
        run.end()
    return run


def existing_registration(args, desktop, report):
    email = "grace@office.lab"
    # The address was registered on an earlier day: through the backend's own API, as any client.
    backend_post("/api/request-code", {"email": email})
    code = codes_for(email)[-1]
    first = backend_post("/api/verify-code", {"email": email, "code": code, "pbx": {"pbxModel": "P"}})
    check(first.get("status") == "created", "setting up the earlier registration: %r" % first)

    # First run: the same address again, and its existing QR code.
    run = Run(args, desktop, "existing-show")
    try:
        t0 = time.monotonic()
        pick_model(run, MODEL_P_LABEL)
        search_and_test(run)
        enter_email_and_code(run, email)
        s = run.screen
        s.wait("This email is already registered", LABEL, timeout=25, why="the existing registration screen")
        s.wait("You already have a Quorvane registration for %s. What would you like to do?" % email, LABEL)
        run.seen(s.find("Show existing QR code", BUTTON), "existing registration")
        run.click(s.find("Show existing QR code", BUTTON))
        run.seen(s.wait(QR_CODE, {"image", "graphic", "icon"}, timeout=25, why="the QR screen"), "existing QR")
        check(s.find(startswith="This computer connected as", roles=LABEL) is None,
              "the existing registration's QR screen names this computer")
        s.wait("Scan with the PBX mobile app to connect automatically", LABEL)
        payload, raw = read_qr(run, "existing-qr")
        state = backend_state()
        registration = state["registrations"][email]
        compare_qr(payload, raw, expected_payload(registration, True, "S"), "the existing registration's QR code")
        equal(len(posts(state, "/api/existing-qr", email)), 1, "POSTs to /api/existing-qr")
        report["show_s"] = time.monotonic() - t0
    finally:
        run.end()

    # A new run: delete it, cancelling once.
    run = Run(args, desktop, "existing-delete")
    try:
        t0 = time.monotonic()
        pick_model(run, MODEL_P_LABEL)
        search_and_test(run)
        enter_email_and_code(run, email)
        s = run.screen
        delete = s.wait("Delete my registration", BUTTON, timeout=25, why="the existing registration screen")
        run.seen(delete, "existing registration (delete)")
        run.click(delete)
        cancel = s.wait("Cancel", BUTTON, why="the confirmation dialog")
        s.wait("Delete registration?", roles=None)
        run.seen(cancel, "delete dialog")
        run.click(cancel)
        s.gone("Cancel", BUTTON)
        s.wait("Delete my registration", BUTTON)
        state = backend_state()
        check(email in state["registrations"], "Cancel deleted the registration")
        equal(len(posts(state, "/api/destroy", email)), 0, "POSTs to /api/destroy after Cancel")

        run.click(s.find("Delete my registration", BUTTON))
        confirm = s.wait("Delete", BUTTON, why="the confirmation dialog's Delete")
        run.seen(confirm, "delete dialog again")
        run.click(confirm)
        ok = s.wait("OK", BUTTON, timeout=25, why="the deletion-complete screen")
        s.wait("Registration deleted", LABEL)
        s.wait("Your Quorvane account and all connected devices have been removed. A confirmation email has been "
               "sent to %s." % email, LABEL)
        run.seen(ok, "registration deleted")
        state = backend_state()
        check(email not in state["registrations"], "the registration is still at the backend")
        equal(len(posts(state, "/api/destroy", email)), 1, "POSTs to /api/destroy")
        run.click(ok)

        s.wait("PBX found at %s -- it will be included automatically" % PBX, LABEL,
               why="the e-mail entry screen with the same PBX line")
        field = run.seen(s.wait("Email address", FIELD), "e-mail entry after deletion")
        equal(field.text(), "", "the e-mail field after the deletion")
        check(s.find("Back", BUTTON) is None, "the e-mail entry screen after a deletion has a way back")
        report["delete_s"] = time.monotonic() - t0
    finally:
        run.end()
    return run


def failure_retry(args, desktop, report):
    email = "linus@office.lab"
    run = Run(args, desktop, "failure")
    try:
        t0 = time.monotonic()
        s = run.screen
        pick_model(run, MODEL_P_LABEL)
        run.seen(s.find("Connect without search", BUTTON), "landing")
        run.click(s.find("Connect without search", BUTTON))
        calls_before, keys_before = len(calls()), len(keys())
        code = enter_email_and_code(run, email, before_verify=lambda: package(404))
        # Read out as an alert, as the status line above it is.
        error = s.wait("Error: Failed to download Tailscale.pkg (HTTP 404)", {"alert"}, timeout=30,
                       why="the red error row")
        retry = s.wait("Retry", BUTTON)
        s.wait("Downloading the secure connection software (Tailscale)...", LABEL)
        run.seen(retry, "progress failed")
        check(s.find(startswith="Installing the secure", roles=LABEL) is None, "an install row after a 404")
        # The row is marked red as a person sees it: its cross in the theme's error colour. The status
        # line above says the same words; the row is the last of them.
        error = [n for n in s.nodes() if n.role == "alert" and n.name == error.name][-1]
        x, y, w, h = error.extents()
        row = session.grab(run.desktop.env, (x - 40, y, w + 40, h))
        red = session.count_near(row, ERROR_RED)
        # The cross is 16 pixels wide with two 2-pixel strokes; the green checks have none of this red.
        check(red >= 12, "the error row shows %d pixels of the error red" % red)
        equal(calls()[calls_before:], [], "tool calls after a 404")
        check_support_report(run, "install", "HTTP 404",
                             [code] + secrets_of(backend_state()["registrations"][email]))

        package(200)
        run.click(retry)
        run.mark("retry clicked")
        s.wait(QR_CODE, {"image", "graphic", "icon"}, timeout=60, why="the QR screen after Retry")
        run.seen(s.find(QR_CODE), "QR after retry")
        state = backend_state()
        registration = state["registrations"][email]
        hostname = registration["tenant"] + "-server"
        s.wait("This computer connected as " + hostname, LABEL)
        payload, raw = read_qr(run, "qr")
        compare_qr(payload, raw, expected_payload(registration, False, "P"), "the QR code after Retry")
        equal(setup_calls(calls()[calls_before:]), good_calls(hostname, OFFICE), "the macOS tools' calls after Retry")
        check_key_file(keys_before, registration["routerAuthKey"])
        equal(registration["syncRoutes"], 1, "route syncs counted at the backend")
        report["flow_s"] = time.monotonic() - t0
    finally:
        run.end()
    return run


def secrets_of(registration):
    """What the backend gave this registration that no report may hold."""
    return [v for k, v in registration.items() if k in ("routerAuthKey", "mobileAuthKey", "actionToken") and v]


def check_support_report(run, step, cause, secrets):
    """Copy details on the failure shown: the clipboard, as X serves it to another program, and the
    log under the session's XDG_STATE_HOME hold the step and the error chain, and none of the run's
    secrets."""
    s = run.screen
    run.click(s.wait("Copy details", BUTTON, why="Copy details on the failure"))
    s.wait("Details copied to the clipboard", {"alert"}, why="the confirmation, read out as it shows")
    copied = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env={**os.environ, **run.desktop.env},
                            capture_output=True, text=True, timeout=10, check=True).stdout
    log_path = os.path.join(run.desktop.env["XDG_STATE_HOME"], "quorvane", "logs", "Quorvane.log")
    with open(log_path, encoding="utf-8") as f:
        logged_text = f.read()
    for name, text in (("the copied report", copied), ("the log", logged_text)):
        check(("Step: " + step) in text, "%s names the step %r:\n%s" % (name, step, text))
        check(cause in text, "%s holds the cause %r:\n%s" % (name, cause, text))
        for secret in secrets:
            check(secret not in text, "%s holds a secret of the run:\n%s" % (name, text))
    check(copied.strip() in logged_text, "the log holds the copied report")
    check(len(secrets) >= 2, "the run's secrets: %d" % len(secrets))
    run.mark("report copied")


def blocked_lan(args, desktop, report):
    """macOS keeps the program off the LAN (the lab's lan-block): the search says so and how to allow
    it, never that the office has no PBX; allowed, the search starts again by itself and finds the PBX,
    without Search again being pressed."""
    lab("lan-block", "on")
    try:
        run = Run(args, desktop, "blocked")
        try:
            s = run.screen
            pick_model(run, MODEL_P_LABEL)
            run.click(open_search(run))
            t0 = time.monotonic()
            blocked = s.wait(startswith=BLOCKED, roles={"alert"}, timeout=30, why="the blocked explanation")
            report["blocked_s"] = time.monotonic() - t0
            search_again = s.wait("Search again", BUTTON)
            nodes = s.nodes()
            check(s.find("Skip", BUTTON, nodes=nodes) is not None, "no Skip beside Search again")
            shown = [n.name for n in nodes if NO_PBX in n.name]
            equal(shown, [], "an office without devices shown while the LAN is blocked")
            check(s.find("Use selected", BUTTON, nodes=nodes) is None, "findings beside the blocked explanation")
            log("blocked after %.1f s: %s" % (report["blocked_s"], blocked.name))
            run.seen(search_again, "search blocked")

            lab("lan-block", "off")
            run.mark("LAN allowed")
            use = s.wait("Use selected", BUTTON, timeout=60, why="the findings of the search that started by itself")
            pbx = s.wait(PBX_RADIO, RADIO)
            check(pbx.has(s.pyatspi.STATE_CHECKED), "the office's PBX is not preselected after the search started again")
            nodes = s.nodes()
            check(s.find(startswith=BLOCKED, nodes=nodes) is None, "the blocked explanation beside the findings")
            equal([n.name for n in nodes if NO_PBX in n.name], [], "'no PBX' beside the findings")
            run.seen(use, "search results after allowing")
            report["flow_s"] = time.monotonic() - run.t0
        finally:
            run.end()
    finally:
        lab("lan-block", "off")
    return run


def choose_network(run, first, wanted):
    """On the search screen: "Network to search" offers both networks in the system's order with the
    first chosen; the wanted one is chosen with the keyboard."""
    s = run.screen
    pyatspi = s.pyatspi
    combo = s.wait(roles={"combo box"}, why="the choice of network")
    # Qt on Linux names a combo box by its entry and points to its label, which a screen reader reads first.
    labels = [r.getTarget(i).name for r in combo.acc.getRelationSet()
              if r.getRelationType() == pyatspi.RELATION_LABELLED_BY for i in range(r.getNTargets())]
    equal(labels, ["Network to search"], "the labels of the network choice")
    equal(combo.name, first, "the network chosen at first")
    # Back from the port field, which has the focus, then the list opened.
    s.key("shift+Tab")
    until(lambda: combo.acc.getState().contains(pyatspi.STATE_FOCUSED), "the network choice has no keyboard focus")
    s.key("alt+Down")
    items = until(lambda: [n for n in s.nodes() if n.role == "list item" and n.name.startswith("Ethernet (10.77.")],
                  "the network choice's list did not open")
    equal([n.name for n in items], [first, wanted], "the networks offered, in the system's order")
    equal([n.name for n in items if n.has(pyatspi.STATE_SELECTED)], [first], "the network selected in the open list")
    s.key("Down", "Return")
    until(lambda: combo.acc.name == wanted, "the choice after Down and Return is not " + wanted)
    run.mark("network chosen: " + wanted)


def choose_office_network(run):
    """The office's network, listed second after the other one."""
    choose_network(run, SECOND_NETWORK, OFFICE_NETWORK)


def check_advertised(calls_before, routes):
    """Each `tailscale up` since calls_before advertised exactly these routes (the stand-ins' log)."""
    ups = [c for c in calls()[calls_before:] if c[:2] == [TAILSCALE, "up"]]
    equal([[w for w in c if w.startswith("--advertise-routes=")] for c in ups],
          [["--advertise-routes=" + routes]], "the routes of each `tailscale up` (the stand-ins' log)")


def until(condition, why, timeout=10):
    """The condition's first true value within the timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        check(time.monotonic() < deadline, why)
        time.sleep(0.05)


@contextlib.contextmanager
def second_network(office):
    """The lab's second network up for the block, with the office's listed `office` ("first" or
    "second") by the system."""
    lab("second-net", "on", office)
    try:
        yield
    finally:
        lab("second-net", "off")


def two_networks(args, desktop, report):
    """The computer on two networks, the office's listed second (the lab's second-net): the search
    offers both, the person chooses the office with the keyboard, and the VPN advertises the office's
    /24 that holds the chosen PBX, not the first network's."""
    email = "hedy@office.lab"
    with second_network("first"):
        run = Run(args, desktop, "two-networks")
        try:
            s = run.screen
            pick_model(run, MODEL_P_LABEL)
            search_and_test(run, before_start=choose_office_network)
            calls_before = len(calls())
            enter_email_and_code(run, email)
            wait_for_qr(run, 90)
            run.seen(s.find(QR_CODE), "QR")
            registration = backend_state()["registrations"].get(email)
            check(registration is not None, "the backend has no registration for " + email)
            hostname = registration["tenant"] + "-server"
            s.wait("This computer connected as " + hostname, LABEL)
            check_advertised(calls_before, OFFICE)
            report["flow_s"] = time.monotonic() - run.t0
        finally:
            run.end()
    return run


def second_network_skipped(args, desktop, report):
    """The computer on two networks, the office's first (second-net on): the person chooses the second
    network, searches it, finds no PBX there and goes on with Skip; the VPN advertises the network
    searched, not the first one, nor the office's that the backend knows of."""
    email = "iris@office.lab"
    with second_network("second"):
        run = Run(args, desktop, "second-skip")
        try:
            s = run.screen
            pick_model(run, MODEL_P_LABEL)
            start = open_search(run)
            choose_network(run, OFFICE_NETWORK, SECOND_NETWORK)
            run.click(start)
            s.wait(startswith=NO_PBX, timeout=60, why="the empty search of the second network")
            s.wait("Network searched: " + SECOND_NETWORK, LABEL, why="the network searched, named")
            skip = run.seen(s.wait("Skip", BUTTON), "search: nothing found")
            run.click(skip)
            calls_before = len(calls())
            enter_email_and_code(run, email)
            wait_for_qr(run, 90)
            run.seen(s.find(QR_CODE), "QR")
            check_advertised(calls_before, "10.77.5.0/24")
            report["flow_s"] = time.monotonic() - run.t0
        finally:
            run.end()
    return run


def dropped_network(args, desktop, report):
    """The office's link drops with its address kept (iface down: Wi-Fi gone, a cable pulled), during
    the search and again during the FTP test: each shows the failure as it is, never the steps to
    allow the Local Network, and both go through once the link is back."""
    run = Run(args, desktop, "dropped")
    try:
        s = run.screen
        pick_model(run, MODEL_P_LABEL)
        start = open_search(run)
        lab("iface", "down")
        try:
            run.click(start)
            left = s.wait(startswith="This computer is no longer on the network " + OFFICE_NETWORK, timeout=30,
                          why="the search's failure as it is")
            again = s.wait("Search again", BUTTON)
            check(s.find(startswith=BLOCKED) is None, "the Local Network steps for a dropped network")
            run.seen(again, "search: network left")
            log("search: " + left.name)
        finally:
            lab("iface", "up")
        run.click(again)
        use = s.wait("Use selected", BUTTON, timeout=60, why="the findings once the link is back")
        check(s.wait(PBX_RADIO, RADIO).has(s.pyatspi.STATE_CHECKED), "the office's PBX is not preselected")
        run.seen(use, "search results")
        run.click(use)
        password = run.seen(s.wait("FTP password", FIELD, why="the FTP test screen"), "FTP test")
        type_into_hidden(run, password, FTP_PASSWORD)
        test = s.wait("Test connection", BUTTON)
        lab("iface", "down")
        try:
            run.click(test)
            failed = s.wait(startswith="Connection failed: ", timeout=20, why="the FTP test's failure as it is")
            check(s.find(startswith=BLOCKED) is None, "the Local Network steps for a dropped network")
            log("FTP test: " + failed.name)
            s.wait("Test connection", BUTTON, timeout=10)
        finally:
            lab("iface", "up")
        run.click(s.find("Test connection", BUTTON))
        s.wait("Connection successful", LABEL, timeout=20, why="the login once the link is back")
        report["flow_s"] = time.monotonic() - run.t0
    finally:
        run.end()
    return run


def wait_for_qr(run, timeout):
    """The progress screen until the QR code; a red row or a known address ends the wait at once."""
    s = run.screen
    deadline = time.monotonic() + timeout
    while True:
        nodes = s.nodes()
        if s.find(QR_CODE, nodes=nodes) is not None:
            return
        if s.find("This email is already registered", nodes=nodes) is not None:
            raise Failure("the backend knew the address already: the office was not new")
        errors = [n.name for n in nodes if n.name.startswith("Error: ")]
        check(not errors, "the installer failed: %s" % errors[:1])
        check(time.monotonic() < deadline, "no QR screen within %d s of Verify" % timeout)
        time.sleep(0.05)


# ---------------------------------------------------------------------------------------------
# The VPN step on a Mac's first run (scripts/lab mac …), from the verification to the end.

GUIDE_BUTTON = "Open System Settings"
PANE_15 = "x-apple.systempreferences:com.apple.LoginItems-Settings.extension"
APP_STORE = "The App Store version of Tailscale"
ALREADY = "The secure connection software (Tailscale) is already installed -- nothing to download."


def register(run, email):
    """Device selection to Verify, with the office's PBX."""
    pick_model(run, MODEL_P_LABEL)
    search_and_test(run)
    enter_email_and_code(run, email)


def finish_at_qr(run, email, timeout):
    wait_for_qr(run, timeout)
    run.seen(run.screen.find(QR_CODE), "QR")
    registration = backend_state()["registrations"][email]
    run.screen.wait("This computer connected as " + registration["tenant"] + "-server", LABEL)
    return registration


def mac_fresh(args, desktop, report):
    """A fresh Mac (no /usr/local/bin): the package installed, the app started, the guidance shown;
    the person approves 20 s later and the wizard goes on to the QR code by itself. No elevated
    command runs the VPN program, and the key's file is gone."""
    email = "grace@office.lab"
    check(not os.path.exists("/usr/local/bin"), "/usr/local/bin exists on the fresh Mac")
    run = Run(args, desktop, "mac-fresh")
    try:
        s = run.screen
        calls_before, keys_before, runs_before = len(calls()), len(keys()), len(program_runs())
        register(run, email)
        button = s.wait(GUIDE_BUTTON, BUTTON, timeout=90, why="the approval guidance")
        t_guided = time.monotonic()
        run.seen(button, "approval guidance")
        nodes = s.nodes()
        check(any(n.name.startswith("1. Click \u201cOpen System Settings\u201d") for n in nodes),
              "the steps for macOS 15 and later")
        check(any(n.name == "Still waiting for step 2: Tailscale switched on under Network Extensions." for n in nodes),
              "what the system still waits for")
        run.click(button)
        until(lambda: ["/usr/bin/open", PANE_15] in calls()[calls_before:], "the pane was not opened", timeout=10)
        time.sleep(max(0.0, 20 - (time.monotonic() - t_guided)))
        check(s.find(QR_CODE) is None, "the QR code before the approval")
        lab("mac", "approve")
        t_approved = time.monotonic()
        registration = finish_at_qr(run, email, 30)
        report["approval_to_qr_s"] = time.monotonic() - t_approved
        log("QR code %.1f s after the approval" % report["approval_to_qr_s"])
        check(report["approval_to_qr_s"] < 5, "the wizard went on %.1f s after the approval"
              % report["approval_to_qr_s"])
        check(not os.path.exists("/usr/local/bin"), "the install made /usr/local/bin")
        made = calls()[calls_before:]
        check(["/usr/bin/systemextensionsctl", "list"] in made, "systemextensionsctl was not asked")
        equal([c for c in made if c[0] in ("/usr/sbin/installer", TAILSCALE) and c[1:2] != ["status"]],
              [c for c in good_calls(registration["tenant"] + "-server", OFFICE)
               if c[0] in ("/usr/sbin/installer", TAILSCALE) and c[1:2] != ["status"]],
              "the install and the program's logout and up")
        check_program_runs(program_runs()[runs_before:])
        check_key_file(keys_before, registration["routerAuthKey"])
        report["flow_s"] = time.monotonic() - run.t0
    finally:
        run.end()
    return run


def mac_installed(args, desktop, report):
    """The vendor's app already installed and running: nothing downloaded, no password dialog (no
    installer), the QR code."""
    email = "ida@office.lab"
    run = Run(args, desktop, "mac-installed")
    try:
        s = run.screen
        calls_before, keys_before, runs_before = len(calls()), len(keys()), len(program_runs())
        downloads_before = len(package_requests())
        # The control server holds the connect until the row has been read: with the client
        # already there the rest takes well under the time one look at the screen does.
        lab("mac", "hold")
        register(run, email)
        s.wait(ALREADY, LABEL, timeout=30, why="the row of the client already there")
        lab("mac", "release")
        registration = finish_at_qr(run, email, 60)
        equal(len(package_requests()), downloads_before, "package downloads")
        equal(setup_calls(calls()[calls_before:]), app_calls(registration["tenant"] + "-server", OFFICE, started=False),
              "the tools' calls")
        check_program_runs(program_runs()[runs_before:])
        check_key_file(keys_before, registration["routerAuthKey"])
        report["flow_s"] = time.monotonic() - run.t0
    finally:
        run.end()
    return run


def mac_closed(args, desktop, report):
    """The window closed while `tailscale up` waits for the control server: the program ends within a
    few seconds, and the key's file and its folder go with it."""
    email = "max@office.lab"
    lab("mac", "hold")
    run = Run(args, desktop, "mac-closed")
    try:
        s = run.screen
        keys_before = len(keys())
        register(run, email)
        s.wait(startswith="Connecting to ", timeout=90, why="the connect step")
        read = until(lambda: keys()[keys_before:], "the VPN program did not read its key", timeout=30)
        path = read[0][2]
        check(os.path.exists(path), "the key file is not there while the program reads it")
        session.close_window(desktop.env, run.window)
        t_closed = time.monotonic()
        try:
            run.program.wait(15)
        except subprocess.TimeoutExpired:
            raise Failure("the program was still running 15 s after its window was closed")
        report["close_s"] = time.monotonic() - t_closed
        log("ended %.1f s after the window was closed, status %d" % (report["close_s"], run.program.returncode))
        check(not os.path.exists(path), "the key file " + path + " is still there after the window closed")
        check(not os.path.exists(os.path.dirname(path)), "the key's folder is still there after the window closed")
        # Nor does the connect go on without the program: its `up`, still held, ended with it.
        ups = subprocess.run(["pgrep", "-f", "-a", TAILSCALE + " up"], stdout=subprocess.PIPE, text=True).stdout
        equal(ups.strip(), "", "`tailscale up` still running after the program ended")
        check(s.find(QR_CODE) is None, "a QR code")
    finally:
        lab("mac", "release")
        run.end()
    return run


def mac_app_store(args, desktop, report):
    """The App Store's app: the explanation with its removal and Retry, nothing downloaded."""
    email = "joan@office.lab"
    run = Run(args, desktop, "mac-app-store")
    try:
        s = run.screen
        calls_before, downloads_before = len(calls()), len(package_requests())
        register(run, email)
        explanation = s.wait(startswith=APP_STORE, timeout=30, why="the App Store explanation")
        run.seen(s.wait("Retry", BUTTON), "App Store app")
        check("drag Tailscale from the Applications folder to the Trash" in explanation.name, "the way to remove it")
        equal(len(package_requests()), downloads_before, "package downloads")
        equal([c for c in calls()[calls_before:] if c[0] != "/usr/bin/pgrep"], [], "the tools' calls")
        report["flow_s"] = time.monotonic() - run.t0
    finally:
        run.end()
    return run


def mac_never_approved(args, desktop, report):
    """Approval never given: a bounded failure (the lab build waits 60 s) with Retry; Retry finds the
    app and does not install it again, and approved then, the run ends at the QR code."""
    email = "kay@office.lab"
    run = Run(args, desktop, "mac-never")
    try:
        s = run.screen
        calls_before = len(calls())
        register(run, email)
        s.wait(GUIDE_BUTTON, BUTTON, timeout=90, why="the approval guidance")
        t_guided = time.monotonic()
        error = s.wait(startswith="Error: the secure connection service (Tailscale) did not answer within "
                       "1 minute", timeout=100, why="the failure at the end of the wait")
        report["guided_to_error_s"] = time.monotonic() - t_guided
        log("failed %.1f s after the guidance: %s" % (report["guided_to_error_s"], error.name))
        retry = run.seen(s.wait("Retry", BUTTON), "approval never given")
        check(s.find(GUIDE_BUTTON, BUTTON) is not None, "the guidance beside the failure")
        installs = [c for c in calls()[calls_before:] if c[0] == "/usr/sbin/installer"]
        equal(len(installs), 1, "installs before Retry")
        # With the steps still shown, Retry may lie below the window's edge; it has the focus, and
        # the keyboard reaches it wherever it is.
        until(lambda: retry.has(s.pyatspi.STATE_FOCUSED), "Retry does not have the keyboard focus")
        s.key("Return")
        run.mark("retry pressed")
        s.wait(ALREADY, LABEL, timeout=30, why="Retry finds the app")
        s.wait(GUIDE_BUTTON, BUTTON, timeout=30, why="the guidance again")
        lab("mac", "approve")
        registration = finish_at_qr(run, email, 30)
        equal(len([c for c in calls()[calls_before:] if c[0] == "/usr/sbin/installer"]), 1, "installs after Retry")
        report["flow_s"] = time.monotonic() - run.t0
    finally:
        run.end()
    return run


def mac_gui_fails(args, desktop, report):
    """The app's binary prints that it failed to start as the app and exits 0: an error row, never
    Completed."""
    email = "lin@office.lab"
    run = Run(args, desktop, "mac-gui")
    try:
        s = run.screen
        register(run, email)
        error = s.wait(startswith="Error: tailscale status failed: The Tailscale GUI failed to start",
                       timeout=90, why="the app's failure as an error")
        run.seen(s.wait("Retry", BUTTON), "app failed to start")
        time.sleep(2)
        nodes = s.nodes()
        check(s.find("Completed.", nodes=nodes) is None and s.find(QR_CODE, nodes=nodes) is None,
              "Completed beside the failure")
        log("shown: " + error.name)
        report["flow_s"] = time.monotonic() - run.t0
    finally:
        run.end()
    return run


# ---------------------------------------------------------------------------------------------
# What keeps the bridge up: the QR screen's lines, from the lab's client (its route's approval, its
# key) and the Mac's pmset and fdesetup (scripts/lab mac sleep, laptop-battery, filevault, route, …).

KEEP_AWAKE = "Keep this Mac awake"
KEEP_AWAKE_OFFER = "Also keep this Mac awake while it is plugged in (recommended)"
CHECK_BOX = {"check box"}
ROUTE_LIVE = "Done: The route to the office network %s is live."
ROUTE_NOT_YET = "Needs attention: The route %s is not approved yet: the phone will connect but not reach the PBX."
SLEEPS_10 = "Needs attention: This Mac goes to sleep after 10 minutes without use"
NEVER_SLEEPS = "Done: This Mac does not go to sleep while it is plugged in."
CLOSE_LINE = "Done: Quorvane can be closed now; the connection does not need it."
UNKNOWN = "Could not be checked: "


def bridge_lines(s):
    """The QR screen's lines as a screen reader reads them, in order."""
    return [n.name for n in s.nodes() if n.role == "list item" and n.name]


def bridge_line(s, start, why, timeout=20):
    """The line that starts so, once it shows."""
    try:
        return until(lambda: next((line for line in bridge_lines(s) if line.startswith(start)), None), why, timeout)
    except Failure:
        raise Failure("%s; the lines: %s; pmset was given: %s" % (why, bridge_lines(s), pmset_settings()))


def press_with_keys(run, name, why, tabs=30):
    """Tab to the button, as a person who reads the lines below the code does (the column scrolls each
    control it reaches into view), then Space."""
    s = run.screen
    s.wait(name, BUTTON, why=why)
    for _ in range(tabs):
        node = s.find(name, BUTTON)
        if node is not None and node.acc.getState().contains(s.pyatspi.STATE_FOCUSED):
            s.key("space")
            return
        s.key("Tab")
        time.sleep(0.05)
    raise Failure("%s: Tab never reached it" % why)


def pmset_settings():
    """What pmset was told to set: (uid, the process that started it, its elevated command, the
    arguments) per call, from the stand-in's settings log."""
    return [(w[0], w[1], w[2], w[3:]) for w in logged("pmset-settings.log")]


KEEP_AWAKE_SETTINGS = [["-c", "sleep", "0"], ["-a", "autorestart", "1"]]


def check_kept_awake(what, root_command=None):
    """pmset was told exactly to stay awake on the adapter (and, as a desktop supports it, to start
    after a power cut), as root, by one elevated command's shell; that command is root_command if given."""
    made = pmset_settings()
    equal([args for _, _, _, args in made], KEEP_AWAKE_SETTINGS, "the settings pmset was given " + what)
    equal({(uid, parent) for uid, parent, _, _ in made}, {("0", "sh")}, "who gave them (uid, parent)")
    commands = {command for _, _, command, _ in made}
    equal(len(commands), 1, "elevated commands (password dialogs) that gave them")
    if root_command is not None:
        equal(commands, {root_command}, "the elevated command of the settings and of the install")


def bridge_keep_awake(args, desktop, report):
    """The app already installed, the route approved 2 s after `up`, a desktop that sleeps after 10
    minutes: when the QR code shows, the route's line is done; "Keep this Mac awake" asks once as root
    (one elevated command) with exactly `pmset -c sleep 0` and, which the desktop supports,
    `pmset -a autorestart 1`, and the line turns done by what pmset then says."""
    email = "kim@office.lab"
    lab("mac", "sleep", "10")
    lab("mac", "route", "after", "2")
    run = Run(args, desktop, "bridge-awake")
    try:
        s = run.screen
        register(run, email)
        finish_at_qr(run, email, 60)
        equal(bridge_lines(s)[0] if bridge_lines(s) else None, ROUTE_LIVE % OFFICE, "the route's line at the QR code")
        bridge_line(s, SLEEPS_10, "the sleep line")
        equal(pmset_settings(), [], "pmset settings before the press")
        press_with_keys(run, KEEP_AWAKE, "the sleep line's button")
        bridge_line(s, NEVER_SLEEPS, "the sleep line done after the press")
        check_kept_awake("after the press")
        s.gone(KEEP_AWAKE, BUTTON)
        equal(bridge_lines(s)[-1], CLOSE_LINE, "the last line")
        report["flow_s"] = time.monotonic() - run.t0
    finally:
        run.end()
    return run


def bridge_install_keep_awake(args, desktop, report):
    """A fresh install on a Mac that sleeps after 10 minutes: while the package downloads, the offer
    to keep the Mac awake too, on by default; the one elevated command installs and then keeps the
    Mac awake (one password dialog for both), and the QR screen's sleep line is done without a press."""
    email = "lena@office.lab"
    lab("mac", "sleep", "10")
    run = Run(args, desktop, "bridge-install-awake")
    try:
        s = run.screen
        register(run, email)
        offer = s.wait(KEEP_AWAKE_OFFER, CHECK_BOX, timeout=60, why="the offer while the package downloads")
        check(offer.acc.getState().contains(run.screen.pyatspi.STATE_CHECKED), "the offer is on by default")
        finish_at_qr(run, email, 60)
        bridge_line(s, NEVER_SLEEPS, "the sleep line done by the install's own command")
        installs = logged("elevated-commands.log")
        equal([what for _, what in installs], ["installer"], "elevated installs")
        check_kept_awake("with the install", installs[0][0])
        check(s.find(KEEP_AWAKE, BUTTON) is None, "Keep this Mac awake is offered after it was done")
        report["flow_s"] = time.monotonic() - run.t0
    finally:
        run.end()
    return run


def bridge_route_never(args, desktop, report):
    """A route the control server does not approve: the set-up asks for its 20 s, the QR code follows
    with the route's line saying so; approved afterwards, the line turns done with no press."""
    email = "mia@office.lab"
    lab("mac", "route", "never")
    run = Run(args, desktop, "bridge-route")
    try:
        s = run.screen
        register(run, email)
        t_verify = time.monotonic()
        finish_at_qr(run, email, 90)
        report["verify_to_qr_s"] = time.monotonic() - t_verify
        bridge_line(s, ROUTE_NOT_YET % OFFICE, "the route's line, not approved yet")
        check(s.find("Check again", BUTTON) is None, "Check again while the screen still asks by itself")
        lab("mac", "route", "now")
        t_approved = time.monotonic()
        bridge_line(s, ROUTE_LIVE % OFFICE, "the route's line done by itself", timeout=20)
        report["approval_to_done_s"] = time.monotonic() - t_approved
        log("the route's line done %.1f s after the approval" % report["approval_to_done_s"])
        check(report["approval_to_done_s"] < 10, "the line took %.1f s" % report["approval_to_done_s"])
        report["flow_s"] = time.monotonic() - run.t0
    finally:
        run.end()
    return run


def bridge_laptop(args, desktop, report):
    """A laptop on battery with FileVault on, on a network in a range home routers use too
    (192.168.1.x, the first listed), whose key expires: each line says what it means for the phone."""
    email = "nora@office.lab"
    lab("mac", "laptop-battery")
    lab("mac", "filevault", "on")
    lab("mac", "key-expiry", "2027-07-03T10:00:00Z")
    lab("second-net", "on", "first", "192.168.1")
    run = Run(args, desktop, "bridge-laptop")
    try:
        s = run.screen
        pick_model(run, MODEL_P_LABEL)
        run.click(run.seen(s.wait("Connect without search", BUTTON, why="the landing screen's way on"), "landing"))
        enter_email_and_code(run, email)
        finish_at_qr(run, email, 60)
        home = "192.168.1.0/24"
        lines = until(lambda: (lambda ls: ls if len(ls) == 7 else None)(bridge_lines(s)), "seven lines", 20)
        equal(lines[0], ROUTE_LIVE % home, "the route's line")
        equal(lines[1], "Done: This Mac does not go to sleep while it is plugged in.", "the sleep line")
        equal(lines[2], "Needs attention: This Mac runs on battery: plug it in and keep its lid open, or it will "
              "sleep or run flat and the phone loses the PBX.", "the power line")
        equal(lines[3], "Needs attention: FileVault is on: after a power cut someone must log in on this Mac before "
              "the phone can reach the PBX. Stay logged in: locking the screen is fine, logging out stops the "
              "connection.", "the login line")
        check(lines[4].startswith("Needs attention: The connection's key expires on Jul 3, 2027")
              and lines[4].endswith("from then the phone cannot reach the PBX until this set-up is run again."),
              "the key's line: " + lines[4])
        equal(lines[5], "Needs attention: The office network %s uses the addresses many home routers use too: a "
              "phone at home on such a Wi-Fi reaches the PBX over mobile data only." % home, "the range's line")
        equal(lines[6], CLOSE_LINE, "the last line")
        report["flow_s"] = time.monotonic() - run.t0
    finally:
        run.end()
        lab("second-net", "off")
    return run


def bridge_tools_fail(args, desktop, report):
    """pmset hangs and fdesetup floods: their lines say "Could not be checked" within their limit, no
    action is offered on a guess, and the event loop stays responsive meanwhile."""
    email = "olga@office.lab"
    lab("mac", "hangs", "pmset")
    lab("mac", "floods", "fdesetup")
    run = Run(args, desktop, "bridge-tools")
    try:
        s = run.screen
        register(run, email)
        run.start_probe()
        finish_at_qr(run, email, 90)
        run.mark("QR shown")
        t_qr = time.monotonic()
        until(lambda: len([line for line in bridge_lines(s) if line.startswith(UNKNOWN)]) == 3 or None,
              "three lines that could not be checked", 20)
        report["qr_to_unknown_s"] = time.monotonic() - t_qr
        run.mark("lines shown")
        report["pings"] = run.stop_probe()
        lines = bridge_lines(s)
        equal([line.split(": ")[0] for line in lines],
              ["Done", "Done", "Could not be checked", "Could not be checked", "Could not be checked", "Done", "Done"],
              "the lines' states")
        check(s.find(KEEP_AWAKE, BUTTON) is None, "Keep this Mac awake offered on no answer")
        after = [r for t, r in report["pings"] or [] if r is not None and t >= t_qr - 1]
        if after:
            report["longest_stall_ms"] = max(after)
            check(max(after) < 250, "the event loop stalled %.0f ms while the tools were asked" % max(after))
        report["marks"] = [(t - run.t0, what) for t, what in run.marks]
        report["flow_s"] = time.monotonic() - run.t0
    finally:
        run.end()
    return run


FLOWS = {"first_registration": first_registration, "existing_registration": existing_registration,
         "failure_retry": failure_retry, "blocked_lan": blocked_lan, "two_networks": two_networks,
         "second_network_skipped": second_network_skipped, "dropped_network": dropped_network, "mac_closed": mac_closed,
         "mac_fresh": mac_fresh, "mac_installed": mac_installed, "mac_app_store": mac_app_store,
         "mac_never_approved": mac_never_approved, "mac_gui_fails": mac_gui_fails,
         "bridge_keep_awake": bridge_keep_awake, "bridge_install_keep_awake": bridge_install_keep_awake,
         "bridge_route_never": bridge_route_never, "bridge_laptop": bridge_laptop,
         "bridge_tools_fail": bridge_tools_fail}


# ---------------------------------------------------------------------------------------------
# A later start: the Mac was set up before (scripts/lab mac bridge, then what happened since). The
# first screen offers the check; the check asks the client and the Mac, never the backend, the
# search or a password.

BRIDGE_LINE = "This Mac already connects the office network %s."
NOT_RUNNING_LINE = "Tailscale is installed on this Mac but is not running."
CHECK_CONNECTION = "Check the connection"
CHECK_AGAIN = "Check again"
RUNNING = "Tailscale is running and connected."
ON_OFFICE = "This Mac is on the office network 10.77.0.x."
APP_NOT_RUNNING = "Tailscale is not running on this Mac"
START_TAILSCALE = "Start Tailscale"
LOGGED_OUT = "This Mac is logged out of the secure connection"
MOVED = ("This Mac is now on the network Ethernet (10.77.0.x), not on the office network 10.77.9.x that it "
         "connects for the phone")
# What the client is asked on a later start: read-only questions, as the person.
READ_ONLY = {("status", "--json"), ("debug", "prefs")}


def first_screen_names(run):
    """The first screen as a screen reader reads it: each named node's role and name, in order."""
    return [(n.role, n.name) for n in run.screen.nodes() if n.name and n.role != "frame"]


def open_check(run, line):
    """The first screen's added line, then the check screen it opens."""
    s = run.screen
    s.wait("Select your PBX or recorder model", LABEL, why="the device selection screen")
    s.wait(line, LABEL, timeout=15, why="the line of the bridge found")
    button = run.seen(s.wait(CHECK_CONNECTION, BUTTON), "device selection with a bridge")
    run.click(button)
    s.wait("The connection to the office", LABEL, why="the check screen")
    return s


def check_quiet(calls_before, state_before, settings_before, allowed=READ_ONLY):
    """Since calls_before: the client asked only what `allowed` holds, nothing was installed, pmset
    was told nothing (no password was asked for), and the backend heard nothing."""
    for call in calls()[calls_before:]:
        if call[0] == TAILSCALE:
            check(tuple(call[1:]) in allowed, "the client was asked %r" % (call[1:],))
        check(call[0] not in ("/usr/bin/pkexec", "/usr/sbin/installer"), "an elevated call: %r" % (call,))
    equal(pmset_settings()[settings_before:], [], "what pmset was told to set")
    after = backend_state()
    equal(after.get("posts"), state_before.get("posts"), "the backend's posts")


def later_flow(args, desktop, report, label, body):
    """One run of the program for a later start: body(run, calls_before) drives it; then the client
    was asked only what READ_ONLY holds, nothing ran as root and the backend heard nothing."""
    run = Run(args, desktop, label)
    try:
        calls_before, state_before, settings_before = len(calls()), backend_state(), len(pmset_settings())
        body(run, calls_before)
        check_quiet(calls_before, state_before, settings_before)
        report["flow_s"] = time.monotonic() - run.t0
        report["audits"] = run.audits
    finally:
        run.end()
    return run


def later_bridge(args, desktop, report):
    """A working bridge: the line under the cards; the check says every line is done."""
    def body(run, calls_before):
        s = open_check(run, BRIDGE_LINE % "10.77.0.x")
        s.wait(RUNNING, LABEL, timeout=15, why="the client's line")
        s.wait(ON_OFFICE, LABEL, why="the network's line")
        run.seen(s.wait(CHECK_AGAIN, BUTTON), "check: a working bridge")
        check(s.find(START_TAILSCALE, BUTTON) is None, "Start Tailscale beside a running client")
        # The client's, the network's and the bridge's own lines (route, sleep, power, login, key,
        # close), each done.
        lines = until(lambda: [n for n in s.nodes() if n.role == "list item"] or None, "no lines", timeout=15)
        names = [n.name for n in lines]
        check(len(names) >= 8 and all(n.startswith("Done: ") for n in names), "lines not all done: %r" % names)
    return later_flow(args, desktop, report, "later-bridge", body)


def later_not_running(args, desktop, report):
    """The app not running after a restart: Start Tailscale opens it as the first run does, and the
    check turns done by itself."""
    def body(run, calls_before):
        s = open_check(run, NOT_RUNNING_LINE)
        s.wait(startswith=APP_NOT_RUNNING, roles=LABEL, timeout=15, why="the line of the app not running")
        run.click(run.seen(s.wait(START_TAILSCALE, BUTTON), "check: app not running"))
        s.wait(RUNNING, LABEL, timeout=30, why="the client's line done after the start")
        s.wait(ON_OFFICE, LABEL, why="the network's line")
        check(s.find(START_TAILSCALE, BUTTON) is None, "Start Tailscale after the start")
        opened = [c for c in calls()[calls_before:] if c[0] == "/usr/bin/open"]
        equal(opened, [["/usr/bin/open", "-a", APP]], "the app's start")
    return later_flow(args, desktop, report, "later-not-running", body)


def later_reapproval(args, desktop, report):
    """After an update the app is not running and macOS asks for its approval again: Start
    Tailscale shows the same guidance as the first run, and the approval given, the check is done."""
    def body(run, calls_before):
        s = open_check(run, NOT_RUNNING_LINE)
        run.click(run.seen(s.wait(START_TAILSCALE, BUTTON, timeout=15), "check: app not running"))
        run.seen(s.wait(GUIDE_BUTTON, BUTTON, timeout=30, why="the approval guidance"), "check: approval again")
        lab("mac", "approve")
        s.wait(RUNNING, LABEL, timeout=30, why="the client's line done after the approval")
        check(s.find(GUIDE_BUTTON, BUTTON) is None, "the guidance after the approval")
    return later_flow(args, desktop, report, "later-reapproval", body)


def later_logged_out(args, desktop, report):
    """Logged out (its key expired): what it means and that a new set-up with the same address
    brings it back; nothing to start."""
    def body(run, calls_before):
        s = open_check(run, BRIDGE_LINE % "10.77.0.x")
        line = s.wait(startswith=LOGGED_OUT, roles=LABEL, timeout=15, why="the logged-out line")
        check("A new set-up with the same e-mail address connects it again." in line.name, "the way back")
        run.seen(s.wait(CHECK_AGAIN, BUTTON), "check: logged out")
        check(s.find(START_TAILSCALE, BUTTON) is None, "Start Tailscale for a logged-out client")
    return later_flow(args, desktop, report, "later-logged-out", body)


def later_moved(args, desktop, report):
    """The Mac is on another /24 than the one it advertises: which one it is on now, and that a new
    set-up moves the bridge."""
    def body(run, calls_before):
        s = open_check(run, BRIDGE_LINE % "10.77.9.x")
        line = s.wait(startswith=MOVED, roles=LABEL, timeout=15, why="the line of the other network")
        check("a new set-up moves the connection here" in line.name, "the way to move the bridge")
        run.seen(s.wait(CHECK_AGAIN, BUTTON), "check: moved")
    return later_flow(args, desktop, report, "later-moved", body)


def later_no_client(args, desktop, report):
    """No client on this Mac: the first screen stays exactly as it is, and nothing is asked."""
    def body(run, calls_before):
        s = run.screen
        s.wait(MODEL_P_LABEL, ANY, why="the device selection screen")
        first = first_screen_names(run)
        # Past the bound of the client's question.
        time.sleep(6)
        equal(first_screen_names(run), first, "the first screen after the client's question")
        check(s.find(CHECK_CONNECTION, BUTTON) is None, "the check offered without a client")
        equal([c for c in calls()[calls_before:] if c[0] != "/usr/bin/pgrep"], [], "the tools' calls")
        run.seen(s.find(MODEL_P_LABEL, ANY), "device selection without a client")
    return later_flow(args, desktop, report, "later-no-client", body)


FLOWS.update({"later_bridge": later_bridge, "later_not_running": later_not_running,
              "later_reapproval": later_reapproval, "later_logged_out": later_logged_out,
              "later_moved": later_moved, "later_no_client": later_no_client})


# ---------------------------------------------------------------------------------------------
# What the figures say.

def stall_summary(report):
    pings = report.get("pings")
    if not pings:
        return []
    answered = [(t, r) for t, r in pings if r is not None]
    lost = len(pings) - len(answered)
    marks = report["marks"]
    t_flow = min(t for t, _ in pings)

    def phase(t):
        rel = t - t_flow
        last = "start"
        for m, what in marks:
            if m <= rel + 1e-9:
                last = what
        return last

    if not answered:
        return ["event loop: none of %d pings was answered" % len(pings)]
    top = sorted(answered, key=lambda p: -p[1])[:5]
    rtts = sorted(r for _, r in answered)
    lines = ["event loop (X ping every 4 ms, %d pings, %d unanswered): longest round trip %.1f ms, "
             "99th percentile %.1f ms, median %.2f ms" % (len(pings), lost, rtts[-1], rtts[int(0.99 * (len(rtts) - 1))],
                                                         rtts[len(rtts) // 2])]
    for t, r in top:
        lines.append("  %.1f ms at %.2f s (after: %s)" % (r, t - t_flow, phase(t)))
    return lines


def timing_summary(report):
    t = report["timing"]
    rows = report["rows"]
    waiting = rows.get("Waiting for the secure connection service (Tailscale) to start...")
    connecting = rows.get("Connecting to %s..." % LOGIN_SERVER)
    poll = (connecting - waiting) if waiting is not None and connecting is not None else 0.0
    pauses = int(poll / INSTALL_POLL_PAUSE_S + 0.25)
    scan_floor = min(SCAN_SWEEP_FLOOR_S, t["sweep_s"])
    ftp_wait = min(t["lists"] * FTP_TRAILING_WAIT_S, t["probe_s"])
    install_wait = pauses * INSTALL_POLL_PAUSE_S
    designed = scan_floor + ftp_wait + install_wait
    flow = report["flow_s"]
    lines = [
        "first registration, device selection to QR screen: %.2f s" % flow,
        "  designed waits %.2f s: scan sweep floor %.2f s (sweep took %.2f s, examination %.2f s), "
        "FTP trailing wait %.2f s (%d LIST x 2 s; probe took %.2f s, login %.2f s), install polling %.2f s "
        "(%d pauses; waiting row to connecting row %.2f s)" % (
            designed, scan_floor, t["sweep_s"], t["search_s"] - t["sweep_s"], ftp_wait, t["lists"], t["probe_s"],
            t["login_s"], install_wait, pauses, poll),
        "  driver's own pauses %.2f s (each new screen's input guard, %.1f s after it shows; typing)" % (
            report["driver_pause_s"], INPUT_GUARD_S),
        "  the rest %.2f s (program, network, tools, accessibility reads)" % (
            flow - designed - report["driver_pause_s"]),
        "  Verify to QR screen %.2f s; progress rows at (s after Verify): %s" % (
            report["verify_to_qr_s"], ", ".join("%.2f %s" % (v, k[:30]) for k, v in
                                                sorted(rows.items(), key=lambda kv: kv[1])
                                                if not k.startswith(("Quorvane", "Preparing")))),
    ]
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("flow", choices=sorted(FLOWS))
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--audit", action="store_true")
    parser.add_argument("--probe")
    parser.add_argument("--shots")
    parser.add_argument("--proxy")
    # The Mac's approval comes while the guidance shows, not at once (scripts/lab demo).
    parser.add_argument("--late-approval", action="store_true")
    args = parser.parse_args()
    # Neither the program nor our own calls to the backend take a proxy from the machine: each flow
    # either proves the direct path or names the office's proxy.
    for name in [k for k in os.environ if k.lower().endswith("_proxy")]:
        del os.environ[name]
    os.makedirs(args.out, exist_ok=True)
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)

    desktop = session.Desktop().start()
    report = {}
    try:
        t0 = time.monotonic()
        FLOWS[args.flow](args, desktop, report)
        check_proxy(args.proxy)
        log("PASS %s in %.1f s" % (args.flow, time.monotonic() - t0))
    except Failure as e:
        log("FAIL %s: %s" % (args.flow, e))
        return 1
    finally:
        desktop.stop()

    if "timing" in report:
        for line in timing_summary(report) + stall_summary(report):
            log(line)
    for key in ("show_s", "delete_s", "blocked_s", "flow_s"):
        if key in report and not (key == "flow_s" and "timing" in report):
            log("%s: %.1f s" % (key, report[key]))
    if args.audit:
        failures = 0
        for screen, problems in report.get("audits", []):
            for role, name, why in problems:
                failures += 1
                log("ACCESSIBILITY %s: %s %r: %s" % (screen, role, name, why))
        screens = [s for s, _ in report.get("audits", [])]
        log("read %d screens as a screen reader: %s" % (len(screens), ", ".join(screens)))
        if failures:
            log("FAIL: %d controls a screen reader cannot tell a person about" % failures)
            return 1
    with open(os.path.join(args.out, "%s-report.json" % args.flow), "w") as f:
        json.dump({k: v for k, v in report.items() if k not in ("pings",)}, f, indent=1, default=str)
    return 0


if __name__ == "__main__":
    sys.exit(main())
