"""pktraise under faults: windows that close in the middle of an activation, hostile titles, and
the X server going away during a real capture."""
import os
import queue
import re
import signal
import subprocess
import threading
import time
import unicodedata
import unittest

from requirements import needs
from netns import NetPair, have_netns
from pktraise_run import run
from process_lines import Lines
from x11_fixture import TestClient, active_window, make_active, wait_until
from xsession import XSession

PKTRAISE = os.environ["PKTRAISE"]
FAKE = os.environ["PKTRAISE_FAKEPCAP"]
HOSTILE = os.environ["HOSTILE_WINDOW"]
NOTE = "No network range provided. Listening on every data.\n"
LOOP_ENDED = "Error in pcap_loop: fake loop error\n"
MARK = b"hostile-mark"


class Hostile:
    """hostile_window in a mode; .target is the id of its window."""

    def __init__(self, env, mode, title="hostile target"):
        spec = "big" if title == "big" else title.encode().hex()
        self.proc = subprocess.Popen([HOSTILE, mode, spec], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
        self.lines = []
        first = self.proc.stdout.readline()
        if not first.strip().isdigit():
            self.close()
            raise RuntimeError("hostile_window did not start")
        self.target = int(first)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.decode().strip())

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


def assert_printable(test, text):
    """The text is valid UTF-8 whose only control characters are our own tabs and line ends."""
    decoded = text.decode("utf-8")  # strict: overlongs and surrogates are errors too
    test.assertEqual(sorted({c for c in decoded if unicodedata.category(c) == "Cc"} - {"\t", "\n"}),
                     [])


class HostileWindows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = cls.enterClassContext(XSession(with_wm=True))
        cls.env = cls.session.env

    def test_target_closing_in_the_middle_of_an_activation(self):
        # Each frame holds the string; the target goes away at one point of the first activation.
        # Every match still prints its line, nothing crashes or hangs, capture goes on to the
        # loop's end.
        script = "dev=eth1||;frame=%s;frame=%s" % (MARK.hex(), (b"x" + MARK).hex())
        for mode in ("on-minimize-request", "when-minimized", "on-activate-request"):
            with self.subTest(mode=mode):
                hostile = Hostile(self.env, mode)
                try:
                    started = time.monotonic()
                    result = run([FAKE, "-c", MARK.decode(), "-w", str(hostile.target)], self.env,
                                 script, timeout=60)
                    took = time.monotonic() - started
                    time.sleep(0.2)
                    self.assertEqual(hostile.lines, ["destroyed"], "the fault did not happen")
                finally:
                    hostile.close()
                self.assertEqual(result.status, 1, result)
                self.assertEqual(result.stdout, NOTE + "activate window %d\n" % hostile.target * 2,
                                 result)
                self.assertEqual(result.stderr, LOOP_ENDED, result)
                self.assertLess(took, 20, result)

    def test_titles_of_a_mebibyte_with_escapes_and_invalid_utf8(self):
        hostile = Hostile(self.env, "stay", "big")
        try:
            listing = subprocess.run([PKTRAISE, "-l", "hostile"], env=self.env,
                                     capture_output=True, timeout=30)
            subprocess.run(["xdotool", "windowactivate", "--sync", str(hostile.target)],
                           env=self.env, capture_output=True, timeout=10)
            # The countdown pick takes the window in front and prints its title.
            picked = run([FAKE, "-c", "x"], self.env, "dev=eth1||;open=error", timeout=30)
        finally:
            hostile.close()
        self.assertEqual((listing.returncode, listing.stderr), (0, b""))
        lines = listing.stdout.splitlines(keepends=True)
        self.assertEqual(len(lines), 1, listing.stdout[:200])
        handle, title = lines[0].rstrip(b"\n").split(b"\t", 1)
        self.assertEqual(int(handle), hostile.target)
        # Each control and each invalid byte is one '?', in every repeat of the title's unit.
        self.assertEqual(len(title), 1023)
        self.assertTrue(title.startswith(b"hostile ?]0;owned??[2J?????(?? hostile ?]0;"), title)
        assert_printable(self, listing.stdout)

        out = picked.stdout.encode("latin-1")
        match = re.search(rb'Using handle (\d+) \("(.*)"\)\n', out, re.S)
        self.assertTrue(match, picked)
        self.assertEqual(int(match.group(1)), hostile.target)
        self.assertEqual(match.group(2), title)
        assert_printable(self, out)


