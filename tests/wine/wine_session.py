"""A Wine prefix on a private X display for the Windows build's tests, and our Win32 test program
(tests/support/win32_test_client.cpp) run in it.

Environment (set by CTest): PKTRAISE_WINDOWS_BUILD, the cross build directory holding
pktraise.exe and tests/support/.
"""
import os
import re
import selectors
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.environ.get("PKTRAISE_TEST_SUPPORT", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "support")))
from xsession import XSession  # noqa: E402

BUILD = os.environ.get("PKTRAISE_WINDOWS_BUILD", "")
PKTRAISE_EXE = os.path.join(BUILD, "pktraise.exe")
TEST_CLIENT_EXE = os.path.join(BUILD, "tests", "support", "win32_test_client.exe")

# Windows has no wpcap.dll of its own, so a wpcap.dll file is loaded as it is; Wine would put its
# own in place of any file of that name in its system folder, Npcap's included.
DLL_OVERRIDES = "mscoree,mshtml="  # no prompts for the Mono and Gecko add-ons
WPCAP_AS_FOUND = DLL_OVERRIDES + ";wpcap=n,b"
WPCAP_NONE = DLL_OVERRIDES + ";wpcap="  # no wpcap.dll at all, as before Npcap is installed
WPCAP_FILES_ONLY = DLL_OVERRIDES + ";wpcap=n"  # only wpcap.dll files, none of Wine's own

TAG = "pkt%d" % os.getpid()  # makes our window titles unique on the shared desktop


class Wine:
    """A private Wine prefix on a private X display, with its own wineserver.

    With netns, every Wine process of the prefix runs in that network namespace, its services
    too: Wine lists as devices the interfaces that both libpcap and its services see."""

    def __init__(self, root, netns=None):
        self.enter = ["ip", "netns", "exec", netns] if netns else []
        self.prefix = os.path.join(root, "wine-prefix-%d" % os.getpid())
        self.drive_c = os.path.join(self.prefix, "drive_c")
        self.system32 = os.path.join(self.drive_c, "windows", "system32")
        self.xsession = XSession(with_wm=False)
        self.env = None

    def __enter__(self):
        remove_prefixes_of_ended_runs(os.path.dirname(self.prefix))
        shutil.rmtree(self.prefix, ignore_errors=True)
        self.xsession.__enter__()
        try:
            self.env = dict(self.xsession.env, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                            WINEDLLOVERRIDES=WPCAP_AS_FOUND)
            self.env.pop("WINESERVER", None)
            self._call(["wineboot", "-i"], 180)
            # Lets the first boot finish its background work, which would otherwise stall the
            # first window a program creates.
            self._call(["wineserver", "-w"], 120)
            # One wineserver for the whole run: otherwise it exits 3 s after each program, and
            # every later program starts it again, with Wine's services, as a cold start.
            self._call(["wineserver", "-p"], 30)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _call(self, argv, timeout):
        subprocess.run([*self.enter, "timeout", "-k", "5", str(timeout), *argv], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=timeout + 10, check=True)

    def argv(self, exe, args, timeout):
        return [*self.enter, "timeout", "-k", "5", str(timeout), "wine", exe, *args]

    def run(self, exe, args, timeout=30, wrap=None, env=None, cwd=None):
        """Runs exe under Wine (in cwd, by default its own folder, with env's variables added);
        returns (status, stdout, stderr) with Wine's '\r' removed."""
        argv = self.argv(exe, args, timeout)
        if wrap:
            argv = wrap(argv)
        for _ in range(2):
            proc = subprocess.run(argv, env=dict(self.env, **(env or {})), capture_output=True,
                                  timeout=timeout + 10, cwd=cwd or os.path.dirname(exe),
                                  stdin=subprocess.DEVNULL)
            err = proc.stderr.decode("latin-1").replace("\r", "")
            # Now and then (once in about 30 runs of this suite) Wine's own process fails glibc's
            # check on the way out (the _dl_fini assertion, status 127). How the program itself
            # ended is then unknown, so it runs once more.
            if not (proc.returncode == 127 and err.startswith("Inconsistency detected by ld.so")):
                break
            print("wine: %s: glibc's exit check failed, run again" % " ".join(args),
                  file=sys.stderr)
        return (proc.returncode, proc.stdout.decode("latin-1").replace("\r", ""), err)

    def __exit__(self, *exc):
        if self.env:
            # Ends the wineserver of our prefix (and any program still attached to it).
            subprocess.run(["timeout", "30", "wineserver", "-k"], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=40)
            subprocess.run(["timeout", "30", "wineserver", "-w"], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=40)
        self.xsession.__exit__(*exc)
        shutil.rmtree(self.prefix, ignore_errors=True)
        return False


def remove_prefixes_of_ended_runs(root):
    """A run that was killed leaves its prefix (0.7 GB) behind; its pid names it."""
    for name in os.listdir(root):
        match = re.fullmatch(r"wine-prefix-(\d+)", name)
        if not match:
            continue
        try:
            os.kill(int(match.group(1)), 0)
        except ProcessLookupError:
            shutil.rmtree(os.path.join(root, name), ignore_errors=True)
        except PermissionError:
            pass


