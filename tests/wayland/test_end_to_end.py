"""pktraise as a user runs it on sway: real TCP segments on a veth pair between two network
namespaces raise a native Wayland window, seen from the window's side. Needs root."""
import os
import queue
import shutil
import subprocess
import unittest

from requirements import needs
from netns import NetPair, have_netns
from process_lines import Lines
from wayland_fixture import WaylandTestClient
from wayland_session import SwaySession
from x11_fixture import PKTRAISE, driver, run, wait_until


@needs(have_netns() and shutil.which("sway"), "needs root for namespaces, and sway")
class WaylandEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = cls.enterClassContext(NetPair(subnet="10.79.0"))
        cls.device = cls.net.device_number(PKTRAISE)
        cls.capture = "raise-wayland-%d" % os.getpid()

    def setUp(self):
        self.sway = self.enterContext(SwaySession())
        self.client = WaylandTestClient(self.sway.env)
        self.addCleanup(self.client.close)

    def handle_of(self, title):
        out = run([PKTRAISE, "-l", title], self.sway.env).stdout.decode()
        return int(out.split("\t")[0])

    def start(self, *args):
        proc = self.net.popen_in(
            self.net.ns_capture,
            [PKTRAISE, "-d", self.device, "-c", self.capture, "-n", self.net.addr_sender + "/32",
             *args], env=self.sway.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        return proc, Lines(proc.stdout)

    def first_match(self, lines, handle):
        """Sends the capture string until pktraise, still opening its capture, sees one."""
        for _ in range(10):
            self.net.send_segments([self.capture.encode()])
            try:
                line = lines.next(timeout=2)
            except queue.Empty:
                continue
            self.assertEqual(line, b"activate window %d\n" % handle)
            return
        self.fail("pktraise saw none of ten matching segments")

    def test_matching_segment_raises_the_native_window(self):
        target = self.client.create("e2e wayland target")
        cover = self.client.create("e2e wayland cover")
        handle = self.handle_of("e2e wayland target")
        proc, lines = self.start("-w", str(handle))
        self.first_match(lines, handle)
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))

        # Put back behind: the next match raises it again; from another source it is dropped.
        driver(self.sway.env, "activate", self.handle_of("e2e wayland cover"))
        self.assertTrue(wait_until(lambda: "activated" not in self.client.states(target)))
        # Meanwhile a window changes its title thousands of times, as a terminal or a browser
        # may over hours: more events than a client that does not read them may have queued.
        # sway takes about 2.5 ms a title (10 s for these), more on a loaded machine.
        self.client.command("retitle %d 4000" % cover, timeout=90)
        self.net.send_segments([self.capture.encode()], src=self.net.addr_sender_alt)
        self.net.send_segments([b"nothing to see", b"xx" + self.capture.encode() + b"yy"])
        self.assertEqual(lines.next(), b"activate window %d\n" % handle)
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))
        self.assertNotIn("activated", self.client.states(cover))
        self.assertTrue(lines.queue.empty())

        # The compositor going away while capture runs ends pktraise with a message.
        self.sway.stop()
        proc.wait(timeout=15)
        self.assertEqual(proc.returncode, 1)
        self.assertIn(b"lost the connection to Wayland display", proc.stderr.read())
        self.assertTrue(lines.queue.empty())

    def test_countdown_pick_then_flash(self):
        target = self.client.create("e2e wayland picked")
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))
        handle = self.handle_of("e2e wayland picked")
        proc, lines = self.start("-f")
        self.assertEqual(lines.next(), b"You have 5 seconds to bring the application into "
                                       b"foreground. GOGOGO!\n")
        self.assertEqual(lines.next(), b"5...4...3...2...1...\n")
        self.assertEqual(lines.next(), b"Using handle %d (\"e2e wayland picked\")\n" % handle)
        self.client.create("e2e wayland in front")
        self.assertTrue(wait_until(lambda: "activated" not in self.client.states(target)))
        self.first_match(lines, handle)
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))
        proc.kill()
        proc.wait()
        self.assertEqual(proc.stderr.read(), b"")


if __name__ == "__main__":
    unittest.main()
