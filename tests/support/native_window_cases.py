"""The cases of the window verbs that every desktop with native Wayland windows and an
observer inside the compositor passes alike (KWin, GNOME Shell): a unittest.TestCase mixin, beside
WindowSteps. The class sets

    self.desktop   the session: desktop.states(title), the observer's latest states of the window
                   with that title ("active", "minimized", "attention", ...; None before any
                   report); desktop.mark() and desktop.changes_since(mark), everything the
                   observer reported since (empty when nothing changed)
    self.client    our WaylandTestClient on it
    self.env       the environment that reaches the session

and may override create(title, **kwargs), which maps a window and returns its number."""
import os
import queue
import subprocess
import tempfile
import time

from netns import NetPair
from pktraise_run import capability_copy
from process_lines import Lines
from wayland_fixture import FIRST_HANDLE, LAST_HANDLE
from x11_fixture import PKTRAISE, WINDOW_DRIVER, driver, run, spawned, wait_until


class NativeWindowCases:

    def create(self, title, **kwargs):
        return self.client.create(title, **kwargs)

    def assert_raise_brings_back(self, handle, cover, window, others):
        """A raise of handle from behind the cover (titled "dialog cover") activates window and
        none of the others."""
        self.make_active(cover, "dialog cover")
        self.activate(handle)
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(window)))
        for other in set(others) - {window}:
            self.assertNotIn("activated", self.client.states(other))

    def test_handles_stay_the_same_from_one_run_to_the_next(self):
        self.create("kept of runs")
        renamed = self.create("renamed of runs")
        before = dict((t, h) for h, t in self.listing("of runs"))
        # The compositor's id of a window outlives a new title and new windows beside it.
        self.client.command("title %d %s" % (renamed, "now renamed of runs".encode().hex()))
        self.create("kept of runs")
        after = self.listing("of runs")
        self.assertIn((before["kept of runs"], "kept of runs"), after)
        self.assertIn((before["renamed of runs"], "now renamed of runs"), after)
        self.activate(before["renamed of runs"])
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(renamed)))

    def test_background_window_is_activated(self):
        target = self.create("background target")
        cover = self.create("background cover")
        self.make_active(cover, "background cover")
        handle = self.handle_of("background target")
        mark = self.desktop.mark()
        self.activate(handle)
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))
        self.assertTrue(wait_until(lambda: "activated" not in self.client.states(cover)))
        self.assertEqual(self.desktop.states("background target"), {"active"})
        # Minimized on the way, as SetForegroundWindowEx does, and never left minimized.
        self.assertIn("minimized", set().union(*self.reports_since(mark, "background target")))
        # It stays in front: nothing takes the focus back.
        time.sleep(0.5)
        self.assertIn("activated", self.client.states(target))

    def test_window_in_front_only_gets_the_line(self):
        target = self.create("front target")
        self.make_active(target, "front target")
        handle = self.handle_of("front target")
        mark = self.desktop.mark()
        self.activate(handle)
        time.sleep(0.3)
        self.assertEqual(self.reports_since(mark, "front target"), [])

    def test_minimized_window_is_restored(self):
        target = self.create("minimized target")
        self.create("minimized cover")
        handle = self.handle_of("minimized target")
        # The window's own request, as its minimize button sends it.
        self.client.command("minimize %d" % target)
        self.assertTrue(wait_until(
            lambda: "minimized" in (self.desktop.states("minimized target") or ())))
        self.activate(handle)
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))
        self.assertEqual(self.desktop.states("minimized target"), {"active"})

    def test_stale_handles_print_the_line_and_nothing_else(self):
        gone = self.create("closed before the match")
        handle = self.handle_of("closed before the match")
        self.client.command("destroy %d" % gone)
        self.assertTrue(wait_until(lambda: self.listing("closed before the match") == []))
        mark = self.desktop.mark()
        for stale in (handle, 0, -1, FIRST_HANDLE - 1, LAST_HANDLE):
            for mode in ((), ("--flash",)):
                with self.subTest(handle=stale, mode=mode):
                    self.activate(stale, *mode)
            result = driver(self.env, "blink", stale)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        time.sleep(0.3)
        self.assertEqual(self.desktop.changes_since(mark), [])

    def test_target_that_closes_during_the_run_is_stale_from_then_on(self):
        target = self.create("closed during the run")
        cover = self.create("closed during the run cover")
        self.make_active(cover, "closed during the run cover")
        handle = self.handle_of("closed during the run")
        with spawned([WINDOW_DRIVER, "activate", handle, "--repeat", 2], self.env) as proc:
            self.assertEqual(proc.stdout.readline(), b"activate window %d\n" % handle)
            self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))
            self.client.command("destroy %d" % target)
            self.assertTrue(wait_until(
                lambda: [t for _, t in self.listing("closed during the run")] ==
                ["closed during the run cover"]))
            mark = self.desktop.mark()
            out, err = proc.communicate(b"\n", timeout=10)
        self.assertEqual((proc.returncode, out, err),
                         (0, b"activate window %d\n" % handle, b""))
        self.assertEqual(self.reports_since(mark, "closed during the run cover"), [])

    def test_countdown_pick_takes_the_window_in_front(self):
        target = self.create("picked window")
        self.make_active(target, "picked window")
        self.assert_picked("picked window")

    def test_flash_marks_a_background_window_once_per_match(self):
        target = self.create("flash target")
        cover = self.create("flash cover")
        self.make_active(cover, "flash cover")
        handle = self.handle_of("flash target")
        with spawned([WINDOW_DRIVER, "activate", handle, "--flash", "--repeat", 3],
                     self.env) as proc:
            for n in range(3):
                if n:
                    # Activating the window clears the mark; the next match sets it again.
                    self.make_active(target, "flash target")
                    self.make_active(cover, "flash cover")
                    self.assertNotIn("attention", self.desktop.states("flash target"))
                    proc.stdin.write(b"\n")
                    proc.stdin.flush()
                self.assertEqual(proc.stdout.readline(), b"activate window %d\n" % handle)
                self.assertTrue(wait_until(
                    lambda: "attention" in self.desktop.states("flash target")))
                # Marked, not raised.
                self.assertNotIn("active", self.desktop.states("flash target"))
                self.assertIn("activated", self.client.states(cover))
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=10), 0)
            self.assertEqual(proc.stderr.read(), b"")
        # No mark on the window in front: KWin keeps none there, mutter sets none on a window in
        # plain view.
        self.make_active(target, "flash target")
        mark = self.desktop.mark()
        self.activate(handle, "--flash")
        time.sleep(0.3)
        self.assertEqual(self.reports_since(mark, "flash target"), [])


