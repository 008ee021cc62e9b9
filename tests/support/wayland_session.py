"""Private Wayland compositors for tests, headless: sway and labwc (wlroots) and Mir, and one of the
tests' own that lists scripted toplevels.

    with SwaySession() as sway:          # sway as an unprivileged uid when run as root
        sway.env                         # WAYLAND_DISPLAY and XDG_RUNTIME_DIR for clients; no DISPLAY
        sway.socket                      # the socket's absolute path
        sway.proc                        # the compositor's process

    with SwaySession(protocol_log=True) as sway:   # sway logs every request it takes
        mark = sway.log_position()
        sway.requests_since(mark)        # [(ms, "interface.request")], the ms as sway took them

    with ScriptedCompositor() as compositor:       # tests/support/wlr_test_compositor
        n = compositor.toplevel("title", parent=0, states="activated")
        compositor.requests()            # [(client, toplevel, request)] taken since the last call

    with LabwcSession() as labwc:        # labwc, as an unprivileged uid when run as root
        ...

    with MirSession(offer_wlr=False):    # Mir on an Xvfb of its own, without the wlr protocol: a
        ...                              # real compositor that offers no way to list windows

Each session has a runtime directory of its own, so sockets never clash between parallel tests.
"""
import contextlib
import os
import re
import shutil
import subprocess
import tempfile
import time

from process_lines import LineClient
from xsession import XSession

WLR_TEST_COMPOSITOR = os.environ.get("WLR_TEST_COMPOSITOR", "wlr_test_compositor")

# sway refuses to run as root; root clients may still connect to its socket.
NOBODY = 65534


def _environment(runtime_dir):
    env = dict(os.environ)
    for name in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SWAYSOCK"):
        env.pop(name, None)
    env["XDG_RUNTIME_DIR"] = runtime_dir
    return env


class _Session:
    name = "compositor"

    def __init__(self):
        self.runtime_dir = None
        self.proc = None
        self.socket = None
        self.env = None
        self.log = None

    def _runtime_dir(self, owner=None):
        self.runtime_dir = tempfile.mkdtemp(prefix="pktraise-wl-")
        if owner is not None:
            os.chown(self.runtime_dir, owner, owner)
        return self.runtime_dir

    def _start(self, argv, env):
        self.log = open(os.path.join(tempfile.gettempdir(), "pktraise-%s-%d-%d.log" % (
            self.name, os.getpid(), id(self))), "w+b")
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT, cwd=self.runtime_dir)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and self.proc.poll() is None:
            names = [n for n in os.listdir(self.runtime_dir)
                     if n.startswith("wayland-") and not n.endswith(".lock")]
            if names:
                self.socket = os.path.join(self.runtime_dir, names[0])
                self.env = dict(_environment(self.runtime_dir), WAYLAND_DISPLAY=names[0])
                return
            time.sleep(0.02)
        self.log.seek(0)
        tail = self.log.read()[-2000:].decode("latin-1")
        self.__exit__(None, None, None)
        raise RuntimeError("%s did not open a socket:\n%s" % (self.name, tail))

    def version(self):
        """The compositor's release, from its --version: (major, minor)."""
        out = subprocess.run([self.name, "--version"], capture_output=True, text=True,
                             timeout=10).stdout
        return tuple(int(n) for n in re.search(r"(\d+)\.(\d+)", out).groups())

    def stop(self):
        """Ends the compositor (as a crash or logout would)."""
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.log:
            self.log.close()
            os.unlink(self.log.name)
            self.log = None
        if self.runtime_dir:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)
            self.runtime_dir = None
        return False


@contextlib.contextmanager
def empty_session_bus():
    """A session bus of its own that no desktop is on; yields its address."""
    with tempfile.TemporaryDirectory() as tmp:
        socket = os.path.join(tmp, "bus")
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                "--address=unix:path=" + socket],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 10
            while not os.path.exists(socket) and time.monotonic() < deadline:
                time.sleep(0.02)
            yield "unix:path=" + socket
        finally:
            bus.kill()
            bus.wait()


def as_uid(uid, argv):
    """argv run as that uid (and its group), with no other groups."""
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups", *argv]


def headless_wlroots_env(runtime_dir):
    """The whole environment of a wlroots compositor on its headless backend, drawing in
    software, with no input devices; runtime_dir is its home too."""
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": runtime_dir,
            "XDG_RUNTIME_DIR": runtime_dir, "WLR_BACKENDS": "headless",
            "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}


def offered_by_the_release(package):
    """The machine's package lists know the Debian package. A row for a desktop that the release
    does not ship (labwc is not in Debian 12) is left out there, rather than failed or skipped;
    the Debian 13 tree's run has it."""
    try:
        return subprocess.run(["apt-cache", "show", package], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=30).returncode == 0
    except OSError:
        return False


def labwc_rows():
    """labwc is installed, or make test installs it: the labwc rows belong in the tables."""
    return bool(shutil.which("labwc")) or offered_by_the_release("labwc")


def end_processes(*procs):
    """Terminates each process still running, in order; one that takes over 5 s is killed."""
    for proc in procs:
        if proc and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


class _BusSession(_Session):
    """A desktop session with a session bus of its own (self.bus), run as root or as the uid
    self.user."""

    def __init__(self, user=None):
        super().__init__()
        self.user = user
        self.bus = None
        self.bus_address = None

    def as_user(self, argv):
        """argv run as the session's user."""
        if self.user is None:
            return list(argv)
        return as_uid(self.user, argv)

    def _wait(self, condition, failure, timeout=30):
        """Waits until condition() holds; raises with failure (and the tail of the log) when it
        does not in time or the desktop ended first."""
        deadline = time.monotonic() + timeout
        while not condition():
            if self.proc and self.proc.poll() is not None:
                raise RuntimeError("%s ended (status %d): %s\n%s" % (
                    self.name, self.proc.returncode, failure, self._log_tail()))
            if time.monotonic() > deadline:
                raise RuntimeError(failure + "\n" + self._log_tail())
            time.sleep(0.02)

    def _log_tail(self):
        """The last lines of the desktop's log, for a failure's message."""
        return ""

    def stop_bus(self):
        """Ends the session bus (as a crash would)."""
        if self.bus and self.bus.poll() is None:
            self.bus.kill()
            self.bus.wait()


