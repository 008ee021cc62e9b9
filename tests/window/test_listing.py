"""The window listing (pktraise -l TEXT) on a real X display, under the window manager
PKTRAISE_TEST_WM (openbox by default)."""
import unittest

from xsession import XSession
from x11_fixture import (PKTRAISE, TestClient, client_list, driver, manager_session, run,
                         under_test_wm, wait_until)

LONG_TITLE = b"listing long " + b"x" * 1500 + b" TAILMARK"
CONTROL_TITLE = b"listing ctl\x1b[2J\x07\x7f\tend\x00tail"
# C1 controls raw and encoded, then an overlong '/', a surrogate, a code point past U+10FFFF and
# a sequence cut short: one '?' per control, one per byte of invalid UTF-8.
C1_TITLE = b"listing c1 \x9d2;HIJACK\x9c \xc2\x9d2;HIJACK\xc2\x9c"
INVALID_TITLE = b"listing invalid \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x82 stop"
# The 1023 bytes kept end in the middle of the euro sign.
CUT_TITLE = b"listing cut " + b"x" * (1023 - 12 - 2) + "\u20ac".encode()


def listing(env, text):
    result = run([PKTRAISE, "-l", text], env)
    return result.returncode, result.stdout, result.stderr


def lines(*windows):
    return b"".join(b"%10d\t%s\n" % (w, title) for w, title in windows)


