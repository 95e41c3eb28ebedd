"""A desktop of its own for the real program, inside the office's computer, and a person's view of it.

Desktop: an X server (Xvfb), a private session bus and the accessibility bus with its registry
(at-spi2-core), all started by us and stopped by us. Screen: the program's accessibility tree as a
screen reader reads it (python3-pyatspi), real mouse and keyboard input through the X server
(xdotool), and pictures of the window read back from the X server (xwd).
"""

import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

A11Y_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def log(*parts):
    print(*parts, flush=True)


class Desktop:
    """Xvfb, a session bus and the accessibility bus, in this process's network and mount namespaces."""

    def __init__(self, size=(1280, 1024)):
        self.size = size
        self.dir = tempfile.mkdtemp(prefix="qv-desktop-")
        os.chmod(self.dir, 0o700)
        self.processes = []
        self.env = {}

    def _spawn(self, argv, env=None, **kw):
        p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, start_new_session=True, **kw)
        self.processes.append(p)
        return p

    def start(self, display=None):
        base = dict(os.environ)
        if display is None:
            display = ":" + self._start_xvfb()
        base["DISPLAY"] = display

        r, w = os.pipe()
        bus_log = open(os.path.join(self.dir, "session-bus.log"), "wb")
        self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=%d" % w,
                     "--address=unix:path=%s/session-bus" % self.dir], pass_fds=(w,), stdout=bus_log, stderr=bus_log)
        os.close(w)
        base["DBUS_SESSION_BUS_ADDRESS"] = _read_line(r, 20, "the session bus did not start")
        base["XDG_RUNTIME_DIR"] = self.dir
        # The program's support log goes with the session, not into the real home.
        base["XDG_STATE_HOME"] = os.path.join(self.dir, "state")

        a11y_log = open(os.path.join(self.dir, "a11y-bus.log"), "wb")
        self._spawn([A11Y_LAUNCHER, "--launch-immediately"], env=base, stdout=a11y_log, stderr=a11y_log)
        _a11y_address(base["DBUS_SESSION_BUS_ADDRESS"], 20)
        # Programs find the accessibility bus through the session bus, as on a desktop. Not through
        # AT_SPI_BUS_ADDRESS: Qt 6.4 then announces itself before it listens, and never registers.
        self.env = {k: base[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "XDG_STATE_HOME")}
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        # Our own accessibility client (pyatspi) finds the bus through these too.
        os.environ.update(self.env)
        return self

    def _start_xvfb(self, attempts=3):
        """Xvfb on a display it picks itself; its number. Many flows start theirs at the same moment, and
        now and then one exits at once (seen as a lost race for a display's files in the shared /tmp):
        that one is started again, and a last failure says what Xvfb printed."""
        for attempt in range(1, attempts + 1):
            log_path = os.path.join(self.dir, "xvfb-%d.log" % attempt)
            r, w = os.pipe()
            with open(log_path, "wb") as xvfb_log:
                xvfb = self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % self.size,
                                    "-nolisten", "tcp", "-noreset"], pass_fds=(w,), stdout=xvfb_log, stderr=xvfb_log)
            os.close(w)
            try:
                return _read_line(r, 20, "Xvfb did not start")
            except RuntimeError:
                try:
                    xvfb.wait(2)  # its pipe closes as it exits, a moment before it can be reaped
                except subprocess.TimeoutExpired:
                    raise RuntimeError("Xvfb did not start: running, but it named no display") from None
                with open(log_path, errors="replace") as f:
                    printed = f.read()[-1500:]
                log("Xvfb exited with status %s on attempt %d: %s" % (xvfb.returncode, attempt, printed.strip()))
                if attempt == attempts:
                    raise RuntimeError("Xvfb did not start in %d attempts; it printed: %s" % (attempts, printed))
                time.sleep(0.5 * attempt)

    def stop(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in reversed(self.processes):
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def _read_line(fd, timeout, why):
    """One line from a pipe that a starting server writes its address to."""
    import select
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            os.close(fd)
            raise RuntimeError(why)
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        data += chunk
    os.close(fd)
    if not data.strip():
        raise RuntimeError(why)
    return data.decode().strip()


def _a11y_address(session_address, timeout):
    from gi.repository import Gio, GLib
    bus = Gio.DBusConnection.new_for_address_sync(
        session_address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    deadline = time.monotonic() + timeout
    while True:
        try:
            reply = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                  GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, 2000, None)
            return reply.unpack()[0]
        except GLib.Error:
            if time.monotonic() > deadline:
                raise RuntimeError("the accessibility bus did not start")
            time.sleep(0.05)


# ---------------------------------------------------------------------------------------------
# Pictures: xwd's window dump, cropped and written as PNG without any image library.

def grab(desktop_env, rect=None):
    """The screen (or the rectangle x, y, w, h of it) as (width, height, RGB bytes)."""
    dump = subprocess.run(["xwd", "-root", "-silent"], env={**os.environ, **desktop_env}, check=True,
                          stdout=subprocess.PIPE).stdout
    fields = struct.unpack(">25I", dump[:100])
    header_size, _, pixmap_format, _, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, ncolors = fields[14], fields[19]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32) or red_mask != 0xFF0000:
        raise RuntimeError("xwd: unexpected pixel format %d, %d bits, red mask %x" % (
            pixmap_format, bits_per_pixel, red_mask))
    pixels = dump[header_size + 12 * ncolors:]
    x0, y0, w, h = rect if rect else (0, 0, width, height)
    x0, y0 = max(0, x0), max(0, y0)
    w, h = min(w, width - x0), min(h, height - y0)
    step = bits_per_pixel // 8
    # Red in the high byte of the pixel: last in memory when the pixel is stored LSB first.
    r_i, g_i, b_i = (2, 1, 0) if byte_order == 0 else (step - 3, step - 2, step - 1)
    out = bytearray(w * h * 3)
    for row in range(h):
        start = (y0 + row) * bytes_per_line + step * x0
        line = pixels[start:start + step * w]
        o = row * w * 3
        out[o:o + 3 * w:3] = line[r_i::step]
        out[o + 1:o + 3 * w:3] = line[g_i::step]
        out[o + 2:o + 3 * w:3] = line[b_i::step]
    return w, h, bytes(out)