class LineReader:
    """Reads a child's output pipe line by line, each line within a timeout."""

    def __init__(self, stream, name):
        self.stream = stream
        self.name = name
        self.selector = selectors.DefaultSelector()
        self.selector.register(stream, selectors.EVENT_READ)
        self.pending = b""

    def line(self, timeout=20):
        """The next line, without Wine's '\r'."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not self.selector.select(left):
                raise RuntimeError("%s did not answer" % self.name)
            chunk = os.read(self.stream.fileno(), 4096)
            if not chunk:
                raise RuntimeError("%s ended (%r)" % (self.name, self.pending))
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode("latin-1").replace("\r", "")

    def rest(self):
        """Everything up to the end of the output."""
        rest = self.pending + self.stream.read()
        self.pending = b""
        return rest.decode("latin-1").replace("\r", "")

    def close(self):
        self.selector.close()
        self.stream.close()


class Win32TestClient:
    """Our Win32 test program (tests/support/win32_test_client.cpp): owns windows, reports their state.

    Windows are never destroyed one by one: without a window manager Wine waits 2 s in every
    DestroyWindow for a withdrawal that never comes. They go when the program ends."""

    def __init__(self, wine, lifetime=300):
        self.proc = subprocess.Popen(wine.argv(TEST_CLIENT_EXE, [str(lifetime)], lifetime + 5),
                                     env=wine.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.out = LineReader(self.proc.stdout, "win32_test_client.exe")
        try:
            ready = self.out.line(60)
        except RuntimeError:
            self.close()
            raise
        if ready != "ready":
            self.close()
            raise RuntimeError("win32_test_client.exe did not start: %r" % ready)

    def ask(self, command):
        self.proc.stdin.write(command.encode("latin-1") + b"\n")
        self.proc.stdin.flush()
        return self.out.line()

    def create(self, title):
        handle = int(self.ask("create " + title))
        assert handle != 0, "CreateWindow failed for %r" % title
        return handle

    def popup(self, owner, title):
        handle = int(self.ask("popup %d %s" % (owner, title)))
        assert handle != 0, "CreateWindow failed for pop-up %r" % title
        return handle

    def foreground(self, handle=None):
        """With a handle: makes it the foreground window first. Returns the foreground window."""
        return int(self.ask("foreground" if handle is None else "foreground %d" % handle))

    def minimize(self, handle):
        self.ask("minimize %d" % handle)

    def top(self, handle):
        """Puts handle first in the z-order, without activating it."""
        self.ask("top %d" % handle)

    def state(self, handle):
        """dict of window, iconic, visible, minimize_commands, last_popup, foreground, top."""
        fields = dict(item.split("=") for item in self.ask("state %d" % handle).split())
        return {key: int(value) for key, value in fields.items()}

    def zorder(self, handle):
        """The z-order requests handle received since the last call: [(place, milliseconds)]."""
        requests = [item.rsplit(":", 1) for item in self.ask("zorder %d" % handle).split()]
        return [(place, float(ms)) for place, ms in requests]

    def focus_arrivals(self, handle):
        """The times (milliseconds) at which handle received the keyboard focus since the last
        call."""
        return [float(ms) for ms in self.ask("focus %d" % handle).split()]

    def close(self):
        try:
            if self.proc.poll() is None:
                self.proc.stdin.write(b"quit\n")
                self.proc.stdin.close()
                self.proc.wait(timeout=20)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        self.out.close()


def assert_blink(test, requests):
    """The confirmation blink as the target's z-order requests: to the bottom, then after the
    300 ms pause back to the top. (The arrival times bound the pause from below: the second
    request is made only after the first has been handled.)"""
    test.assertEqual([place for place, _ in requests], ["bottom", "top"], requests)
    pause = requests[1][1] - requests[0][1]
    test.assertGreaterEqual(pause, 295)
    test.assertLess(pause, 1000)


def device_names(listing):
    """The names in pktraise.exe's device list, in its order."""
    return [line.split(" - ", 1)[1] for line in listing.splitlines()]


def wait_for(condition, what, timeout=20):
    """Polls condition until it answers something true; returns that answer."""
    deadline = time.monotonic() + timeout
    while True:
        answer = condition()
        if answer:
            return answer
        if time.monotonic() > deadline:
            raise AssertionError("%s within %d s" % (what, timeout))
        time.sleep(0.05)


def wait_for_blink(test, host, handle):
    """Waits for a running pktraise.exe's confirmation blink of handle (see assert_blink)."""
    requests = []

    def blinked():
        requests.extend(host.zorder(handle))
        return len(requests) >= 2
    wait_for(blinked, "no blink")
    assert_blink(test, requests)


def start_in_background(test, wine, args, wrap=None):
    """pktraise.exe started under wine with args (its command line through wrap, e.g. into a
    network namespace) and ended at the test's end if still running; returns the process and a
    LineReader of its standard output."""
    argv = wine.argv(PKTRAISE_EXE, args, 120)
    proc = subprocess.Popen(wrap(argv) if wrap else argv, cwd=BUILD, env=wine.env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    out = LineReader(proc.stdout, "pktraise.exe")

    def stop():
        # Through timeout(1), which hands the signal on to Wine; a kill would leave Wine running.
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=10)
        out.close()
        proc.stderr.close()
    test.addCleanup(stop)
    return proc, out
