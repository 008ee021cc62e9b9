"""A private KDE Plasma Wayland session for tests: a session bus of its own and KWin on a virtual
output, as root or as an unprivileged uid, with an observer of KWin's windows.

    with KWinSession() as kwin:          # or KWinSession(user=NOBODY), or with rules= (kwinrulesrc)
        kwin.env                         # WAYLAND_DISPLAY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS
        kwin.bus_address                 # the session bus, a socket in the runtime dir ("bus")
        kwin.states(title)               # KWin's latest states of the window with that caption
        kwin.events()                    # every state report so far, [(states, id, caption)]
        kwin.changes_since(kwin.mark())  # the reports since a mark
        kwin.run_script(name, text)      # a script of the test's own, run through; it may call
                                         # kwinWindows() and kwinWindowAdded, on KWin 5 and 6
        kwin.script_loaded(name)         # KWin has a script of that name loaded
        with kwin.calls_to("unloadScript") as calls:   # [(sender, first string argument)]
            ...
        kwin.stop(); kwin.stop_bus()     # ends KWin or the bus (as a crash would)
        kwin.bus_names_of(pid)           # the unique bus names of that process's connections
        kwin.unique_name("org.kde.KWin") # who owns a well-known name

    with BusMonitor(kwin) as monitor:    # dbus-monitor: every message the bus carries
        monitor.messages()               # [BusMessage] so far (kind, time, sender, ...)
        monitor.wait_for(predicate, count=1, since=0)   # the first count that satisfy it

The observer is a KWin script of the test's own, independent of pktraise: it prints the states
(active, minimized, below, attention) of every window on each change to KWin's log, where the
session reads them.
"""
import contextlib
import os
import re
import shutil
import subprocess
import threading
import time

from wayland_session import NOBODY, _BusSession, end_processes  # noqa: F401 (NOBODY)

KWIN = "/usr/bin/kwin_wayland"

