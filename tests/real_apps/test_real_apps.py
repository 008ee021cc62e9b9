"""Real applications from Debian (GTK 3 and 4, Qt 5, xterm, a Wine program), as users run them:
each is listed once with its title, found by --app, raised by a real TCP segment from behind
another window and from minimized, and with each of its dialogs open the dialog is raised with its
owner shown. Under the X11 window manager PKTRAISE_TEST_WM. Needs root (network namespaces).

The programs share one session bus, HOME and Wine prefix made for the class."""
import os
import queue
import re
import shutil
import subprocess
import tempfile
import unittest

from netns import NetPair, have_netns
from process_lines import Lines
from real_programs import PROGRAMS
from requirements import missing, needs
from x11_fixture import (PKTRAISE, TestClient, active_window, client_list, driver,
                         make_active, manager_session, run, under_test_wm, wait_until,
                         window_state, xprop)

# A program's first start (a Wine prefix made, a Qt program's caches) takes a while when loaded.
START_LIMIT = 90


def listed(env, text):
    """(handle, title) of each window that pktraise -l TEXT lists (every window for "")."""
    out = (driver(env, "list", "") if text == "" else run([PKTRAISE, "-l", text], env)).stdout
    return [(int(line.split(b"\t")[0]), line.split(b"\t", 1)[1].decode(errors="replace"))
            for line in out.splitlines()]


def owner_of(env, window):
    match = re.search(r"WM_TRANSIENT_FOR\(WINDOW\): window id # (0x[0-9a-f]+)",
                      xprop(env, "-id", str(window), "WM_TRANSIENT_FOR"))
    return int(match.group(1), 16) if match else None


def minimized(env, window):
    wm_state, net = window_state(env, window)
    return wm_state == "Iconic" or "_NET_WM_STATE_HIDDEN" in net


class RealProgramCases:
    program = None

    @classmethod
    def setUpClass(cls):
        cls.net = cls.enterClassContext(NetPair(subnet="10.83.0"))
        cls.session = manager_session(cls)
        cls.home = tempfile.mkdtemp(prefix="pktraise-real-apps-")
        cls.addClassCleanup(shutil.rmtree, cls.home, True)
        env = dict(cls.session.env, HOME=cls.home, XDG_RUNTIME_DIR=cls.home,
                   XDG_CONFIG_HOME=os.path.join(cls.home, ".config"),
                   WINEPREFIX=os.path.join(cls.home, "wine"), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=", NO_AT_BRIDGE="1", GTK_A11Y="none")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        cls.addClassCleanup(bus.wait)
        cls.addClassCleanup(bus.kill)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        cls.env = env
        cls.client = TestClient(env)
        cls.addClassCleanup(cls.client.close)
        cls.cover = cls.client.create(net_name="cover window")
        cls.device = cls.net.device_number(PKTRAISE)

    def start_program(self, name):
        program = PROGRAMS[name]
        if not shutil.which(program.argv[0]):
            missing("%s is not installed" % program.argv[0])
        proc = subprocess.Popen(program.argv, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        if program.argv[0] == "wine":
            self.addCleanup(run, ["wineserver", "-k"], self.env)
        if not wait_until(lambda: listed(self.env, program.title), START_LIMIT, 0.2):
            self.fail("%s shows no window titled \"%s\"" % (name, program.title))
        return program

    def start_pktraise(self, app):
        capture = "ring-real-%d" % os.getpid()
        proc = self.net.popen_in(
            self.net.ns_capture,
            [PKTRAISE, "-d", self.device, "-c", capture, "-n", self.net.addr_sender + "/32",
             "--app", app], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        return Lines(proc.stdout), capture

    def match(self, lines, capture):
        """Sends the capture string until pktraise, its capture perhaps still being opened,
        answers; returns the handle it activated."""
        for _ in range(10):
            self.net.send_segments([capture.encode()])
            try:
                line = lines.next(timeout=2)
            except queue.Empty:
                continue
            found = re.match(rb"activate window (\d+)\n", line)
            self.assertTrue(found, line)
            return int(found.group(1))
        self.fail("pktraise saw none of ten matching segments")

    def raise_and_check(self, lines, capture, shown, active):
        """A raise from behind the cover: `active` comes to the front, every window of `shown`
        is not minimized."""
        make_active(self.env, self.cover)
        self.match(lines, capture)
        self.assertTrue(wait_until(lambda: active_window(self.env) == active, 10),
                        "active %d, not %d" % (active_window(self.env), active))
        for window in shown:
            self.assertFalse(minimized(self.env, window), "window %d left minimized" % window)

    def minimize(self, window):
        self.client.command("minimize %d" % window)
        self.assertTrue(wait_until(lambda: minimized(self.env, window), 10))

    def open_dialog(self, opener, owner):
        before = set(client_list(self.env))
        # A modal dialog's action returns only once the dialog is closed (GTK runs it in a loop
        # of its own): the call is left running.
        call = subprocess.Popen(opener, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(call.wait)
        self.addCleanup(call.kill)
        dialogs = lambda: [w for w in client_list(self.env)
                           if w not in before and owner_of(self.env, w) == owner]
        self.assertTrue(wait_until(dialogs, 20), "no dialog of window %d came" % owner)
        return dialogs()[0]

    def check_program(self, name):
        program = self.start_program(name)
        windows = listed(self.env, program.title)
        self.assertEqual(len(windows), 1, windows)
        main = windows[0][0]
        # Its id in another case than the desktop's: one id serves on every desktop.
        lines, capture = self.start_pktraise(program.app.swapcase())
        with self.subTest("from behind"):
            self.raise_and_check(lines, capture, [main], main)
        with self.subTest("from minimized"):
            self.minimize(main)
            self.raise_and_check(lines, capture, [main], main)
        for dialog_name, modal, opener in program.dialogs:
            with self.subTest(dialog=dialog_name, modal=modal):
                dialog = self.open_dialog(opener, main)
                self.raise_and_check(lines, capture, [main, dialog], dialog)
                self.minimize(main)
                self.raise_and_check(lines, capture, [main, dialog], dialog)
                run(["wmctrl", "-i", "-c", str(dialog)], self.env)
                self.assertTrue(wait_until(lambda: dialog not in client_list(self.env), 10))
                # What the toolkit keeps of a closed dialog is not listed.
                self.assertEqual(listed(self.env, program.title), windows)
                self.assertEqual([w for w, _ in listed(self.env, "") if w == dialog], [])


def program_test(name):
    return lambda self: self.check_program(name)


for _name in PROGRAMS:
    setattr(RealProgramCases, "test_" + _name.replace("-", "_"), program_test(_name))


@under_test_wm
@needs(have_netns(), "needs root for network namespaces")
class X11(RealProgramCases, unittest.TestCase):
    pass


if __name__ == "__main__":
    unittest.main()
