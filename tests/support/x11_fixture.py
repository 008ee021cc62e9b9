"""Shared pieces of the window tests: our X test client, the driver, and xprop as the oracle."""
import contextlib
import os
import re
import subprocess
import time
import unittest

from process_lines import LineClient
from requirements import missing, needs
from window_managers import MANAGERS, installed
from xsession import WindowManagerDidNotStart, XSession

WINDOW_DRIVER = os.environ.get("WINDOW_DRIVER", "window_driver")
X11_TEST_CLIENT = os.environ.get("X11_TEST_CLIENT", "x11_test_client")
PKTRAISE = os.environ.get("PKTRAISE", "pktraise")
PKTRAISE_FAKEPCAP = os.environ.get("PKTRAISE_FAKEPCAP", "pktraise_fakepcap")

# The window manager that the window tests run under: one row of window_managers.MANAGERS.
TEST_WM = os.environ.get("PKTRAISE_TEST_WM", "openbox")
MANAGER = MANAGERS[TEST_WM]


def under_test_wm(cls):
    """Class decorator: the class runs under TEST_WM, which must be installed."""
    return needs(installed(TEST_WM), "%s is not installed" % TEST_WM)(cls)


def manager_session(cls):
    """Enters a class-level X session with TEST_WM. A manager that does not start ends the class:
    skipped when its row names this as a known limit of the machine, else as missing()."""
    try:
        return cls.enterClassContext(XSession(wm=TEST_WM))
    except WindowManagerDidNotStart as e:
        if MANAGER.known_limit:
            raise unittest.SkipTest("%s (known limit: %s)" % (e, MANAGER.known_limit))
        missing(str(e))


class TestClient(LineClient):
    """The x11_test_client process: windows with chosen titles, and an observer of the root."""

    def __init__(self, env, prefix=()):
        """prefix: what to run it under (setpriv, for a server that admits only its user)."""
        super().__init__([*prefix, X11_TEST_CLIENT], env)

    def create(self, net_name=None, wm_name=None, owner=None, modal=False):
        """Maps a window (a dialog of owner, modal when asked); titles are bytes (or str, UTF-8),
        None for no such property."""
        def hexed(title):
            if title is None:
                return "-"
            return (title.encode() if isinstance(title, str) else title).hex() or "-"
        args = "create %s %s" % (hexed(net_name), hexed(wm_name))
        if owner:
            args += " %d" % owner + (" modal" if modal else "")
        return int(self.command(args))

    def manager_id_base(self, env):
        """The window manager's resource id base: every window it creates, its frames and its
        _NET_SUPPORTING_WM_CHECK window among them, shares these bits."""
        mask = int(self.command("id-mask"))
        check = int(re.search(r"(0x[0-9a-f]+)",
                              xprop(env, "-root", "_NET_SUPPORTING_WM_CHECK")).group(1), 16)
        return check & ~mask

    def withdraw(self, window, env):
        """Withdraws the window as an application closing to the tray does, and waits until the
        window manager has let go of it: out of the client list, a child of the root again. Like
        every toolkit's window, it carries WM_CLASS (one that has none yet is given one)."""
        if "WM_CLASS(STRING)" not in xprop(env, "-id", str(window), "WM_CLASS"):
            self.command("set-class %d %s" % (window, b"PktraiseTest".hex()))
        self.command("withdraw %d" % window)

        def let_go():
            tree = run(["xwininfo", "-children", "-id", str(window)], env, timeout=10).stdout
            return window not in client_list(env) and b"(the root window)" in \
                tree.split(b"Parent window id:")[-1].split(b"\n")[0]
        if not wait_until(let_go):
            raise AssertionError("the window manager keeps the withdrawn window %d" % window)

    def drain_events(self):
        """Takes every event reported so far, including all that the server sent before now:
        the requests of a program that has ended are all seen."""
        self.command("sync")
        return super().drain_events()