# KWin 5 says clients where KWin 6 says windows: what the running KWin offers decides.
PRELUDE = r"""
function kwinWindows() {
    return workspace.windowList ? workspace.windowList() : workspace.clientList();
}
var kwinWindowAdded = workspace.windowList ? workspace.windowAdded : workspace.clientAdded;
"""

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
kwinWindows().forEach(watch);
kwinWindowAdded.connect(watch);
"""

_EVENT = re.compile(r"^js: pktobs (\S+) (\{[0-9a-f-]+\}) (.*)$")


class KWinSession(_BusSession):
    name = "kwin"

    def __init__(self, user=None, rules=None, xwayland=False):
        super().__init__(user)
        # With an XWayland server, whose DISPLAY and XAUTHORITY env then holds.
        self.xwayland = xwayland
        # KWin's window rules (the text of its kwinrulesrc), read as it starts.
        self.rules = rules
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
            if self.rules:
                os.makedirs(os.path.join(runtime_dir, ".config"))
                with open(os.path.join(runtime_dir, ".config", "kwinrulesrc"), "w") as f:
                    f.write(self.rules)
            self.bus = subprocess.Popen(
                self.as_user(["dbus-daemon", "--session", "--address=" + self.bus_address,
                              "--nofork", "--nopidfile"]),
                env=base, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, cwd=runtime_dir)
            self._wait(lambda: os.path.exists(socket), "the session bus did not start")
            argv = [kwin, "--virtual", "--socket", "wayland-kwin", "--no-lockscreen",
                    "--no-global-shortcuts", "--no-kactivities"]
            x_file = os.path.join(runtime_dir, "x-display")
            if self.xwayland:
                # KWin gives the programs it starts the XWayland display, once it is up.
                argv += ["--xwayland", "sh -c 'echo \"$DISPLAY $XAUTHORITY\" > %s'" % x_file]
            self._start(self.as_user(argv), dict(base, KWIN_COMPOSE="Q"))
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
            self._wait(lambda: self.bus_call("isScriptLoaded", "string:pktraise-test-none")
                       .returncode == 0, "KWin did not offer its scripting on the bus")
            if self.xwayland:
                self._wait(lambda: os.path.exists(x_file) and os.path.getsize(x_file),
                           "KWin started no XWayland")
                with open(x_file) as f:
                    display, xauthority = (f.read().split() + [""])[:2]
                self.env["DISPLAY"] = display
                if xauthority:
                    self.env["XAUTHORITY"] = xauthority
            self._log_reader = open(self.log.name, "rb")
            self.run_script("pktraise-test-observer", OBSERVER)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def bus_call(self, method, *args, path="/Scripting", interface="org.kde.kwin.Scripting",
                 dest="org.kde.KWin"):
        """dbus-send of a KWin method (or dest's) as the session's user; args are typed
        ("string:x")."""
        return subprocess.run(self.as_user(["dbus-send", "--bus=" + self.bus_address,
                                            "--print-reply", "--dest=" + dest, path,
                                            "%s.%s" % (interface, method), *args]),
                              capture_output=True, text=True, timeout=10)

    def run_script(self, name, text):
        """Loads and runs a script of the test's own; returns once it has run through."""
        path = os.path.join(self.runtime_dir, name + ".js")
        with open(path, "w") as f:
            f.write(PRELUDE + text + '\nprint("pktobs-done %s");\n' % name)
        if self.user is not None:
            os.chown(path, self.user, self.user)
        loaded = self.bus_call("loadScript", "string:" + path, "string:" + name)
        number = int(loaded.stdout.split()[-1])
        # KWin 5 puts a loaded script at /N, KWin 6 at /Scripting/ScriptN.
        for path in ("/%d" % number, "/Scripting/Script%d" % number):
            ran = self.bus_call("run", path=path, interface="org.kde.kwin.Script")
            if "org.freedesktop.DBus.Error.Unknown" not in ran.stderr:
                break
        if ran.returncode != 0:
            raise RuntimeError("KWin did not run the script %s: %s" % (name, ran.stderr))
        self._wait(lambda: self.events() is not None and name in self._done,
                   "the script %s did not run" % name)

    def bus_names_of(self, pid):
        """The unique names of the bus connections that process pid holds."""
        names = re.findall(r'string "(:[0-9.]+)"', self.bus_call(
            "ListNames", path="/org/freedesktop/DBus", interface="org.freedesktop.DBus",
            dest="org.freedesktop.DBus").stdout)
        held = []
        for name in names:
            owner = self.bus_call("GetConnectionUnixProcessID", "string:" + name,
                                  path="/org/freedesktop/DBus", interface="org.freedesktop.DBus",
                                  dest="org.freedesktop.DBus").stdout.split()
            if owner and owner[-1] == str(pid):
                held.append(name)
        return held

    def unique_name(self, name):
        return self.bus_call("GetNameOwner", "string:" + name, path="/org/freedesktop/DBus",
                             interface="org.freedesktop.DBus",
                             dest="org.freedesktop.DBus").stdout.split('"')[1]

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


class BusMessage:
    """One message as dbus-monitor shows it: kind ("method call", "method return", "error",
    "signal"), time (the bus's, in seconds), sender, destination, member, error_name, and its
    arguments as dbus-monitor prints them."""

    _HEAD = re.compile(r"^(method call|method return|error|signal) time=(\S+) sender=(\S+) -> "
                       r"destination=(\S+)(.*)$")

    def __init__(self, line):
        kind, at, sender, destination, rest = self._HEAD.match(line).groups()
        self.kind, self.time, self.sender, self.destination = kind, float(at), sender, destination
        fields = dict(re.findall(r"(\w+)=([^ ;]+)", rest))
        self.member = fields.get("member")
        self.error_name = fields.get("error_name")
        self.args = []

    def __repr__(self):
        return "%s %.6f %s -> %s %s %s" % (self.kind, self.time, self.sender, self.destination,
                                           self.member or self.error_name or "", self.args)


class BusMonitor:
    """dbus-monitor on a KWin session's bus, run as the session's user: every message the bus
    carries, as it carries it."""

    def __init__(self, kwin):
        self.kwin = kwin
        self.proc = None
        self._messages = []
        self._changed = threading.Condition()

    def __enter__(self):
        self.proc = subprocess.Popen(self.kwin.as_user(["dbus-monitor", "--address",
                                                        self.kwin.bus_address]),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        # Its own name's coming is the first message it sees: from then on it sees them all.
        if not self.wait_for(lambda m: m.member == "NameAcquired"):
            self.__exit__(None, None, None)
            raise RuntimeError("dbus-monitor did not start")
        return self

    def _read(self):
        for line in self.proc.stdout:
            with self._changed:
                if BusMessage._HEAD.match(line):
                    self._messages.append(BusMessage(line.rstrip("\n")))
                elif self._messages:
                    self._messages[-1].args.append(line.strip())
                self._changed.notify_all()

    def messages(self):
        with self._changed:
            return list(self._messages)

    def wait_for(self, predicate, count=1, since=0, timeout=10):
        """The first count messages from the since-th on that satisfy predicate, as they come
        within timeout seconds (fewer when not all came)."""
        def found():
            return [m for m in self._messages[since:] if predicate(m)][:count]
        with self._changed:
            self._changed.wait_for(lambda: len(found()) == count, timeout)
            return found()

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        self.proc.stdout.close()
        return False
