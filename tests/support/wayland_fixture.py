"""Shared pieces of the Wayland window tests: our Wayland test client, which sees from the
windows' side what the compositor did to them and watches the compositor's own toplevel list."""
import os
import subprocess
import threading
import time

from process_lines import LineClient
from x11_fixture import PKTRAISE, driver, run, wait_until

WAYLAND_TEST_CLIENT = os.environ.get("WAYLAND_TEST_CLIENT", "wayland_test_client")
WLR_HANDLE_COLLISION = os.environ.get("WLR_HANDLE_COLLISION", "wlr_handle_collision")

# The range of pktraise's Wayland handles: above every 29-bit X window id.
FIRST_HANDLE, LAST_HANDLE = 0x20000000, 0x7FFFFFFF


def hexed(text):
    if text is None:
        return "-"
    return (text.encode() if isinstance(text, str) else text).hex() or "-"


class WindowSteps:
    """Steps of the Wayland window test cases (a unittest.TestCase mixin): self.env reaches the
    session, self.client is its WaylandTestClient, and on a desktop with an observer of its own
    self.desktop is its session (with mark() and changes_since(mark))."""

    def reports_since(self, mark, title):
        """The desktop observer's reports of the window with that title since the mark."""
        return [states for states, _, seen in self.desktop.changes_since(mark) if seen == title]

    def listing(self, text):
        result = run([PKTRAISE, "-l", text], self.env)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        lines = result.stdout.decode().splitlines()
        for line in lines:
            self.assertRegex(line, r"^ {0,9}\d{1,10}\t")
        return [(int(line.split("\t")[0]), line.split("\t", 1)[1]) for line in lines]

    def handle_of(self, title):
        handles = [h for h, t in self.listing(title) if t == title]
        self.assertEqual(len(handles), 1, title)
        return handles[0]

    def activate(self, handle, *args):
        result = driver(self.env, "activate", handle, *args)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout, b"activate window %d\n" % handle)

    def make_active(self, window, title):
        self.activate(self.handle_of(title))
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(window)))

    def assert_picked(self, title):
        """The countdown pick, with the window of that title in front, takes it."""
        result = driver(self.env, "pick", timeout=20)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout.decode(),
                         "You have 5 seconds to bring the application into foreground. GOGOGO!\n"
                         "5...4...3...2...1...\nUsing handle %d (\"%s\")\n"
                         % (self.handle_of(title), title))


class WaylandTestClient(LineClient):
    """The wayland_test_client process. Keeps, per window number, the states of its latest
    configure, and (after observe()) per title the compositor's latest toplevel states."""

    def __init__(self, env):
        self.lock = threading.Lock()
        self.configured = {}
        # time.monotonic() when each window was last configured active, as its line arrived.
        self.activated_at = {}
        self.listed = {}
        super().__init__([WAYLAND_TEST_CLIENT], env)

    def _read(self):
        super()._read()
        # Ended, perhaps by the compositor for a protocol error: a command waiting is answered.
        self.answers.put("error: wayland_test_client ended")

    def event(self, line):
        # "event configure N STATES" or "event toplevel STATES TITLE"
        _, kind, first, rest = line.split(" ", 3)
        with self.lock:
            if kind == "configure":
                self.configured[int(first)] = self._states(rest)
                if "activated" in self.configured[int(first)]:
                    self.activated_at[int(first)] = time.monotonic()
            else:
                self.listed[rest] = self._states(first)

    @staticmethod
    def _states(text):
        return frozenset() if text == "-" else frozenset(text.split(","))

    def create(self, title, app_id="pktraise.test", parent=None):
        """Maps a toplevel; returns its number."""
        args = "create %s %s" % (hexed(title), hexed(app_id))
        if parent:
            args += " %d" % parent
        return int(self.command(args))

    def observe(self):
        self.command("observe")

    def settle(self, quiet=0.3, limit=5):
        """Reads events until none has come for quiet seconds (at most limit): sway applies a
        closed window's consequences, such as another window's new focus, some time later."""
        deadline = time.monotonic() + limit
        while self.events_for(quiet) and time.monotonic() < deadline:
            pass

    def states(self, window):
        """The states the window was last configured with."""
        with self.lock:
            return self.configured.get(window, frozenset())

    def listed_states(self, title):
        """The compositor's latest states for the toplevel with that title (after observe)."""
        with self.lock:
            return self.listed.get(title)


def colliding_titles(app_id, prefix):
    """Two titles with which two windows of app_id share one pktraise handle, and the handle."""
    out = subprocess.run([WLR_HANDLE_COLLISION, app_id, prefix], capture_output=True, text=True,
                         timeout=60, check=True).stdout
    first, second, handle = out.rstrip("\n").split("\t")
    return first, second, int(handle)
