"""pktraise as a user runs it: real TCP segments on a veth pair between two network namespaces
raise a real window on a private Xvfb with openbox. Needs root; skipped otherwise."""
import os
import queue
import select
import signal
import subprocess
import unittest

from requirements import needs
from netns import NetPair, have_netns
from process_lines import Lines
from xsession import XSession
from x11_fixture import (PKTRAISE, TestClient, active_window, driver, wait_until,
                         window_state)

HIDDEN = "_NET_WM_STATE_HIDDEN"


@needs(have_netns(), "needs root for private network namespaces")
class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(XSession(with_wm=True))
        cls.net = cls.enterClassContext(NetPair())
        cls.client = TestClient(cls.x.env)
        cls.device = cls.net.device_number(PKTRAISE)
        cls.capture = "raise-e2e-%d" % os.getpid()

    @classmethod
    def tearDownClass(cls):
        cls.client.close()

    def start(self, *args, capture=None):
        proc = self.net.popen_in(
            self.net.ns_capture,
            [PKTRAISE, "-d", self.device, "-c", capture or self.capture, "-n",
             self.net.addr_sender + "/32", *args], env=self.x.env, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return proc, Lines(proc.stdout)

    def first_line(self, lines):
        """The first line pktraise prints, matching segments sent until it comes: capture is
        open some time after the process starts, with nothing to show for it."""
        for _ in range(50):
            self.net.send_segments([self.capture.encode()], pause=0)
            try:
                return lines.next(timeout=0.3)
            except queue.Empty:
                pass
        return None

    def minimize(self, window):
        self.client.command("minimize %d" % window)
        self.assertTrue(wait_until(lambda: HIDDEN in window_state(self.x.env, window)[1]))

    def assert_raised(self, window):
        self.assertTrue(wait_until(lambda: active_window(self.x.env) == window))
        state = window_state(self.x.env, window)
        self.assertEqual(state[0], "Normal")
        self.assertNotIn(HIDDEN, state[1])

    def blinked(self, window):
        """Waits for the confirmation blink: the window at the bottom, then back on top."""
        seen = []

        def done():
            seen.extend(e.split()[3:] for e in self.client.drain_events()
                        if e.startswith("event stacking"))
            bottom = next((i for i, o in enumerate(seen) if o[:1] == [str(window)]), None)
            return bottom is not None and any(o[-1:] == [str(window)] for o in seen[bottom:])
        return wait_until(done, timeout=15)

    def target_behind(self, name):
        """A target window and a cover window made active over it, their events observed from
        here on; returns the target."""
        target = self.client.create(net_name=name)
        other = self.client.create(net_name=name + " cover")
        driver(self.x.env, "activate", other)
        self.client.command("observe")
        self.client.drain_events()
        return target

    def test_a_sip_invite_over_udp_raises_only_with_udp(self):
        # A softphone's incoming call: the INVITE comes in a UDP datagram to port 5060.
        invite = (b"INVITE sip:alice@10.77.0.1 SIP/2.0\r\n"
                  b"Via: SIP/2.0/UDP 10.77.0.2:5060;branch=z9hG4bK776asdhds\r\n"
                  b"Max-Forwards: 70\r\n"
                  b"To: Alice <sip:alice@10.77.0.1>\r\n"
                  b"From: Bob <sip:bob@10.77.0.2>;tag=1928301774\r\n"
                  b"Call-ID: a84b4c76e66710@10.77.0.2\r\n"
                  b"CSeq: 314159 INVITE\r\n"
                  b"Contact: <sip:bob@10.77.0.2>\r\n"
                  b"Content-Type: application/sdp\r\n"
                  b"Content-Length: 0\r\n\r\n")
        target = self.target_behind("e2e softphone")
        for udp in (True, False):
            with self.subTest(udp=udp):
                proc, lines = self.start("-w", str(target), *(["--udp"] if udp else []),
                                         capture="INVITE sip:")
                self.assertTrue(self.blinked(target))
                self.minimize(target)
                self.net.send_datagrams([invite])
                if udp:
                    self.assertEqual(lines.next(), b"activate window %d\n" % target)
                    self.assert_raised(target)
                # Then the same over TCP, which is searched either way.
                self.net.send_segments([invite])
                self.assertEqual(lines.next(), b"activate window %d\n" % target)
                proc.send_signal(signal.SIGINT)
                proc.wait(timeout=15)
                self.assertRegex(proc.stderr.read(), rb"pktraise: \d+ frames captured, %d matched, "
                                                     rb"0 dropped by the kernel\n$" % (1 + udp))
                self.assertTrue(lines.queue.empty())

    def test_countdown_pick_takes_the_window_in_front(self):
        target = self.client.create(net_name="e2e picked")
        driver(self.x.env, "activate", target)
        self.assertTrue(wait_until(lambda: active_window(self.x.env) == target))
        self.client.command("observe")
        self.client.drain_events()
        proc, lines = self.start()
        self.assertEqual(lines.next(), b"You have 5 seconds to bring the application into "
                                       b"foreground. GOGOGO!\n")
        self.assertEqual(lines.next(), b"5...4...3...2...1...\n")
        self.assertEqual(lines.next(), b"Using handle %d (\"e2e picked\")\n" % target)
        self.assertTrue(self.blinked(target))
        self.minimize(target)
        self.net.send_segments([self.capture.encode()])
        self.assertEqual(lines.next(), b"activate window %d\n" % target)
        self.assert_raised(target)
        proc.kill()
        proc.wait()

    def test_flash_asks_once_per_matching_segment(self):
        target = self.target_behind("e2e flashed")
        proc, lines = self.start("-f", "-w", str(target))
        self.assertTrue(self.blinked(target))
        self.client.drain_events()
        self.net.send_segments([self.capture.encode(), b"-", self.capture.encode()])
        for _ in range(2):
            self.assertEqual(lines.next(), b"activate window %d\n" % target)
        requests = [e.split()[2:5] for e in self.client.events_for(0.5)
                    if e.split()[2] in ("_NET_ACTIVE_WINDOW", "WM_CHANGE_STATE")]
        self.assertEqual(requests, [["_NET_ACTIVE_WINDOW", str(target), "1"]] * 2)
        proc.kill()
        proc.wait()
        # A handle that names a window is taken without a word.
        self.assertEqual(proc.stderr.read(), b"")

    def test_handle_of_no_window_is_named_at_the_start(self):
        # A handle from an earlier run, its window closed since.
        title = "e2e closed %d" % os.getpid()
        gone = self.client.create(net_name=title)
        self.client.command("destroy %d" % gone)
        self.assertTrue(wait_until(lambda: subprocess.run(
            [PKTRAISE, "-l", title], env=self.x.env, capture_output=True, timeout=30).stdout == b""))
        proc, lines = self.start("-w", str(gone))
        errors = Lines(proc.stderr)
        self.assertEqual(errors.next(),
                         b"Window handle %d names no window; see pktraise -l\n" % gone)
        # The run goes on: each match prints its line, and nothing else comes.
        line = self.first_line(lines)
        self.assertEqual(line, b"activate window %d\n" % gone)
        self.assertIsNone(proc.poll())
        proc.kill()
        proc.wait()
        self.assertTrue(errors.queue.empty())

    def test_matching_segment_brings_back_a_withdrawn_window(self):
        # An application closed to the tray: pktraise lists its window and a match brings it back.
        # (Named to run before the test that ends the X server.)
        target = self.client.create(net_name="e2e withdrawn %d" % os.getpid())
        self.client.withdraw(target, self.x.env)
        listed = subprocess.run([PKTRAISE, "-l", "e2e withdrawn %d" % os.getpid()],
                                env=self.x.env, capture_output=True, timeout=30)
        self.assertEqual(listed.stdout, b"%10d\te2e withdrawn %d\n" % (target, os.getpid()))
        proc, lines = self.start("-w", str(target))
        line = self.first_line(lines)
        self.assertEqual(line, b"activate window %d\n" % target)
        self.assert_raised(target)
        proc.kill()
        proc.wait()

    def test_a_match_raises_while_nobody_reads_standard_output(self):
        # A pager that waits, Ctrl-S: the pipe is full before the match comes. The match's line
        # waits, the raise does not; once the pipe is read the line comes.
        target = self.target_behind("e2e unread")
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        filled = 0
        try:
            while True:
                filled += os.write(write_end, b"." * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(write_end, True)
        proc = self.net.popen_in(
            self.net.ns_capture,
            [PKTRAISE, "-d", self.device, "-c", self.capture, "-n", self.net.addr_sender + "/32",
             "-w", str(target)], env=self.x.env, stdin=subprocess.DEVNULL, stdout=write_end,
            stderr=subprocess.PIPE)
        os.close(write_end)
        try:
            self.assertTrue(self.blinked(target))
            self.minimize(target)
            self.net.send_segments([self.capture.encode()])
            self.assert_raised(target)
            received = b""
            while b"\n" not in received[filled:]:
                readable, _, _ = select.select([read_end], [], [], 10)
                self.assertTrue(readable, "no line came: %r" % received[filled:])
                chunk = os.read(read_end, 65536)
                self.assertTrue(chunk, "pktraise ended")
                received += chunk
            self.assertEqual(received[filled:], b"activate window %d\n" % target)
        finally:
            proc.kill()
            proc.wait(timeout=10)
            os.close(read_end)

    def test_matching_segment_raises_the_minimized_window(self):
        target = self.target_behind("e2e target")
        proc, lines = self.start("-w", str(target))
        # The blink comes right after the capture is opened: from then on segments are seen.
        self.assertTrue(self.blinked(target))
        self.minimize(target)
        self.net.send_segments([b"nothing to see here", b"xx" + self.capture.encode() + b"yy"])
        self.assertEqual(lines.next(), b"activate window %d\n" % target)
        self.assert_raised(target)

        # From another source the filter drops it; from the sender again it only prints the line,
        # the window being in front already.
        self.net.send_segments([self.capture.encode()], src=self.net.addr_sender_alt)
        self.net.send_segments([self.capture.encode()])
        self.assertEqual(lines.next(), b"activate window %d\n" % target)
        self.assertEqual(active_window(self.x.env), target)
        self.assertIsNone(proc.poll())

        # The desktop going away while capture runs ends pktraise with a message.
        self.x.procs[0].kill()
        self.x.procs[0].wait()
        proc.wait(timeout=15)
        self.assertEqual(proc.returncode, 1)
        self.assertIn(b"lost the connection to X display", proc.stderr.read())
        self.assertTrue(lines.queue.empty())


if __name__ == "__main__":
    unittest.main()
