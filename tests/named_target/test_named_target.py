"""A target named by its title (--title) or application id (--app), as an unattended pktraise
uses it: real TCP segments on a veth pair between namespaces raise an application's window that
was started after pktraise, and again after the application was closed and started anew; of two
matching windows, the one active most recently. One table of cases on X11 (openbox), sway, labwc,
KWin and GNOME. Needs root."""
import os
import queue
import shutil
import subprocess
import unittest

from gnome_session import GnomeSession, have_gnome_shell
from kwin_session import KWIN, KWinSession
from netns import NetPair, have_netns
from process_lines import Lines
from requirements import needs
from wayland_fixture import WaylandTestClient
from wayland_session import LabwcSession, SwaySession, labwc_rows
from x11_fixture import PKTRAISE, TestClient, active_window, make_active, run, wait_until
from xsession import XSession

APP = "org.pktraise.Softphone"


class NamedTargetCases:
    """The cases; a subclass starts the desktop and says how its windows come and go."""

    @classmethod
    def setUpClass(cls):
        cls.net = cls.enterClassContext(NetPair(subnet="10.81.0"))
        cls.device = cls.net.device_number(PKTRAISE)
        cls.capture = "ring-named-%d" % os.getpid()

    def start(self, *target):
        proc = self.net.popen_in(
            self.net.ns_capture,
            [PKTRAISE, "-d", self.device, "-c", self.capture, "-n", self.net.addr_sender + "/32",
             *target], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        return Lines(proc.stdout)

    def match(self, lines):
        """Sends the capture string until pktraise, its capture perhaps still being opened,
        answers with a line."""
        for _ in range(10):
            self.net.send_segments([self.capture.encode()])
            try:
                return lines.next(timeout=2)
            except queue.Empty:
                continue
        self.fail("pktraise saw none of ten matching segments")

    def handle_of(self, title):
        listed = run([PKTRAISE, "-l", title], self.env).stdout
        handles = [int(line.split(b"\t")[0]) for line in listed.splitlines()
                   if line.split(b"\t", 1)[1] == title.encode()]
        self.assertEqual(len(handles), 1, listed)
        return handles[0]

    def assert_raised_by_a_match(self, lines, window, title):
        self.make_cover_active()
        self.assertEqual(self.match(lines), b"activate window %d\n" % self.handle_of(title))
        self.assertTrue(wait_until(lambda: self.is_active(window), timeout=10))

    def test_an_application_started_later_and_restarted_is_raised_each_time(self):
        for number, target in enumerate((["--title", "Softphone"], ["--app", APP],
                                         ["--title", "Softphone", "--app", APP])):
            title = "Softphone %d: incoming call" % number
            with self.subTest(target=target):
                lines = self.start(*target)
                self.assertIn(self.match(lines), (
                    b'no window to activate: none has a title containing "Softphone"\n',
                    b'no window to activate: none has application id "%s"\n' % APP.encode(),
                    b'no window to activate: none has application id "%s" and a title '
                    b'containing "Softphone"\n' % APP.encode()))
                # Another application's window with the title, or one of the application
                # without it, is no match.
                decoy = self.open_window("Softphone %d decoy" % number, "org.pktraise.Other") \
                    if "--app" in target else self.open_window("Phone book %d" % number, APP)
                first = self.open_window(title, APP)
                self.assert_raised_by_a_match(lines, first, title)
                self.close_window(first)
                again = self.open_window(title, APP)
                self.assert_raised_by_a_match(lines, again, title)
                self.close_window(again)
                self.close_window(decoy)

    def test_of_two_matching_windows_the_one_active_last_is_raised(self):
        lines = self.start("--app", APP)
        # pktraise is at work before the windows come: a wlroots compositor tells of each
        # activation only as it happens.
        self.assertEqual(self.match(lines), b'no window to activate: none has application id '
                                            b'"%s"\n' % APP.encode())
        windows = {name: self.open_window(name, APP) for name in ("Softphone A", "Softphone B")}
        for name in ("Softphone A", "Softphone B", "Softphone A"):
            with self.subTest(active_last=name):
                self.make_active(windows[name], name)
                self.assert_raised_by_a_match(lines, windows[name], name)


@needs(have_netns(), "needs root for network namespaces")
class X11(NamedTargetCases, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.x = cls.enterClassContext(XSession(with_wm=True))
        cls.env = cls.x.env
        cls.client = TestClient(cls.env)
        cls.addClassCleanup(cls.client.close)
        cls.cover = cls.client.create(net_name="cover window")

    def open_window(self, title, app):
        window = self.client.create(net_name=title)
        self.client.command("set-class %d %s" % (window, app.encode().hex()))
        return window

    def close_window(self, window):
        self.client.command("destroy %d" % window)

    def make_active(self, window, title):
        make_active(self.env, window)

    def make_cover_active(self):
        make_active(self.env, self.cover)

    def is_active(self, window):
        return active_window(self.env) == window


class WaylandDesktop(NamedTargetCases):
    session = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.desktop = cls.enterClassContext(cls.session())
        cls.env = cls.desktop.env
        cls.client = WaylandTestClient(cls.env)
        cls.addClassCleanup(cls.client.close)
        cls.cover = cls.client.create("cover window", app_id="org.pktraise.Cover")

    def open_window(self, title, app):
        return self.client.create(title, app_id=app)

    def close_window(self, window):
        self.client.command("destroy %d" % window)

    def make_active(self, window, title):
        result = run([os.environ["WINDOW_DRIVER"], "activate", str(self.handle_of(title))],
                     self.env)
        self.assertEqual(result.returncode, 0, result)
        self.assertTrue(wait_until(lambda: self.is_active(window)))

    def make_cover_active(self):
        self.make_active(self.cover, "cover window")

    def is_active(self, window):
        return "activated" in self.client.states(window)


@needs(have_netns() and shutil.which("sway"), "needs root for namespaces, and sway")
class Sway(WaylandDesktop, unittest.TestCase):
    session = SwaySession


# Left out where the release does not package labwc (Debian 12).
if labwc_rows():
    @needs(have_netns() and shutil.which("labwc"), "needs root for namespaces, and labwc")
    class Labwc(WaylandDesktop, unittest.TestCase):
        session = LabwcSession


@needs(have_netns() and os.path.exists(KWIN), "needs root for namespaces, and kwin_wayland")
class KWin(WaylandDesktop, unittest.TestCase):
    session = KWinSession


@needs(have_netns() and have_gnome_shell(), "needs root for namespaces, gnome-shell and the "
       "built GNOME Shell extensions")
class Gnome(WaylandDesktop, unittest.TestCase):
    session = GnomeSession

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Past the overview the shell starts in.
        cls.desktop.set_overview(False)

    def open_window(self, title, app):
        # mutter focuses every new window, at times only after the next one was made active, which
        # then loses the focus to it (as in the GNOME tests): that focus is waited for.
        window = super().open_window(title, app)
        self.assertTrue(wait_until(lambda: "active" in (self.desktop.states(title) or ())))
        return window


if __name__ == "__main__":
    unittest.main()
