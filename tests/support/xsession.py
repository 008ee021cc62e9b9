"""A private X display for tests: Xvfb on a free display number, optionally with openbox."""
import os
import shutil
import subprocess
import tempfile
import time


class XSession:
    """Context manager: starts Xvfb (and openbox when with_wm) and yields an env dict with DISPLAY."""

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
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-screen", "0", self.screen,
             *self.extra_args],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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
            self.__exit__(None, None, None)
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("XAUTHORITY", None)
        if self.with_wm:
            self.start_wm()
        return self

    def start_wm(self):
        if self.wm == "openbox":
            cmd = ["openbox", "--sm-disable", "--config-file", "/dev/null"]
        else:
            cmd = [self.wm]
        wm = subprocess.Popen(cmd, env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, cwd=self.tmp)
        self.procs.append(wm)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                 capture_output=True, text=True, timeout=10).stdout
            if "window id" in out:
                return
            time.sleep(0.05)
        raise RuntimeError("window manager %s did not start" % self.wm)

    def __exit__(self, *exc):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.procs = []
        if self.tmp:
            shutil.rmtree(self.tmp, ignore_errors=True)
        return False
