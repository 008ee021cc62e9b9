"""GNOME's Wayland session as pktraise meets it: GNOME chosen before X11 when its window bridge
answers; without it (not installed, not enabled, installed since the login) the XWayland windows
as before, with one note that says how to enable it; GNOME Shell, the bus or the bridge going
away; and the privileges pktraise captures with: root (as under sudo) is refused by the user's
session bus, a same-user process holding file capabilities is served, down to a real TCP segment
raising a native window, with the extension as `make install` puts it."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from gnome_session import (BRIDGE_EXTENSION, BRIDGE_UUID, NEEDS_GNOME_SHELL, NOBODY,
                           GnomeSession, have_gnome_shell)
from native_window_cases import PrivilegeCases
from netns import have_netns
from requirements import needs
from wayland_fixture import WaylandTestClient
from wayland_session import empty_session_bus, end_processes
from x11_fixture import PKTRAISE, WINDOW_DRIVER, TestClient, run, spawned, wait_until

SOURCE = os.environ.get("PKTRAISE_SOURCE_DIR", "")
BUILD = os.environ.get("PKTRAISE_BUILD_DIR", "")
X11_ONLY = b"only X11 (XWayland) windows can be listed and raised in this session.\n"
ENABLE = b"gnome-extensions enable " + BRIDGE_UUID.encode()
LOG_OUT = b"log out and in once"
LOST = b"lost the connection to Wayland display"
LEFT = b"window bridge for pktraise has left the session bus"
BUS_NAME_HOLDER = os.environ.get("BUS_NAME_HOLDER", "bus_name_holder")


def titles(result):
    return [line.split(b"\t", 1)[1] for line in result.stdout.splitlines()]


class SessionWindows:
    """A native window and an XWayland one on a GNOME session with X11."""

    def open_windows(self, shell, name):
        self.client = WaylandTestClient(shell.env)
        self.addCleanup(self.client.close)
        self.x_client = TestClient(shell.env)
        self.addCleanup(self.x_client.close)
        self.native = self.client.create("%s native window" % name)
        self.x_window = self.x_client.create(net_name="%s xwayland window" % name)
        self.assertTrue(wait_until(
            lambda: shell.states("%s xwayland window" % name) is not None))


@needs(have_gnome_shell(), NEEDS_GNOME_SHELL)
class Choice(SessionWindows, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shell = cls.enterClassContext(GnomeSession(x11=True))

    def setUp(self):
        self.open_windows(self.shell, "chosen")

    def test_gnome_comes_before_x11(self):
        without_display = dict(self.shell.env)
        del without_display["DISPLAY"]
        # The bus socket in the runtime directory serves without DBUS_SESSION_BUS_ADDRESS.
        runtime_bus = dict(self.shell.env)
        del runtime_bus["DBUS_SESSION_BUS_ADDRESS"]
        cases = {"DISPLAY": self.shell.env, "no DISPLAY": without_display,
                 "bus in the runtime directory": runtime_bus,
                 "named": dict(self.shell.env, PKTRAISE_DESKTOP="gnome")}
        for name, env in cases.items():
            with self.subTest(name):
                result = run([PKTRAISE, "-l", "chosen"], env)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                # XWayland windows are GNOME Shell's windows too.
                self.assertCountEqual(titles(result), [b"chosen native window",
                                                       b"chosen xwayland window"])

    def test_windows_the_task_bar_leaves_out_are_not_listed(self):
        # XWayland windows, whose skip-taskbar state wmctrl sets as a pager does; a dialog kept
        # from the task bar, as most are, is still a window to raise.
        kept = self.x_client.create(net_name="chosen kept from the task bar")
        dialog = self.x_client.create(net_name="chosen dialog kept from the task bar",
                                      owner=self.x_window)
        for window in (kept, dialog):
            self.assertEqual(run(["wmctrl", "-i", "-r", str(window), "-b", "add,skip_taskbar"],
                                 self.shell.env).returncode, 0)
        self.assertTrue(wait_until(lambda: titles(run([PKTRAISE, "-l", "task bar"],
                                                      self.shell.env)) ==
                                   [b"chosen dialog kept from the task bar"]))

    def test_a_window_mutter_may_not_minimize_is_activated_without_a_minimize(self):
        # An X11 window whose Motif hints allow no minimize: the full raise's minimize leaves it
        # in place, and its activation still brings it to the front.
        title = "chosen unminimizable"
        window = self.x_client.create(net_name=title)
        self.assertEqual(run(["xprop", "-id", str(window), "-f", "_MOTIF_WM_HINTS", "32c",
                              "-set", "_MOTIF_WM_HINTS", "1, 0, 0, 0, 0"],
                             self.shell.env).returncode, 0)
        self.assertTrue(wait_until(lambda: [r[5] for r in self.shell.bridge("List")[1]
                                            if r[3] == title] == [False]))
        self.x_client.create(net_name="chosen unminimizable cover")
        self.assertTrue(wait_until(
            lambda: self.shell.states("chosen unminimizable cover") is not None))
        handles = dict((line.split(b"\t")[1], line.split()[0]) for line in
                       run([PKTRAISE, "-l", "chosen unminimizable"], self.shell.env)
                       .stdout.splitlines())
        run([WINDOW_DRIVER, "activate", handles[b"chosen unminimizable cover"]], self.shell.env)
        self.assertTrue(wait_until(
            lambda: "active" in self.shell.states("chosen unminimizable cover")))
        mark = self.shell.mark()
        result = run([WINDOW_DRIVER, "activate", handles[title.encode()]], self.shell.env)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertTrue(wait_until(lambda: self.shell.states(title) == {"active"}))
        reports = [states for states, _, seen in self.shell.changes_since(mark) if seen == title]
        self.assertNotIn("minimized", set().union(*reports), reports)

    def test_a_window_the_task_bar_leaves_out_is_no_target(self):
        # In front, it is still no window of the list: the bridge says no window has the focus,
        # and the countdown takes none (handle 0, which raises nothing).
        # Activated while listed; kept from the task bar after that, it keeps the focus.
        kept = self.x_client.create(net_name="chosen kept in front")
        self.assertTrue(wait_until(lambda: self.shell.states("chosen kept in front") is not None))
        listed = run([PKTRAISE, "-l", "chosen kept in front"], self.shell.env).stdout
        self.assertEqual(run([WINDOW_DRIVER, "activate", listed.split()[0]],
                             self.shell.env).returncode, 0)
        self.assertTrue(wait_until(lambda: "active" in
                                   (self.shell.states("chosen kept in front") or ())))
        self.assertEqual(run(["wmctrl", "-i", "-r", str(kept), "-b", "add,skip_taskbar"],
                             self.shell.env).returncode, 0)
        self.assertTrue(wait_until(lambda: titles(run([PKTRAISE, "-l", "chosen kept in front"],
                                                      self.shell.env)) == []))
        self.assertIn("active", self.shell.states("chosen kept in front"))
        self.assertEqual(self.shell.bridge("Focused"), 0)
        result = run([WINDOW_DRIVER, "pick"], self.shell.env, timeout=20)
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.endswith(b'\nUsing handle 0 ("")\n'), result.stdout)

    def test_bus_without_gnome_shell_falls_back_to_x11_with_the_reason(self):
        with empty_session_bus() as other:
            env = dict(self.shell.env, DBUS_SESSION_BUS_ADDRESS=other)
            result = run([PKTRAISE, "-l", "chosen"], env)
            self.assertEqual(result.returncode, 0)
            self.assertEqual(titles(result), [b"chosen xwayland window"])
            self.assertIn(X11_ONLY, result.stderr)
            self.assertIn(b"GNOME Shell is not on the session bus at\n%s:" % other.encode(),
                          result.stderr)


@needs(have_gnome_shell(), NEEDS_GNOME_SHELL)
class WithoutTheBridge(SessionWindows, unittest.TestCase):
    """The extension installed but not enabled, not installed, or installed since the shell
    started: the XWayland windows, and one note with what to do."""

    def note(self, result):
        """The fallback's stderr: the one line of the choice, then the note."""
        self.assertEqual(result.stderr.count(b"pktraise: "), 1, result.stderr)
        self.assertIn(X11_ONLY, result.stderr)
        self.assertIn(ENABLE, result.stderr)
        self.assertIn(LOG_OUT, result.stderr)
        return result.stderr

    def assert_falls_back(self, shell, why):
        # The X11 desktop does not know GNOME Shell's overview, which the session starts in.
        shell.set_overview(False)
        result = run([PKTRAISE, "-l", "fallback"], shell.env)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(titles(result), [b"fallback xwayland window"])
        self.assertIn(why, self.note(result))
        # An activation makes many calls; the note still comes once, and the X window is raised.
        result = run([WINDOW_DRIVER, "activate", str(self.x_window)], shell.env)
        self.assertEqual((result.returncode, result.stdout),
                         (0, b"activate window %d\n" % self.x_window))
        self.assertEqual(self.note(result).count(X11_ONLY), 1)
        self.assertTrue(wait_until(lambda: "active" in shell.states("fallback xwayland window")))
        # Named, GNOME does not serve: the note says why.
        result = run([PKTRAISE, "-l", "fallback"], dict(shell.env, PKTRAISE_DESKTOP="gnome"))
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assertIn(b"is not served by it", result.stderr)
        self.assertIn(why, result.stderr)
        # Without DISPLAY nothing is left to raise.
        env = dict(shell.env)
        del env["DISPLAY"]
        result = run([PKTRAISE, "-l", "fallback"], env)
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assertIn(b"and DISPLAY is not set", result.stderr)
        self.assertIn(ENABLE, result.stderr)

    def test_installed_but_not_enabled(self):
        shell = self.enterContext(GnomeSession(enabled=False, x11=True))
        self.open_windows(shell, "fallback")
        self.assert_falls_back(shell, b"and it is not enabled")
        # Enabled as the note says, with no new login: native windows from the next run on.
        shell.extension(enable=True)
        result = run([PKTRAISE, "-l", "fallback"], shell.env)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertCountEqual(titles(result), [b"fallback native window",
                                               b"fallback xwayland window"])
        shell.extension(enable=False)
        result = run([PKTRAISE, "-l", "fallback"], shell.env)
        self.assertEqual(titles(result), [b"fallback xwayland window"])
        self.assertIn(b"and it is not enabled", self.note(result))

    def test_another_program_owning_the_bridge_name_is_not_taken(self):
        # A program of the session owns the bridge's name while the extension is disabled: it
        # would learn of every match, and pktraise would raise nothing.
        shell = self.enterContext(GnomeSession(enabled=False, x11=True))
        self.open_windows(shell, "fallback")
        holder = subprocess.Popen(shell.as_user([BUS_NAME_HOLDER]), env=shell.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(end_processes, holder)
        self.assertEqual(holder.stdout.readline(), "ready\n")
        self.assertTrue(shell.bridge_on_bus())
        self.assert_falls_back(shell, b"and it is not enabled")
        result = run([PKTRAISE, "-l", "impostor"], shell.env)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"org.pktraise.WindowBridge is held by another program of the session",
                      self.note(result))
        holder.stdin.close()
        self.assertEqual(holder.stdout.read(), "")
        self.assertEqual(holder.wait(timeout=10), 0)

    def test_not_installed_or_installed_since_the_login(self):
        shell = self.enterContext(GnomeSession(bridge=None, x11=True))
        self.open_windows(shell, "fallback")
        self.assert_falls_back(shell, b"GNOME Shell does not know it")
        # Installed while the shell runs, the shell loads it only at the next login, and enabling
        # it now is refused ("does not exist", nothing kept) or, where gnome-extensions cannot
        # reach the shell's extension service (no gjs, as on the Debian 12 test machine), only
        # kept in the settings: the note has the log-out come first.
        shutil.copytree(BRIDGE_EXTENSION, os.path.join(
            shell.runtime_dir, "share", "gnome-shell", "extensions", BRIDGE_UUID))
        enabled = shell.run_as_user(["gnome-extensions", "enable", BRIDGE_UUID])
        kept = BRIDGE_UUID in shell.run_as_user(
            ["gsettings", "get", "org.gnome.shell", "enabled-extensions"]).stdout
        self.assertTrue(kept or (enabled.returncode != 0 and "does not exist" in enabled.stderr),
                        enabled)
        time.sleep(0.5)
        self.assertFalse(shell.bridge_on_bus())
        result = run([PKTRAISE, "-l", "fallback"], shell.env)
        note = self.note(result)
        self.assertIn(b"GNOME Shell does not know it", note)
        self.assertIn(b"log out and in once,\nthen enable it with\n    " + ENABLE, note)

    def test_not_loaded_by_this_shell(self):
        """A shell version the extension does not list, or an extension that fails: the note
        says which, with the shell's own words."""
        def out_of_date(tree):
            path = os.path.join(tree, "metadata.json")
            with open(path) as f:
                metadata = json.load(f)
            metadata["shell-version"] = ["3.38"]
            with open(path, "w") as f:
                json.dump(metadata, f)

        def failing(tree):
            for name in ("extension.js", "extension/__init__.js"):
                with open(os.path.join(tree, name)) as f:
                    text = f.read()
                with open(os.path.join(tree, name), "w") as f:
                    f.write(text.replace("    enable() {", "    enable() {\n"
                                         "        throw new Error('pktraise test failure');", 1))
        cases = [(out_of_date, rb"it does not list this GNOME Shell \(\d+\.\w+\) among the "
                               rb"versions it was\ntested on"),
                 (failing, rb"it failed in GNOME Shell: .*pktraise test failure")]
        for change, why in cases:
            with self.subTest(change.__name__), tempfile.TemporaryDirectory() as tmp:
                tree = os.path.join(tmp, BRIDGE_UUID)
                shutil.copytree(BRIDGE_EXTENSION, tree)
                change(tree)
                with GnomeSession(bridge=tree, wait_for_bridge=False) as shell:
                    result = run([PKTRAISE, "-l", "x"], shell.env)
                self.assertEqual((result.returncode, result.stdout), (1, b""))
                self.assertRegex(result.stderr, why)
                self.assertIn(ENABLE, result.stderr)