def write_png(path, image):
    w, h, rgb = image
    raw = b"".join(b"\x00" + rgb[y * w * 3:(y + 1) * w * 3] for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def count_near(image, colour, tolerance=40):
    """How many pixels lie within `tolerance` (per channel) of the colour."""
    _, _, rgb = image
    r0, g0, b0 = colour
    n = 0
    for i in range(0, len(rgb), 3):
        if abs(rgb[i] - r0) <= tolerance and abs(rgb[i + 1] - g0) <= tolerance and abs(rgb[i + 2] - b0) <= tolerance:
            n += 1
    return n


# ---------------------------------------------------------------------------------------------
# The program's accessibility tree, read as a screen reader reads it.

# Roles a person acts on.
ACTIONABLE_ROLES = {
    "push button", "toggle button", "check box", "radio button", "text", "entry", "password text", "list item",
    "menu item", "check menu item", "radio menu item", "menu", "combo box", "spin button", "link", "page tab",
    "slider",
}
# Roles that say nothing about what a node does: a focusable node with one of these is unusable.
GENERIC_ROLES = {"panel", "filler", "frame", "unknown", "invalid", "redundant object", "section", "label", "image",
                 "window", "layered pane", "scroll pane", "viewport", "extended"}


class Node:
    """A snapshot of one showing accessible node."""

    __slots__ = ("acc", "role", "name", "states", "path")

    def __init__(self, acc, role, name, states, path):
        self.acc, self.role, self.name, self.states, self.path = acc, role, name, states, path

    def __repr__(self):
        return "%s %r" % (self.role, self.name)

    def extents(self):
        import pyatspi
        e = self.acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    def text(self):
        t = self.acc.queryText()
        return t.getText(0, t.characterCount)

    def has(self, state):
        return state in self.states

    def actions(self):
        try:
            a = self.acc.queryAction()
        except NotImplementedError:
            return []
        return [a.getName(i) for i in range(a.nActions)]


class Screen:
    """The running program as an accessibility client and an X input device see it."""

    def __init__(self, desktop_env, pid, timeout=30):
        import pyatspi
        self.pyatspi = pyatspi
        self.env = {**os.environ, **desktop_env}
        self.pid = pid
        deadline = time.monotonic() + timeout
        self.app = None
        while self.app is None:
            for app in pyatspi.Registry.getDesktop(0):
                try:
                    if app is not None and app.get_process_id() == pid and app.childCount > 0:
                        self.app = app
                except Exception:
                    pass
            if self.app is None:
                if time.monotonic() > deadline:
                    raise RuntimeError("the program did not appear on the accessibility bus")
                time.sleep(0.1)

    def nodes(self):
        """Every showing node, depth first in tree order (the order a screen reader walks)."""
        pyatspi = self.pyatspi
        out = []

        def walk(acc, path):
            try:
                states = acc.getState()
                if not states.contains(pyatspi.STATE_SHOWING):
                    return
                role = acc.getRoleName()
                name = acc.name or ""
                n = acc.childCount
            except Exception:
                return  # gone while we read it
            state_set = set(states.getStates())
            node = Node(acc, role, name, state_set, path)
            if role != "application":
                out.append(node)
            for i in range(n):
                try:
                    child = acc.getChildAtIndex(i)
                except Exception:
                    continue
                if child is not None:
                    walk(child, path + (i,))

        for i in range(self.app.childCount):
            walk(self.app.getChildAtIndex(i), (i,))
        return out

    def find(self, name=None, roles=None, startswith=None, nodes=None):
        for node in nodes if nodes is not None else self.nodes():
            if roles and node.role not in roles:
                continue
            if name is not None and node.name != name:
                continue
            if startswith is not None and not node.name.startswith(startswith):
                continue
            return node
        return None

    def wait(self, name=None, roles=None, startswith=None, timeout=20, why=None):
        deadline = time.monotonic() + timeout
        while True:
            node = self.find(name, roles, startswith)
            if node is not None:
                return node
            if time.monotonic() > deadline:
                shown = "; ".join("%s %r" % (n.role, n.name) for n in self.nodes() if n.name)
                raise AssertionError("%s not shown within %d s. Showing: %s" % (
                    why or "%s %r" % (sorted(roles) if roles else "node", name or startswith), timeout, shown))
            time.sleep(0.05)

    def gone(self, name, roles=None, timeout=20):
        deadline = time.monotonic() + timeout
        while self.find(name, roles) is not None:
            if time.monotonic() > deadline:
                raise AssertionError("%r still shown after %d s" % (name, timeout))
            time.sleep(0.05)

    # Real input, through the X server.
    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, stdout=subprocess.DEVNULL)

    def click(self, node):
        x, y, w, h = node.extents()
        if w <= 0 or h <= 0:
            raise AssertionError("%r has no area on the screen" % node)
        self.xdotool("mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", "1")

    def type(self, text):
        self.xdotool("type", "--delay", "15", "--", text)

    def key(self, *keys):
        self.xdotool("key", "--delay", "20", *keys)

    def window_id(self, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid)], env=self.env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            ids = r.stdout.split()
            if ids:
                return int(ids[0])
            if time.monotonic() > deadline:
                raise RuntimeError("no visible window of the program")
            time.sleep(0.1)


