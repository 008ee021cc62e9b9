"""Reaching the X display: missing, refused, lost or silent displays end pktraise with a message."""
import os
import signal
import subprocess
import tempfile
import unittest

from xsession import XSession
from x11_fixture import PKTRAISE, WINDOW_DRIVER, TestClient, run, spawned

ADVICE = b"sudo --preserve-env=DISPLAY,XAUTHORITY"
# With no display named at all the session may as well be a Wayland one.
ADVICE_ANY_DESKTOP = b"sudo --preserve-env=WAYLAND_DISPLAY,XDG_RUNTIME_DIR,DISPLAY,XAUTHORITY"


def without_display():
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("XAUTHORITY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


class UnreachableDisplay(unittest.TestCase):
    def check_refusal(self, env, reason, advice=ADVICE):
        commands = [
            ([PKTRAISE, "-l", "x"], b""),
            ([WINDOW_DRIVER, "list", "x"], b""),
            ([WINDOW_DRIVER, "activate", "4194304"], b"activate window 4194304\n"),
            ([WINDOW_DRIVER, "activate", "4194304", "--flash"], b"activate window 4194304\n"),
            ([WINDOW_DRIVER, "blink", "4194304"], b""),
            # Reported before the countdown, not five seconds later.
            ([WINDOW_DRIVER, "pick"], b""),
        ]
        for argv, stdout in commands:
            with self.subTest(argv=argv[1:]):
                result = run(argv, env, timeout=4)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, stdout)
                self.assertIn(reason, result.stderr)
                self.assertIn(advice, result.stderr)

    def test_display_not_set(self):
        # Empty is the same as unset, for either variable.
        for name, env in (("unset", without_display()),
                          ("empty", dict(without_display(), DISPLAY="", WAYLAND_DISPLAY=""))):
            with self.subTest(name):
                self.check_refusal(env, b"DISPLAY is not set (nor WAYLAND_DISPLAY)",
                                   ADVICE_ANY_DESKTOP)

    def test_no_server_at_display(self):
        env = dict(without_display(), DISPLAY=":4077")
        self.check_refusal(env, b"cannot open X display \":4077\"")

    def test_display_name_that_names_no_display(self):
        env = dict(without_display(), DISPLAY="not a display")
        self.check_refusal(env, b"DISPLAY \"not a display\" names no X display")

    def test_server_refuses_without_its_cookie(self):
        # A display that demands authorization, reached without the user's XAUTHORITY, as
        # happens under plain sudo.
        with tempfile.TemporaryDirectory() as tmp:
            auth = os.path.join(tmp, "auth")
            cookie = os.urandom(16).hex()
            subprocess.run(["xauth", "-f", auth, "add", ":0", ".", cookie], check=True,
                           capture_output=True, timeout=10)
            with XSession(with_wm=False, extra_args=["-auth", auth]) as session:
                env = dict(session.env, XAUTHORITY=os.path.join(tmp, "none"))
                self.check_refusal(env, b"cannot open X display")
                subprocess.run(["xauth", "-f", auth, "add", session.display, ".", cookie],
                               check=True, capture_output=True, timeout=10)
                allowed = run([PKTRAISE, "-l", "x"], dict(session.env, XAUTHORITY=auth))
                self.assertEqual((allowed.returncode, allowed.stderr), (0, b""))


class LostDisplay(unittest.TestCase):
    def test_server_going_away_while_idle_is_reported_at_once(self):
        # Capture runs without touching the display; its end must not go unnoticed until the
        # next match.
        with XSession(with_wm=False) as session:
            with spawned([WINDOW_DRIVER, "idle", "30000"], session.env) as proc:
                self.assertEqual(proc.stdout.readline(), b"connected\n")
                session.procs[0].kill()
                session.procs[0].wait()
                out, err = proc.communicate(timeout=15)
            self.assertEqual(proc.returncode, 1)
            self.assertEqual(out, b"")
            self.assertIn(b"lost the connection to X display \"%s\"" % session.display.encode(),
                          err)

    def test_server_that_stops_answering_is_given_up_on(self):
        # One driver is connected when the server stops, the other one is still to connect.
        with XSession(with_wm=True) as session:
            client = TestClient(session.env)
            target = client.create(net_name="silent server")
            xvfb = session.procs[0]
            try:
                with spawned([WINDOW_DRIVER, "activate", target, "--repeat", 2],
                             session.env) as connected:
                    self.assertEqual(connected.stdout.readline(),
                                     b"activate window %d\n" % target)
                    os.kill(xvfb.pid, signal.SIGSTOP)
                    try:
                        with spawned([WINDOW_DRIVER, "list", "x"], session.env) as connecting:
                            out, err = connected.communicate(b"\n", timeout=20)
                            late_out, late_err = connecting.communicate(timeout=20)
                    finally:
                        os.kill(xvfb.pid, signal.SIGCONT)
            finally:
                client.close()
            self.assertEqual(connected.returncode, 1)
            # The stop may catch the first activation still at work, or the second one.
            self.assertIn(out, (b"", b"activate window %d\n" % target))
            self.assertIn(b"did not answer within 5 seconds", err)
            self.assertEqual((connecting.returncode, late_out), (1, b""))
            self.assertIn(b"did not answer within 5 seconds", late_err)

if __name__ == "__main__":
    unittest.main()
