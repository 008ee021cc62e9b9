"""Window activation (activate_process) under the window manager PKTRAISE_TEST_WM (openbox by
default): the forceful default and flash mode, as that manager's row in window_managers expects."""
import time
import unittest

from pktraise_run import run as run_fake
from x11_fixture import (MANAGER, PKTRAISE_FAKEPCAP, TEST_WM, WINDOW_DRIVER, TestClient,
                         active_window, client_list, driver, frame_of, make_active,
                         manager_session, run, spawned, stacking, under_test_wm, wait_until,
                         window_state, xprop)

HIDDEN = "_NET_WM_STATE_HIDDEN"
ATTENTION = "_NET_WM_STATE_DEMANDS_ATTENTION"


@under_test_wm
class Activation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = manager_session(cls)
        cls.env = cls.session.env
        cls.client = TestClient(cls.env)
        cls.client.command("observe")
        cls.client.command("record-messages")

    @classmethod
    def tearDownClass(cls):
        cls.client.close()

    def requests(self):
        """The activation and minimize requests that reached the root, as (type, window, source),
        once the driver has ended: all of them, and no late one of the set-up's."""
        got = []
        # Kept for the tests that look at more than these.
        self.events = self.client.drain_events()
        for event in self.events:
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
        make_active(self.env, window)

    def minimize(self, window):
        self.client.command("minimize %d" % window)
        self.assertTrue(wait_until(lambda: HIDDEN in window_state(self.env, window)[1]))

    def assert_raised(self, window):
        self.assertTrue(wait_until(lambda: active_window(self.env) == window))
        state = window_state(self.env, window)
        self.assertEqual(state[0], "Normal")
        self.assertNotIn(HIDDEN, state[1])

    def test_background_window_is_minimized_restored_and_active(self):
        target = self.client.create(net_name="background target")
        other = self.client.create(net_name="in front")
        self.make_active(other)
        # A second match finds the target in front: the line alone.
        requests = self.activate(target, repeat=2)
        self.assertEqual(requests[0], ("WM_CHANGE_STATE", target, 3))
        self.assertEqual({r[0] for r in requests[1:]}, {"_NET_ACTIVE_WINDOW"})
        self.assertEqual({(r[1], r[2]) for r in requests[1:]}, {(target, 2)})
        self.assert_raised(target)

    @unittest.skipUnless(MANAGER.iconifies, "%s has no minimized state" % TEST_WM)
    def test_minimized_window_comes_back_without_a_minimize(self):
        target = self.client.create(net_name="minimized target")
        self.make_active(self.client.create(net_name="cover"))
        self.minimize(target)
        requests = self.activate(target)
        self.assertNotIn("WM_CHANGE_STATE", [r[0] for r in requests])
        # Brought to top while minimized it is only restacked, as on Windows: the one activation
        # is the restore's.
        self.assertEqual(requests.count(("_NET_ACTIVE_WINDOW", target, 2)), 1, requests)
        self.assert_raised(target)

    def test_withdrawn_window_is_shown_again_and_active(self):
        # An application closed to the tray: no longer managed, but still a titled top-level.
        # Withdrawn while minimized, some managers (awesome) leave it marked hidden.
        cases = ["shown"] + (["minimized"] if MANAGER.iconifies and
                             MANAGER.lets_go_of_minimized else [])
        for case in cases:
            with self.subTest(case):
                target = self.client.create(net_name="withdrawn target")
                self.make_active(self.client.create(net_name="withdrawn cover"))
                if case == "minimized":
                    self.minimize(target)
                self.client.withdraw(target, self.env)
                # Not minimized any more: the raise asks for the minimize first.
                self.assertEqual(self.activate(target)[0], ("WM_CHANGE_STATE", target, 3))
                self.assertTrue(wait_until(lambda: target in client_list(self.env)))
                self.assert_raised(target)

    def test_minimize_that_the_manager_refuses_is_not_asked_for(self):
        # A modal dialog, which mutter attaches to its owner: it leaves minimizing out of the
        # dialog's allowed actions and neither takes a minimize nor answers anything after one.
        # Where the manager allows it, the raise minimizes first.
        owner = self.client.create(net_name="modal owner")
        dialog = self.client.create(net_name="modal dialog", owner=owner, modal=True)
        self.make_active(self.client.create(net_name="modal cover"))
        allowed = xprop(self.env, "-id", str(dialog), "_NET_WM_ALLOWED_ACTIONS")
        requests = self.activate(dialog)
        minimizes = [r for r in requests if r[0] == "WM_CHANGE_STATE"]
        if "_NET_WM_ALLOWED_ACTIONS(ATOM)" in allowed and "_NET_WM_ACTION_MINIMIZE" not in allowed:
            self.assertEqual(minimizes, [], allowed)
        self.assert_raised(dialog)

    def test_never_mapped_helpers_stay_unmapped(self):
        # A toolkit's helper (Qt's client leader) and a dialog that GTK 4 keeps once closed:
        # mapping either would show what the application does not.
        cover = self.client.create(net_name="helper cover")
        self.make_active(cover)
        owner = self.client.create(net_name="closed dialog owner")
        dialog = self.client.create(net_name="closed dialog", owner=owner)
        self.client.withdraw(dialog, self.env)
        self.make_active(cover)
        for target in (int(self.client.command("helper %s" % b"helper".hex())), dialog):
            with self.subTest(target=target):
                self.assertEqual(self.activate(target), [])
                self.assertIn(b"IsUnMapped", run(["xwininfo", "-id", str(target)],
                                                 self.env).stdout)
                self.assertEqual(active_window(self.env), cover)

    @unittest.skipIf(MANAGER.iconifies, "%s minimizes the window" % TEST_WM)
    def test_refused_minimize_ends_at_the_managers_answer(self):
        # The manager refuses at once (it has no minimized state), which the answer to the
        # ConfigureWindow behind the request tells: the activation follows then, not after the
        # second that a manager answering nothing is given. The times are the server's, as it
        # took the requests in.
        target = self.client.create(net_name="refused minimize")
        self.make_active(self.client.create(net_name="refused cover"))
        self.activate(target)
        sent = [(int(f[2]), f[4]) for f in (e.split() for e in self.events)
                if f[1] == "sent" and int(f[3]) == target]
        minimized = next(t for t, name in sent if name == "WM_CHANGE_STATE")
        activated = next(t for t, name in sent if name == "_NET_ACTIVE_WINDOW" and t >= minimized)
        self.assertLess(activated - minimized, 500, sent)
        self.assert_raised(target)

    def test_window_in_front_only_gets_the_line(self):
        target = self.client.create(net_name="already active")
        self.make_active(target)
        self.assertEqual(self.activate(target), [])
        self.assertEqual(active_window(self.env), target)

    def test_owned_dialog_active_last_is_raised_instead_of_its_owner(self):
        # The dialogs are made active in this order, then another window. X keeps no activation
        # history: the one in front last is the topmost of them (where the manager raises the
        # active window, the one active last).
        cases = [
            ("one dialog", ("first",)),
            ("two, the later one in front last", ("first", "second")),
            ("two, the earlier one in front last", ("second", "first")),
        ]
        for name, order in cases:
            with self.subTest(name):
                owner = self.client.create(net_name="dialog owner")
                dialogs = {"first": self.client.create(net_name="dialog 1", owner=owner)}
                if len(order) > 1:
                    dialogs["second"] = self.client.create(net_name="dialog 2", owner=owner)
                for which in order:
                    self.make_active(dialogs[which])
                self.make_active(self.client.create(net_name="elsewhere"))
                wanted = [w for w in stacking(self.env) if w in dialogs.values()][-1]
                requests = self.activate(owner)
                self.assertEqual(requests[0], ("WM_CHANGE_STATE", owner, 3))
                # The owner, minimized with its dialogs, may be asked back first.
                activated = [r[1] for r in requests if r[0] == "_NET_ACTIVE_WINDOW"]
                self.assertEqual(activated[-1], wanted)
                self.assertLessEqual(set(activated), {owner, wanted})
                self.assertTrue(wait_until(lambda: active_window(self.env) == wanted))
                for window in (owner, *dialogs.values()):
                    self.assertTrue(wait_until(
                        lambda: HIDDEN not in window_state(self.env, window)[1]), window)

    def test_held_frame_handle_stands_for_its_client(self):
        # xdotool search --name finds mutter 48's frames beside their clients, with the same
        # title: held, a frame's handle raises the client, and the frame is never asked to.
        # The manager's own frame, where it has any, and a marked one of another program's.
        for case in ("manager's", "marked"):
            for mode in ((), ("--flash",)):
                target = self.client.create(net_name="framed target")
                frame = frame_of(self.env, target) if case == "manager's" else \
                    int(self.client.command("frame %d marked" % target))
                if frame is None:
                    continue
                with self.subTest(case, mode=mode):
                    self.make_active(self.client.create(net_name="framed cover"))
                    requests = self.activate(frame, "--hold", *mode)
                    self.assertEqual({r[1] for r in requests}, {target})
                    if mode:
                        self.assertEqual(requests, [("_NET_ACTIVE_WINDOW", target, 1)])
                    else:
                        self.assertEqual(requests[0], ("WM_CHANGE_STATE", target, 3))
                        self.assert_raised(target)
        # The client in front: the line alone, as for the client's own handle.
        target = self.client.create(net_name="framed in front")
        frame = int(self.client.command("frame %d marked" % target))
        self.make_active(target)
        self.assertEqual(self.activate(frame, "--hold"), [])

    def test_stale_handles_print_the_line_and_nothing_else(self):
        gone = self.client.create(net_name="closed before the match")
        self.client.command("destroy %d" % gone)
        for handle in (gone, 0, -1, -5, 0x1FFFFFFF):
            for mode in ((), ("--flash",)):
                with self.subTest(handle=handle, mode=mode):
                    self.assertEqual(self.activate(handle, *mode), [])

    def test_minimized_means_hidden_not_merely_iconic(self):
        # A window taken for minimized gets no minimize on the way.
        cover = self.client.create(net_name="iconic cover")
        shown = self.client.create(net_name="iconic shown")
        minimized = self.client.create(net_name="iconic minimized")
        elsewhere = self.client.create(net_name="iconic on another desktop")
        gone = self.client.create(net_name="iconic gone")
        cases = [(shown, False)]
        if MANAGER.iconifies:
            self.minimize(minimized)
            cases.append((minimized, True))
        if MANAGER.desktops:
            run(["wmctrl", "-n", "2"], self.env)
            run(["wmctrl", "-i", "-r", str(elsewhere), "-t", "1"], self.env)
            # Most managers then unmap it with WM_STATE Iconic.
            self.assertTrue(wait_until(lambda: "= 1" in xprop(self.env, "-id", str(elsewhere),
                                                              "_NET_WM_DESKTOP")))
            cases.append((elsewhere, False))
        self.client.command("destroy %d" % gone)
        self.assertEqual(self.activate(gone), [])
        for window, iconic in cases:
            with self.subTest(window=window):
                self.make_active(cover)
                minimizes = [r for r in self.activate(window) if r[0] == "WM_CHANGE_STATE" and
                             r[2] == 3]
                self.assertEqual(minimizes, [] if iconic else [("WM_CHANGE_STATE", window, 3)])

    def test_flash_is_one_application_request_per_match(self):
        target = self.client.create(net_name="flash target")
        other = self.client.create(net_name="flash cover")
        self.make_active(other)
        self.client.drain_events()
        with spawned([WINDOW_DRIVER, "activate", target, "--flash", "--repeat", 3,
                      "--connect-first"], self.env) as proc:
            self.assertEqual(proc.stdout.readline(), b"connected\n")
            # The user types into another window after pktraise started (a tick of the server's
            # millisecond clock later): a manager that prevents focus stealing refuses the
            # application's requests from now on.
            time.sleep(0.01)
            self.client.command("user-time %d" % other)
            out, err = proc.communicate(b"\n" * 3, timeout=20)
        self.assertEqual((proc.returncode, out, err),
                         (0, b"activate window %d\n" % target * 3, b""))
        requests = [r for r in self.requests() if r[1] == target]
        self.assertEqual(requests, [("_NET_ACTIVE_WINDOW", target, 1)] * 3)
        if MANAGER.app_request == "activates":
            self.assertTrue(wait_until(lambda: active_window(self.env) == target))
        else:
            self.assertTrue(wait_until(lambda: ATTENTION in window_state(self.env, target)[1]))
            self.assertEqual(active_window(self.env), other)

    def test_default_activation_raises_where_flash_is_refused(self):
        target = self.client.create(net_name="forced target")
        other = self.client.create(net_name="busy elsewhere")
        self.make_active(other)
        self.client.command("user-time %d" % other)
        self.activate(target)
        self.assert_raised(target)