def close_window(desktop_env, window):
    """What a window manager's close button does: WM_DELETE_WINDOW sent to the window, which the
    program answers as to a person closing it (xdotool can only destroy the window or kill its client)."""
    import ctypes
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):  # XEvent: 24 longs
        _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(desktop_env["DISPLAY"].encode())
    if not display:
        raise RuntimeError("cannot open the display " + desktop_env["DISPLAY"])
    try:
        event = Event()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
            raise RuntimeError("the close request was not sent")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def audit(nodes):
    """What a screen reader could not tell a person: actionable nodes without a name, and nodes that
    take focus or offer an action without saying what they are. A list of (role, name, why)."""
    import pyatspi
    problems = []
    for node in nodes:
        actionable_role = node.role in ACTIONABLE_ROLES
        focusable = node.has(pyatspi.STATE_FOCUSABLE)
        acts = bool(node.actions()) if not actionable_role else True
        if actionable_role and not node.name.strip():
            problems.append((node.role, node.name, "no accessible name"))
        elif not actionable_role and (focusable or acts) and node.role in GENERIC_ROLES:
            if node.role == "frame" and node.path == (0,):
                continue  # the window itself
            if node.role == "image" and node.name.strip():
                continue  # a picture reached by Tab to be read (the QR code): its name says what it is for
            problems.append((node.role, node.name, "takes focus or acts, but its role says nothing of what it does"))
    return problems


if __name__ == "__main__":
    sys.exit("a module of the wizard's lab tests; see flows.py")