class FloodOfMatches(unittest.TestCase):
    """A burst of matching frames while the window manager does not answer: every frame prints
    its line at once, and the raises fold, so that at most one follows a raise in progress."""

    def test_matches_during_a_raise_fold_into_one_more(self):
        burst = 2000
        with XSession(with_wm=True) as session:
            client = TestClient(session.env)
            self.addCleanup(client.close)
            target = client.create(net_name="flood target")
            cover = client.create(net_name="flood cover")
            make_active(session.env, cover)
            client.command("observe")
            frame = (b"xx" + MARK).hex()
            # The rest of the burst once the first raise is at work: frames that come before the
            # raise thread takes the first one fold into that raise itself.
            script = ";".join(["dev=eth1||", "frame=" + frame, "wait=stdin"] +
                              ["frame=" + frame] * (burst - 1) +
                              ["wait=stdin", "frame=" + frame, "wait=stdin", "loop=end"])
            # Stopped, the manager answers nothing: each raise waits out its bounds, seconds.
            session.procs[-1].send_signal(signal.SIGSTOP)
            proc = subprocess.Popen([FAKE, "-c", MARK.decode(), "-w", str(target)],
                                    env=dict(session.env, PKTRAISE_FAKE_PCAP=script),
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)
            self.addCleanup(proc.kill)
            lines = Lines(proc.stdout)
            self.assertEqual(lines.next(), NOTE.encode())
            line = b"activate window %d\n" % target

            def minimizes():
                return [e for e in client.drain_events()
                        if e.startswith("event message WM_CHANGE_STATE %d " % target)]
            seen = []
            self.assertEqual(lines.next(timeout=5), line)
            self.assertTrue(wait_until(lambda: len(seen.extend(minimizes()) or seen) >= 1,
                                       timeout=20), seen)
            # The first raise is waiting for the manager: all the others come meanwhile.
            proc.stdin.write(b"\n")
            proc.stdin.flush()
            for _ in range(burst - 1):
                self.assertEqual(lines.next(timeout=5), line)
            self.assertTrue(wait_until(lambda: len(seen.extend(minimizes()) or seen) >= 2,
                                       timeout=20), seen)
            time.sleep(4)
            self.assertEqual(len(seen + minimizes()), 2)

            # Answering again, the manager raises the window on the next match.
            session.procs[-1].send_signal(signal.SIGCONT)
            proc.stdin.write(b"\n")
            proc.stdin.flush()
            self.assertEqual(lines.next(), line)
            self.assertTrue(wait_until(lambda: active_window(session.env) == target, timeout=10))
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=20), 1)


@needs(have_netns(), "needs root for network namespaces")
class DisplayGoneDuringCapture(unittest.TestCase):
    def test_capture_ends_when_the_x_server_goes_away(self):
        magic = b"display-gone-%d" % os.getpid()
        with NetPair(subnet="10.79.0") as net, XSession(with_wm=False) as session:
            number = net.device_number(PKTRAISE)
            proc = net.popen_in(net.ns_capture, [PKTRAISE, "-d", number, "-c", magic.decode(),
                                                 "-w", "77777777"], env=session.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
            # Capture is running once a segment with the string comes back as a line; a segment
            # sent while the capture is still being opened is not seen, so send until one is.
            lines = Lines(proc.stdout)
            self.assertEqual(lines.next(), NOTE.encode())
            for _ in range(20):
                net.send_segments([magic], pause=0.05)
                try:
                    line = lines.next(timeout=0.5)
                    break
                except queue.Empty:
                    continue
            else:
                self.fail("pktraise saw none of twenty matching segments")
            self.assertEqual(line, b"activate window 77777777\n")
            gone = time.monotonic()
            session.procs[0].kill()
            session.procs[0].wait()
            # Standard output is the reader's; standard error is all that is left to read.
            proc.wait(timeout=15)
            err = proc.stderr.read()
            self.assertLess(time.monotonic() - gone, 10)
            self.assertEqual(proc.returncode, 1)
            self.assertIn(b'lost the connection to X display "%s"' % session.display.encode(),
                          err)


if __name__ == "__main__":
    unittest.main()