@under_test_wm
class RaiseAtTheEnd(unittest.TestCase):
    """pktraise itself, fed by the scripted capture library: a match in the last frame before the
    capture ends (here the loop's error right after it) is still raised before the process ends,
    as the raise thread is stopped only once the raise asked for has been made."""

    @classmethod
    def setUpClass(cls):
        cls.session = manager_session(cls)
        cls.env = cls.session.env
        cls.client = TestClient(cls.env)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()

    def test_match_just_before_the_capture_ends_is_raised(self):
        target = self.client.create(net_name="raised at the end")
        other = self.client.create(net_name="in front at the end")
        script = "dev=eth1||;frame=%s" % b"xxRINGxx".hex()
        # The raise thread and the capture's end race each other: several runs, so that an end
        # that dropped the raise would not slip through by the thread's early start.
        for attempt in range(5):
            with self.subTest(attempt=attempt):
                make_active(self.env, other)
                self.client.command("minimize %d" % target)
                self.assertTrue(wait_until(lambda: HIDDEN in window_state(self.env, target)[1]))
                result = run_fake([PKTRAISE_FAKEPCAP, "-c", "RING", "-w", str(target)], self.env,
                                  script)
                self.assertEqual((result.status, result.stdout.splitlines()[-1:]),
                                 (1, ["activate window %d" % target]), result)
                self.assertTrue(wait_until(lambda: active_window(self.env) == target))
                self.assertNotIn(HIDDEN, window_state(self.env, target)[1])


if __name__ == "__main__":
    unittest.main()
