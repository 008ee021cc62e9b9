"""The wlroots desktop (wlroots-family compositors), one table of cases run on sway (wlroots
itself), labwc (wlroots too) and on Mir with the same protocol, each headless, with our own Wayland test client as the
windows and as an observer of the compositor's toplevel list."""
import os
import shutil
import signal
import unittest

from requirements import needs
from wayland_fixture import (FIRST_HANDLE, LAST_HANDLE, WaylandTestClient, WindowSteps,
                             colliding_titles)
from wayland_session import LabwcSession, MirSession, SwaySession, labwc_rows
from x11_fixture import PKTRAISE, WINDOW_DRIVER, driver, run, spawned, wait_until

LOST = b"lost the connection to Wayland display"
# Left out where the release does not package labwc (Debian 12).
LABWC_ROWS = labwc_rows()


class WlrootsCases(WindowSteps):
    """The cases; a subclass names the compositor (session) and how it differs."""
    session = None
    # Mir and labwc honour minimize and report the state; sway ignores the request.
    honours_minimize = False
    # wlroots lists the newest toplevel first: places among equal titles never shift when a
    # window is opened. Mir lists in stacking order.
    lists_newest_first = False
    # The release from which the compositor (wlroots from 0.18) ends a client that gives a title
    # of invalid UTF-8; None: never.
    refuses_invalid_titles_from = None
    # The compositor sends the parent event (protocol version 3) for a dialog.
    names_parents = False

    @classmethod
    def setUpClass(cls):
        cls.compositor = cls.enterClassContext(cls.session())
        cls.env = cls.compositor.env
        cls.client = WaylandTestClient(cls.env)
        cls.addClassCleanup(cls.client.close)
        cls.client.observe()

    def refuses_invalid_titles(self):
        since = self.refuses_invalid_titles_from
        return since is not None and self.compositor.version() >= since

    def wait_listed_active(self, title, behind=()):
        """Waits until the compositor's list shows title active and the titles behind not: the
        list may report a new window's focus after the window's own configure, and a test that
        counts the list's events would take that late report for pktraise's doing."""
        def listed(name):
            return self.client.listed_states(name) or frozenset()
        self.assertTrue(wait_until(lambda: "activated" in listed(title) and
                                   not any("activated" in listed(b) for b in behind)))

    def toplevel_events(self, seconds, title):
        """The compositor's state reports for that title within the next seconds."""
        return [e.split(" ", 3)[2] for e in self.client.events_for(seconds)
                if e.startswith("event toplevel ") and e.split(" ", 3)[3] == title]

    def test_listing_shows_titles_with_their_handles(self):
        titles = ["alpha listed", "beta listed", "twin listed", "twin listed"]
        for title in titles:
            self.client.create(title)
        self.client.create("alpha listed", app_id="pktraise.other")
        self.client.create("x" * 1100)
        listed = self.listing("listed")
        self.assertCountEqual([t for _, t in listed], titles + ["alpha listed"])
        handles = [h for h, _ in listed]
        # Equal titles, of one app or of two, still get handles of their own.
        self.assertEqual(len(set(handles)), len(handles))
        for handle in handles:
            self.assertTrue(FIRST_HANDLE <= handle <= LAST_HANDLE, handle)
        self.assertEqual(self.listing("LISTED"), [])
        # Titles are cut to 1023 bytes, and only those are searched.
        self.assertEqual([t for _, t in self.listing("x" * 1023)], ["x" * 1023])
        self.assertEqual(self.listing("x" * 1024), [])
        self.assertEqual(self.listing("nothing has this title"), [])

    def test_hostile_titles_reach_the_terminal_as_utf8_without_controls(self):
        # Any program may set its title: C1 controls encoded (an OSC that renames an 8-bit
        # terminal), escapes, and a character cut at the 1023 bytes kept.
        cut = b"hostile cut " + b"x" * (1023 - 12 - 2) + "\u20ac".encode()
        titles = [
            (b"hostile c1 \xc2\x9d2;HIJACK\xc2\x9c \x1b[2J", "hostile c1 ?2;HIJACK? ?[2J"),
            ("hostile caf\u00e9 \u7d42\u7aef \U0001f680".encode(),
             "hostile caf\u00e9 \u7d42\u7aef \U0001f680"),
            (cut, cut[:1021].decode() + "??"),
        ]
        # Raw C1 controls and invalid UTF-8, from a client of their own: one the compositor
        # ends for them has nothing listed.
        invalid = [
            (b"hostile raw c1 \x9d2;HIJACK\x9c", "hostile raw c1 ?2;HIJACK?"),
            (b"hostile invalid \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x82",
             "hostile invalid ?? ??? ???? ??"),
        ]
        windows = [self.client.create(title) for title, _ in titles]
        sender = WaylandTestClient(self.env)
        self.addCleanup(sender.close)
        refused = self.refuses_invalid_titles()
        for title, _ in invalid:
            if refused:
                with self.assertRaisesRegex(RuntimeError, "wayland_test_client ended"):
                    sender.create(title)
                break
            sender.create(title)
        if refused:
            # Its output has ended; its exit may come a moment later.
            sender.proc.wait(timeout=10)
        self.assertEqual(sender.proc.poll() is not None, refused)
        listed = self.listing("hostile ")
        self.assertCountEqual([t for _, t in listed],
                              [p for _, p in titles + ([] if refused else invalid)])
        # The countdown's line, for the window in front.
        handle = dict((t, h) for h, t in listed)[titles[0][1]]
        self.activate(handle)
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(windows[0])))
        result = driver(self.env, "pick", timeout=20)
        self.assertEqual((result.returncode, result.stdout.decode().splitlines()[-1]),
                         (0, "Using handle %d (\"%s\")" % (handle, titles[0][1])))

    def raised_by(self, handle, windows, parking):
        """Which of the windows an activation by handle puts in front, seen by the windows.
        The parking window is put in front first, so that no earlier activation is mistaken."""
        self.make_active(parking, "parking of runs")
        self.assertTrue(wait_until(lambda: self.raised(windows) == []))
        self.activate(handle)
        self.assertTrue(wait_until(lambda: len(self.raised(windows)) == 1
                                   and "activated" not in self.client.states(parking)))
        return self.raised(windows)[0]

    def raised(self, windows):
        return [w for w in windows if "activated" in self.client.states(w)]

    def test_handles_stay_the_same_from_one_run_to_the_next(self):
        first = self.client.create("first of runs")
        second = self.client.create("second of runs")
        twins = [self.client.create("twin of runs") for _ in range(2)]
        parking = self.client.create("parking of runs")
        before = self.listing("of runs")
        windows = [first, second, *twins]
        twin_handles = [h for h, t in before if t == "twin of runs"]
        # On Mir, which lists in stacking order, raising one twin swaps the twins' handles.
        raised_before = {}
        if self.lists_newest_first:
            raised_before = {h: self.raised_by(h, windows, parking) for h in twin_handles}
            self.assertCountEqual(raised_before.values(), twins)
        # Raising windows changes Mir's order; opening one changes wlroots' list.
        self.make_active(first, "first of runs")
        windows.append(self.client.create("twin of runs"))
        after = self.listing("of runs")
        for title in ("first of runs", "second of runs"):
            self.assertEqual([h for h, t in before if t == title],
                             [h for h, t in after if t == title])
        # A handle of the first run raises its window in a later one.
        handle = dict((t, h) for h, t in before)["second of runs"]
        self.assertEqual(self.raised_by(handle, windows, parking), second)
        # Twins keep their handles when another twin opens.
        for h, window in raised_before.items():
            self.assertEqual(self.raised_by(h, windows, parking), window)

    def test_a_twin_held_by_its_handle_is_the_only_one_raised(self):
        # The handle a lone twin has: the one its twin takes over when it closes.
        twins = [self.client.create("held twin")]
        handle = self.handle_of("held twin")
        twins.append(self.client.create("held twin"))
        cover = self.client.create("held twin cover")
        cover_handle = self.handle_of("held twin cover")

        def activated():
            return [w for w in twins if "activated" in self.client.states(w)]

        with spawned([WINDOW_DRIVER, "activate", handle, "--repeat", 4, "--hold"],
                     self.env) as run_on:
            self.assertEqual(run_on.stdout.readline(), b"activate window %d\n" % handle)
            self.assertTrue(wait_until(lambda: len(activated()) == 1))
            chosen = activated()[0]
            other = twins[1 - twins.index(chosen)]
            # Raising changes Mir's stacking order, by which its list and so the twins' places
            # go: the held handle still means the window it meant at first.
            for _ in range(2):
                self.activate(cover_handle)
                self.assertTrue(wait_until(lambda: activated() == []))
                self.client.drain_events()
                run_on.stdin.write(b"\n")
                run_on.stdin.flush()
                self.assertEqual(run_on.stdout.readline(), b"activate window %d\n" % handle)
                self.assertTrue(wait_until(lambda: activated() == [chosen]))
            self.assertNotIn(other, [int(e.split(" ")[2]) for e in self.client.drain_events()
                                     if e.startswith("event configure ")])
            # Once the chosen twin has gone, the handle is stale, though its twin is alike.
            self.activate(cover_handle)
            self.client.command("destroy %d" % chosen)
            self.client.drain_events()
            run_on.stdin.write(b"\n")
            run_on.stdin.close()
            self.assertEqual(run_on.stdout.readline(), b"activate window %d\n" % handle)
            self.assertEqual((run_on.wait(timeout=10), run_on.stderr.read()), (0, b""))
        self.assertEqual(self.client.events_for(0.3), [])
        self.assertIn("activated", self.client.states(cover))

    def test_background_window_is_activated(self):
        target = self.client.create("background target")
        other = self.client.create("background cover")
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(other)))
        self.client.drain_events()
        self.activate(self.handle_of("background target"))
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))
        self.assertTrue(wait_until(lambda: "activated" not in self.client.states(other)))
        self.assertTrue(wait_until(
            lambda: self.client.listed_states("background target") == {"activated"}))
        # Minimized on the way where the compositor honours it (as SetForegroundWindowEx does),
        # never left minimized.
        seen = [e for e in self.client.drain_events()
                if e.startswith("event toplevel ") and e.endswith(" background target")]
        self.assertEqual(any("minimized" in e.split(" ")[2] for e in seen),
                         self.honours_minimize, seen)

    def test_window_in_front_only_gets_the_line(self):
        target = self.client.create("front target")
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))
        self.wait_listed_active("front target")
        handle = self.handle_of("front target")
        self.client.drain_events()
        self.activate(handle)
        self.assertEqual(self.toplevel_events(0.4, "front target"), [])

    def test_minimized_window_is_restored(self):
        target = self.client.create("minimized target")
        self.client.create("minimized cover")
        handle = self.handle_of("minimized target")
        self.client.command("minimize %d" % target)
        if self.honours_minimize:
            self.assertTrue(wait_until(
                lambda: "minimized" in self.client.listed_states("minimized target")))
        self.activate(handle)
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))
        self.assertTrue(wait_until(
            lambda: self.client.listed_states("minimized target") == {"activated"}))

    def test_owned_dialog_is_raised_where_the_compositor_names_its_owner(self):
        # labwc names a dialog's parent: the dialog used last stands in for its owner, the newest
        # while pktraise has seen none active. sway sends no parent, Mir has protocol version 2:
        # the owner stands for itself.
        owner = self.client.create("dialog owner")
        first = self.client.create("first dialog", parent=owner)
        self.client.create("second dialog", parent=owner)
        cover = self.client.create("dialog cover")
        handles = {t: self.handle_of(t) for t in
                   ("dialog owner", "first dialog", "second dialog", "dialog cover")}
        named = self.names_parents

        def alone_active(raised):
            # The compositor's list settles on that window alone, as the next case expects.
            for title in handles:
                self.assertTrue(wait_until(lambda: self.client.listed_states(title) ==
                                           ({"activated"} if title == raised else set())), title)
        self.make_active(cover, "dialog cover")
        activated = b"activate window %d\n" % handles["dialog owner"]
        with spawned([WINDOW_DRIVER, "activate", handles["dialog owner"], "--repeat", 2],
                     self.env) as run_on:
            self.assertEqual(run_on.stdout.readline(), activated)
            alone_active("second dialog" if named else "dialog owner")
            # Used while this run goes on, the first dialog is the one it raises next.
            self.make_active(first, "first dialog")
            self.make_active(cover, "dialog cover")
            run_on.stdin.write(b"\n")
            run_on.stdin.close()
            self.assertEqual(run_on.stdout.readline(), activated)
            self.assertEqual((run_on.wait(timeout=10), run_on.stderr.read()), (0, b""))
        alone_active("first dialog" if named else "dialog owner")

    def test_stale_handles_print_the_line_and_nothing_else(self):
        gone = self.client.create("closed before the match")
        handle = self.handle_of("closed before the match")
        self.client.command("destroy %d" % gone)
        self.client.settle()
        for stale in (handle, 0, -1, 0x1FFFFFFF, LAST_HANDLE):
            for mode in ((), ("--flash",)):
                with self.subTest(handle=stale, mode=mode):
                    self.activate(stale, *mode)
        self.assertEqual(self.client.events_for(0.3), [])

    def test_a_handle_that_two_windows_share_is_refused(self):
        first, second, handle = colliding_titles("pktraise.test", "shared %s " % self.session.name)
        one = self.client.create(first)
        two = self.client.create(second)
        listed = self.listing("shared %s " % self.session.name)
        self.assertCountEqual(listed, [(handle, first), (handle, second)])
        for argv, stdout in ((["activate", handle], b"activate window %d\n" % handle),
                             (["activate", handle, "--flash"], b"activate window %d\n" % handle),
                             (["blink", handle], b"")):
            with self.subTest(argv=argv):
                result = driver(self.env, *argv)
                self.assertEqual((result.returncode, result.stdout), (1, stdout))
                self.assertIn(b"window handle %d names two windows" % handle, result.stderr)
        # The one made last is in front; the other one was not raised. On a loaded machine the
        # compositor's word that the last one is active can come after the refusals.
        self.assertTrue(wait_until(lambda: "activated" not in self.client.states(one) and
                                   "activated" in self.client.states(two)),
                        (self.client.states(one), self.client.states(two)))

    def test_countdown_pick_takes_the_window_in_front(self):
        target = self.client.create("picked window")
        self.client.create("window opened after the picked one")
        self.make_active(target, "picked window")
        self.assert_picked("picked window")

    def test_flash_activates_once_per_match(self):
        target = self.client.create("flash target")
        cover = self.client.create("flash cover")
        handle = self.handle_of("flash target")
        with spawned([WINDOW_DRIVER, "activate", handle, "--flash", "--repeat", 3],
                     self.env) as proc:
            for n in range(3):
                if n:
                    self.make_active(cover, "flash cover")
                    self.assertTrue(wait_until(
                        lambda: "activated" not in self.client.states(target)))
                    proc.stdin.write(b"\n")
                    proc.stdin.flush()
                self.assertEqual(proc.stdout.readline(), b"activate window %d\n" % handle)
                self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))
            proc.stdin.close()
            self.assertEqual(proc.wait(timeout=10), 0)
            self.assertEqual(proc.stderr.read(), b"")
        # The plain request: never minimized on the way.
        self.assertNotIn("minimized", self.client.listed_states("flash target"))

    def test_blink_changes_nothing(self):
        # No stacking order in the protocol: the blink has nothing to move.
        self.client.create("blink target")
        self.client.create("blink cover")
        handle = self.handle_of("blink target")
        self.wait_listed_active("blink cover", behind=("blink target",))
        self.client.drain_events()
        result = driver(self.env, "blink", handle)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(self.client.events_for(0.3), [])


