"""A private X display for tests: Xvfb on a free display number, optionally with a window manager
(openbox unless another one of window_managers.MANAGERS is named)."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

from window_managers import MANAGERS


class WindowManagerDidNotStart(RuntimeError):
    """The window manager exited or never announced itself; the message says what it printed."""


class XSession:
    """Context manager: starts Xvfb (and the window manager wm when with_wm) and yields an env
    dict with DISPLAY."""

    def __init__(self, with_wm=True, screen="1280x800x24", wm="openbox", extra_args=()):
        self.with_wm = with_wm
        self.screen = screen
        self.wm = wm
        self.extra_args = list(extra_args)
        self.procs = []
        self.display = None
        self.env = None
        self.tmp = None

    def __enter__(self):
        self.tmp = tempfile.mkdtemp(prefix="pktraise-x-")
        read_fd, write_fd = os.pipe()
        xvfb_log_path = os.path.join(self.tmp, "xvfb.log")
        xvfb_log = open(xvfb_log_path, "wb")
        xvfb = subprocess.Popen(
            # -noreset: an X server that resets whenever its last client leaves turns away a
            # client now and then while it does (4 in 400 short connections, measured).
            ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-noreset", "-screen", "0",
             self.screen, *self.extra_args],
            pass_fds=(write_fd,), stdout=xvfb_log, stderr=subprocess.STDOUT)
        xvfb_log.close()
        os.close(write_fd)
        self.procs.append(xvfb)
        number = b""
        deadline = time.monotonic() + 20
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            with open(xvfb_log_path, "rb") as log:
                said = log.read().decode(errors="replace").strip().splitlines()[-8:]
            self.__exit__(None, None, None)
            raise RuntimeError("Xvfb did not start: %s" % " / ".join(said))
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("XAUTHORITY", None)
        # A Wayland compositor named from outside would be chosen before this display.
        self.env.pop("WAYLAND_DISPLAY", None)
        if self.with_wm:
            try:
                self.start_wm()
            except WindowManagerDidNotStart:
                self.__exit__(None, None, None)
                raise
        return self

    def start_wm(self):
        # Under a heavily loaded machine kwin_x11's Qt once failed to reach a fresh display:
        # a manager that exits at once gets a second try.
        try:
            self.start_wm_once()
        except WindowManagerDidNotStart:
            if self.procs[-1].poll() is None:
                raise
            self.procs.pop()
            self.start_wm_once()

    def start_wm_once(self):
        manager = MANAGERS[self.wm]
        # Its own home, so that no user settings count and its first-run files stay here.
        home = os.path.join(self.tmp, "home")
        for path, text in manager.files.items():
            os.makedirs(os.path.dirname(os.path.join(home, path)), mode=0o700, exist_ok=True)
            with open(os.path.join(home, path), "w") as f:
                f.write(text)
        os.makedirs(home, mode=0o700, exist_ok=True)
        cmd = [a.replace("{home}", home) for a in manager.command]
        env = dict(self.env, HOME=home, XDG_RUNTIME_DIR=home, XDG_CONFIG_HOME=home + "/.config",
                   **manager.env)
        log_path = os.path.join(self.tmp, "wm.log")
        with open(log_path, "wb") as log:
            # A group of its own: a wrapper (dbus-run-session) and what it starts end together.
            wm = subprocess.Popen(cmd, env=env, stdout=log, stderr=subprocess.STDOUT, cwd=home,
                                  stdin=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(wm)
        deadline = time.monotonic() + 20
        announced = False
        while time.monotonic() < deadline and wm.poll() is None:
            if not announced:
                out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                     env=self.env, capture_output=True, text=True,
                                     timeout=10).stdout
                announced = "window id" in out
            if announced and (manager.settled is None or log_says(log_path, manager.settled)):
                return
            time.sleep(0.05)
        with open(log_path, "rb") as log:
            said = log.read().decode(errors="replace").strip().splitlines()[-6:]
        reason = "exited with status %s" % wm.returncode if wm.poll() is not None else \
            "did not settle within 20 s (no %r in its log)" % manager.settled if announced else \
            "did not announce itself within 20 s"
        raise WindowManagerDidNotStart("%s %s: %s" % (self.wm, reason, " / ".join(said)))

    def __exit__(self, *exc):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                stop(proc)
        self.procs = []
        if self.tmp:
            shutil.rmtree(self.tmp, ignore_errors=True)
            self.tmp = None
        return False


def log_says(path, line):
    with open(path, "rb") as log:
        return line.encode() in log.read()


def stop(proc):
    """Ends a process we started, and its group when it leads one of its own: what the group
    still holds once the leader has gone (xfwm4 can hang in its own SIGTERM handler) is killed."""
    try:
        group = proc.pid if os.getpgid(proc.pid) == proc.pid else None
    except ProcessLookupError:
        group = None

    def signal_it(number):
        try:
            if group is not None:
                os.killpg(group, number)
            else:
                proc.send_signal(number)
        except ProcessLookupError:
            pass
    signal_it(signal.SIGTERM)
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        signal_it(signal.SIGKILL)
        proc.wait()
    if group is None:
        return
    # A group's number stays taken while any member lives, so it still names our processes.
    deadline = time.monotonic() + 2
    while time.monotonic() < deadline:
        try:
            os.killpg(group, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)
    signal_it(signal.SIGKILL)
