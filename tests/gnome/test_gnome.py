"""The GNOME desktop (GNOME's Wayland session): gnome-shell headless with pktraise's window
bridge installed and enabled, our Wayland test client as the windows (it sees what the shell
configures them with: the focus as xdg-shell's `activated`), and the tests' observer in the shell
(what the shell holds of each window: active, minimized, attention, the stacking order). The
cases every such desktop shares are in tests/support/native_window_cases.py.

The same cases run on every GNOME the tree is tested on; nothing here names a shell version."""
import time
import unittest
from xml.etree import ElementTree

from gnome_session import (BRIDGE_INTERFACE, BRIDGE_NAME, BRIDGE_PATH, NEEDS_GNOME_SHELL,
                           GnomeSession, have_gnome_shell)
from native_window_cases import NativeWindowCases
from requirements import needs
from wayland_fixture import FIRST_HANDLE, LAST_HANDLE, WaylandTestClient, WindowSteps, hexed
from x11_fixture import driver, wait_until


class GnomeTestCase(WindowSteps, unittest.TestCase):
    """A GNOME session for the class, our test client on it, and the steps the cases share."""

    in_overview = False

    @classmethod
    def setUpClass(cls):
        cls.shell = cls.enterClassContext(GnomeSession())
        cls.desktop = cls.shell
        cls.env = cls.shell.env
        cls.client = WaylandTestClient(cls.env)
        cls.addClassCleanup(cls.client.close)
        # The session starts in the overview, as after a login.
        if not cls.in_overview:
            cls.shell.set_overview(False)

    def active(self, title):
        return "active" in (self.shell.states(title) or ())

    def create(self, title, **kwargs):
        """Maps a window and waits until the shell holds it under that title and, outside the
        overview, has focused it, as mutter does every new window: at times it did so only after
        the next window had been mapped and activated, and took the focus from that one."""
        window = self.client.create(title, **kwargs)
        self.assertTrue(wait_until(lambda: self.shell.states(title) is not None))
        if self.shell.overview() != "shown":
            self.assertTrue(wait_until(lambda: self.active(title)))
        return window


@needs(have_gnome_shell(), NEEDS_GNOME_SHELL)
class Gnome(GnomeTestCase, NativeWindowCases):

    def test_listing_shows_titles_with_their_handles(self):
        titles = ["alpha listed", "beta listed", "twin listed", "twin listed"]
        for title in titles:
            self.create(title)
        owner = self.create("owner listed", app_id="pktraise.other")
        self.create("dialog listed", parent=owner)
        self.create("x" * 1100)
        listed = self.listing("listed")
        self.assertCountEqual([t for _, t in listed], titles + ["owner listed", "dialog listed"])
        handles = [h for h, _ in listed]
        self.assertEqual(len(set(handles)), len(handles))
        for handle in handles:
            self.assertTrue(FIRST_HANDLE <= handle <= LAST_HANDLE, handle)
        # Oldest first: mutter numbers windows as they come.
        self.assertEqual([t for _, t in listed][:2], ["alpha listed", "beta listed"])
        self.assertEqual(self.listing("LISTED"), [])
        # Titles are cut to 1023 bytes, and only those are searched.
        self.assertEqual([t for _, t in self.listing("x" * 1023)], ["x" * 1023])
        self.assertEqual(self.listing("x" * 1024), [])

    def test_owned_dialog_is_raised_instead_of_its_owner(self):
        owner = self.create("dialog owner")
        first = self.create("first dialog", parent=owner)
        second = self.create("second dialog", parent=owner)
        cover = self.create("dialog cover")
        handles = {t: self.handle_of(t) for t in
                   ("dialog owner", "first dialog", "second dialog", "dialog cover")}

        def assert_raised(window):
            self.assert_raise_brings_back(handles["dialog owner"], cover, window,
                                          (owner, first, second))
        # The one used last: the newest dialog at first.
        assert_raised(second)
        self.make_active(first, "first dialog")
        assert_raised(first)
        # As on Windows, an owner used after its dialogs stands for itself. (pktraise would
        # activate its dialog: the user clicks it, as the bridge's own activation does.)
        self.shell.bridge("Activate", self.shell.window_id("dialog owner"))
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(owner)))
        assert_raised(owner)
        # A dialog of a minimized owner comes back with it.
        self.make_active(second, "second dialog")
        self.make_active(cover, "dialog cover")
        self.client.command("minimize %d" % owner)
        self.assertTrue(wait_until(
            lambda: "minimized" in (self.shell.states("dialog owner") or ())))
        self.activate(handles["dialog owner"])
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(second)))
        self.assertNotIn("minimized", self.shell.states("dialog owner"))

    def test_blink_lowers_the_window_then_raises_it(self):
        self.create("blink target")
        cover = self.create("blink cover")
        self.make_active(cover, "blink cover")
        handle = self.handle_of("blink target")
        target = self.shell.window_id("blink target")
        mark = self.shell.mark()
        result = driver(self.env, "blink", handle)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        # The shell reports a restack a little after it made it.
        self.assertTrue(wait_until(lambda: len(self.shell.changes_since(mark)) >= 2))
        time.sleep(0.2)
        orders = [order for _, order, _ in self.shell.changes_since(mark)]
        self.assertEqual([order.index(target) for order in orders],
                         [0, len(orders[-1]) - 1], orders)
        # Raised, not activated.
        self.assertIn("activated", self.client.states(cover))


