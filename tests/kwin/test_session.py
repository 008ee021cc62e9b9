"""The KDE Plasma session as pktraise meets it: KWin chosen before X11, the session bus found or
refused with the reason, and the privileges pktraise captures with: root (as under sudo) is
refused by the user's session bus, a same-user process holding file capabilities is served,
down to a real TCP segment raising the window."""
import os
import shutil
import tempfile
import unittest

from kwin_session import KWIN, NOBODY, KWinSession
from native_window_cases import PrivilegeCases
from netns import have_netns
from wayland_session import empty_session_bus
from requirements import needs
from wayland_fixture import WaylandTestClient
from x11_fixture import PKTRAISE, WINDOW_DRIVER, TestClient, run, wait_until
from xsession import XSession

HAVE_KWIN = os.path.exists(KWIN)
NEEDS_KWIN = "needs KWin's kwin_wayland (kwin-wayland in deps/test.txt)"


def titles(result):
    return [line.split(b"\t", 1)[1] for line in result.stdout.splitlines()]


@needs(HAVE_KWIN, NEEDS_KWIN)
class Choice(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(XSession(with_wm=True))
        cls.x_client = TestClient(cls.x.env)
        cls.addClassCleanup(cls.x_client.close)
        cls.x_client.create(net_name="choice window on X")
        cls.kwin = cls.enterClassContext(KWinSession())
        cls.client = WaylandTestClient(cls.kwin.env)
        cls.addClassCleanup(cls.client.close)
        cls.client.create("choice window on KWin")

    def test_kwin_comes_before_x11(self):
        env = dict(self.kwin.env, DISPLAY=self.x.display)
        cases = {"no DISPLAY": self.kwin.env, "DISPLAY": env,
                 "desktop said to be GNOME": dict(env, XDG_CURRENT_DESKTOP="GNOME")}
        for name, case in cases.items():
            with self.subTest(name):
                result = run([PKTRAISE, "-l", "choice window"], case)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(titles(result), [b"choice window on KWin"])

    def test_bus_found_in_the_runtime_directory(self):
        # A real session's bus is XDG_RUNTIME_DIR/bus, so DBUS_SESSION_BUS_ADDRESS may be unset.
        env = dict(self.kwin.env)
        del env["DBUS_SESSION_BUS_ADDRESS"]
        result = run([PKTRAISE, "-l", "choice window"], env)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(titles(result), [b"choice window on KWin"])

    def test_unusable_bus_ends_the_run_before_anything_else(self):
        with tempfile.TemporaryDirectory() as tmp, empty_session_bus() as other:
            marker = os.path.join(tmp, "started")
            session = dict(self.kwin.env, DISPLAY=self.x.display)
            no_bus_known = dict(session, WAYLAND_DISPLAY=self.kwin.socket)
            del no_bus_known["XDG_RUNTIME_DIR"]
            del no_bus_known["DBUS_SESSION_BUS_ADDRESS"]
            cases = [
                ("unix:path=%s/nothing" % tmp, b"cannot be reached"),
                (other, b"KWin is not on the session bus"),
                # A capability holder must never start a program that the address names.
                ("unixexec:path=/usr/bin/touch,argv1=%s" % marker, b"names no local socket"),
                ("tcp:host=127.0.0.1,port=9", b"names no local socket"),
                (None, b"neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set"),
            ]
            for address, reason in cases:
                env = dict(session, DBUS_SESSION_BUS_ADDRESS=address) if address else no_bus_known
                # No falling back to X11: the desktop is KWin, and the reason is what helps.
                for argv in ([PKTRAISE, "-l", "choice window"], [WINDOW_DRIVER, "pick"]):
                    with self.subTest(address=address, argv=argv[1:]):
                        result = run(argv, env, timeout=4)
                        self.assertEqual((result.returncode, result.stdout), (1, b""))
                        self.assertIn(b"wayland-kwin\" is KWin's", result.stderr)
                        self.assertIn(b"the session's DBUS_SESSION_BUS_ADDRESS", result.stderr)
                        self.assertIn(reason, result.stderr)
            self.assertFalse(os.path.exists(marker))


@needs(HAVE_KWIN and os.geteuid() == 0 and shutil.which("setcap") and have_netns(),
       "needs root for namespaces and setcap, and KWin's kwin_wayland (deps/test.txt)")
class Privileges(PrivilegeCases, unittest.TestCase):
    """KWin and its session bus run as an unprivileged user, as a desktop session does."""

    @classmethod
    def setUpClass(cls):
        cls.set_up_capture(PKTRAISE, "10.80.0")

    def setUp(self):
        self.kwin = self.desktop = self.enterContext(KWinSession(user=NOBODY))
        self.client = WaylandTestClient(self.kwin.env)
        self.addCleanup(self.client.close)


if __name__ == "__main__":
    unittest.main()
