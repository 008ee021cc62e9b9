"""A private GNOME session for tests: gnome-shell headless on mutter's virtual monitor, with a bus
standing in for the system bus and a session bus of its own, as root or as an unprivileged uid.
pktraise's window bridge and the tests' observer are installed under an XDG_DATA_DIRS prefix
(where the shell runs no update check, as for a system-wide install) and enabled in the session's
settings before the shell starts, as a user who enabled them and logged in again would have them.

    with GnomeSession() as shell:        # GnomeSession(user=NOBODY, bridge=None, enabled=False,
                                         #              x11=True, wait_for_bridge=False)
        shell.env                        # WAYLAND_DISPLAY, XDG_RUNTIME_DIR,
                                         # DBUS_SESSION_BUS_ADDRESS (DISPLAY, XAUTHORITY with x11)
        shell.bus_address                # the session bus, the socket "bus" in the runtime dir
        shell.states(title)              # the shell's latest states of the window with that title
        shell.events()                   # every report so far, [(states, id, title)]
        shell.stacks()                   # every stacking order so far, [[id, ...]], bottom first
        shell.changes_since(shell.mark())  # the reports (states and restacks) since a mark
        shell.overview()                 # "shown", "hidden" or None (as at the start)
        shell.bridge(method, *args)      # a call of the bridge from the test's side (busctl)
        shell.extension(enable=False)    # gnome-extensions disable (or enable) of the bridge
        shell.stop(); shell.stop_bus()   # ends the shell or the session bus (as a crash would)

The observer is an extension of the tests' own (tests/support/gnome_observer.js), independent of
the bridge: it prints what the shell holds of each window to the shell's log, where the session
reads it. The shell starts in its overview, as after a login; the session is ready once the
shell's start-up animation is over.
"""
import json
import os
import re
import shutil
import subprocess
import time

from wayland_session import NOBODY, _BusSession, end_processes  # noqa: F401 (NOBODY)

GNOME_SHELL = "/usr/bin/gnome-shell"
BRIDGE_UUID = "window-bridge@pktraise"
OBSERVER_UUID = "observer@pktraise-tests"
# The extensions as the build makes them (cmake/GnomeShellExtension.cmake).
BRIDGE_EXTENSION = os.environ.get("GNOME_BRIDGE_EXTENSION", "")
OBSERVER_EXTENSION = os.environ.get("GNOME_OBSERVER_EXTENSION", "")
BRIDGE_NAME = "org.pktraise.WindowBridge"
BRIDGE_PATH = "/org/pktraise/WindowBridge"
BRIDGE_INTERFACE = "org.pktraise.WindowBridge1"

_EVENT = re.compile(r"pktobs (\S+) (\d+) (.*)$")
_STACK = re.compile(r"pktstack ?([\d ]*)$")
_OVERVIEW = re.compile(r"pktoverview (shown|hidden)$")
_DISPLAY = re.compile(r"Using public X11 display (:\d+)")


def have_gnome_shell():
    return os.path.exists(GNOME_SHELL) and bool(BRIDGE_EXTENSION) and bool(OBSERVER_EXTENSION)


NEEDS_GNOME_SHELL = ("needs gnome-shell (deps/test.txt) and the built extensions "
                     "(GNOME_BRIDGE_EXTENSION, GNOME_OBSERVER_EXTENSION)")


def _descendants(roots):
    """The processes below the given ones, each as (pid, start time), parents before children."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append((int(entry), fields[19]))
    found, queue = [], list(roots)
    while queue:
        for child in children.get(queue.pop(0), []):
            found.append(child)
            queue.append(child[0])
    return found


def _end(pid, started):
    """Ends the process if it is still the one that was found (not a reused pid)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            if f.read().rsplit(")", 1)[1].split()[19] != started:
                return
        os.kill(pid, 15)
    except (OSError, IndexError):
        pass