class PrivilegeCases:
    """The privileges pktraise captures with, on a desktop that runs as an unprivileged user and
    answers on its session bus (KWin, GNOME Shell): root, as under sudo, is refused by the bus;
    a copy of pktraise holding the capture capabilities, run as that user, raises the window on
    a real TCP segment between network namespaces; the desktop going away while capture runs
    ends it with a message and status 1. A unittest.TestCase mixin: setUpClass calls
    set_up_capture, setUp sets self.desktop (a session run as the user, with as_user(argv), env,
    bus_address and stop()) and self.client."""

    # What pktraise may say when the desktop has gone: whichever of its connections notices first.
    gone_messages = (b"lost the connection to Wayland display",)

    @classmethod
    def set_up_capture(cls, binary, subnet):
        """self.binary, a copy of binary holding the capture capabilities; self.net, namespaces
        with a veth pair; self.device, its capture device's number."""
        cls.binary = capability_copy(binary, cls.enterClassContext(tempfile.TemporaryDirectory()))
        cls.net = cls.enterClassContext(NetPair(subnet=subnet))
        cls.device = cls.net.device_number(binary)

    def test_root_is_refused_with_what_to_do(self):
        self.client.create("refused to root")
        result = run([PKTRAISE, "-l", "refused"], self.desktop.env)
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assertIn(b"the session bus at %s refused the connection" %
                      self.desktop.bus_address.encode(), result.stderr)
        self.assertIn(b"not with sudo", result.stderr)

    def listed_handles(self, text):
        listed = run(self.desktop.as_user([self.binary, "-l", text]), self.desktop.env)
        self.assertEqual((listed.returncode, listed.stderr), (0, b""))
        return dict((t, int(h)) for h, t in
                    (line.split(b"\t", 1) for line in listed.stdout.splitlines()))

    def test_capability_holder_raises_the_window_on_a_matching_segment(self):
        target = self.client.create("capability target")
        cover = self.client.create("capability cover")
        handles = self.listed_handles("capability")
        handle = handles[b"capability target"]
        capture = "raise-%d" % os.getpid()
        proc = self.net.popen_in(
            self.net.ns_capture,
            self.desktop.as_user([self.binary, "-d", self.device, "-c", capture, "-w",
                                  str(handle)]),
            env=self.desktop.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        lines = Lines(proc.stdout)
        self.assertEqual(lines.next(), b"No network range provided. Listening on every data.\n")
        # pktraise blinks the window and opens its capture meanwhile: send until one is seen.
        for _ in range(10):
            self.net.send_segments([capture.encode()])
            try:
                self.assertEqual(lines.next(timeout=2), b"activate window %d\n" % handle)
                break
            except queue.Empty:
                continue
        else:
            self.fail("pktraise saw none of ten matching segments")
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))

        raised = run(self.desktop.as_user([WINDOW_DRIVER, "activate",
                                           str(handles[b"capability cover"])]), self.desktop.env)
        self.assertEqual(raised.returncode, 0)
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(cover)))
        self.net.send_segments([b"xx" + capture.encode() + b"yy"])
        self.assertEqual(lines.next(), b"activate window %d\n" % handle)
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))

        # The desktop going away while capture runs ends pktraise with a message.
        self.desktop.stop()
        proc.wait(timeout=15)
        self.assertEqual(proc.returncode, 1)
        err = proc.stderr.read()
        self.assertTrue(any(gone in err for gone in self.gone_messages), err)
        self.assertTrue(lines.queue.empty())
