"""A private KDE Plasma Wayland session for tests: a session bus of its own and KWin on a virtual
output, as root or as an unprivileged uid, with an observer of KWin's windows.

    with KWinSession() as kwin:          # or KWinSession(user=NOBODY)
        kwin.env                         # WAYLAND_DISPLAY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS
        kwin.bus_address                 # the session bus, a socket in the runtime dir ("bus")
        kwin.states(title)               # KWin's latest states of the window with that caption
        kwin.events()                    # every state report so far, [(states, id, caption)]
        kwin.changes_since(kwin.mark())  # the reports since a mark
        kwin.run_script(name, text)      # a script of the test's own, run through
        kwin.script_loaded(name)         # KWin has a script of that name loaded
        with kwin.calls_to("unloadScript") as calls:   # [(sender, first string argument)]
            ...
        kwin.stop(); kwin.stop_bus()     # ends KWin or the bus (as a crash would)

The observer is a KWin script of the test's own, independent of pktraise: it prints the states
(active, minimized, below, attention) of every window on each change to KWin's log, where the
session reads them.
"""
import contextlib
import time
import os
import re
import shutil
import subprocess

from wayland_session import NOBODY, _BusSession, end_processes  # noqa: F401 (NOBODY)

KWIN = "/usr/bin/kwin_wayland"

OBSERVER = r"""
function show(w) {
    var states = [];
    if (w.active) states.push("active");
    if (w.minimized) states.push("minimized");
    if (w.keepBelow) states.push("below");
    if (w.demandsAttention) states.push("attention");
    print("pktobs " + (states.length ? states.join(",") : "-") + " " + w.internalId.toString()
          + " " + w.caption);
}
function watch(w) {
    ["activeChanged", "minimizedChanged", "keepBelowChanged", "demandsAttentionChanged",
     "captionChanged"].forEach(function (name) {
        w[name].connect(function () { show(w); });
    });
    show(w);
}
workspace.clientList().forEach(watch);
workspace.clientAdded.connect(watch);
"""

_EVENT = re.compile(r"^js: pktobs (\S+) (\{[0-9a-f-]+\}) (.*)$")


class KWinSession(_BusSession):
    name = "kwin"

    def __init__(self, user=None):
        super().__init__(user)
        self._log_reader = None
        self._pending = b""
        self._events = []
        self._done = set()

    def __enter__(self):
        runtime_dir = self._runtime_dir(owner=self.user)
        try:
            # The installed binary carries cap_sys_resource, which this sandbox cannot grant; a
            # plain copy runs, if it keeps its name.
            kwin = os.path.join(runtime_dir, "kwin_wayland")
            shutil.copy(KWIN, kwin)
            socket = os.path.join(runtime_dir, "bus")
            self.bus_address = "unix:path=" + socket
            base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": runtime_dir,
                    "XDG_RUNTIME_DIR": runtime_dir, "DBUS_SESSION_BUS_ADDRESS": self.bus_address}
            if self.user is not None:
                os.chown(kwin, self.user, self.user)
            self.bus = subprocess.Popen(
                self.as_user(["dbus-daemon", "--session", "--address=" + self.bus_address,
                              "--nofork", "--nopidfile"]),
                env=base, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, cwd=runtime_dir)
            self._wait(lambda: os.path.exists(socket), "the session bus did not start")
            self._start(self.as_user([kwin, "--virtual", "--socket", "wayland-kwin",
                                      "--no-lockscreen", "--no-global-shortcuts",
                                      "--no-kactivities"]),
                        dict(base, KWIN_COMPOSE="Q"))
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
            self._wait(lambda: self.bus_call("isScriptLoaded", "string:pktraise-test-none")
                       .returncode == 0, "KWin did not offer its scripting on the bus")
            self._log_reader = open(self.log.name, "rb")
            self.run_script("pktraise-test-observer", OBSERVER)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def bus_call(self, method, *args, path="/Scripting", interface="org.kde.kwin.Scripting"):
        """dbus-send of a KWin method as the session's user; args are typed ("string:x")."""
        return subprocess.run(self.as_user(["dbus-send", "--bus=" + self.bus_address,
                                            "--print-reply", "--dest=org.kde.KWin", path,
                                            "%s.%s" % (interface, method), *args]),
                              capture_output=True, text=True, timeout=10)

    def run_script(self, name, text):
        """Loads and runs a script of the test's own; returns once it has run through."""
        path = os.path.join(self.runtime_dir, name + ".js")
        with open(path, "w") as f:
            f.write(text + '\nprint("pktobs-done %s");\n' % name)
        if self.user is not None:
            os.chown(path, self.user, self.user)
        loaded = self.bus_call("loadScript", "string:" + path, "string:" + name)
        number = int(loaded.stdout.split()[-1])
        self.bus_call("run", path="/%d" % number, interface="org.kde.kwin.Script")
        self._wait(lambda: self.events() is not None and name in self._done,
                   "the script %s did not run" % name)

    def script_loaded(self, name):
        return self.bus_call("isScriptLoaded", "string:" + name).stdout.split()[-1] == "true"

    def events(self):
        """Every state report of the observer so far: (frozenset of states, id, caption)."""
        self._pending += self._log_reader.read()
        *lines, self._pending = self._pending.split(b"\n")
        for line in lines:
            if line.startswith(b"js: pktobs-done "):
                self._done.add(line[len(b"js: pktobs-done "):].decode())
            match = _EVENT.match(line.decode("utf-8", "replace"))
            if match:
                states = match.group(1)
                self._events.append((frozenset() if states == "-" else
                                     frozenset(states.split(",")), match.group(2),
                                     match.group(3)))
        return list(self._events)

    def mark(self):
        """Where the reports stand now, for changes_since."""
        return len(self.events())

    def changes_since(self, mark):
        """Every report since the mark."""
        return self.events()[mark:]

    def states(self, caption):
        """KWin's latest states of the window with that caption; None before any report."""
        found = None
        for states, _, seen in self.events():
            if seen == caption:
                found = states
        return found

    def name_owner(self, name):
        """The unique bus name that owns a well-known one."""
        out = subprocess.run(self.as_user(
            ["dbus-send", "--bus=" + self.bus_address, "--print-reply",
             "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.GetNameOwner", "string:" + name]),
            capture_output=True, text=True, timeout=10).stdout
        return out.split('"')[1]

    @contextlib.contextmanager
    def calls_to(self, member):
        """Records the method calls of that member on the bus while the block runs: a list of
        (sender, first string argument), filled in when the block ends."""
        seen = []
        monitor = subprocess.Popen(
            self.as_user(["dbus-monitor", "--address", self.bus_address, "--monitor",
                          "type='method_call',member='%s'" % member]),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            # dbus-monitor's own call to become a monitor is the first thing it prints.
            monitor.stdout.readline()
            yield seen
            time.sleep(0.5)
        finally:
            monitor.terminate()
            out = monitor.communicate(timeout=10)[0]
        for call in re.finditer(r"sender=(\S+) .*member=%s\n\s+string \"([^\"]*)\"" % member,
                                out):
            seen.append((call.group(1), call.group(2)))

    def __exit__(self, *exc):
        if self._log_reader:
            self._log_reader.close()
            self._log_reader = None
        # KWin first, then its bus, then the runtime directory that holds both sockets.
        end_processes(self.proc, self.bus)
        self.bus = None
        return super().__exit__(*exc)
