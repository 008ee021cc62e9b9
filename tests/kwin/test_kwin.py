"""The KWin desktop (KDE Plasma's Wayland session): KWin headless on a virtual output with a
session bus of its own, our Wayland test client as the windows (it sees what KWin configures them
with), and an observer script in KWin (what KWin holds of each window: active, minimized,
keep-below, demands attention)."""
import os
import signal
import time
import unittest

from kwin_session import KWIN, BusMonitor, KWinSession
from native_window_cases import NativeWindowCases
from requirements import needs
from wayland_fixture import FIRST_HANDLE, LAST_HANDLE, WaylandTestClient, WindowSteps
from x11_fixture import PKTRAISE, WINDOW_DRIVER, driver, run, spawned, wait_until

HAVE_KWIN = os.path.exists(KWIN)
NEEDS_KWIN = "needs KWin's kwin_wayland (kwin-wayland in deps/test.txt)"
LOST = b"lost the connection to Wayland display"


class KWinTestCase(WindowSteps, unittest.TestCase):
    """A KWin session for the class, our test client on it, and the steps the cases share."""
    user = None
    rules = None

    @classmethod
    def setUpClass(cls):
        cls.kwin = cls.enterClassContext(KWinSession(user=cls.user, rules=cls.rules))
        cls.desktop = cls.kwin
        cls.env = cls.kwin.env
        cls.client = WaylandTestClient(cls.env)
        cls.addClassCleanup(cls.client.close)


@needs(HAVE_KWIN, NEEDS_KWIN)
class KWin(NativeWindowCases, KWinTestCase):

    def test_listing_shows_titles_with_their_handles(self):
        titles = ["alpha listed", "beta listed", "twin listed", "twin listed"]
        for title in titles:
            self.client.create(title)
        owner = self.client.create("alpha listed", app_id="pktraise.other")
        self.client.create("dialog listed", parent=owner)
        self.client.create("x" * 1100)
        listed = self.listing("listed")
        # Twins are listed with the title they gave themselves, not KWin's "twin listed <2>".
        self.assertCountEqual([t for _, t in listed], titles + ["alpha listed", "dialog listed"])
        handles = [h for h, _ in listed]
        self.assertEqual(len(set(handles)), len(handles))
        for handle in handles:
            self.assertTrue(FIRST_HANDLE <= handle <= LAST_HANDLE, handle)
        self.assertEqual(self.listing("LISTED"), [])
        # Titles are cut to 1023 bytes, and only those are searched.
        self.assertEqual([t for _, t in self.listing("x" * 1023)], ["x" * 1023])
        self.assertEqual(self.listing("x" * 1024), [])
        self.assertEqual(self.listing("nothing has this title"), [])

    def test_hostile_titles_reach_the_terminal_as_utf8_without_controls(self):
        # KWin passes C1 controls encoded in UTF-8 on as they are, and gives U+FFFD for invalid
        # UTF-8 itself.
        self.client.create(b"hostile \xc2\x9d2;HIJACK\xc2\x9c \x1b[2J \xc0\xaf end")
        self.client.create("hostile caf\u00e9 \u7d42\u7aef".encode())
        self.assertCountEqual([t for _, t in self.listing("hostile ")],
                              ["hostile ?2;HIJACK? ?[2J \ufffd\ufffd end",
                               "hostile caf\u00e9 \u7d42\u7aef"])

    def test_windows_the_task_bar_leaves_out_are_not_listed(self):
        # As a panel or a layer-shell surface: KWin 5 calls these normal windows. A dialog kept
        # from the task bar, as most are, is still a window to raise.
        self.client.create("kept from the task bar")
        owner = self.client.create("shown in the task bar")
        self.client.create("dialog kept from the task bar", parent=owner)
        self.kwin.run_script("pktraise-test-skip-taskbar", """
            kwinWindows().forEach(function (w) {
                if (w.caption.indexOf("kept from the task bar") >= 0) w.skipTaskbar = true;
            });""")
        self.assertCountEqual([t for _, t in self.listing("the task bar")],
                              ["shown in the task bar", "dialog kept from the task bar"])

    def test_owned_dialog_is_raised_instead_of_its_owner(self):
        owner = self.client.create("dialog owner")
        first = self.client.create("first dialog", parent=owner)
        second = self.client.create("second dialog", parent=owner)
        cover = self.client.create("dialog cover")
        handles = {t: self.handle_of(t) for t in
                   ("dialog owner", "first dialog", "second dialog", "dialog cover")}

        def assert_raised(window):
            self.assert_raise_brings_back(handles["dialog owner"], cover, window,
                                          (owner, first, second))
        # None active: the topmost.
        assert_raised(second)
        self.make_active(first, "first dialog")
        assert_raised(first)

    def test_blink_keeps_the_window_below_then_back(self):
        self.client.create("blink target")
        self.client.create("blink cover")
        handle = self.handle_of("blink target")
        mark = self.kwin.mark()
        result = driver(self.env, "blink", handle)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        reports = self.reports_since(mark, "blink target")
        self.assertEqual([("below" in states) for states in reports], [True, False], reports)


