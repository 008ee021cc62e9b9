"""XWayland windows on sway and on GNOME Shell (mutter), reached through X11 (PKTRAISE_DESKTOP=x11,
or a run given only DISPLAY), and on sway also through the wlroots desktop. sway takes an X
client's minimize request but, unless its focus_on_window_activation lets programs focus,
answers their activation only by marking the window urgent: a raise must never leave the window
minimized there. mutter raises and focuses the window."""
import glob
import json
import os
import shutil
import subprocess
import unittest

from requirements import needs
from gnome_session import NEEDS_GNOME_SHELL, GnomeSession, have_gnome_shell
from wayland_session import NOBODY, SwaySession
from x11_fixture import (PKTRAISE, WINDOW_DRIVER, TestClient, active_window, run, wait_until,
                         window_state)

AS_USER = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
FAKE = os.environ["PKTRAISE_FAKEPCAP"]


@needs(os.geteuid() == 0 and shutil.which("sway") and shutil.which("Xwayland"),
       "needs root, sway and Xwayland (deps/test.txt)")
class XWaylandCases:
    config = ""

    @classmethod
    def setUpClass(cls):
        cls.sway = cls.enterClassContext(SwaySession(xwayland=True, config=cls.config))
        cls.env = cls.sway.env
        cls.x11_env = dict(cls.env, PKTRAISE_DESKTOP="x11")
        cls.client = TestClient(cls.env, prefix=AS_USER)
        cls.addClassCleanup(cls.client.close)

    def run_as_user(self, argv, env):
        return run([*AS_USER, *[str(a) for a in argv]], env)

    def shown(self, window):
        wm_state, net_state = window_state(self.env, window, prefix=AS_USER)
        return wm_state == "Normal" and "_NET_WM_STATE_HIDDEN" not in net_state

    def active(self):
        return active_window(self.env, prefix=AS_USER)

    def sway_says(self, title, key):
        sockets = glob.glob(os.path.join(self.sway.runtime_dir, "sway-ipc.*"))
        tree = json.loads(self.run_as_user(["swaymsg", "-s", sockets[0], "-t", "get_tree"],
                                           self.env).stdout)
        found = []

        def walk(node):
            if node.get("name") == title:
                found.append(node.get(key))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(tree)
        return found[0] if found else None

    def behind(self, title):
        """A window of that title behind a cover that is active. Now and then sway 1.10 never
        takes a new X window into its tree (4 in about 36 loaded runs, not pktraise's doing):
        such a pair is made again."""
        for _ in range(3):
            target = self.client.create(net_name=title)
            cover = self.client.create(net_name=title + " cover")
            if wait_until(lambda: self.active() == cover and
                          self.sway_says(title, "id") is not None, timeout=10, step=0.1):
                return target, cover
            self.client.command("destroy %d" % cover)
            self.client.command("destroy %d" % target)
        self.fail("sway did not show %r and its cover" % title)

    def match_raises(self, target, env):
        """pktraise with scripted frames: one that holds the capture string."""
        script = "dev=eth1||;frame=%s;loop=end" % b"xx-xw-match-xx".hex()
        result = self.run_as_user([FAKE, "-c", "xw-match", "-w", target],
                                  dict(env, PKTRAISE_FAKE_PCAP=script))
        self.assertEqual(result.returncode, 1, result)
        self.assertEqual(result.stdout.decode().splitlines()[-1], "activate window %d" % target)


