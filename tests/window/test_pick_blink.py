"""The countdown pick and the confirmation blink on a real X display, under the window manager
PKTRAISE_TEST_WM (openbox by default)."""
import os
import threading
import time
import unittest

from xsession import XSession
from x11_fixture import (MANAGER, TEST_WM, WINDOW_DRIVER, TestClient, active_window, driver,
                         frame_of, geometry, make_active, manager_session, our_orders,
                         real_stacking, run, spawned, under_test_wm, wait_until)

HEADER = b"You have 5 seconds to bring the application into foreground. GOGOGO!\n"
NOTE = "No network range provided. Listening on every data.\n"


class Arrivals:
    """What a pipe delivers, each chunk with the time it arrived."""

    def __init__(self, pipe):
        self.chunks = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, args=(pipe,), daemon=True).start()

    def _read(self, pipe):
        while chunk := os.read(pipe.fileno(), 4096):
            with self.changed:
                self.chunks.append((time.monotonic(), chunk))
                self.changed.notify_all()

    def text(self):
        return b"".join(chunk for _, chunk in self.chunks)

    def wait_for(self, wanted, timeout=15):
        with self.changed:
            self.changed.wait_for(lambda: wanted in self.text(), timeout)
        return wanted in self.text()

    def time_of(self, wanted):
        """When the chunk that completed wanted arrived."""
        got = b""
        for arrived, chunk in self.chunks:
            got += chunk
            if wanted in got:
                return arrived
        return None


def restack_requests(events, window, manager_base):
    """(server time, "above"|"below") of every restack request of window, as the server took
    them in (the test client's record-restacks), but the window manager's own."""
    requests = []
    for event in events:
        fields = event.split()
        if fields[1] == "restack" and int(fields[3]) == window and int(fields[5]) != manager_base:
            requests.append((int(fields[2]), fields[4]))
    return requests


def restacked(orders, target):
    """(time lowered, time raised again) of the target in a list of our_orders, or None."""
    lowered = next((t for t, order in orders if order[0] == target), None)
    raised = next((t for t, order in orders if lowered is not None and t >= lowered and
                   order[-1] == target), None)
    return (lowered, raised) if raised is not None else None


@under_test_wm
class Pick(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = manager_session(cls)
        cls.client = TestClient(cls.session.env)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()

    def test_window_in_front_when_the_countdown_ends_becomes_the_target(self):
        env = self.session.env
        # The window in front is mapped last, so that a manager's late focus of a new window
        # (fluxbox, mutter) goes to it rather than away from it.
        target = self.client.create(net_name=b"pick \x1b]0;owned\x07 \x9d2;x\x9c \xc2\x9b2J "
                                             b"\xc0\xaf\xe2\x82 target")
        first = self.client.create(net_name="pick first in front")
        make_active(env, first)
        with spawned([WINDOW_DRIVER, "pick"], env) as proc:
            output = Arrivals(proc.stdout)
            # Each tick is visible during its pause, not only when the countdown ends.
            self.assertTrue(output.wait_for(b"5..."))
            self.assertEqual(output.text(), HEADER + b"5...")
            # The user turns to the wanted window while the countdown runs.
            self.assertTrue(output.wait_for(b"4..."))
            make_active(env, target)
            proc.wait(timeout=20)
            self.assertTrue(output.wait_for(b")\n"))
            err = proc.stderr.read()
        self.assertEqual((proc.returncode, err), (0, b""))
        self.assertEqual(output.text(), HEADER + b"5...4...3...2...1...\nUsing handle %d "
                         b"(\"pick ?]0;owned? ?2;x? ?2J ???? target\")\n" % target)
        # A second apart, each: read from when the ticks arrived, with room for a loaded machine.
        marks = [b"5...", b"4...", b"3...", b"2...", b"1...", b"\nUsing"]
        times = [output.time_of(mark) for mark in marks]
        for mark, earlier, later in zip(marks[1:], times, times[1:]):
            with self.subTest(tick=mark):
                self.assertGreater(later - earlier, 0.85)
                self.assertLess(later - earlier, 1.6)


    def test_click_on_the_title_bar_picks_the_client(self):
        # The title bar is the frame's, which mutter 48 has another program make, with the
        # client's title: the window in front is still the client.
        env = self.session.env
        target = self.client.create(net_name="pick clicked target")
        cover = self.client.create(net_name="pick clicked cover")
        frame = frame_of(env, target)
        inner = geometry(env, target)
        # Out of the way of the target's title bar.
        run(["xdotool", "windowmove", str(cover), "400", "400"], env)
        make_active(env, cover)
        if frame is None or inner[1] - geometry(env, frame)[1] < 8:
            self.skipTest("%s gives the window no title bar" % TEST_WM)
        with spawned([WINDOW_DRIVER, "pick"], env) as proc:
            output = Arrivals(proc.stdout)
            self.assertTrue(output.wait_for(b"4..."))
            x, y = inner[0] + inner[2] // 2, (geometry(env, frame)[1] + inner[1]) // 2
            run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env)
            self.assertTrue(wait_until(lambda: active_window(env) == target))
            proc.wait(timeout=20)
            self.assertTrue(output.wait_for(b")\n"))
        self.assertTrue(output.text().endswith(
            b"Using handle %d (\"pick clicked target\")\n" % target), output.text())


