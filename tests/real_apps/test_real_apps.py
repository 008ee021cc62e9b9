"""Real applications from Debian (GTK 3 and 4, Qt 5, xterm, a Wine program), as users run them:
each is listed once with its title, found by --app (given in another case than the desktop's),
raised by a real TCP segment from behind another window and from minimized, and with each of its
dialogs open the dialog is raised with its owner shown, also when the owner was minimized. One
class per desktop: X11 under the window manager PKTRAISE_TEST_WM, sway, KWin and GNOME. Needs root
(network namespaces).

A class's programs share one session bus, HOME and Wine prefix made for it; the desktop's own
view of its windows (xprop, KWin's and GNOME Shell's observers) is the oracle."""
import glob
import itertools
import json
import os
import queue
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from gnome_session import NEEDS_GNOME_SHELL, GnomeSession, have_gnome_shell
from kwin_session import KWIN, KWinSession
from netns import NetPair, have_netns
from process_lines import Lines
from real_programs import PROGRAMS
from requirements import missing, needs
from wayland_fixture import WaylandTestClient
from wayland_session import NOBODY, SwaySession, as_uid
from x11_fixture import (MANAGER, PKTRAISE, WINDOW_DRIVER, TestClient, active_window,
                         make_active, manager_session, run, spawned, stacking, under_test_wm,
                         wait_until, window_state)

ATTENTION = "_NET_WM_STATE_DEMANDS_ATTENTION"

# A program's first start (a Wine prefix made, a Qt program's caches) takes a while when loaded.
START_LIMIT = 90