@under_test_wm
class Listing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = manager_session(cls)
        cls.client = TestClient(cls.session.env)
        c = cls.client
        cls.alpha = c.create(net_name="listing alpha")
        # One twin has only the ICCCM title, like xterm.
        cls.twin1 = c.create(net_name="listing twin")
        cls.twin2 = c.create(wm_name=b"listing twin")
        cls.utf8 = c.create(net_name="listing ünïcode ✓", wm_name=b"listing latin1")
        # An ICCCM title of type STRING is Latin-1: ü, and a C1 control that stays one.
        cls.latin1 = c.create(wm_name=b"listing string \xfcber \x9b2J")
        cls.control = c.create(net_name=CONTROL_TITLE)
        cls.long = c.create(net_name=LONG_TITLE)
        cls.c1 = c.create(net_name=C1_TITLE)
        cls.invalid = c.create(net_name=INVALID_TITLE)
        cls.cut = c.create(net_name=CUT_TITLE)
        cls.lower = c.create(net_name="listing casefold")
        cls.untitled = c.create()
        # Closed to the tray by its application: no longer managed, still a titled top-level.
        cls.withdrawn = c.create(net_name="listing withdrawn")
        c.withdraw(cls.withdrawn, cls.session.env)
        # What toolkits keep unmapped: a never-mapped helper (Qt's client leader), and a dialog
        # closed and kept (GTK 4), which its application shows again.
        cls.helper = int(c.command("helper %s" % b"listing helper".hex()))
        cls.owner = c.create(net_name="listing owner")
        cls.closed_dialog = c.create(net_name="listing closed dialog", owner=cls.owner)
        c.withdraw(cls.closed_dialog, cls.session.env)
        # Decorated by a program of its own, as mutter 48 decorates its clients: a child of the
        # root with the client's title, marked with _MUTTER_FRAME_FOR.
        cls.framed = c.create(net_name="listing framed")
        cls.frame = int(c.command("frame %d marked" % cls.framed))
        # fluxbox adds a new window to its client list a while after mapping it.
        if not wait_until(lambda: cls.framed in client_list(cls.session.env)):
            raise AssertionError("window %d never managed" % cls.framed)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()

    def test_search_texts(self):
        cases = [
            ("listing alpha", [(self.alpha, b"listing alpha")]),
            ("twin", [(self.twin1, b"listing twin"), (self.twin2, b"listing twin")]),
            # _NET_WM_NAME wins over WM_NAME, and its UTF-8 comes out unchanged.
            ("ünïcode", [(self.utf8, "listing ünïcode ✓".encode())]),
            ("latin1", []),
            ("listing string", [(self.latin1, "listing string über ?2J".encode())]),
            # Control bytes, the zero byte included, are shown as '?'; the rest stays.
            ("listing ctl", [(self.control, b"listing ctl?[2J???end?tail")]),
            ("end", [(self.control, b"listing ctl?[2J???end?tail")]),
            # C1 controls, raw or encoded, and invalid UTF-8: what reaches the terminal is
            # valid UTF-8 without a control character.
            ("listing c1", [(self.c1, b"listing c1 ?2;HIJACK? ?2;HIJACK?")]),
            ("listing invalid", [(self.invalid, b"listing invalid ?? ??? ???? ?? stop")]),
            ("listing cut", [(self.cut, CUT_TITLE[:1021] + b"??")]),
            # Cut to 1023 bytes, and only those are searched.
            ("listing long", [(self.long, LONG_TITLE[:1023])]),
            ("TAILMARK", []),
            ("casefold", [(self.lower, b"listing casefold")]),
            ("withdrawn", [(self.withdrawn, b"listing withdrawn")]),
            ("listing helper", []),
            ("closed dialog", []),
            # The client, not its frame: under mutter 48 every decorated window has one.
            ("framed", [(self.framed, b"listing framed")]),
            ("CASEFOLD", []),
            ("nothing has this title", []),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                status, out, err = listing(self.session.env, text)
                self.assertEqual(status, 0)
                # In the window manager's order, which is not always the order of mapping.
                self.assertEqual(sorted(out.splitlines(keepends=True)),
                                 sorted(lines(*expected).splitlines(keepends=True)))
                self.assertEqual(err, b"")

    def test_no_window_of_the_managers_own(self):
        # Its frames, check window and helpers are children of the root too; some have titles.
        env = self.session.env
        listed = driver(env, "list", "").stdout
        handles = {int(line.split(b"\t")[0]) for line in listed.splitlines()}
        self.assertIn(self.withdrawn, handles)
        mask = int(self.client.command("id-mask"))
        base = self.client.manager_id_base(env)
        managers = {h for h in handles if h & ~mask == base}
        self.assertEqual(managers - set(client_list(env)), set(), listed)

    def test_every_titled_window_once(self):
        status, out, _ = listing(self.session.env, "listing")
        self.assertEqual(status, 0)
        handles = [int(line.split(b"\t")[0]) for line in out.splitlines()]
        self.assertEqual(sorted(handles), sorted([self.alpha, self.twin1, self.twin2, self.utf8,
                                                  self.latin1,
                                                  self.control, self.long, self.c1,
                                                  self.invalid, self.cut, self.lower,
                                                  self.withdrawn, self.framed, self.owner]))
        for line in out.splitlines():
            self.assertRegex(line, rb"^ {0,9}\d{1,10}\t")
            self.assertEqual(len(line.split(b"\t")[0]), 10)


class WithoutManager(unittest.TestCase):
    """Without a window manager the client list is ours to write: it can name a window that has
    gone, or a client inside a frame that a program made which is no window manager."""

    @classmethod
    def setUpClass(cls):
        cls.session = cls.enterClassContext(XSession(with_wm=False))
        cls.client = TestClient(cls.session.env)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()

    def assert_listed(self, text, *windows):
        status, out, err = listing(self.session.env, text)
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, lines(*windows))

    def test_gone_window_is_skipped(self):
        # As if it closed between the enumeration and its title read: skipped, no X error.
        before = self.client.create(net_name="vanish before")
        gone = self.client.create(net_name="vanish gone")
        after = self.client.create(net_name="vanish after")
        self.client.command("destroy %d" % gone)
        self.client.command("set-client-list %d %d %d" % (before, gone, after))
        self.assert_listed("vanish", (before, b"vanish before"), (after, b"vanish after"))

    def test_frame_holding_a_client_is_left_out(self):
        # Unmarked, made by another client (as mutter 48's frames program is): holding a managed
        # client is what makes it a frame.
        framed = self.client.create(net_name="held framed")
        other = self.client.create(net_name="held other")
        self.client.command("frame %d holding" % framed)
        self.client.command("set-client-list %d %d" % (framed, other))
        self.assert_listed("held", (framed, b"held framed"), (other, b"held other"))


if __name__ == "__main__":
    unittest.main()
