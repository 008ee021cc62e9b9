"""The countdown pick and the confirmation blink on a real X display."""
import os
import unittest

from xsession import XSession
from x11_fixture import WINDOW_DRIVER, TestClient, active_window, driver, spawned, wait_until

HEADER = b"You have 5 seconds to bring the application into foreground. GOGOGO!\n"


def read_until(pipe, wanted, limit=10):
    """Reads from a pipe until wanted has arrived; returns everything read."""
    got = b""
    while wanted not in got:
        chunk = os.read(pipe.fileno(), 4096)
        if not chunk:
            break
        got += chunk
    return got


class Pick(unittest.TestCase):
    def test_window_in_front_becomes_the_target(self):
        with XSession(with_wm=True) as session:
            client = TestClient(session.env)
            try:
                target = client.create(net_name=b"pick \x1b]0;owned\x07 target")
                driver(session.env, "activate", target)
                self.assertTrue(wait_until(lambda: active_window(session.env) == target))
                with spawned([WINDOW_DRIVER, "pick"], session.env) as proc:
                    # Each tick is visible during its pause, not only when the countdown ends.
                    first = read_until(proc.stdout, b"5...")
                    self.assertEqual(first, HEADER + b"5...")
                    self.assertIsNone(proc.poll())
                    rest, err = proc.communicate(timeout=20)
                self.assertEqual(proc.returncode, 0)
                self.assertEqual(err, b"")
                self.assertEqual(first + rest, HEADER + b"5...4...3...2...1...\nUsing handle %d "
                                 b"(\"pick ?]0;owned? target\")\n" % target)
            finally:
                client.close()

    def test_no_window_in_front_gives_handle_zero(self):
        with XSession(with_wm=False) as session:
            result = driver(session.env, "pick")
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stdout,
                             HEADER + b"5...4...3...2...1...\nUsing handle 0 (\"\")\n")


class Blink(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = cls.enterClassContext(XSession(with_wm=True))
        cls.client = TestClient(cls.session.env)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()

    def test_target_goes_to_the_bottom_then_back_to_the_top(self):
        env = self.session.env
        target = self.client.create(net_name="blink target")
        others = [self.client.create(net_name="blink other %d" % i) for i in range(2)]
        driver(env, "activate", target)
        self.assertTrue(wait_until(lambda: active_window(env) == target))
        self.client.command("observe")
        self.client.drain_events()
        result = driver(env, "blink", target)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        orders = [[int(w) for w in e.split()[2:]] for e in self.client.events_for(0.4)
                  if e.startswith("event stacking")]
        ours = [[w for w in order if w in others + [target]] for order in orders]
        self.assertTrue(ours)
        self.assertEqual(ours[0][0], target, "first restack puts the target at the bottom")
        self.assertEqual(ours[-1][-1], target, "the blink ends with the target on top")
        # Lowering does not take the focus away.
        self.assertEqual(active_window(env), target)

    def test_blink_of_a_stale_handle_does_nothing(self):
        gone = self.client.create(net_name="blink gone")
        self.client.command("destroy %d" % gone)
        for handle in (gone, 0, -1):
            with self.subTest(handle=handle):
                result = driver(self.session.env, "blink", handle)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))


if __name__ == "__main__":
    unittest.main()