@needs(have_gnome_shell(), NEEDS_GNOME_SHELL)
class Bridge(GnomeTestCase):
    """The window bridge as any program of the session meets it on the bus: its methods take
    window ids only, and only those it lists."""

    METHODS = {"List": ("", "ta(ttssbbu)"), "Focused": ("", "t"), "Activate": ("t", "b"), "Minimize": ("t", "b"), "DemandAttention": ("t", "b"),
               "Raise": ("t", "b"), "Lower": ("t", "b")}
    STANDARD = {"org.freedesktop.DBus.Properties", "org.freedesktop.DBus.Introspectable",
                "org.freedesktop.DBus.Peer"}

    def test_only_its_methods_exist_and_they_take_numbers(self):
        xml = self.shell.run_as_user(["busctl", "--address=" + self.shell.bus_address,
                                      "introspect", "--xml-interface", BRIDGE_NAME,
                                      BRIDGE_PATH]).stdout
        node = ElementTree.fromstring(xml[xml.index("<node"):])
        interfaces = {i.get("name"): i for i in node.findall("interface")}
        self.assertEqual(set(interfaces), self.STANDARD | {BRIDGE_INTERFACE})
        self.assertEqual(node.findall("node"), [])
        bridge = interfaces[BRIDGE_INTERFACE]
        self.assertEqual([child.tag for child in bridge if child.tag != "method"], [])
        methods = {}
        for method in bridge.findall("method"):
            args = method.findall("arg")
            methods[method.get("name")] = tuple(
                "".join(a.get("type") for a in args if a.get("direction") == way)
                for way in ("in", "out"))
        self.assertEqual(methods, self.METHODS)
        self.assertEqual(self.shell.run_as_user(
            ["busctl", "--address=" + self.shell.bus_address, "--json=short", "call",
             BRIDGE_NAME, BRIDGE_PATH, "org.freedesktop.DBus.Properties", "GetAll", "s",
             BRIDGE_INTERFACE]).stdout.strip(), '{"type":"a{sv}","data":[{}]}')

        # What is not a number is refused before any of the bridge's code runs.
        for method, signature, argument in (("Activate", "s", "/bin/sh"), ("Raise", "u", "1"),
                                            ("List", "s", "x"), ("Eval", "s", "1+1")):
            with self.subTest(method=method, signature=signature):
                with self.assertRaisesRegex(RuntimeError, "does not match|No such method"):
                    self.shell.bridge(method, argument, signature=signature)

    def listed(self, title):
        """The bridge's List entry of the window with that title, asked once; None if none."""
        rows = [row for row in self.shell.bridge("List")[1] if row[3] == title]
        self.assertLessEqual(len(rows), 1)
        return rows[0] if rows else None

    def test_list_follows_the_shell_at_once(self):
        # The bridge keeps its answer between calls: each change the shell has made (and told
        # the observer of) is in the next List.
        window = self.create("bridge followed")
        row = self.listed("bridge followed")
        self.assertEqual(row[0], self.shell.window_id("bridge followed"))
        self.assertEqual(self.shell.bridge("List")[0], row[0])
        self.client.command("title %d %s" % (window, hexed("bridge followed again")))
        self.assertTrue(wait_until(lambda: self.shell.states("bridge followed again") is not None))
        self.assertIsNone(self.listed("bridge followed"))
        self.assertEqual(self.listed("bridge followed again")[0], row[0])
        self.client.command("minimize %d" % window)
        self.assertTrue(wait_until(
            lambda: "minimized" in self.shell.states("bridge followed again")))
        self.assertIs(self.listed("bridge followed again")[4], True)
        other = self.create("bridge follower")
        self.assertIsNotNone(self.listed("bridge follower"))
        self.assertEqual(self.shell.bridge("List")[0], self.shell.window_id("bridge follower"))
        self.client.command("destroy %d" % other)
        self.assertTrue(wait_until(lambda: self.listed("bridge follower") is None))

    def test_ids_it_does_not_list_are_left_alone(self):
        bystander = self.create("bridge bystander")
        # Settled: mutter focuses and raises a new window a little after it maps it.
        self.make_active(bystander, "bridge bystander")
        self.assertTrue(wait_until(lambda: self.active("bridge bystander") and
                                   self.shell.stacks()[-1][-1] ==
                                   self.shell.window_id("bridge bystander")))
        focused, windows = self.shell.bridge("List")
        listed = {window[0] for window in windows}
        unknown = max(listed) + 1000
        mark = self.shell.mark()
        logged = len(self.shell.lines())
        # Beyond 2^53 - 1 an id is no exact JS number: refused before it is converted, which
        # made gjs warn in the shell's log at every call.
        for method in ("Activate", "Minimize", "DemandAttention", "Raise", "Lower"):
            for window in (0, unknown, 2 ** 53, 2 ** 53 + 1, 2 ** 64 - 1):
                with self.subTest(method=method, window=window):
                    self.assertIs(self.shell.bridge(method, window), False)
        time.sleep(0.3)
        self.assertEqual(self.shell.changes_since(mark), [])
        self.assertEqual(self.shell.lines()[logged:], [])