@needs(HAVE_KWIN, NEEDS_KWIN)
class BusTraffic(KWinTestCase):
    """What goes over the session bus between pktraise and KWin, as a monitor of the bus sees
    it."""
    # A rule that forces "not minimized" makes KWin deny that window minimizing, as it does for
    # a window that asks not to be.
    kept_from_minimizing = "kept from minimizing"
    rules = ("[General]\ncount=1\nrules=1\n\n[1]\nDescription=%s\nminimize=false\n"
             "minimizerule=2\ntitle=%s\ntitlematch=1\nwmclassmatch=0\n"
             % (kept_from_minimizing, kept_from_minimizing))

    def connected_driver(self, handle, monitor):
        """window_driver that has reached KWin and waits for a line to activate handle, and the
        bus name of its connection that talks to KWin (it watches another one)."""
        proc = self.enterContext(spawned([WINDOW_DRIVER, "activate", handle, "--connect-first"],
                                         self.env))
        self.assertEqual(proc.stdout.readline(), b"connected\n")
        names = self.kwin.bus_names_of(proc.pid)
        talking = {m.sender for m in monitor.messages() if m.sender in names and
                   m.kind == "method call" and m.member != "Hello"}
        self.assertEqual(len(talking), 1, (names, monitor.messages()))
        return proc, talking.pop()

    def match_once(self, proc, handle):
        """One match for the connected driver: its line, then its end."""
        proc.stdin.write(b"\n")
        proc.stdin.flush()
        self.assertEqual(proc.stdout.readline(), b"activate window %d\n" % handle)
        self.assertEqual((proc.wait(timeout=20), proc.stderr.read()), (0, b""))

    def test_next_is_refused_to_any_caller_but_pktraises_current_agent(self):
        target = self.client.create("refusal target")
        cover = self.client.create("refusal cover")
        handle = self.handle_of("refusal target")
        self.make_active(cover, "refusal cover")
        kwin_name = self.kwin.unique_name("org.kde.KWin")
        with BusMonitor(self.kwin) as monitor:
            proc, name = self.connected_driver(handle, monitor)
            self.assertTrue(self.kwin.script_loaded("pktraise-%d-1" % proc.pid))
            since = len(monitor.messages())
            # A program that is not KWin, with the current agent's number.
            outsider = self.enterContext(spawned(
                ["dbus-send", "--bus=" + self.kwin.bus_address, "--print-reply",
                 "--reply-timeout=20000", "--dest=" + name, "/org/pktraise/KWinAgent",
                 "org.pktraise.KWinAgent.Next", "int32:1", "int32:0", "string:"], self.env))
            # Scripts in KWin with other agents' numbers: one before the current agent's, as a
            # replaced agent has, and one after it.
            for token in (0, 2):
                self.kwin.run_script("pktraise-test-forged-%d" % token, """
                    callDBus("%s", "/org/pktraise/KWinAgent", "org.pktraise.KWinAgent", "Next",
                             %d, 0, "", [], function (next, request, id) {
                        print("pktobs-forged-answered " + request + " " + id);
                    });""" % (name, token))
            calls = monitor.wait_for(lambda m: m.kind == "method call" and m.member == "Next" and
                                     m.destination == name, count=3, since=since)
            self.assertEqual(sorted(m.sender == kwin_name for m in calls), [False, True, True],
                             monitor.messages()[since:])
            # pktraise answers them whenever it reads the bus: at the latest in the activation,
            # which goes on as if they had not called.
            self.match_once(proc, handle)
            self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))
            out, err = outsider.communicate(timeout=30)
            self.assertIn(b"org.freedesktop.DBus.Error.AccessDenied", err, (out, err))
            refusals = monitor.wait_for(lambda m: m.kind == "error" and m.sender == name and
                                        m.destination == kwin_name, count=2, since=since)
            self.assertEqual([m.error_name for m in refusals],
                             ["org.freedesktop.DBus.Error.AccessDenied"] * 2,
                             monitor.messages()[since:])
        with open(self.kwin.log.name, errors="replace") as log:
            self.assertNotIn("pktobs-forged-answered", log.read())

    def test_a_raise_is_two_requests_to_the_agent(self):
        # Each request is pktraise's answer to the agent's waiting call: one finds the window,
        # one carries out the whole raise (minimize, dialog, activation).
        target = self.client.create("round trip target")
        cover = self.client.create("round trip cover")
        handle = self.handle_of("round trip target")
        self.make_active(cover, "round trip cover")
        kwin_name = self.kwin.unique_name("org.kde.KWin")
        with BusMonitor(self.kwin) as monitor:
            proc, name = self.connected_driver(handle, monitor)
            since = len(monitor.messages())
            self.match_once(proc, handle)
            self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))
            answers = [m for m in monitor.messages()[since:] if m.sender == name and
                       m.destination == kwin_name and m.kind == "method return"]
        self.assertEqual(len(answers), 2, monitor.messages()[since:])

    def test_a_window_kwin_may_not_minimize_is_not_waited_on(self):
        # KWin would refuse to minimize it: the activation goes on at once rather than wait the
        # second a slow minimize is given.
        title = self.kept_from_minimizing
        target = self.client.create(title)
        cover = self.client.create("minimizing cover")
        self.kwin.run_script("pktraise-test-minimizable", """
            kwinWindows().forEach(function (w) {
                if (w.caption === "%s") print("pktobs-minimizable " + w.minimizable);
            });""" % title)
        with open(self.kwin.log.name, errors="replace") as log:
            self.assertIn("pktobs-minimizable false", log.read())
        handle = self.handle_of(title)
        self.make_active(cover, "minimizing cover")
        mark = self.kwin.mark()
        with BusMonitor(self.kwin) as monitor:
            proc, name = self.connected_driver(handle, monitor)
            since = len(monitor.messages())
            self.match_once(proc, handle)
            sent = [m for m in monitor.messages()[since:] if m.sender == name]
        # The activation's messages, as the bus carried them: all within well under the second.
        self.assertLess(sent[-1].time - sent[0].time, 0.5, sent)
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))
        self.assertNotIn("minimized", set().union(*self.reports_since(mark, title)))


