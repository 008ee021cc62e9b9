"""What pktraise says while it captures, and how that reaches the console: the matches' lines
never hold up the capture or the raise (a stdout nobody reads, a full device, a closed pipe), the
kernel's drops reported as they grow, the summary at SIGINT, SIGTERM and SIGHUP. On the scripted
capture library, whose frames and drop counts come on demand; a real window under Xvfb with
openbox where the raise itself is what a stalled stdout used to stop."""
import os
import re
import signal
import subprocess
import tempfile
import threading
import unittest

from process_lines import Lines
from x11_fixture import TestClient, active_window, make_active, wait_until
from xsession import XSession

FAKE = os.environ["PKTRAISE_FAKEPCAP"]
STALE = "77777777"  # no client of a fresh display owns this X id
STALE_NOTE = "Window handle %s names no window; see pktraise -l\n" % STALE
MARK = b"console-mark"
FRAME = (b"..." + MARK + b"...").hex()
OTHER = b"nothing here".hex()
NOTE = b"No network range provided. Listening on every data.\n"


def summary(captured, matched, dropped):
    return "pktraise: %d frames captured, %d matched, %d dropped by the kernel\n" % (
        captured, matched, dropped)


class Run:
    """The test build on a script whose steps wait for lines on stdin; its stderr collected."""

    def __init__(self, env, script, args=("-w", STALE), stdout=subprocess.PIPE, **kw):
        self.waits = tempfile.NamedTemporaryFile(prefix="pktraise-waits-")
        self.proc = subprocess.Popen([FAKE, "-c", MARK.decode(), *args],
                                     env=dict(env, PKTRAISE_FAKE_PCAP="dev=eth1||;" + script,
                                              PKTRAISE_FAKE_PCAP_WAITS=self.waits.name),
                                     stdin=subprocess.PIPE, stdout=stdout,
                                     stderr=subprocess.PIPE, **kw)
        self.errors = Lines(self.proc.stderr)
        self.lines = Lines(self.proc.stdout) if stdout == subprocess.PIPE else None

    def step(self):
        """Lets the scripted loop go on past one wait=stdin."""
        self.proc.stdin.write(b"\n")
        self.proc.stdin.flush()

    def reached_wait(self, count, timeout=20):
        """Whether the scripted loop has come to its count-th wait=stdin: every frame before it
        has been handed to pktraise."""
        def reached():
            with open(self.waits.name) as f:
                return f.read().count("wait\n") >= count
        return wait_until(reached, timeout=timeout)

    def error(self, timeout=20):
        """The next line on stderr that is neither the scripted library's own nor the start's
        note on the stale handle."""
        while True:
            line = self.errors.next(timeout).decode()
            if not line.startswith("fakepcap: ") and line != STALE_NOTE:
                return line

    def end(self, number=signal.SIGINT):
        self.proc.send_signal(number)
        self.proc.wait(timeout=20)
        return self.proc.returncode

    def close(self):
        self.waits.close()
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=20)
        for pipe in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if pipe:
                pipe.close()


class Reports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(XSession(with_wm=False))

    def start(self, script, **kw):
        run = Run(self.x.env, script, **kw)
        self.addCleanup(run.close)
        return run

    def test_summary_at_each_ending_signal(self):
        # Each signal still ends the process as it did; the summary comes first, after the lines.
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name):
                run = self.start(";".join(["frame=" + FRAME, "frame=" + OTHER, "frame=" + FRAME,
                                           "stats=0,3", "wait=stdin", "loop=end"]))
                self.assertEqual(run.lines.next(), NOTE)
                self.assertEqual(run.lines.next(), b"activate window %s\n" % STALE.encode())
                self.assertEqual(run.lines.next(), b"activate window %s\n" % STALE.encode())
                self.assertRegex(run.error(), r"^pktraise: the kernel dropped 3 frames since the "
                                              r"capture started")
                self.assertTrue(run.reached_wait(1))
                self.assertEqual(run.end(number), -number)
                self.assertEqual(run.error(), summary(3, 2, 3))

    def test_summary_without_the_kernel_statistics(self):
        run = self.start("frame=" + FRAME + ";stats=error;wait=stdin;loop=end")
        self.assertEqual(run.lines.next(), NOTE)
        run.lines.next()
        self.assertTrue(run.reached_wait(1))
        self.assertEqual(run.end(), -signal.SIGINT)
        self.assertEqual(run.error(), "pktraise: 1 frames captured, 1 matched\n")

    def test_drops_reported_as_they_grow_at_most_every_five_seconds(self):
        # The count is read once a second: 0 when the loop starts, then 5, 8, 12, 12 ... The first
        # growth is told at once, what comes within the next 5 s in one line after them.
        run = self.start("stats=0,5,8,12;wait=stdin;loop=end")
        advice = (r", which pktraise did not take in time: a match among them may have been "
                  r"missed. A larger capture buffer helps \(-B KiB, now 8192\).\n$")
        self.assertRegex(run.error(), r"^pktraise: the kernel dropped 5 frames since the capture "
                                      r"started" + advice)
        self.assertRegex(run.error(), r"^pktraise: the kernel dropped 7 frames since the last "
                                      r"report" + advice)
        self.assertEqual(run.end(signal.SIGTERM), -signal.SIGTERM)
        self.assertEqual(run.error(), summary(0, 0, 12))

    def test_a_write_error_is_told_once_and_the_capture_goes_on(self):
        with open("/dev/full", "wb") as full:
            run = self.start(";".join(["frame=" + FRAME, "wait=stdin", "frame=%s*51" % FRAME, "wait=stdin", "loop=end"]),
                             stdout=full)
            self.assertEqual(run.error(), "pktraise: cannot write to standard output (No space "
                                          "left on device): its lines are lost, the raises go "
                                          "on\n")
            run.step()
            self.assertTrue(run.reached_wait(2))
            self.assertEqual(run.end(), -signal.SIGINT)
            self.assertEqual(run.error(), summary(52, 52, 0))

    def test_a_closed_pipe_ends_the_run(self):
        # As with a plain write: by SIGPIPE, also when pktraise was started with it ignored.
        for restore in (True, False):
            with self.subTest(sigpipe_ignored=not restore):
                read_end, write_end = os.pipe()
                run = self.start("frame=%s;wait=stdin;frame=%s;wait=stdin;loop=end"
                                 % (FRAME, FRAME), stdout=write_end, restore_signals=restore)
                os.close(write_end)
                with os.fdopen(read_end, "rb") as reader:
                    self.assertEqual(reader.readline(), NOTE)
                    self.assertEqual(reader.readline(), b"activate window %s\n" % STALE.encode())
                run.step()
                self.assertEqual(run.proc.wait(timeout=20), -signal.SIGPIPE)


