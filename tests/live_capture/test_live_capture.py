"""The real pktraise on the real libpcap, capturing TCP segments sent over a veth pair between two
network namespaces. Needs root; skipped otherwise.

Usage: test_live_capture.py PKTRAISE
"""
import os
import queue
import re
import subprocess
import sys
import threading
import time
import unittest

from requirements import needs
from netns import NetPair, have_netns
from xsession import XSession

PKTRAISE = None
STALE = "77777777"  # no client of a fresh display owns this X id
MAGIC = b"pktraise-%d-trigger" % os.getpid()
ACTIVATION = "activate window %s" % STALE
# Said once as the run starts; the activations go on as asked.
STALE_NOTE = "Window handle %s names no window; see pktraise -l\n" % STALE


class Capture:
    """pktraise running in the capturing namespace, with its stdout lines in a queue."""

    def __init__(self, net, env, *args):
        self.net = net
        device = net.device_number(PKTRAISE)
        self.proc = net.popen_in(net.ns_capture, [PKTRAISE, "-d", device, "-c",
                                                  MAGIC.decode(), "-w", STALE, *args], env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def activations(self, expected, settle=0.5, timeout=10):
        """The activation lines that arrive until `expected` came and `settle` s passed quietly."""
        got, deadline = [], time.monotonic() + timeout
        while time.monotonic() < deadline:
            wait = settle if len(got) >= expected else deadline - time.monotonic()
            try:
                line = self.lines.get(timeout=max(wait, 0.01))
            except queue.Empty:
                if len(got) >= expected:
                    break
                continue
            if line.startswith("activate window"):
                got.append(line)
        return got

    def synchronize(self):
        """Sends probes holding the string until the capture sees one; drains their lines."""
        for _ in range(40):
            self.net.send_segments([MAGIC], pause=0.02)
            if self.activations(1, settle=0.5, timeout=0.5):
                self.activations(0, settle=0.5)
                return
            if self.proc.poll() is not None:
                break
        raise AssertionError("capture never started: %r" % (self.stop(),))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=10)
        self.reader.join(timeout=10)
        return self.proc.returncode, self.proc.stderr.read()


@needs(have_netns(), "needs root for network namespaces")
class LiveCapture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(XSession(with_wm=False))

    def test_one_activation_per_segment_holding_the_string(self):
        with NetPair() as net:
            capture = Capture(net, self.x.env)
            try:
                capture.synchronize()
                net.send_segments([b"before " + MAGIC + b" after", b"nothing to see", MAGIC,
                                   b"first half " + MAGIC[:6], MAGIC[6:] + b" second half",
                                   MAGIC + b" and again " + MAGIC, b"x" * 1400 + MAGIC])
                self.assertEqual(capture.activations(4), [ACTIVATION] * 4)
            finally:
                status, err = capture.stop()
            self.assertEqual(err, STALE_NOTE)

    def test_segments_from_other_sources_never_trigger(self):
        with NetPair() as net:
            capture = Capture(net, self.x.env, "-n", net.addr_sender + "/32")
            try:
                capture.synchronize()
                net.send_segments([MAGIC, MAGIC], src=net.addr_sender_alt)
                net.send_segments([MAGIC])
                self.assertEqual(capture.activations(1), [ACTIVATION])
            finally:
                capture.stop()

    def test_interface_removed_during_capture(self):
        with NetPair() as net:
            capture = Capture(net, self.x.env)
            try:
                capture.synchronize()
                net.delete_link()
                capture.proc.wait(timeout=10)
            finally:
                status, err = capture.stop()
            self.assertEqual(status, 1)
            self.assertRegex(err, r"^%s(Error in pcap_loop: \S.*\n)$" % re.escape(STALE_NOTE))


if __name__ == "__main__":
    PKTRAISE = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
