"""The real pktraise on the real libpcap, capturing TCP segments sent over a veth pair between two
network namespaces. Needs root; skipped otherwise.

Usage: test_live_capture.py PKTRAISE
"""
import json
import os
import queue
import re
import signal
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


def received_packets(net):
    """The capturing end's count of received packets (and of those it dropped itself)."""
    out = subprocess.run(["ip", "-n", net.ns_capture, "-s", "-j", "link", "show", "dev",
                          net.if_capture], capture_output=True, text=True, check=True).stdout
    rx = json.loads(out)[0]["stats64"]["rx"]
    return rx["packets"] + rx.get("dropped", 0)


def received_settled(net, quiet=0.5, timeout=30):
    """Waits until the capturing end has received nothing new for `quiet` seconds."""
    deadline = time.monotonic() + timeout
    last, since = received_packets(net), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = received_packets(net)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return True
    return False


def packet_filters(net, pid):
    """The kernel filters of pid's packet sockets, each as its list of instructions
    ("code jt jf k"), as ss shows them."""
    out = subprocess.run(["ip", "netns", "exec", net.ns_capture, "ss", "-0", "-b", "-p", "-n"],
                         capture_output=True, text=True, check=True).stdout
    filters, ours = [], False
    for line in out.splitlines():
        if not line.startswith("\t"):
            ours = ("pid=%d," % pid) in line
        elif ours and "bpf filter" in line:
            code = line.split(":", 1)[1]
            filters.append([i.strip() for i in code.split(",") if i.strip()])
    return filters