@contextlib.contextmanager
def spawned(argv, env):
    """A process with all three streams piped, killed on the way out if still running."""
    proc = subprocess.Popen([str(a) for a in argv], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        yield proc
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        for stream in (proc.stdin, proc.stdout, proc.stderr):
            stream.close()


def run(argv, env, timeout=30, **kw):
    return subprocess.run(argv, env=env, capture_output=True, timeout=timeout, **kw)


def driver(env, *args, timeout=30):
    return run([WINDOW_DRIVER, *[str(a) for a in args]], env, timeout=timeout)


def xprop(env, *args, prefix=()):
    return run([*prefix, "xprop", *args], env, timeout=10).stdout.decode()


def active_window(env, prefix=()):
    match = re.search(r"window id # (0x[0-9a-f]+)",
                      xprop(env, "-root", "_NET_ACTIVE_WINDOW", prefix=prefix))
    return int(match.group(1), 16) if match else 0


def window_state(env, window, prefix=()):
    """(WM_STATE name, set of _NET_WM_STATE atoms) of a window."""
    out = xprop(env, "-id", str(window), "WM_STATE", "_NET_WM_STATE", prefix=prefix)
    match = re.search(r"window state: (\w+)", out)
    net = re.search(r"_NET_WM_STATE\(ATOM\) = (.*)", out)
    atoms = set(a.strip() for a in net.group(1).split(",")) if net else set()
    return (match.group(1) if match else None), atoms


def make_active(env, window):
    """Makes window the active one with our own activation, as a set-up step. A manager may still
    be settling an earlier change (focusing a new window late, as mutter does), so it is asked
    again until the window stays active, for as long as a loaded machine may stall a manager."""
    deadline = time.monotonic() + 12
    tries = []
    while time.monotonic() < deadline:
        result = driver(env, "activate", window)
        became = wait_until(lambda: active_window(env) == window, 2)
        if became and not wait_until(lambda: active_window(env) != window, 0.1):
            return
        tries.append("status %d, then active %d%s" % (result.returncode, active_window(env),
                                                      ", stderr %r" % result.stderr
                                                      if result.stderr else ""))
    focus = run(["xdotool", "getwindowfocus"], env, timeout=10).stdout.decode().strip()
    raise AssertionError("window %d does not become active: %s; input focus %s, state %s, "
                         "client list %s" % (window, "; ".join(tries), focus,
                                             window_state(env, window), client_list(env)))


def frame_of(env, window):
    """The child of the root that holds window (its frame), or None when window is one itself."""
    top = None
    while True:
        tree = run(["xwininfo", "-children", "-id", str(window)], env, timeout=10).stdout
        parent = re.search(rb"Parent window id: (0x[0-9a-f]+)( \(the root window\))?", tree)
        if not parent or parent.group(2):
            return top
        window = top = int(parent.group(1), 16)


def geometry(env, window):
    """(x, y, width, height) of window on the screen, its border left out."""
    info = run(["xwininfo", "-id", str(window)], env, timeout=10).stdout.decode()
    return tuple(int(re.search(r"%s:\s+(-?\d+)" % name, info).group(1))
                 for name in ("Absolute upper-left X", "Absolute upper-left Y", "Width",
                              "Height"))


def client_list(env):
    out = xprop(env, "-root", "_NET_CLIENT_LIST")
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]


def stacking(env):
    out = xprop(env, "-root", "_NET_CLIENT_LIST_STACKING")
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]


def real_stacking(env, windows):
    """The windows among `windows`, bottom to top, as the X server stacks the root's children
    (their frames): the truth where a manager does not keep _NET_CLIENT_LIST_STACKING (fluxbox)."""
    # xwininfo gives up when a window goes away while it walks the tree, as the managers' own
    # short-lived windows do: then it is asked again.
    for _ in range(10):
        order = stacked_once(env, windows)
        if sorted(order) == sorted(windows):
            return order
    return order


def stacked_once(env, windows):
    tree = run(["xwininfo", "-root", "-tree"], env, timeout=10).stdout.decode()
    order, top_level = [], None
    for line in tree.splitlines():
        match = re.match(r"^( +)(0x[0-9a-f]+)", line)
        if not match:
            continue
        window = int(match.group(2), 16)
        if len(match.group(1)) == 5:
            top_level = window
        if window in windows and top_level not in [t for t, _ in order]:
            order.append((top_level, window))
    # xwininfo lists the topmost child first.
    return [window for _, window in reversed(order)]


def our_orders(events, windows):
    """(server time, our windows bottom to top) of every stacking change reported."""
    orders = []
    for event in events:
        fields = event.split()
        if fields[1] == "stacking":
            orders.append((int(fields[2]), [int(w) for w in fields[3:] if int(w) in windows]))
    return orders


def wait_until(predicate, timeout=5.0, step=0.02):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)
