"""The choice of desktop: a compositor offering the wlr protocol is used before X11; a Wayland
session offering nothing to list windows with (as GNOME's) falls back to X11 with one note on
stderr; with neither usable the run ends with a message. Also who may reach the compositor: root
(as under sudo) and a process holding file capabilities."""
import os
import shutil
import tempfile
import unittest

from pktraise_run import capability_copy
from requirements import needs
from wayland_fixture import WaylandTestClient
from wayland_session import NOBODY, MirSession, SwaySession
from x11_fixture import (PKTRAISE, WINDOW_DRIVER, TestClient, active_window, driver, run,
                         wait_until)
from xsession import XSession

X11_ONLY = b"only X11 (XWayland) windows can be listed and raised in this session"
ADVICE = b"sudo --preserve-env=WAYLAND_DISPLAY,XDG_RUNTIME_DIR,DISPLAY,XAUTHORITY"


def listing(env, text):
    return run([PKTRAISE, "-l", text], env)


def titles(result):
    return [line.split(b"\t", 1)[1] for line in result.stdout.splitlines()]


@needs(shutil.which("sway") and shutil.which("miral-shell"),
       "needs sway and Mir's miral-shell (deps/test.txt)")
class Choice(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(XSession(with_wm=True))
        cls.x_client = TestClient(cls.x.env)
        cls.addClassCleanup(cls.x_client.close)
        cls.x_window = cls.x_client.create(net_name="choice window on X")
        cls.sway = cls.enterClassContext(SwaySession())
        cls.sway_client = WaylandTestClient(cls.sway.env)
        cls.addClassCleanup(cls.sway_client.close)
        cls.sway_client.create("choice window on sway")
        # A real compositor that offers no way to list others' windows, as GNOME's.
        cls.plain = cls.enterClassContext(MirSession(offer_wlr=False))
        cls.plain_client = WaylandTestClient(cls.plain.env)
        cls.addClassCleanup(cls.plain_client.close)
        cls.plain_client.create("choice window on plain Mir")

    def with_display(self, env):
        return dict(env, DISPLAY=self.x.display)

    def test_a_compositor_offering_the_wlr_protocol_comes_before_x11(self):
        for env in (self.sway.env, self.with_display(self.sway.env)):
            with self.subTest(display=env.get("DISPLAY")):
                result = listing(env, "choice window")
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(titles(result), [b"choice window on sway"])

    def test_empty_wayland_display_is_an_x11_session(self):
        result = listing(dict(self.sway.env, WAYLAND_DISPLAY="", DISPLAY=self.x.display),
                         "choice window")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(titles(result), [b"choice window on X"])

    def test_socket_given_as_an_absolute_path(self):
        env = dict(self.sway.env, WAYLAND_DISPLAY=self.sway.socket)
        del env["XDG_RUNTIME_DIR"]
        result = listing(env, "choice window")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(titles(result), [b"choice window on sway"])

    def test_session_offering_nothing_falls_back_to_x11_with_one_note(self):
        env = self.with_display(self.plain.env)
        result = listing(env, "choice window")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(titles(result), [b"choice window on X"])
        self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
        self.assertIn(X11_ONLY, result.stderr)
        # An activation makes many calls; the note still comes once, and the X window is raised.
        other = self.x_client.create(net_name="choice cover on X")
        driver(self.x.env, "activate", other)
        self.assertTrue(wait_until(lambda: active_window(self.x.env) == other))
        result = driver(env, "activate", self.x_window)
        self.assertEqual(result.stdout, b"activate window %d\n" % self.x_window)
        self.assertEqual(result.stderr.count(X11_ONLY), 1, result.stderr)
        self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
        self.assertTrue(wait_until(lambda: active_window(self.x.env) == self.x_window))

    def test_compositor_out_of_reach_falls_back_to_x11_with_the_reason(self):
        with tempfile.TemporaryDirectory() as empty:
            env = self.with_display(dict(self.sway.env, XDG_RUNTIME_DIR=empty))
            result = listing(env, "choice window")
            self.assertEqual(titles(result), [b"choice window on X"])
            self.assertIn(b"cannot be reached (no compositor is listening at %s/%s)" % (
                empty.encode(), self.sway.env["WAYLAND_DISPLAY"].encode()), result.stderr)
            self.assertIn(X11_ONLY, result.stderr)

    def test_the_user_names_the_desktop(self):
        sway_and_x = self.with_display(self.sway.env)
        cases = [
            # name, session, status, windows listed, stderr wanted
            ("x11", sway_and_x, 0, [b"choice window on X"], b""),
            ("wlroots", sway_and_x, 0, [b"choice window on sway"], b""),
            ("", sway_and_x, 0, [b"choice window on sway"], b""),
            ("wlroots", self.with_display(self.plain.env), 1, [],
             b"pktraise: PKTRAISE_DESKTOP is \"wlroots\", but Wayland display \"%s\" is not "
             b"served by it.\n" % self.plain.env["WAYLAND_DISPLAY"].encode()),
            ("kwin", sway_and_x, 1, [], b"is not served by it"),
            ("gnome", sway_and_x, 1, [], b"is not served by it"),
            ("wlroots", self.x.env, 1, [], b"\"wlroots\", but WAYLAND_DISPLAY is not set"),
            ("X11", sway_and_x, 1, [],
             b"pktraise: PKTRAISE_DESKTOP is \"X11\", which names no desktop pktraise knows "
             b"(x11, wlroots, kwin, gnome).\n"),
        ]
        for name, env, status, windows, stderr in cases:
            with self.subTest(name=name, env=env.get("WAYLAND_DISPLAY")):
                result = listing(dict(env, PKTRAISE_DESKTOP=name), "choice window")
                self.assertEqual(result.returncode, status)
                self.assertEqual(titles(result), windows)
                if stderr:
                    self.assertIn(stderr, result.stderr)
                else:
                    self.assertEqual(result.stderr, b"")

    def test_neither_usable_ends_the_run_with_a_message(self):
        no_runtime_dir = dict(self.sway.env)
        del no_runtime_dir["XDG_RUNTIME_DIR"]
        with tempfile.TemporaryDirectory() as empty:
            cases = [
                (self.plain.env, b"offers no way to list or raise other programs' windows",
                 b"GDK_BACKEND=x11"),
                (dict(self.sway.env, XDG_RUNTIME_DIR=empty), b"no compositor is listening",
                 ADVICE),
                (no_runtime_dir, b"XDG_RUNTIME_DIR is not set", ADVICE),
            ]
            # An empty DISPLAY is no display either.
            cases += [(dict(env, DISPLAY=""), reason, advice) for env, reason, advice in cases]
            for env, reason, advice in cases:
                for argv, stdout in (([PKTRAISE, "-l", "x"], b""),
                                     # Said before the countdown, not five seconds later.
                                     ([WINDOW_DRIVER, "pick"], b"")):
                    with self.subTest(reason=reason, display=env.get("DISPLAY"), argv=argv[1:]):
                        result = run(argv, env, timeout=4)
                        self.assertEqual((result.returncode, result.stdout), (1, stdout))
                        self.assertIn(reason, result.stderr)
                        self.assertIn(b"and DISPLAY is not set", result.stderr)
                        self.assertIn(advice, result.stderr)


@needs(os.geteuid() == 0 and shutil.which("sway") and shutil.which("setcap"),
       "needs root, sway and setcap (deps/test.txt)")
class Privileges(unittest.TestCase):
    """sway runs as an unprivileged user; pktraise reaches its socket as root (as under sudo with
    WAYLAND_DISPLAY and XDG_RUNTIME_DIR kept) and as that user holding capture capabilities."""

    def test_root_and_a_capability_holding_user_reach_the_compositor(self):
        with SwaySession() as sway, tempfile.TemporaryDirectory() as tmp:
            client = WaylandTestClient(sway.env)
            self.addCleanup(client.close)
            client.create("privileged reach")
            binary = capability_copy(PKTRAISE, tmp)
            as_user = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                       "--clear-groups"]
            for argv in ([PKTRAISE], [*as_user, binary]):
                with self.subTest(argv=argv):
                    result = run([*argv, "-l", "privileged"], sway.env)
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assertEqual(titles(result), [b"privileged reach"])


if __name__ == "__main__":
    unittest.main()