def wait_for(condition, timeout=20):
    """Polls condition() until it holds (True) or timeout s passed (False)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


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
        self.errors = queue.Queue()
        self.activation_count = 0
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.error_reader = threading.Thread(target=self._read_errors, daemon=True)
        self.error_reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.activation_count += line.startswith("activate window")
            self.lines.put(line.rstrip("\n"))

    def _read_errors(self):
        for line in self.proc.stderr:
            self.errors.put(line)

    def error(self, timeout=20):
        """The next line on stderr after the start's note on the stale handle."""
        while True:
            line = self.errors.get(timeout=timeout)
            if line != STALE_NOTE:
                return line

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

    def synchronize(self, src=None):
        """Sends probes holding the string (from src) until the capture sees one; drains their
        lines."""
        for _ in range(40):
            self.net.send_segments([MAGIC], src=src, pause=0.02)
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
        self.error_reader.join(timeout=10)
        errors = []
        while not self.errors.empty():
            errors.append(self.errors.get())
        return self.proc.returncode, "".join(errors)

    def end(self):
        """Ends the run with SIGINT; returns the summary's (captured, matched, dropped)."""
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(timeout=10)
        self.reader.join(timeout=10)
        status, errors = self.stop()
        if status != -signal.SIGINT:
            raise AssertionError("SIGINT ended it with %r: %r" % (status, errors))
        found = re.search(r"^pktraise: (\d+) frames captured, (\d+) matched, (\d+) dropped by the "
                          r"kernel\n\Z", errors, re.M)
        if not found:
            raise AssertionError("no summary: %r" % errors)
        return tuple(int(n) for n in found.groups())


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

    def test_udp_datagrams_searched_only_with_udp(self):
        for args, expected in (((), 1), (("--udp",), 2)):
            with self.subTest(args=args), NetPair() as net:
                capture = Capture(net, self.x.env, *args)
                try:
                    capture.synchronize()
                    net.send_datagrams([b"udp " + MAGIC])
                    net.send_segments([b"tcp " + MAGIC])
                    self.assertEqual(capture.activations(expected), [ACTIVATION] * expected)
                    captured, matched, dropped = capture.end()
                finally:
                    capture.stop()
                self.assertEqual(matched, capture.activation_count)
                self.assertEqual(dropped, 0)

    def test_ipv6_frames_and_networks(self):
        # (args, where the probes come from, [(source, holds the string)], activations)
        cases = [
            ((), None, [("v6", True), ("v4", True)], 1),
            (("--ipv6",), None, [("v6", True), ("v4", True)], 2),
            (("--ipv6", "--udp"), None, [("v6 udp", True), ("v4", True)], 2),
            (("-n", "fd77::2/128"), "v6", [("v6 alt", True), ("v4", True), ("v6", True)], 1),
            (("--ipv6", "-n", "fd77::/64"), "v6", [("v6 alt", True), ("v4", True)], 1),
            (("--ipv6", "-n", "10.77.0.2"), None, [("v6", True), ("v4", True)], 1),
        ]
        for args, probes, sends, expected in cases:
            with self.subTest(args=args), NetPair(ipv6=True) as net:
                sources = {"v4": net.addr_sender, "v6": net.addr6_sender,
                           "v6 alt": net.addr6_sender_alt, "v6 udp": net.addr6_sender}
                capture = Capture(net, self.x.env, *args)
                try:
                    capture.synchronize(src=sources[probes] if probes else None)
                    for source, _ in sends:
                        if source.endswith("udp"):
                            net.send_datagrams([MAGIC], src=sources[source])
                        else:
                            net.send_segments([MAGIC], src=sources[source])
                    self.assertEqual(capture.activations(expected), [ACTIVATION] * expected)
                finally:
                    capture.stop()

    def test_early_look_stands_aside_in_a_flood_and_looks_again(self):
        # Two sockets take the frames: the capture proper (whole frames) and the early look
        # (their first 2048 bytes, each at once), with the same filter. A flood sends the early
        # look aside (its filter then takes nothing) and a quiet second brings it back; every
        # matching frame gets one line however the two share it, identical ones included.
        refuse_all = ["0x06 0 0 0"]
        with NetPair() as net:
            capture = Capture(net, self.x.env, "--udp", "-B", "65536")
            flood = 20000
            try:
                capture.synchronize()
                filters = packet_filters(net, capture.proc.pid)
                self.assertEqual(len(filters), 2, filters)
                # The same program but for the bytes each takes of a frame.
                self.assertEqual(filters[0][:-2], filters[1][:-2])
                self.assertEqual(sorted(f[-2] for f in filters),
                                 ["0x06 0 0 2048", "0x06 0 0 65536"])
                seen_aside = []
                watcher = threading.Thread(target=lambda: seen_aside.append(wait_for(
                    lambda: refuse_all in packet_filters(net, capture.proc.pid))), daemon=True)
                watcher.start()
                net.send_datagrams([MAGIC + b"." * 1000], repeat=flood)
                watcher.join(timeout=30)
                self.assertEqual(seen_aside, [True], "the early look never stood aside")
                # A loaded machine may lose some of the flood before any socket sees it; what
                # both saw is what counts.
                flood_lines = capture.activations(0, settle=1.0, timeout=60)
                self.assertGreater(len(flood_lines), flood // 2)
                self.assertTrue(wait_for(lambda: sorted(packet_filters(net, capture.proc.pid))
                                         == sorted(filters)), "the early look never came back")
                net.send_segments([MAGIC])
                self.assertEqual(capture.activations(1), [ACTIVATION])
                captured, matched, dropped = capture.end()
            finally:
                capture.stop()
            self.assertEqual(dropped, 0)
            # One line for each match the capture counted, none twice.
            self.assertEqual(matched, capture.activation_count)

    def test_early_look_outlives_the_link_going_down(self):
        # The capture goes on when the link goes down and up again (a cable, a suspend); so must
        # the early look, or every later match waits for the kernel's blocks.
        with NetPair() as net:
            capture = Capture(net, self.x.env)
            try:
                capture.synchronize()
                filters = sorted(packet_filters(net, capture.proc.pid))
                self.assertEqual(len(filters), 2, filters)
                net.set_link(False)
                time.sleep(0.5)  # the sockets see the link down
                net.set_link(True)
                capture.synchronize()
                self.assertEqual(sorted(packet_filters(net, capture.proc.pid)), filters)
                net.send_segments([MAGIC] * 3, pause=0.05)
                self.assertEqual(capture.activations(3), [ACTIVATION] * 3)
            finally:
                capture.stop()

    def test_drops_while_stopped_are_reported_with_their_number(self):
        with NetPair() as net:
            # A small buffer, and datagrams: one frame each, all sent while pktraise is stopped.
            capture = Capture(net, self.x.env, "--udp", "-B", "1024")
            flood = 20000
            try:
                capture.synchronize()
                capture.proc.send_signal(signal.SIGSTOP)
                try:
                    net.send_datagrams([MAGIC + b"." * 1400], repeat=flood)
                    # The sender's end returns before a loaded machine has passed every frame
                    # to the capturing end; those that came after SIGCONT would be told in a
                    # later report. All of them arrive while pktraise is stopped.
                    self.assertTrue(received_settled(net), "the flood did not settle")
                finally:
                    capture.proc.send_signal(signal.SIGCONT)
                report = re.fullmatch(
                    r"pktraise: the kernel dropped (\d+) frames since the capture started, which "
                    r"pktraise did not take in time: a match among them may have been missed\. A "
                    r"larger capture buffer helps \(-B KiB, now 1024\)\.\n", capture.error())
                self.assertIsNotNone(report)
                reported = int(report.group(1))
                # The report comes as pktraise wakes; the frames its buffer held are still being
                # taken then, and counted once their lines came.
                capture.activations(1, settle=0.5)
                captured, matched, dropped = capture.end()
            finally:
                capture.stop()
            self.assertGreater(reported, 0)
            self.assertEqual(dropped, reported)
            self.assertGreaterEqual(captured + dropped, flood)
            self.assertEqual(matched, capture.activation_count)


if __name__ == "__main__":
    PKTRAISE = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