@needs(have_gnome_shell(), NEEDS_GNOME_SHELL)
class Loss(unittest.TestCase):
    """GNOME Shell, the bus or the bridge going away, or the shell no longer answering, ends the
    run with a message and status 1."""

    def setUp(self):
        self.shell = self.enterContext(GnomeSession())
        self.client = WaylandTestClient(self.shell.env)
        self.addCleanup(self.client.close)

    def idle_until(self, end):
        with spawned([WINDOW_DRIVER, "idle", "30000"], self.shell.env) as proc:
            self.assertEqual(proc.stdout.readline(), b"connected\n")
            end()
            out, err = proc.communicate(timeout=15)
        self.assertEqual((proc.returncode, out), (1, b""))
        return err

    def test_shell_going_away_while_idle_is_reported_at_once(self):
        # The compositor's connection or the bridge's name, whichever is noticed first.
        err = self.idle_until(self.shell.stop)
        self.assertTrue(LOST in err or LEFT + b" (GNOME Shell ended" in err, err)

    def test_bus_going_away_while_idle_is_reported_at_once(self):
        self.assertIn(b"lost the connection to the session bus; GNOME Shell can no longer",
                      self.idle_until(self.shell.stop_bus))

    def between_matches(self, change):
        """A run whose first match raised the window; change() comes before the second."""
        target = self.client.create("loss target")
        self.client.create("loss cover")
        handle = int(run([PKTRAISE, "-l", "loss target"], self.shell.env).stdout.split(b"\t")[0])
        with spawned([WINDOW_DRIVER, "activate", handle, "--repeat", 2], self.shell.env) as proc:
            self.assertEqual(proc.stdout.readline(), b"activate window %d\n" % handle)
            self.assertTrue(wait_until(lambda: "activated" in self.client.states(target)))
            with change():
                out, err = proc.communicate(b"\n", timeout=20)
        self.assertEqual(proc.returncode, 1)
        self.assertIn(out, (b"", b"activate window %d\n" % handle))
        return err

    def test_extension_disabled_while_idle_is_reported_at_once(self):
        err = self.idle_until(lambda: self.shell.extension(enable=False))
        self.assertIn(LEFT, err)
        self.assertIn(BRIDGE_UUID.encode() + b" was disabled", err)

    def test_shell_that_stops_answering_is_given_up_on(self):
        shell = self.shell

        class Stopped:
            def __enter__(_):
                os.kill(shell.proc.pid, signal.SIGSTOP)

            def __exit__(_, *exc):
                os.kill(shell.proc.pid, signal.SIGCONT)
                return False
        self.assertIn(b"GNOME Shell did not answer within 5 seconds",
                      self.between_matches(Stopped))