class XWaylandDefault(XWaylandCases, unittest.TestCase):
    """sway as it comes: X clients' activations only mark the window urgent."""

    def test_a_match_leaves_the_target_shown_and_marked(self):
        target, cover = self.behind("xw shown target")
        self.client.command("observe")
        self.client.drain_events()
        self.match_raises(target, self.x11_env)
        # sway would take the minimize and never give the window back: none is asked for.
        self.assertEqual([e for e in self.client.drain_events()
                          if e.startswith("event message WM_CHANGE_STATE %d " % target)], [])
        self.assertTrue(wait_until(lambda: self.sway_says("xw shown target", "urgent")))
        self.assertTrue(self.shown(target), window_state(self.env, target, prefix=AS_USER))
        self.assertEqual(self.active(), cover)

    def test_a_minimized_target_comes_back(self):
        target, _ = self.behind("xw minimized target")
        self.client.command("minimize %d" % target)
        self.assertTrue(wait_until(lambda: not self.shown(target)))
        result = self.run_as_user([WINDOW_DRIVER, "activate", target], self.x11_env)
        self.assertEqual(result.stdout, b"activate window %d\n" % target)
        self.assertTrue(self.shown(target), window_state(self.env, target, prefix=AS_USER))

    def test_the_wlroots_desktop_activates_xwayland_windows(self):
        target, _ = self.behind("xw native target")
        listed = self.run_as_user([PKTRAISE, "-l", "xw native target"], self.env).stdout
        handles = [int(line.split(b"\t")[0]) for line in listed.splitlines()
                   if line.endswith(b"\txw native target")]
        self.assertEqual(len(handles), 1, listed)
        self.assertNotEqual(handles[0], target)
        self.match_raises(handles[0], self.env)
        self.assertTrue(wait_until(lambda: self.active() == target))
        self.assertTrue(self.shown(target))


class XWaylandFocusAllowed(XWaylandCases, unittest.TestCase):
    """sway told to let programs focus their windows."""
    config = "focus_on_window_activation focus"

    def test_a_match_leaves_the_target_shown_and_focused(self):
        target, _ = self.behind("xw focused target")
        self.match_raises(target, self.x11_env)
        self.assertTrue(wait_until(lambda: self.active() == target))
        self.assertTrue(self.shown(target))


@needs(have_gnome_shell(), NEEDS_GNOME_SHELL)
class XWaylandOnGnome(unittest.TestCase):
    """mutter's XWayland, reached through X11."""

    @classmethod
    def setUpClass(cls):
        cls.shell = cls.enterClassContext(GnomeSession(x11=True))
        cls.shell.set_overview(False)
        cls.env = dict(cls.shell.env, PKTRAISE_DESKTOP="x11")
        cls.client = TestClient(cls.env)
        cls.addClassCleanup(cls.client.close)

    def shown(self, window):
        wm_state, net_state = window_state(self.env, window)
        return wm_state == "Normal" and "_NET_WM_STATE_HIDDEN" not in net_state

    def behind(self, title):
        target = self.client.create(net_name=title)
        cover = self.client.create(net_name=title + " cover")
        self.assertTrue(wait_until(lambda: active_window(self.env) == cover, timeout=10))
        return target

    def test_a_match_leaves_the_target_shown_and_focused(self):
        target = self.behind("xw gnome target")
        script = "dev=eth1||;frame=%s;loop=end" % b"xx-xw-match-xx".hex()
        result = run([FAKE, "-c", "xw-match", "-w", str(target)],
                     dict(self.env, PKTRAISE_FAKE_PCAP=script))
        self.assertEqual(result.stdout.decode().splitlines()[-1], "activate window %d" % target)
        self.assertTrue(wait_until(lambda: active_window(self.env) == target, timeout=10))
        self.assertTrue(self.shown(target), window_state(self.env, target))

    def test_the_overview_does_not_keep_the_target_behind_it(self):
        # As after a login: the shell takes no X11 activation while its overview is shown.
        target = self.behind("xw gnome overview")
        self.shell.set_overview(True)
        result = run([WINDOW_DRIVER, "activate", str(target)], self.env)
        self.assertEqual(result.stdout, b"activate window %d\n" % target)
        self.assertTrue(wait_until(lambda: active_window(self.env) == target, timeout=10))
        self.assertEqual(self.shell.overview(), "hidden")

    def test_a_minimized_target_comes_back(self):
        target = self.behind("xw gnome minimized")
        self.client.command("minimize %d" % target)
        self.assertTrue(wait_until(lambda: not self.shown(target), timeout=10))
        result = run([WINDOW_DRIVER, "activate", str(target)], self.env)
        self.assertEqual(result.stdout, b"activate window %d\n" % target)
        self.assertTrue(wait_until(lambda: self.shown(target), timeout=10),
                        window_state(self.env, target))
        self.assertTrue(wait_until(lambda: active_window(self.env) == target, timeout=10))


if __name__ == "__main__":
    unittest.main()