@needs(shutil.which("sway"), "needs sway (deps/test.txt)")
class Sway(WlrootsCases, unittest.TestCase):
    session = SwaySession
    lists_newest_first = True
    refuses_invalid_titles_from = (1, 10)


if LABWC_ROWS:
    @needs(shutil.which("labwc"), "needs labwc (deps/test.txt)")
    class Labwc(WlrootsCases, unittest.TestCase):
        session = LabwcSession
        honours_minimize = True
        lists_newest_first = True
        refuses_invalid_titles_from = (0, 8)
        names_parents = True


@needs(shutil.which("miral-shell"), "needs Mir's miral-shell (deps/test.txt)")
class Mir(WlrootsCases, unittest.TestCase):
    session = MirSession
    honours_minimize = True


class CompositorLoss:
    """A compositor that goes away or stops answering ends the run with a message, status 1."""
    session = None

    def test_compositor_going_away_while_idle_is_reported_at_once(self):
        with self.session() as compositor:
            with spawned([WINDOW_DRIVER, "idle", "30000"], compositor.env) as proc:
                self.assertEqual(proc.stdout.readline(), b"connected\n")
                compositor.stop()
                out, err = proc.communicate(timeout=15)
            self.assertEqual((proc.returncode, out), (1, b""))
            self.assertIn(LOST + b" \"%s\"" % compositor.env["WAYLAND_DISPLAY"].encode(), err)

    def test_compositor_that_stops_answering_is_given_up_on(self):
        with self.session() as compositor:
            client = WaylandTestClient(compositor.env)
            try:
                client.create("silent compositor")
                client.create("silent cover")
                handle = [int(line.split(b"\t")[0]) for line in
                          run([PKTRAISE, "-l", "silent compositor"], compositor.env)
                          .stdout.splitlines()][0]
                with spawned([WINDOW_DRIVER, "activate", handle, "--repeat", 2],
                             compositor.env) as proc:
                    self.assertEqual(proc.stdout.readline(), b"activate window %d\n" % handle)
                    os.kill(compositor.proc.pid, signal.SIGSTOP)
                    try:
                        out, err = proc.communicate(b"\n", timeout=20)
                    finally:
                        os.kill(compositor.proc.pid, signal.SIGCONT)
            finally:
                client.close()
            self.assertEqual(proc.returncode, 1)
            self.assertIn(out, (b"", b"activate window %d\n" % handle))
            self.assertIn(b"did not answer within 5 seconds", err)


@needs(shutil.which("sway"), "needs sway (deps/test.txt)")
class SwayLoss(CompositorLoss, unittest.TestCase):
    session = SwaySession


if LABWC_ROWS:
    @needs(shutil.which("labwc"), "needs labwc (deps/test.txt)")
    class LabwcLoss(CompositorLoss, unittest.TestCase):
        session = LabwcSession


@needs(shutil.which("miral-shell"), "needs Mir's miral-shell (deps/test.txt)")
class MirLoss(CompositorLoss, unittest.TestCase):
    session = MirSession


if __name__ == "__main__":
    unittest.main()