class PickWithoutManager(unittest.TestCase):
    def test_no_window_in_front_gives_handle_zero(self):
        with XSession(with_wm=False) as session:
            result = driver(session.env, "pick")
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stdout,
                             HEADER + b"5...4...3...2...1...\nUsing handle 0 (\"\")\n")


@under_test_wm
class Blink(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = manager_session(cls)
        cls.client = TestClient(cls.session.env)
        cls.client.command("observe")
        cls.client.command("record-restacks")

    @classmethod
    def tearDownClass(cls):
        cls.client.close()

    def test_target_goes_to_the_bottom_for_300_ms_then_back_to_the_top(self):
        # The target is the active window (picked by the countdown), or one behind another
        # (given with -w); what each manager does with the two restacks is in its row.
        env = self.session.env
        for case in ("active", "background"):
            with self.subTest(case):
                below = self.client.create(net_name="blink below")
                target = self.client.create(net_name="blink target")
                above = self.client.create(net_name="blink above")
                windows = [below, target, above]
                make_active(env, target if case == "active" else above)
                before = real_stacking(env, windows)
                active_before = active_window(env)
                self.client.drain_events()
                result = driver(env, "blink", target)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, b"", b""))
                stacking_outcome, focus = MANAGER.blink[case]
                events = self.client.drain_events()
                if stacking_outcome == "restacks":
                    # The manager may still be at the raise when the driver has ended.
                    wait_until(lambda: events.extend(self.client.drain_events()) or
                               restacked(our_orders(events, windows), target), 2)
                orders = our_orders(events, windows)
                after = real_stacking(env, windows)
                if stacking_outcome == "ignored":
                    self.assertEqual(after, before)
                    self.assertFalse([o for _, o in orders if o[0] == target], orders)
                elif stacking_outcome == "stays-down":
                    self.assertEqual(after[0], target)
                else:
                    self.assertEqual(after[-1], target)
                # The pause, between our two requests as the server took them in: the manager's
                # own delays (it may be slow with the first under load) do not count. Each
                # request returns once the server has it, so the gap is at least the pause.
                manager = self.client.manager_id_base(env)
                wait_until(lambda: events.extend(self.client.drain_events()) or
                           len(restack_requests(events, target, manager)) >= 2, 2)
                requests = restack_requests(events, target, manager)
                self.assertEqual([mode for _, mode in requests], ["below", "above"], events)
                gap = requests[1][0] - requests[0][0]
                self.assertGreaterEqual(gap, 299)
                # Well short of a second: a pause as long as the countdown's ticks fails.
                self.assertLess(gap, 950)
                expected_active = {"kept": active_before, "target": target,
                                   "uncovered": before[-2]}[focus]
                self.assertTrue(wait_until(lambda: active_window(env) == expected_active, 2),
                                (active_window(env), expected_active))

    def test_blink_of_a_stale_handle_does_nothing(self):
        gone = self.client.create(net_name="blink gone")
        self.client.command("destroy %d" % gone)
        for handle in (gone, 0, -1, -5):
            with self.subTest(handle=handle):
                result = driver(self.session.env, "blink", handle)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))


if __name__ == "__main__":
    unittest.main()