class RealProgramCases:
    """The cases; a subclass starts the desktop (setUpClass sets env, cover) and answers for it:
    active(window), minimized(window), minimize(window), make_active(window), close(window), with
    a window as (handle, title) from the listing; close returns False where the desktop offers the
    tests no way to close a window."""
    # The programs that run on the desktop: every one, or those that need no X server.
    programs = PROGRAMS
    # The program's environment beyond the desktop's.
    program_env = {}
    # The programs run as Wayland clients, with their Wayland application ids.
    wayland_clients = False
    # The desktop has a minimized state.
    minimizes = True
    # The uid the programs run as (the one an XWayland server admits), None for this process's.
    user = None

    @classmethod
    def setUpClass(cls):
        cls.net = cls.enterClassContext(NetPair(subnet="10.83.0"))
        cls.device = cls.net.device_number(PKTRAISE)

    @classmethod
    def private_home(cls, env):
        """The desktop's env with a fresh HOME and a Wine prefix in it, and a session bus of the
        programs' own where the desktop has none."""
        home = tempfile.mkdtemp(prefix="pktraise-real-apps-")
        os.chmod(home, 0o755)
        if cls.user is not None:
            os.chown(home, cls.user, cls.user)
        cls.addClassCleanup(shutil.rmtree, home, True)
        env = dict(env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   WINEPREFIX=os.path.join(home, "wine"), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=", NO_AT_BRIDGE="1", GTK_A11Y="none",
                   **cls.program_env)
        if "DBUS_SESSION_BUS_ADDRESS" not in env:
            env.setdefault("XDG_RUNTIME_DIR", home)
            bus = subprocess.Popen(
                cls.as_user(["dbus-daemon", "--session", "--nofork", "--print-address"]),
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
            cls.addClassCleanup(bus.wait)
            cls.addClassCleanup(bus.kill)
            env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        return env

    def check_flash(self, window):
        """What -f does to the window, the same each time; nothing to check where the desktop's
        own tests cover it (tests/wayland, kwin, gnome)."""

    @classmethod
    def as_user(cls, argv):
        return list(argv) if cls.user is None else as_uid(cls.user, argv)

    def front_of(self, main, dialog, app):
        """The window that a raise for app brings to the front while main has dialog open: the
        dialog, whether app names it or its owner."""
        return dialog

    def listed(self, text=""):
        """(handle, title) of each window that pktraise -l TEXT lists (every window for "")."""
        argv = [WINDOW_DRIVER, "list", ""] if text == "" else [PKTRAISE, "-l", text]
        out = run(argv, self.env).stdout
        return [(int(line.split(b"\t")[0]), line.split(b"\t", 1)[1].decode(errors="replace"))
                for line in out.splitlines()]

    def start_program(self, name):
        program = PROGRAMS[name]
        if not shutil.which(program.argv[0]):
            missing("%s is not installed" % program.argv[0])
        proc = subprocess.Popen(self.as_user(program.argv), env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        if program.argv[0] == "wine":
            self.addCleanup(run, self.as_user(["wineserver", "-k"]), self.env)
        # Settled: the same windows in two listings in a row. Starting up, a toolkit may take its
        # first window out of sight again for a moment (gnome-text-editor, Wine's notepad: once
        # each in loaded whole runs, listed and then not).
        seen = []

        def settled():
            seen.append(self.listed(program.title))
            return len(seen) > 1 and seen[-1] and seen[-1] == seen[-2]
        if not wait_until(settled, START_LIMIT, 0.3):
            self.fail("%s shows no window titled \"%s\" that stays (%r)" %
                      (name, program.title, seen[-3:]))
        return proc

    def start_pktraise(self, app):
        capture = "ring-real-%d" % os.getpid()
        proc = self.net.popen_in(
            self.net.ns_capture,
            [PKTRAISE, "-d", self.device, "-c", capture, "-n", self.net.addr_sender + "/32",
             "--app", app], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        self.pktraise = proc
        return Lines(proc.stdout), capture

    def match(self, lines, capture):
        """Sends the capture string until pktraise, its capture perhaps still being opened,
        answers with the line of a raise."""
        for _ in range(10):
            self.net.send_segments([capture.encode()])
            try:
                line = lines.next(timeout=2)
            except queue.Empty:
                continue
            self.assertRegex(line, rb"^activate window \d+\n$")
            return
        ended = self.pktraise.poll()
        self.fail("pktraise saw none of ten matching segments%s" % (
            "" if ended is None else ": it ended with status %d, %r" % (
                ended, self.pktraise.stderr.read())))

    def raise_and_check(self, lines, capture, shown, active):
        """A raise from behind the cover: `active` comes to the front, no window of `shown` is
        left minimized."""
        self.make_active(self.cover)
        self.match(lines, capture)
        self.assertTrue(wait_until(lambda: self.active(active), 10), "%s not active" % (active,))
        for window in shown:
            self.assertTrue(wait_until(lambda: not self.minimized(window), 5),
                            "%s left minimized" % (window,))

    def minimize_and_wait(self, window):
        self.minimize(window)
        self.assertTrue(wait_until(lambda: self.minimized(window), 10))

    def bus_name_of(self, pid):
        """The unique name of process pid's connection to the session bus."""
        def call(*args):
            return run(self.as_user(["gdbus", "call", "--session", "--dest",
                                     "org.freedesktop.DBus", "--object-path", "/", "--method",
                                     *args]), self.env).stdout.decode()
        for name in re.findall(r"'(:[0-9.]+)'", call("org.freedesktop.DBus.ListNames")):
            if re.search(r"\b%d\b" % pid, call("org.freedesktop.DBus.GetConnectionUnixProcessID",
                                               name)):
                return name
        self.fail("process %d has no connection to the session bus" % pid)

    def open_dialog(self, opener, proc):
        if "{bus}" in opener:
            bus = self.bus_name_of(proc.pid)
            opener = [bus if part == "{bus}" else part for part in opener]
        before = set(self.listed())
        # A modal dialog's action returns only once the dialog is closed (GTK runs it in a loop
        # of its own): the call is left running.
        call = subprocess.Popen(self.as_user(opener), env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(call.wait)
        self.addCleanup(call.kill)
        # A new dialog can drop out of the listing for a moment (kcalc's under mutter): what the
        # listing first shows is taken.
        came = wait_until(lambda: [w for w in self.listed() if w not in before], 20)
        self.assertTrue(came, "no dialog came")
        self.assertEqual(len(came), 1, came)
        return came[0]

    def check_program(self, name):
        if name not in self.programs:
            self.skipTest("%s needs an X server, which this desktop runs without" % name)
        program = PROGRAMS[name]
        proc = self.start_program(name)
        windows = self.listed(program.title)
        self.assertEqual(len(windows), 1, windows)
        main = windows[0]
        app = program.wayland_app if self.wayland_clients and program.wayland_app else \
            program.app
        lines, capture = self.start_pktraise(app.swapcase())
        with self.subTest("from behind"):
            self.raise_and_check(lines, capture, [main], main)
        if self.minimizes:
            with self.subTest("from minimized"):
                self.minimize_and_wait(main)
                self.raise_and_check(lines, capture, [main], main)
        with self.subTest("flash"):
            self.check_flash(main)
        for dialog_name, modal, opener in program.dialogs:
            with self.subTest(dialog=dialog_name, modal=modal):
                self.make_active(main)
                dialog = self.open_dialog(opener, proc)
                front = self.front_of(main, dialog, app)
                self.raise_and_check(lines, capture, [main, dialog], front)
                if self.minimizes:
                    self.minimize_and_wait(main)
                    self.raise_and_check(lines, capture, [main, dialog], front)
                if self.close(dialog):
                    self.assertTrue(wait_until(lambda: dialog not in self.listed(), 10),
                                    "the closed dialog %s is still listed" % (dialog,))
                    self.assertEqual(self.listed(program.title), windows)
                else:
                    # Started again, without the dialog.
                    proc.kill()
                    self.assertTrue(wait_until(lambda: not self.listed(program.title), 10))
                    proc = self.start_program(name)
                    main = self.listed(program.title)[0]


def program_test(name):
    return lambda self: self.check_program(name)


for _name in PROGRAMS:
    setattr(RealProgramCases, "test_" + _name.replace("-", "_"), program_test(_name))


@under_test_wm
@needs(have_netns(), "needs root for network namespaces")
class X11(RealProgramCases, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.env = cls.private_home(manager_session(cls).env)
        cls.client = TestClient(cls.env)
        cls.addClassCleanup(cls.client.close)
        window = cls.client.create(net_name="cover window")
        cls.cover = (window, "cover window")

    def active(self, window):
        return active_window(self.env) == window[0]

    def check_flash(self, window):
        # As the manager's row says: once the user has worked in another window, the request
        # activates the window or only marks it, every time.
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                self.make_active(self.cover)
                with spawned([WINDOW_DRIVER, "activate", window[0], "--flash",
                              "--connect-first"], self.env) as proc:
                    self.assertEqual(proc.stdout.readline(), b"connected\n")
                    # The user types into another window after pktraise started (a tick of the
                    # server's millisecond clock later).
                    time.sleep(0.01)
                    self.client.command("user-time %d" % self.cover[0])
                    out, err = proc.communicate(b"\n", timeout=20)
                self.assertEqual((proc.returncode, err), (0, b""))
                if MANAGER.app_request == "activates":
                    self.assertTrue(wait_until(lambda: self.active(window), 10))
                    self.assertEqual(stacking(self.env)[-1], window[0])
                else:
                    self.assertTrue(wait_until(lambda: ATTENTION in window_state(
                        self.env, window[0])[1], 10))
                    self.assertTrue(self.active(self.cover))

    def minimized(self, window):
        wm_state, net = window_state(self.env, window[0])
        return wm_state == "Iconic" or "_NET_WM_STATE_HIDDEN" in net

    def minimize(self, window):
        self.client.command("minimize %d" % window[0])

    def make_active(self, window):
        make_active(self.env, window[0])

    def close(self, window):
        run(["wmctrl", "-i", "-c", str(window[0])], self.env)
        return True


class WaylandDesktop(RealProgramCases):
    """A Wayland desktop without XWayland: the programs that need an X server are left out, the
    others run as Wayland clients."""
    programs = {name: p for name, p in PROGRAMS.items() if p.argv[0] not in ("xterm", "wine")}
    program_env = {"GDK_BACKEND": "wayland", "QT_QPA_PLATFORM": "wayland"}
    wayland_clients = True
    session = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.desktop = cls.enterClassContext(cls.session())
        cls.env = cls.private_home(cls.desktop.env)
        cls.client = WaylandTestClient(cls.env)
        cls.addClassCleanup(cls.client.close)
        cls.client.create("cover window", app_id="org.pktraise.Cover")
        cover = [w for w in cls.listed(cls, "cover window")]
        cls.cover = cover[0]

    def states(self, window):
        return self.desktop.states(window[1]) or ()

    def active(self, window):
        return "active" in self.states(window)

    def minimized(self, window):
        return "minimized" in self.states(window)

    def make_active(self, window):
        result = run([WINDOW_DRIVER, "activate", str(window[0])], self.env)
        self.assertEqual(result.returncode, 0, result)
        self.assertTrue(wait_until(lambda: self.active(window), 10), "%s not active" % (window,))


@needs(have_netns() and shutil.which("sway"), "needs root for namespaces, and sway")
class Sway(WaylandDesktop, unittest.TestCase):
    """sway with XWayland, run as NOBODY, whose X server admits only that uid: the programs run
    as NOBODY too, the X11-only ones through XWayland. sway has no minimized state."""
    programs = PROGRAMS
    minimizes = False
    user = NOBODY

    @staticmethod
    def session():
        return SwaySession(xwayland=True)

    def swaymsg(self, *args):
        sockets = glob.glob(os.path.join(self.desktop.runtime_dir, "sway-ipc.*"))
        return run(self.as_user(["swaymsg", "-s", sockets[0], *args]), self.env).stdout

    def node_of(self, window):
        # xterm's Latin-1 title reaches the tree as it is, no UTF-8: titles are compared as
        # pktraise prints them and as the tree gives them, with what is not ASCII left out.
        tree = json.loads(self.swaymsg("-t", "get_tree").decode(errors="replace"))
        plain = lambda text: re.sub(r"[^\x20-\x7e]+", "?", text)
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and \
                    plain(node.get("name") or "") == plain(window[1]):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(tree)
        return found[0] if found else {}

    def active(self, window):
        return bool(self.node_of(window).get("focused"))

    def front_of(self, main, dialog, app):
        # sway names no dialog's owner (the README's table): the dialog comes up when app is
        # its own id too (GTK's About dialog has the program's name instead), else the owner.
        node = self.node_of(dialog)
        own = node.get("app_id") or node.get("window_properties", {}).get("class") or ""
        return dialog if own.lower() == app.lower() else main

    def minimized(self, window):
        return False

    def close(self, window):
        self.swaymsg("[con_id=%d] kill" % self.node_of(window)["id"])
        return True


@needs(have_netns() and os.path.exists(KWIN), "needs root for namespaces, and kwin_wayland")
class KWin(WaylandDesktop, unittest.TestCase):
    """KWin with XWayland: the X11-only programs run through it, found by their X11 class, which
    KWin lowercases."""
    programs = PROGRAMS

    @staticmethod
    def session():
        return KWinSession(xwayland=True)

    def script(self, window, action):
        # KWin refuses a second script of a loaded one's name.
        # KWin 5 numbers a loaded script by how many are loaded: once a pktraise that ended has
        # unloaded its agent, the next script gets the number of one loaded before it, and the
        # run reaches that one instead. A script of the next number is not affected.
        for attempt in range(3):
            try:
                self.desktop.run_script("pktraise-real-apps-%d" % next(_script_numbers), """
kwinWindows().forEach(function (w) {
    if (w.caption === %s) { %s; }
});""" % (_js_string(window[1]), action))
                return
            except RuntimeError:
                if attempt == 2:
                    raise

    def minimize(self, window):
        self.script(window, "w.minimized = true")

    def close(self, window):
        self.script(window, "w.closeWindow()")
        return True


@needs(have_netns() and have_gnome_shell(), "needs root for namespaces, " + NEEDS_GNOME_SHELL)
class Gnome(WaylandDesktop, unittest.TestCase):
    """GNOME Shell with XWayland: the X11-only programs run through it."""
    programs = PROGRAMS

    @staticmethod
    def session():
        return GnomeSession(x11=True)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Past the overview the shell starts in.
        cls.desktop.set_overview(False)

    def minimize(self, window):
        self.desktop.bridge("Minimize", self.desktop.window_id(window[1]))

    def close(self, window):
        return False


_script_numbers = itertools.count()


def _js_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


if __name__ == "__main__":
    unittest.main()