class SwaySession(_Session):
    """sway 1.7 with the headless backend and the software renderer; with xwayland, an XWayland
    display too, whose name .display and env["DISPLAY"] then hold (it admits only sway's user,
    NOBODY when run as root). config: more lines for sway's configuration. With protocol_log,
    libwayland writes every request sway takes to its log, with the time."""
    name = "sway"

    def __init__(self, xwayland=False, config="", protocol_log=False):
        super().__init__()
        self.xwayland = xwayland
        self.config = config
        self.display = None
        self.protocol_log = protocol_log

    def log_position(self):
        self.log.seek(0, os.SEEK_END)
        return self.log.tell()

    def requests_since(self, position):
        """(ms, "interface.request") of each request sway took after position, in order."""
        self.log.seek(position)
        # libwayland 1.21 (Debian 12) writes interface@id, 1.23 (Debian 13) interface#id.
        found = re.findall(rb"^\[ *(\d+\.\d+)\] (\w+)[@#]\d+\.(\w+)\(", self.log.read(), re.M)
        return [(float(ms), "%s.%s" % (interface.decode(), request.decode()))
                for ms, interface, request in found]

    def __enter__(self):
        as_root = os.geteuid() == 0
        runtime_dir = self._runtime_dir(owner=NOBODY if as_root else None)
        config = os.path.join(runtime_dir, "config")
        display_file = os.path.join(runtime_dir, "display")
        with open(config, "w") as f:
            if self.xwayland:
                # sway gives the programs it starts the XWayland display, once it is up.
                f.write("xwayland enable\nexec echo $DISPLAY > %s\n" % display_file)
            else:
                f.write("xwayland disable\n")
            f.write(self.config + "\n")
        env = headless_wlroots_env(runtime_dir)
        if self.protocol_log:
            env["WAYLAND_DEBUG"] = "server"
        argv = ["sway", "-c", config]
        if as_root:
            os.chmod(config, 0o644)
            argv = as_uid(NOBODY, argv)
        self._start(argv, env)
        if self.xwayland:
            deadline = time.monotonic() + 20
            while not self.display:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    self.__exit__(None, None, None)
                    raise RuntimeError("sway started no XWayland")
                time.sleep(0.05)
                if os.path.exists(display_file):
                    with open(display_file) as f:
                        self.display = f.read().strip()
            self.env["DISPLAY"] = self.display
        return self


class LabwcSession(_Session):
    """labwc with the headless backend and the software renderer, run as a desktop is, by an
    unprivileged uid (NOBODY when run as root), with its default configuration."""
    name = "labwc"

    def __enter__(self):
        as_root = os.geteuid() == 0
        runtime_dir = self._runtime_dir(owner=NOBODY if as_root else None)
        os.chmod(runtime_dir, 0o700)
        argv = as_uid(NOBODY, ["labwc"]) if as_root else ["labwc"]
        self._start(argv, headless_wlroots_env(runtime_dir))
        return self


class MirSession(_Session):
    """Mir's example shell on an Xvfb of its own (Mir draws into an X window there); with
    offer_wlr it adds zwlr_foreign_toplevel_manager_v1 to its default extensions."""
    name = "mir"

    def __init__(self, offer_wlr=True):
        super().__init__()
        self.offer_wlr = offer_wlr
        self.x = None

    def __enter__(self):
        self.x = XSession(with_wm=False).__enter__()
        runtime_dir = self._runtime_dir()
        env = dict(_environment(runtime_dir), DISPLAY=self.x.display)
        argv = ["miral-shell", "--console-provider=none", "--x11-output", "1280x720"]
        if self.offer_wlr:
            argv += ["--add-wayland-extensions", "zwlr_foreign_toplevel_manager_v1"]
        # A failed start ends the session, its Xvfb included.
        self._start(argv, env)
        return self

    def __exit__(self, *exc):
        super().__exit__(*exc)
        if self.x:
            self.x.__exit__(*exc)
            self.x = None
        return False


class ScriptedCompositor(LineClient):
    """Our own compositor (tests/support/wlr_test_compositor.cpp) in a runtime directory of its
    own: the toplevels the test gives it, and a report of every request made about them."""

    def __init__(self):
        self.runtime_dir = tempfile.mkdtemp(prefix="pktraise-wl-")
        self.env = dict(_environment(self.runtime_dir), WAYLAND_DISPLAY="wayland-scripted")
        try:
            super().__init__([WLR_TEST_COMPOSITOR, "wayland-scripted"], self.env)
        except BaseException:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        shutil.rmtree(self.runtime_dir, ignore_errors=True)
        return False

    def toplevel(self, title, app_id="pktraise.test", parent=0, states="-"):
        """Lists a toplevel; returns its number."""
        def hexed(text):
            return text.encode().hex() or "-"
        return int(self.command("toplevel %s %s %d %s" % (hexed(title), hexed(app_id), parent,
                                                          states)))

    def requests(self):
        """(client, toplevel, request) of every request taken since the last call."""
        self.command("sync")
        return [(int(f[2]), int(f[3]), f[4]) for f in
                (e.split() for e in self.drain_events()) if f[1] == "request"]
