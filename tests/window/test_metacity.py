"""Under metacity, a window manager that prevents focus stealing: flash mode's application
request is refused with an attention flag once the user has been busy elsewhere, while the
default activation still raises the window."""
import shutil
import subprocess
import unittest

from requirements import missing, needs
from xsession import XSession
from x11_fixture import (WINDOW_DRIVER, TestClient, active_window, driver, spawned,
                         wait_until, window_state, xprop)

ATTENTION = "_NET_WM_STATE_DEMANDS_ATTENTION"
HIDDEN = "_NET_WM_STATE_HIDDEN"


@needs(shutil.which("metacity"), "metacity is not installed")
class Metacity(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = cls.enterClassContext(XSession(with_wm=False))
        cls.env = cls.session.env
        cls.wm = subprocess.Popen(["metacity", "--replace"], env=cls.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started = wait_until(lambda: "window id" in xprop(cls.env, "-root",
                                                          "_NET_SUPPORTING_WM_CHECK"), 20)
        if not started:
            cls.tearDownClass()
            missing("metacity did not start under Xvfb")
        cls.client = TestClient(cls.env)

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "client", None):
            cls.client.close()
        if cls.wm.poll() is None:
            cls.wm.terminate()
            try:
                cls.wm.wait(timeout=5)
            except subprocess.TimeoutExpired:
                cls.wm.kill()
                cls.wm.wait()

    def user_works_in(self, window):
        """The user turns to a window and types into it, which the application records."""
        driver(self.env, "activate", window)
        self.assertTrue(wait_until(lambda: active_window(self.env) == window))
        self.client.command("user-time %d" % window)

    def test_flash_is_granted_until_the_user_is_busy_elsewhere(self):
        target = self.client.create(net_name="metacity flash target")
        other = self.client.create(net_name="metacity other")
        self.user_works_in(other)
        with spawned([WINDOW_DRIVER, "activate", target, "--flash", "--repeat", 2],
                     self.env) as proc:
            # Nothing has happened since pktraise reached the display: the request is granted.
            self.assertEqual(proc.stdout.readline(), b"activate window %d\n" % target)
            self.assertTrue(wait_until(lambda: active_window(self.env) == target))
            self.user_works_in(other)
            out, err = proc.communicate(b"\n", timeout=20)
        self.assertEqual((proc.returncode, out, err), (0, b"activate window %d\n" % target, b""))
        # Now metacity refuses it and marks the window instead: the flash.
        self.assertTrue(wait_until(lambda: ATTENTION in window_state(self.env, target)[1]))
        self.assertEqual(active_window(self.env), other)

    def test_default_activation_still_raises_a_minimized_window(self):
        target = self.client.create(net_name="metacity forced target")
        other = self.client.create(net_name="metacity busy")
        self.client.command("minimize %d" % target)
        self.assertTrue(wait_until(lambda: HIDDEN in window_state(self.env, target)[1]))
        self.user_works_in(other)
        result = driver(self.env, "activate", target)
        self.assertEqual(result.stdout, b"activate window %d\n" % target)
        self.assertTrue(wait_until(lambda: active_window(self.env) == target))
        self.assertNotIn(HIDDEN, window_state(self.env, target)[1])


if __name__ == "__main__":
    unittest.main()
