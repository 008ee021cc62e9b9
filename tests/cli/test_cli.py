"""The command line as a user meets it: usage, version, malformed lines, option values.

Usage: test_cli.py PKTRAISE PKTRAISE_FAKEPCAP

Value checks run the test build on the scripted capture library, which hands one frame holding
"x" to the matcher, so the activation line shows which window value the run sequence used.
"""
import re
import sys
import unittest

from pktraise_run import run
from xsession import XSession

REAL = FAKE = None
ONE_FRAME = "dev=eth1||;frame=" + b"..x..".hex()

OPTIONS = [  # flag, name, value description, help text
    ("d", "device", "index number",
     "Network device to capture. Omit this parameter for auto-detection or pass '0' to display "
     "a list of possible network devices."),
    ("w", "window", "window handle",
     "Window handle to activate (as decimal). If left empty, you have 5 seconds to switch to the "
     "window which is then used as handle. After 5 seconds, pktraise will flash the window that "
     "has the current focus as confirmation."),
    ("c", "capture", "capture string", "String to look for in the network stream."),
    ("n", "network", "ip network",
     "IP address or network to look for. Format is xxx.xxx.xxx.xxx[/yy], e.g. 192.168.0.0/16 or "
     "10.0.0.1"),
    ("l", "list", "search string",
     "List all window handles with their window name containing this parameter. Then exit"),
    ("f", "flash", None, "Flashes the window in task bar instead of bringing to foreground"),
    (None, "title", "title text",
     "Activate the window whose title contains this text (case-sensitive), looked for at each "
     "match, instead of a window handle. No countdown and no confirmation flash."),
    (None, "app", "application id",
     "Activate the window of this application id (the window class on X11, the app_id on "
     "Wayland, the program's file name without .exe on Windows), looked for at each match, "
     "instead of a window handle; with --title, a window that matches both."),
    ("B", "buffer-size", "KiB",
     "Size of the kernel's capture buffer in KiB, as tcpdump's -B (default 8192, from 1 to "
     "2097151). Frames that arrive while it is full are dropped, which pktraise reports."),
    (None, "udp", None, "Search UDP datagrams as well as TCP segments (SIP's default transport)."),
    (None, "ipv6", None,
     "Search IPv6 frames as well as IPv4 ones. With -n, an IPv6 address or prefix (e.g. "
     "fd00::/8) selects IPv6 frames from that network."),
]

MALFORMED = [
    ["-d", "x"],
    ["-d", "1x"],
    ["-w", "1.5"],
    ["-c", "abc", "-c", "def"],
    ["-d", "1", "--device", "2"],
    ["-c"],
    ["--network"],
    ["-q"],
    ["--colour"],
    ["stray"],
    ["-f", "yes"],
    # A window named by what it shows or by its handle, not both.
    ["--title", "x", "-w", "5", "-c", "x"],
    ["--app", "x", "--window", "0", "-c", "x"],
    ["--title", "x", "--title", "y"],
    # The capture buffer: whole KiB from 1 to 2097151.
    ["-B", "0", "-c", "x"],
    ["-B", "-1", "-c", "x"],
    ["--buffer-size", "2097152", "-c", "x"],
    ["-B", "x"],
    ["-B", "1.5"],
    ["-B"],
    ["--udp", "yes"],
]


def words(text):
    return " ".join(text.split())


class CommandLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(XSession(with_wm=False))

    def test_version(self):
        result = run([REAL, "--version"])
        self.assertEqual(result.status, 0, result)
        self.assertRegex(result.stdout, r"version: none\n")

    def test_usage(self):
        for flag in ("-h", "--help"):
            with self.subTest(flag):
                result = run([REAL, flag])
                self.assertEqual((result.status, result.stderr), (0, ""), result)
                out = words(result.stdout)
                for short, name, value, help_text in OPTIONS:
                    if not short and not value:
                        entry = "--%s %s" % (name, help_text)
                    elif not short:
                        entry = "--%s <%s> %s" % (name, value, help_text)
                    elif value:
                        entry = "-%s <%s>, --%s <%s> %s" % (short, value, name, value, help_text)
                    else:
                        entry = "-%s, --%s %s" % (short, name, help_text)
                    self.assertIn(entry, out)
                # The program message, printed after the option list, is empty.
                tail = result.stdout.split("Displays usage information and exits.", 1)[1]
                self.assertEqual(tail.strip(), "", result)

    def test_malformed_lines(self):
        for args in MALFORMED:
            with self.subTest(args=args):
                result = run([REAL, *args])
                self.assertEqual((result.status, result.stdout), (1, ""), result)
                self.assertTrue(result.stderr.startswith("PARSE ERROR:"), result)
                self.assertIn("USAGE", result.stderr)

    def test_buffer_size_out_of_range_says_the_range(self):
        for value in ("0", "2097152"):
            with self.subTest(value=value):
                result = run([REAL, "-c", "x", "-B", value])
                self.assertEqual(result.status, 1, result)
                self.assertIn("out of range: the capture buffer takes 1 to 2097151 KiB",
                              words(result.stderr))
                self.assertIn("--buffer-size", result.stderr)

    def test_window_minus_one_is_no_window(self):
        omitted = run([FAKE, "-c", "x"], self.x.env, ONE_FRAME)
        given = run([FAKE, "-c", "x", "-w", "-1"], self.x.env, ONE_FRAME)
        self.assertEqual((given.status, given.stdout, given.stderr),
                         (omitted.status, omitted.stdout, omitted.stderr))
        # Both go through the countdown pick instead of using -1 as a handle.
        self.assertNotIn("activate window -1\n", given.stdout)
        self.assertEqual(len(re.findall(r"^activate window -?\d+$", given.stdout, re.M)), 1)

    def test_a_named_target_skips_the_countdown_and_blink(self):
        # -w -1 is no -w; the scripted frame then finds no window of that title (no desktop
        # beyond a bare X server here), and the run goes on to the loop's end.
        for args in (["--title", "nothing has this"], ["--app", "none.such", "-w", "-1"]):
            with self.subTest(args=args):
                result = run([FAKE, "-c", "x", *args], self.x.env, ONE_FRAME)
                self.assertEqual(result.status, 1, result)
                self.assertRegex(result.stdout, r"^No network range provided. Listening on every "
                                 r"data.\nno window to activate: none has .*\n$")

    def test_options_in_any_order(self):
        orders = [
            ["-f", "-c", "x", "-w", "7", "-d", "1"],
            ["-d", "1", "-w", "7", "-c", "x", "-f"],
            ["--capture", "x", "--flash", "--device", "1", "--window", "7"],
            ["--window", "7", "-f", "--device", "1", "-c", "x"],
        ]
        results = [run([FAKE, *args], self.x.env, ONE_FRAME) for args in orders]
        for args, result in zip(orders, results):
            with self.subTest(args=args):
                self.assertEqual(result.status, 1, result)
                self.assertEqual(result.stdout, "No network range provided. Listening on every "
                                 "data.\nactivate window 7\n", result)


if __name__ == "__main__":
    REAL, FAKE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