@needs(have_gnome_shell() and os.geteuid() == 0 and shutil.which("setcap") and have_netns()
       and BUILD, "needs root for namespaces and setcap, gnome-shell (deps/test.txt) and "
       "PKTRAISE_BUILD_DIR")
class Privileges(PrivilegeCases, unittest.TestCase):
    """GNOME Shell and its session bus run as an unprivileged user, as a desktop session does,
    with the extension where `make install` puts it."""
    gone_messages = (LOST, LEFT)

    @classmethod
    def setUpClass(cls):
        tmp = cls.enterClassContext(tempfile.TemporaryDirectory())
        os.chmod(tmp, 0o755)
        prefix = os.path.join(tmp, "prefix")
        installed = run(["make", "-C", SOURCE, "-o", "build", "install", "BUILD=" + BUILD,
                         "PREFIX=" + prefix], dict(os.environ, DESTDIR=""), timeout=120)
        assert installed.returncode == 0, installed.stdout + installed.stderr
        cls.extension = os.path.join(prefix, "share", "gnome-shell", "extensions", BRIDGE_UUID)
        cls.set_up_capture(os.path.join(prefix, "bin", "pktraise"), "10.82.0")

    def setUp(self):
        self.shell = self.desktop = self.enterContext(
            GnomeSession(user=NOBODY, bridge=self.extension))
        self.client = WaylandTestClient(self.shell.env)
        self.addCleanup(self.client.close)


if __name__ == "__main__":
    unittest.main()
