"""Window activation (activate_process) under openbox: the forceful default and flash mode."""
import unittest

from xsession import XSession
from x11_fixture import (WINDOW_DRIVER, TestClient, active_window, driver, run, spawned,
                         wait_until, window_state)

HIDDEN = "_NET_WM_STATE_HIDDEN"


class Activation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = cls.enterClassContext(XSession(with_wm=True))
        cls.env = cls.session.env
        cls.client = TestClient(cls.env)
        cls.client.command("observe")

    @classmethod
    def tearDownClass(cls):
        cls.client.close()

    def requests(self, seconds=0.4):
        """The activation and minimize requests that reached the root, as (type, window, source)."""
        got = []
        for event in self.client.events_for(seconds):
            fields = event.split()
            if fields[1] == "message" and fields[2] in ("_NET_ACTIVE_WINDOW", "WM_CHANGE_STATE"):
                got.append((fields[2], int(fields[3]), int(fields[4])))
        return got

    def activate(self, target, *args, repeat=1):
        self.client.drain_events()
        with spawned([WINDOW_DRIVER, "activate", target, *args, "--repeat", repeat],
                     self.env) as proc:
            out, err = proc.communicate(b"\n" * (repeat - 1), timeout=30)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(err, b"")
        self.assertEqual(out, b"activate window %d\n" % target * repeat)
        return self.requests()

    def make_active(self, window):
        driver(self.env, "activate", window)
        self.assertTrue(wait_until(lambda: active_window(self.env) == window))

    def test_background_window_is_minimized_restored_and_active(self):
        target = self.client.create(net_name="background target")
        other = self.client.create(net_name="in front")
        self.make_active(other)
        # A second match finds the target in front: the line alone.
        requests = self.activate(target, repeat=2)
        self.assertEqual(requests[0], ("WM_CHANGE_STATE", target, 3))
        self.assertEqual({r[0] for r in requests[1:]}, {"_NET_ACTIVE_WINDOW"})
        self.assertEqual({(r[1], r[2]) for r in requests[1:]}, {(target, 2)})
        self.assertEqual(active_window(self.env), target)
        self.assertEqual(window_state(self.env, target)[0], "Normal")
        self.assertNotIn(HIDDEN, window_state(self.env, target)[1])

    def test_minimized_window_comes_back_without_a_minimize(self):
        target = self.client.create(net_name="minimized target")
        self.client.create(net_name="cover")
        self.client.command("minimize %d" % target)
        self.assertTrue(wait_until(lambda: HIDDEN in window_state(self.env, target)[1]))
        requests = self.activate(target)
        self.assertNotIn("WM_CHANGE_STATE", [r[0] for r in requests])
        self.assertIn(("_NET_ACTIVE_WINDOW", target, 2), requests)
        self.assertTrue(wait_until(lambda: active_window(self.env) == target))
        self.assertEqual(window_state(self.env, target), ("Normal", window_state(self.env, target)[1]))
        self.assertNotIn(HIDDEN, window_state(self.env, target)[1])

    def test_window_in_front_only_gets_the_line(self):
        target = self.client.create(net_name="already active")
        self.make_active(target)
        self.assertEqual(self.activate(target), [])
        self.assertEqual(active_window(self.env), target)

    def test_last_active_dialog_is_raised_instead_of_its_owner(self):
        owner = self.client.create(net_name="dialog owner")
        dialog = self.client.create(net_name="owned dialog", owner=owner)
        self.make_active(dialog)
        self.make_active(self.client.create(net_name="elsewhere"))
        requests = self.activate(owner)
        self.assertEqual(requests[0], ("WM_CHANGE_STATE", owner, 3))
        activated = {r[1] for r in requests if r[0] == "_NET_ACTIVE_WINDOW"}
        self.assertEqual(activated, {dialog})
        self.assertTrue(wait_until(lambda: active_window(self.env) == dialog))
        for window in (owner, dialog):
            self.assertNotIn(HIDDEN, window_state(self.env, window)[1])

    def test_stale_handles_print_the_line_and_nothing_else(self):
        gone = self.client.create(net_name="closed before the match")
        self.client.command("destroy %d" % gone)
        for handle in (gone, 0, -1, 0x1FFFFFFF):
            for mode in ((), ("--flash",)):
                with self.subTest(handle=handle, mode=mode):
                    self.assertEqual(self.activate(handle, *mode), [])

    def test_minimized_means_hidden_not_merely_iconic(self):
        shown = self.client.create(net_name="iconic shown")
        minimized = self.client.create(net_name="iconic minimized")
        elsewhere = self.client.create(net_name="iconic on another desktop")
        gone = self.client.create(net_name="iconic gone")
        self.client.command("minimize %d" % minimized)
        self.assertTrue(wait_until(lambda: HIDDEN in window_state(self.env, minimized)[1]))
        run(["wmctrl", "-i", "-r", str(elsewhere), "-t", "1"], self.env)
        # Off the current desktop the window manager unmaps it with WM_STATE Iconic.
        self.assertTrue(wait_until(lambda: window_state(self.env, elsewhere)[0] == "Iconic"))
        self.client.command("destroy %d" % gone)
        for window, iconic in ((shown, b"0\n"), (minimized, b"1\n"), (elsewhere, b"0\n"),
                               (gone, b"0\n")):
            with self.subTest(window=window):
                self.assertEqual(driver(self.env, "iconic", window).stdout, iconic)

    def test_flash_makes_one_application_request_per_match(self):
        target = self.client.create(net_name="flash target")
        self.make_active(self.client.create(net_name="flash cover"))
        requests = self.activate(target, "--flash", repeat=3)
        self.assertEqual(requests, [("_NET_ACTIVE_WINDOW", target, 1)] * 3)
        # openbox grants an application's request for a window on the current desktop.
        self.assertTrue(wait_until(lambda: active_window(self.env) == target))


if __name__ == "__main__":
    unittest.main()