class StalledOutput(unittest.TestCase):
    """stdout on a pipe that nobody reads, as with a pager that waits or Ctrl-S in a terminal."""

    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(XSession(with_wm=True))
        cls.client = TestClient(cls.x.env)
        cls.addClassCleanup(cls.client.close)

    def test_matches_still_raise_and_the_left_out_lines_are_counted(self):
        target = self.client.create(net_name="stalled target")
        cover = self.client.create(net_name="stalled cover")
        make_active(self.x.env, cover)
        flood = 12000  # more lines than the pipe and pktraise's queue hold together
        read_end, write_end = os.pipe()
        run = Run(self.x.env, ";".join(["frame=%s*%d" % (FRAME, flood), "wait=stdin",
                                        "frame=" + FRAME, "wait=stdin", "loop=end"]),
                  args=("-w", str(target)), stdout=write_end)
        os.close(write_end)
        self.addCleanup(run.close)
        self.addCleanup(os.close, read_end)
        # The flood's raises, then the cover in front again while stdout is still full.
        self.assertTrue(wait_until(lambda: active_window(self.x.env) == target, timeout=20))
        make_active(self.x.env, cover)
        # Another match: its line cannot be written, the raise happens all the same.
        run.step()
        self.assertTrue(wait_until(lambda: active_window(self.x.env) == target, timeout=20),
                        "the match after the flood did not raise the target")

        received = []
        reader = threading.Thread(target=lambda: received.append(_read_all(read_end)))
        reader.start()
        left_out = re.fullmatch(r"pktraise: (\d+) lines did not fit while standard output was "
                                r"blocked and were left out\n", run.error())
        self.assertIsNotNone(left_out)
        self.assertEqual(run.end(), -signal.SIGINT)
        self.assertEqual(run.error(), summary(flood + 1, flood + 1, 0))
        reader.join(timeout=20)
        lines = received[0].decode().splitlines()
        self.assertEqual(lines[0], NOTE.decode().rstrip("\n"))
        activations = lines[1:]
        self.assertEqual(set(activations), {"activate window %d" % target})
        self.assertGreater(len(activations), 0)
        self.assertEqual(len(activations) + int(left_out.group(1)), flood + 1)

    def test_a_named_target_is_raised_while_stdout_is_full(self):
        # The raise thread has the line of a named target to say: a pipe full from the start
        # must not keep it from the raise. -n keeps the network note, main's own line, away.
        target = self.client.create(net_name="stalled named target")
        cover = self.client.create(net_name="stalled cover")
        make_active(self.x.env, cover)
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        os.set_blocking(write_end, False)
        try:
            while os.write(write_end, b"x" * 4096):
                pass
        except BlockingIOError:
            pass
        os.set_blocking(write_end, True)
        run = Run(self.x.env, "frame=%s;wait=stdin;loop=end" % FRAME,
                  args=("--title", "stalled named", "-n", "10.0.0.0/8"), stdout=write_end)
        os.close(write_end)
        self.addCleanup(run.close)
        self.assertTrue(wait_until(lambda: active_window(self.x.env) == target, timeout=20),
                        "a full stdout kept the named target from its raise")
        received = []
        reader = threading.Thread(target=lambda: received.append(_read_all(read_end)))
        reader.start()
        self.assertEqual(run.end(), -signal.SIGINT)
        reader.join(timeout=20)
        self.assertTrue(received[0].rstrip(b"x").endswith(b"activate window %d\n" % target),
                        received[0][-200:])


def _read_all(fd):
    chunks = []
    while True:
        chunk = os.read(fd, 1 << 16)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


if __name__ == "__main__":
    unittest.main()