@needs(HAVE_KWIN, NEEDS_KWIN)
class KWinLoss(unittest.TestCase):
    """KWin or the session bus going away, or KWin no longer answering, ends the run with a
    message and status 1."""

    def idle_until(self, kwin, end):
        with spawned([WINDOW_DRIVER, "idle", "30000"], kwin.env) as proc:
            self.assertEqual(proc.stdout.readline(), b"connected\n")
            end()
            out, err = proc.communicate(timeout=15)
        self.assertEqual((proc.returncode, out), (1, b""))
        return err

    def test_kwin_going_away_while_idle_is_reported_at_once(self):
        with KWinSession() as kwin:
            err = self.idle_until(kwin, kwin.stop)
            self.assertIn(LOST + b" \"wayland-kwin\"", err)

    def test_bus_going_away_while_idle_is_reported_at_once(self):
        with KWinSession() as kwin:
            err = self.idle_until(kwin, kwin.stop_bus)
            self.assertIn(b"lost the connection to the session bus", err)

    def test_kwin_that_stops_answering_is_given_up_on(self):
        with KWinSession() as kwin:
            client = WaylandTestClient(kwin.env)
            self.addCleanup(client.close)
            client.create("silent kwin")
            client.create("silent cover")
            handle = int(run([PKTRAISE, "-l", "silent kwin"], kwin.env).stdout.split(b"\t")[0])
            with spawned([WINDOW_DRIVER, "activate", handle, "--repeat", 2], kwin.env) as proc:
                self.assertEqual(proc.stdout.readline(), b"activate window %d\n" % handle)
                # Past the desktop choice, whose Wayland round trip would time out first.
                self.assertTrue(wait_until(lambda: "activated" in client.states(1)))
                os.kill(kwin.proc.pid, signal.SIGSTOP)
                try:
                    out, err = proc.communicate(b"\n", timeout=20)
                finally:
                    os.kill(kwin.proc.pid, signal.SIGCONT)
            self.assertEqual(proc.returncode, 1)
            self.assertIn(out, (b"", b"activate window %d\n" % handle))
            self.assertIn(b"KWin did not answer within 5 seconds", err)