@needs(have_gnome_shell(), NEEDS_GNOME_SHELL)
class Overview(GnomeTestCase):
    """A session as after a login: the shell starts in its overview, and the windows are mapped
    while it is shown. A window activated under the overview lost the focus again in every
    fresh start measured."""

    in_overview = True

    def test_first_activation_hides_the_overview_and_keeps_the_focus(self):
        self.assertEqual(self.shell.overview(), "shown")
        target = self.create("overview target")
        self.create("overview cover")
        handle = self.handle_of("overview target")
        # The bridge lists the target as shown, not minimized. (Without a call to the shell
        # between the windows' mapping and the raise, GNOME 48 at times left the target
        # without the focus: about 1 run in 2 with two runs side by side.)
        _, listed = self.shell.bridge("List")
        entry = [w for w in listed if w[0] == self.shell.window_id("overview target")]
        self.assertEqual([w[4] for w in entry], [False], listed)
        self.activate(handle)
        self.assertTrue(wait_until(lambda: self.shell.overview() == "hidden"))
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))
        # The overview's grab is gone by now; the focus did not go back to the top window.
        time.sleep(1)
        self.assertIn("activated", self.client.states(target))
        self.assertTrue(self.active("overview target"))
        # Shown again later, it is hidden again for the next activation.
        cover = self.handle_of("overview cover")
        self.shell.set_overview(True)
        self.activate(cover)
        self.assertTrue(wait_until(lambda: self.shell.overview() == "hidden"))
        self.assertTrue(wait_until(lambda: self.active("overview cover")))

    def test_then_the_raise_returns_once_the_focus_has_moved(self):
        # (Named to run after the first activation.) Under the overview the activation follows
        # once the overview has gone: the raise, and so the driver, ends only after that, and
        # the next call (a next match's) sees the window focused.
        target = self.create("waited target")
        self.create("waited cover")
        handle = self.handle_of("waited target")
        self.shell.set_overview(True)
        self.activate(handle)
        self.assertEqual(self.shell.bridge("Focused"), self.shell.window_id("waited target"))
        self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))

if __name__ == "__main__":
    unittest.main()