class GnomeSession(_BusSession):
    name = "gnome-shell"

    def __init__(self, user=None, bridge=BRIDGE_EXTENSION, enabled=True, x11=False,
                 wait_for_bridge=True):
        super().__init__(user)
        self.bridge_dir = bridge
        self.enabled = enabled
        self.wait_for_bridge = wait_for_bridge
        self.x11 = x11
        self.system_bus = None
        self.base_env = None
        self._log_reader = None
        self._pending = b""
        self._lines = []

    def _bus(self, name):
        socket = os.path.join(self.runtime_dir, name)
        proc = subprocess.Popen(
            self.as_user(["dbus-daemon", "--session", "--address=unix:path=" + socket,
                          "--nofork", "--nopidfile"]),
            env=self.base_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, cwd=self.runtime_dir)
        self._wait(lambda: os.path.exists(socket), "the bus %s did not start" % name)
        return proc, "unix:path=" + socket

    def __enter__(self):
        runtime_dir = self._runtime_dir(owner=self.user)
        try:
            os.chmod(runtime_dir, 0o700)
            extensions = os.path.join(runtime_dir, "share", "gnome-shell", "extensions")
            enabled = [OBSERVER_UUID]
            installed = [(OBSERVER_EXTENSION, OBSERVER_UUID)]
            if self.bridge_dir:
                installed.append((self.bridge_dir, BRIDGE_UUID))
                if self.enabled:
                    enabled.append(BRIDGE_UUID)
            for source, uuid in installed:
                shutil.copytree(source, os.path.join(extensions, uuid))
            self.base_env = {
                "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": runtime_dir,
                "LANG": "C.UTF-8", "XDG_RUNTIME_DIR": runtime_dir,
                "XDG_DATA_DIRS": os.path.join(runtime_dir, "share") + ":/usr/share"}
            # The shell dies at its start without a system bus; an empty one is enough.
            self.system_bus, system_address = self._bus("system-bus")
            self.base_env["DBUS_SYSTEM_BUS_ADDRESS"] = system_address
            self.bus, self.bus_address = self._bus("bus")
            self.base_env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
            subprocess.run(self.as_user(["gsettings", "set", "org.gnome.shell",
                                         "enabled-extensions", repr(enabled)]),
                           env=self.base_env, check=True, timeout=20, capture_output=True)
            argv = [GNOME_SHELL, "--headless", "--wayland", "--virtual-monitor", "1280x800"]
            if not self.x11:
                argv.append("--no-x11")
            self._start(self.as_user(argv), self.base_env)
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
            self._log_reader = open(self.log.name, "rb")
            self._wait(lambda: any(line.endswith(": pktready") for line in self.lines()),
                       "the shell did not finish its start")
            if self.bridge_dir and self.enabled and self.wait_for_bridge:
                self._wait(self.bridge_on_bus, "the window bridge did not come onto the bus")
            if self.x11:
                self._wait(lambda: any(_DISPLAY.search(line) for line in self.lines()),
                           "the shell did not open an X11 display")
                display = next(_DISPLAY.search(line).group(1) for line in self.lines()
                               if _DISPLAY.search(line))
                auth = [n for n in os.listdir(runtime_dir) if n.startswith(".mutter-Xwaylandauth")]
                self.env["DISPLAY"] = display
                self.env["XAUTHORITY"] = os.path.join(runtime_dir, auth[0])
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _log_tail(self):
        return "\n".join(self.lines()[-40:])

    def lines(self):
        """The shell's log so far, as lines."""
        if self._log_reader:
            self._pending += self._log_reader.read()
            *done, self._pending = self._pending.split(b"\n")
            self._lines.extend(line.decode("utf-8", "replace") for line in done)
        return self._lines

    def events(self):
        """Every state report of the observer so far: (frozenset of states, id, title)."""
        found = []
        for line in self.lines():
            match = _EVENT.search(line)
            if match:
                states = match.group(1)
                found.append((frozenset() if states == "-" else frozenset(states.split(",")),
                              int(match.group(2)), match.group(3)))
        return found

    def states(self, title):
        """The shell's latest states of the window with that title; None before any report."""
        found = None
        for states, _, seen in self.events():
            if seen == title:
                found = states
        return found

    def window_id(self, title):
        """The shell's id of the (latest) window with that title."""
        ids = [window for _, window, seen in self.events() if seen == title]
        return ids[-1] if ids else None

    def mark(self):
        """Where the reports stand now, for changes_since."""
        return len(self.events()), len(self.stacks())

    def changes_since(self, mark):
        """Every report since the mark: the windows' states, then each restack that moved a
        window as (frozenset(), order, None); a closed window leaving the order moves none."""
        events, stacks = mark
        orders = self.stacks()
        moves = []
        for index in range(stacks, len(orders)):
            before = orders[index - 1] if index else []
            after = orders[index]
            if after != [window for window in before if window in after]:
                moves.append((frozenset(), tuple(after), None))
        return self.events()[events:] + moves

    def stacks(self):
        """Every stacking order the observer reported, each bottom first."""
        return [[int(n) for n in m.group(1).split()] for m in map(_STACK.search, self.lines())
                if m]

    def overview(self):
        """The overview's latest change: "shown", "hidden", or None when none came yet."""
        found = None
        for match in map(_OVERVIEW.search, self.lines()):
            if match:
                found = match.group(1)
        return found

    def run_as_user(self, argv, **kwargs):
        return subprocess.run(self.as_user(argv), env=self.base_env, capture_output=True,
                              text=True, timeout=kwargs.pop("timeout", 10), **kwargs)

    def bridge_on_bus(self):
        result = self.run_as_user(["busctl", "--address=" + self.bus_address, "status",
                                   BRIDGE_NAME])
        return result.returncode == 0

    def bridge(self, method, *args, signature=None):
        """Calls a method of the bridge as the session's user; its reply's value (as busctl's
        JSON has it; a list of them for several), or raises with busctl's error."""
        argv = ["busctl", "--address=" + self.bus_address, "--json=short", "call",
                BRIDGE_NAME, BRIDGE_PATH, BRIDGE_INTERFACE, method]
        if args:
            argv += [signature or "t" * len(args), *map(str, args)]
        result = self.run_as_user(argv)
        if result.returncode != 0:
            raise RuntimeError(result.stderr.strip())
        values = json.loads(result.stdout)["data"]
        return values[0] if len(values) == 1 else values

    def set_overview(self, shown):
        """Shows or hides the overview through the shell's own property, and waits for it."""
        self.run_as_user(["busctl", "--address=" + self.bus_address, "set-property",
                          "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell",
                          "OverviewActive", "b", "true" if shown else "false"])
        self._wait(lambda: self.overview() == ("shown" if shown else "hidden"),
                   "the overview was not %s" % ("shown" if shown else "hidden"))

    def extension(self, enable):
        """gnome-extensions enable or disable of the bridge, as the user would."""
        result = self.run_as_user(["gnome-extensions", "enable" if enable else "disable",
                                   BRIDGE_UUID])
        if result.returncode != 0:
            raise RuntimeError(result.stderr)
        self._wait(lambda: self.bridge_on_bus() == enable,
                   "the bridge did not %s the bus" % ("come onto" if enable else "leave"))

    def __exit__(self, *exc):
        if self._log_reader:
            self._log_reader.close()
            self._log_reader = None
        # What the buses started for the session (dconf, the accessibility bus) and what the
        # shell started (Xwayland) goes with them.
        roots = [p.pid for p in (self.proc, self.bus, self.system_bus) if p]
        helpers = _descendants(roots)
        end_processes(self.proc, self.bus, self.system_bus)
        for pid, started in helpers:
            _end(pid, started)
        self.bus = self.system_bus = None
        return super().__exit__(*exc)