@needs(HAVE_KWIN, NEEDS_KWIN)
class AgentLifetime(KWinTestCase):
    """pktraise's script in KWin stays at work through a long wait in capture, and none is left
    behind however pktraise ends."""

    def agent(self, proc, number):
        return "pktraise-%d-%d" % (proc.pid, number)

    def test_an_agent_stays_at_work_through_a_long_wait(self):
        target = self.client.create("lifetime target")
        cover = self.client.create("lifetime cover")
        target_handle = self.handle_of("lifetime target")
        with spawned([WINDOW_DRIVER, "activate", target_handle, "--repeat", 2],
                     self.env) as proc:
            self.assertEqual(proc.stdout.readline(), b"activate window %d\n" % target_handle)
            self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))
            self.activate(self.handle_of("lifetime cover"))
            self.assertTrue(wait_until(lambda: "activated" in self.client.states(cover)))
            # Past KWin's 25 seconds for a call: unanswered, the agent would have ended.
            time.sleep(27)
            self.assertTrue(self.kwin.script_loaded(self.agent(proc, 1)))
            proc.stdin.write(b"\n")
            proc.stdin.close()
            self.assertEqual(proc.stdout.readline(), b"activate window %d\n" % target_handle)
            self.assertEqual((proc.wait(timeout=10), proc.stderr.read()), (0, b""))
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))
        # The same agent served both; at exit it was unloaded.
        for number in (1, 2):
            self.assertFalse(self.kwin.script_loaded(self.agent(proc, number)), number)

    def test_no_agent_outlives_pktraise_however_it_ends(self):
        kwin = self.kwin.name_owner("org.kde.KWin")
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL):
            with self.subTest(signal=number.name):
                with self.kwin.calls_to("unloadScript") as unloads, \
                        spawned([WINDOW_DRIVER, "idle", 30000], self.env) as proc:
                    self.assertEqual(proc.stdout.readline(), b"connected\n")
                    agent = self.agent(proc, 1)
                    self.assertTrue(self.kwin.script_loaded(agent))
                    proc.send_signal(number)
                    self.assertEqual(proc.wait(timeout=10), -number)
                    self.assertTrue(wait_until(lambda: not self.kwin.script_loaded(agent),
                                               timeout=10))
                # pktraise unloads its agent itself on the signals it can catch; a killed one
                # cannot, and the agent, seeing pktraise gone from the bus, takes itself out
                # (KWin's call to itself does not pass the bus).
                senders = [sender for sender, name in unloads if name == agent]
                if number == signal.SIGKILL:
                    self.assertEqual(senders, [])
                else:
                    self.assertEqual(len(senders), 1, unloads)
                    self.assertNotEqual(senders[0], kwin)


if __name__ == "__main__":
    unittest.main()
