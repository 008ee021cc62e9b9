"""What pktraise asks of a wlroots-family compositor, seen by the compositor: on a compositor of
the tests' own (tests/support/wlr_test_compositor.cpp), which lists scripted toplevels, names a
dialog's parent (protocol version 3, as labwc does) and reports every request it
takes; and on sway, whose own log of the requests it took shows when they came."""
import shutil
import unittest

from requirements import needs
from wayland_fixture import WaylandTestClient, WindowSteps
from wayland_session import ScriptedCompositor, SwaySession
from x11_fixture import WINDOW_DRIVER, driver, spawned, wait_until


class Scripted(WindowSteps, unittest.TestCase):
    """The steps of a raise, and the dialogs a window owns."""

    def setUp(self):
        self.compositor = self.enterContext(ScriptedCompositor())
        self.env = self.compositor.env

    def handles(self, text):
        return dict((title, handle) for handle, title in self.listing(text))

    def drive(self, *args):
        result = driver(self.env, *args)
        self.assertEqual((result.returncode, result.stderr), (0, b""), result)
        return result.stdout

    def requests_about(self, toplevel):
        return [request for _, number, request in self.compositor.requests()
                if number == toplevel]

    def test_each_step_reaches_the_compositor_also_for_a_dialog_already_active(self):
        # The dialog reports itself active before the raise of its owner: its requests still go
        # out, and before the raise ends.
        owner = self.compositor.toplevel("owner of the active dialog")
        dialog = self.compositor.toplevel("active dialog", parent=owner, states="activated")
        handle = self.handles("active dialog")["owner of the active dialog"]
        self.compositor.requests()
        self.drive("activate", handle)
        self.assertEqual(self.requests_about(dialog), ["activate", "unset_minimized", "activate"])

    def test_the_steps_of_a_raise(self):
        self.compositor.command("minimize honour")
        target = self.compositor.toplevel("raise target")
        cover = self.compositor.toplevel("raise cover", states="activated")
        handle = self.handles("raise ")["raise target"]
        self.compositor.requests()
        # Minimized, then brought to top (activate alone), then restored (unminimized first).
        self.drive("activate", handle)
        self.assertEqual(self.requests_about(target),
                         ["set_minimized", "activate", "unset_minimized", "activate"])
        # Minimized already: no minimize.
        self.compositor.command("state %d minimized" % target)
        self.compositor.command("state %d activated" % cover)
        self.drive("activate", handle)
        self.assertEqual(self.requests_about(target), ["activate", "unset_minimized", "activate"])

    def test_the_dialog_named_by_the_parent_event_is_raised_for_its_owner(self):
        owner = self.compositor.toplevel("dialog owner")
        first = self.compositor.toplevel("first dialog", parent=owner)
        second = self.compositor.toplevel("second dialog", parent=owner)
        other = self.compositor.toplevel("other owner")
        others_dialog = self.compositor.toplevel("dialog of the other", parent=other)
        cover = self.compositor.toplevel("dialog cover", states="activated")
        handles = self.handles("o")  # every title has one
        numbers = {"dialog owner": owner, "first dialog": first, "second dialog": second,
                   "other owner": other, "dialog of the other": others_dialog,
                   "dialog cover": cover}

        def raised(title):
            # The toplevels the raise of that window activated (the scripted compositor changes
            # no state by itself, so each raise starts from the same one).
            self.compositor.requests()
            self.drive("activate", handles[title])
            return {n for _, n, r in self.compositor.requests() if r == "activate"}
        cases = [
            # None of its dialogs active: the newest (listed first, as wlroots lists them).
            ("dialog owner", "second dialog"),
            ("other owner", "dialog of the other"),
            # A window without dialogs (a dialog itself) stands for itself.
            ("first dialog", "first dialog"),
        ]
        for owner_title, wanted in cases:
            with self.subTest(owner_title):
                self.assertEqual(raised(owner_title), {numbers[wanted]})
        # The active one of its dialogs, wherever it is in the list.
        self.compositor.command("state %d activated" % first)
        self.compositor.command("state %d -" % cover)
        self.assertEqual(raised("dialog owner"), {first})
        self.compositor.command("state %d -" % first)
        self.compositor.command("state %d activated" % cover)
        self.assertEqual(raised("dialog owner"), {second})
        # A closed dialog is no longer one.
        self.compositor.command("close %d" % second)
        self.assertEqual(raised("dialog owner"), {first})

        # The whole activation: the owner is minimized, the dialog is brought back.
        self.compositor.requests()
        self.assertEqual(self.drive("activate", handles["dialog owner"]),
                         b"activate window %d\n" % handles["dialog owner"])
        requests = self.compositor.requests()
        self.assertEqual([(n, r) for _, n, r in requests if r != "set_minimized"],
                         [(first, "activate"), (first, "unset_minimized"), (first, "activate")],
                         requests)
        self.assertEqual([n for _, n, r in requests if r == "set_minimized"], [owner])
        self.assertNotIn(others_dialog, [n for _, n, _ in requests])

    def test_the_dialog_a_run_saw_active_last_is_raised_for_its_owner(self):
        owner = self.compositor.toplevel("dialog owner")
        first = self.compositor.toplevel("first dialog", parent=owner)
        second = self.compositor.toplevel("second dialog", parent=owner)
        cover = self.compositor.toplevel("dialog cover", states="activated")
        handle = self.handles("dialog")["dialog owner"]

        def raised():
            # The raise runs on after the line: its two activate requests (before and after the
            # restore) are what it asked for.
            seen = []
            self.assertTrue(wait_until(lambda: len(seen.__iadd__(
                [n for _, n, r in self.compositor.requests() if r == "activate"])) >= 2))
            return seen
        self.compositor.requests()
        with spawned([WINDOW_DRIVER, "activate", handle, "--repeat", 3], self.env) as run_on:
            # None seen active yet: the newest.
            self.assertEqual(run_on.stdout.readline(), b"activate window %d\n" % handle)
            self.assertEqual(set(raised()), {second})
            # The first one used since: it, not the one raised last.
            for dialog in (first, second):
                for used in (dialog, cover):
                    for n in (owner, first, second, cover):
                        self.compositor.command("state %d %s" % (
                            n, "activated" if n == used else "-"))
                run_on.stdin.write(b"\n")
                run_on.stdin.flush()
                self.assertEqual(run_on.stdout.readline(), b"activate window %d\n" % handle)
                self.assertEqual(set(raised()), {dialog})
            run_on.stdin.close()
            self.assertEqual((run_on.wait(timeout=10), run_on.stderr.read()), (0, b""))


@needs(shutil.which("sway"), "needs sway (deps/test.txt)")
class SwayIgnoresTheMinimize(WindowSteps, unittest.TestCase):
    def test_the_activation_follows_at_once(self):
        # sway answers a round trip after set_minimized without any state change: the request
        # was ignored, and the activation comes at once rather than after the second given to a
        # compositor that is slow to minimize. The times are sway's, as it took the requests.
        with SwaySession(protocol_log=True) as sway:
            self.env = sway.env
            self.client = WaylandTestClient(sway.env)
            try:
                target = self.client.create("ignored target")
                self.client.create("ignored cover")
                handle = self.handle_of("ignored target")
                mark = sway.log_position()
                self.activate(handle)
                self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))
                requests = sway.requests_since(mark)
            finally:
                self.client.close()
        minimized = next(ms for ms, r in requests
                         if r == "zwlr_foreign_toplevel_handle_v1.set_minimized")
        activated = next(ms for ms, r in requests
                         if r == "zwlr_foreign_toplevel_handle_v1.activate" and ms >= minimized)
        self.assertLess(activated - minimized, 500, requests)


if __name__ == "__main__":
    unittest.main()
