"""The run sequence: which step ends the process, with which output and status, in which order.

Usage: test_run_sequence.py PKTRAISE PKTRAISE_FAKEPCAP

Library failures that a real system cannot produce on demand come from the test build linked
with the scripted stand-in capture library; everything else runs the real binary on the real
libpcap, inside a private network namespace (needs root; skipped otherwise).
"""
import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from requirements import needs
from netns import NetPair, have_netns
from pktraise_run import run, with_group_file
from x11_fixture import TestClient, our_orders, real_stacking, wait_until
from xsession import XSession

REAL = FAKE = None
# An X id no client of a fresh display owns: the blink and the activation find no window.
STALE = "77777777"


def no_window(handle=STALE):
    """What stderr says as the run starts when -w names no window."""
    return "Window handle %s names no window; see pktraise -l\n" % handle


DIALUP = r"\Device\NPF_GenericDialupAdapter"
NOTE = "No network range provided. Listening on every data.\n"
NO_CAPTURE = ("No capture string given. Use parameter -c to provide one.\n"
              "Call 'pktraise --help' for more.\n")
NO_DEVICES = "\nNo interfaces found! Make sure WinPcap is installed.\n"
MULTIPLE = "Multiple devices found. Please specify one with option '-d xx'.\n\n"
THREE = "dev=eth1|First|;dev=eth2||;dev=eth3|Third|255.255.0.0"
THREE_LIST = "1 - First\n2 - Network adapter 'eth2' on local host\n3 - Third\n"
OPENED = ["pcap_setfilter", "pcap_loop(0)", "pcap_freealldevs"]


def opening(name, buffer_bytes=8388608):
    """The calls that open name: snapshot 65536, promiscuous, 1 ms blocks, a kernel buffer of
    8 MiB unless -B says otherwise."""
    return ["pcap_create(%s)" % name, "pcap_activate(65536, 1, 1, %d)" % buffer_bytes]


def opened(name, filt="ip and tcp", mask="255.255.255.0", buffer_bytes=8388608):
    """The calls of a run that opens name, installs the filter, opens the early look on the same
    device with the same filter (2048 bytes, no read timeout, 256 KiB, immediate) and runs the loop
    until it fails."""
    compiled = "pcap_compile(%s, 1, %s)" % (filt, mask)
    return ["pcap_findalldevs", *opening(name, buffer_bytes), compiled, "pcap_setfilter",
            "pcap_create(%s)" % name, "pcap_activate(2048, 1, 0, 262144, immediate)", compiled,
            *OPENED]


LOOP_ENDED = "Error in pcap_loop: fake loop error\n"

AS_ROOT = ("run pktraise as root (sudo "
           "--preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR).")
# What a refused capture advises, by the user's standing with the capture group pktraise.
PERMISSION_ADVICE = {
    "no group": " Give this binary the capture capabilities (see PERMISSIONS in pktraise(1)), or "
                + AS_ROOT,
    "member": " Give this binary the capture capabilities (see PERMISSIONS in pktraise(1)), or "
              + AS_ROOT,
    "member from the next login": " You capture as a member of the group pktraise from your next "
                                  "login on: log in again, or " + AS_ROOT,
    "not a member": " Members of the group pktraise can capture (as root: usermod -aG pktraise "
                    "nobody, then log in again), or " + AS_ROOT,
}


def invalid_device(number, count):
    return ("Invalid device number %s: the number of capture devices is %d. "
            "Call 'pktraise -d 0' to list them.\n" % (number, count))

# name, script, args, status, stdout, stderr, calls (None: not checked)
FAKE_CASES = [
    ("list_option_ends_before_enumeration", THREE, ["-l", "no-such-title-kq7", "-c", "x", "-d",
                                                   "0"], 0, "", "", []),
    ("enumeration_failure", "findalldevs=error", ["-d", "0", "-c", "x"], 1, "",
     "Error in pcap_findalldevs_ex: fake enumeration failure\n", ["pcap_findalldevs"]),
    ("device_list_needs_no_capture_string", THREE, ["-d", "0"], 0, THREE_LIST, "", None),
    ("empty_device_list_printed", "", ["-d", "0"], 0, "", "", None),
    ("no_devices", "", ["-c", "x"], 1, NO_DEVICES, "", None),
    ("no_devices_before_device_number", "", ["-d", "2", "-c", "x"], 1, NO_DEVICES, "", None),
    ("device_number_beyond_list", THREE, ["-d", "4", "-c", "x"], 1,
     "Invalid device number 4: the number of capture devices is 3. "
     "Call 'pktraise -d 0' to list them.\n", "", ["pcap_findalldevs"]),
    ("device_number_before_capture_string", THREE, ["-d", "9"], 1,
     "Invalid device number 9: the number of capture devices is 3. "
     "Call 'pktraise -d 0' to list them.\n", "", None),
    ("ambiguous_before_capture_string", "dev=%s||;" % DIALUP + THREE, [], 0,
     MULTIPLE + "1 - Network adapter '%s' on local host\n" % DIALUP
     + "".join("%d%s" % (int(l[0]) + 1, l[1:]) + "\n" for l in THREE_LIST.splitlines()), "",
     None),
    ("one_device_no_capture_string", "dev=eth1||", [], 255, NO_CAPTURE, "", None),
    ("dialup_adapter_skipped", "dev=%s|Dial-up|;dev=eth7||" % DIALUP,
     ["-c", "x", "-w", STALE, "-n", "10.0.0.0/8"], 1, "", no_window() + LOOP_ENDED,
     opened("eth7", "ip and tcp and src net 10.0.0.0/8")),
    ("dialup_adapter_alone_chosen", "dev=%s||" % DIALUP, ["-c", "x", "-w", STALE], 1, NOTE,
     no_window() + LOOP_ENDED, opened(DIALUP)),
    ("numbered_device", THREE, ["-d", "2", "-c", "x", "-w", STALE], 1, NOTE,
     no_window() + LOOP_ENDED,
     opened("eth2")),
    # -1 is "no -d"; every other number below 1 names no device, as one past the end, and is
    # refused where that is, before the capture string and with nothing opened.
    *[("negative_device_number_%s" % number, THREE, ["-d", number, "-c", "x", "-w", STALE], 1,
       invalid_device(number, 3), "", ["pcap_findalldevs"])
      for number in ("-2", "-5", "-2147483648")],
    ("negative_device_number_before_capture_string", THREE, ["-d", "-2"], 1,
     invalid_device("-2", 3), "", ["pcap_findalldevs"]),
    ("negative_device_number_without_devices", "", ["-d", "-2", "-c", "x"], 1, NO_DEVICES, "",
     None),
    ("minus_one_is_no_device_number", "dev=eth1||", ["-d", "-1", "-c", "x", "-w", STALE], 1,
     NOTE, no_window() + LOOP_ENDED, opened("eth1")),
    ("netmask_from_first_address", THREE, ["-d", "3", "-c", "x", "-w", STALE, "-n",
                                           "192.168.0.0/16"], 1, "", no_window() + LOOP_ENDED,
     opened("eth3", "ip and tcp and src net 192.168.0.0/16", "255.255.0.0")),
    ("address_without_netmask", "dev=eth4||none", ["-c", "x", "-w", STALE], 1, NOTE,
     no_window() + LOOP_ENDED,
     opened("eth4")),
    # Filter syntax in the network text never reaches the filter compiler.
    ("network_text_with_filter_syntax", THREE, ["-d", "1", "-c", "x", "-w", STALE, "-n",
                                                "10.0.0.0/8 or udp"], 255,
     "Internal error: Unable to compile packet filter: ip and tcp and src net 10.0.0.0/8 or udp\n",
     "", ["pcap_findalldevs", *opening("eth1")]),
    # -B in KiB, from 1 to what the library's int of bytes holds.
    *[("buffer_size_%s" % kib, "dev=eth1||", ["-c", "x", "-w", STALE, "-B", kib], 1, NOTE,
       no_window() + LOOP_ENDED, opened("eth1", buffer_bytes=int(kib) * 1024))
      for kib in ("1", "65536", "2097151")],
    ("udp_and_ipv6", "dev=eth1||", ["-c", "x", "-w", STALE, "--udp", "--ipv6"], 1, NOTE,
     no_window() + LOOP_ENDED, opened("eth1", "(ip or ip6) and (tcp or udp)")),
    ("ipv6_network", "dev=eth1||", ["-c", "x", "-w", STALE, "-n", "fd77::/64", "--udp"], 1, "",
     no_window() + LOOP_ENDED, opened("eth1", "ip6 and (tcp or udp) and src net fd77::/64")),
    ("ipv6_network_text_with_filter_syntax", THREE, ["-d", "1", "-c", "x", "-w", STALE, "-n",
                                                     "fd77::/64 or udp", "--ipv6"], 255,
     "Internal error: Unable to compile packet filter: ip and tcp and src net fd77::/64 or udp\n",
     "", ["pcap_findalldevs", *opening("eth1")]),
    ("filter_not_installed", "dev=eth1||;setfilter=error", ["-c", "x", "-w", STALE], 255,
     NOTE + "Internal error: Unable to set packet filter.", "", opened("eth1")[:5]),
    ("frames_reach_the_matcher",
     "dev=eth1||;" + ";".join("frame=" + f.hex() for f in (b"xxABCxx", b"ABC", b"AB", b"C")),
     ["-c", "ABC", "-w", "7"], 1, NOTE + "activate window 7\n" * 2, no_window("7") + LOOP_ENDED,
     opened("eth1")),
    ("loop_error_text", "dev=eth1||;loop=error:The interface disappeared", ["-c", "x", "-w",
                                                                          STALE], 1, NOTE,
     no_window() + "Error in pcap_loop: The interface disappeared\n", opened("eth1")),
    ("loop_error_without_text", "dev=eth1||;loop=error:", ["-c", "x", "-w", STALE], 1, NOTE,
     no_window() + "Error in pcap_loop: the capture ended unexpectedly (result -1)\n",
     opened("eth1")),
    ("loop_ended_without_error", "dev=eth1||;loop=break", ["-c", "x", "-w", STALE], 1, NOTE,
     no_window() + "Error in pcap_loop: the capture ended unexpectedly (result -2)\n",
     opened("eth1")),
]


class RunSequence(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(XSession(with_wm=False))

    def check(self, result, status, stdout, stderr, calls=None):
        self.assertEqual(result.status, status, result)
        self.assertEqual(result.stdout, stdout, result)
        self.assertEqual(result.stderr, stderr, result)
        if calls is not None:
            self.assertEqual(result.calls, calls, result)

    def test_fake_library_cases(self):
        for name, script, args, status, stdout, stderr, calls in FAKE_CASES:
            with self.subTest(name):
                self.check(run([FAKE, *args], self.x.env, script), status, stdout, stderr, calls)

    def groups(self, line):
        """A group file of the test's own, with line (the capture group's, or nothing) in it."""
        folder = self.enterContext(tempfile.TemporaryDirectory())
        path = os.path.join(folder, "group")
        with open(path, "w") as f:
            f.write("root:x:0:\nnogroup:x:65534:\n" + line)
        return with_group_file(path)

    @needs(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
    def test_advice_only_for_the_failures_it_helps_with(self):
        # pcap_activate's status picks the advice: what lets the user capture for a permission
        # error, the device list for a device that went, none for anything else.
        devices = " See the devices with 'pktraise -d 0'."
        permission = PERMISSION_ADVICE["no group"]
        cases = [
            (-1, "fake open failure.", ""),  # PCAP_ERROR: its own words only
            (-8, "fake status -8 (fake open failure).", permission),  # PERM_DENIED
            (-11, "fake status -11 (fake open failure).", permission),  # PROMISC_PERM_DENIED
            (-5, "fake status -5 (fake open failure).", devices),  # NO_SUCH_DEVICE
            (-9, "fake status -9 (fake open failure).", devices),  # IFACE_NOT_UP
            (-6, "fake status -6 (fake open failure).", ""),  # RFMON_NOTSUP
            (-3, "fake status -3 (fake open failure).", ""),  # NOT_ACTIVATED
        ]
        # On a machine without the capture group, as root.
        prefix = self.groups("")
        for status, reason, advice in cases:
            with self.subTest(status=status):
                self.check(run([FAKE, "-c", "x", "-w", STALE], self.x.env,
                               "dev=eth1||;open=status:%d" % status, prefix=prefix),
                           1, NOTE + "Unable to open network device: rpcap://eth1",
                           "pktraise: %s%s\n" % (reason, advice),
                           ["pcap_findalldevs", *opening("eth1"), "pcap_close"])

    @needs(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
    def test_capture_group_advised_where_it_helps(self):
        # The user nobody (uid and gid 65534), refused the capture.
        cases = [
            # (the group file's capture group line, setpriv's group options, advice)
            ("", ["--clear-groups"], "no group"),
            ("pktraise:x:990:\n", ["--clear-groups"], "not a member"),
            ("pktraise:x:990:root,nobody\n", ["--clear-groups"], "member from the next login"),
            ("pktraise:x:990:nobody\n", ["--groups=990"], "member"),
            ("pktraise:x:990:\n", ["--groups=990"], "member"),
            ("pktraise:x:65534:\n", ["--clear-groups"], "member"),
        ]
        for line, groups, advice in cases:
            with self.subTest(line=line, groups=groups):
                prefix = self.groups(line) + ["setpriv", "--reuid=65534", "--regid=65534",
                                              *groups]
                result = run([FAKE, "-c", "x", "-w", STALE], self.x.env,
                             "dev=eth1||;open=status:-8", prefix=prefix)
                self.assertEqual(result.stderr, "pktraise: fake status -8 (fake open failure).%s\n"
                                 % PERMISSION_ADVICE[advice], result)

    def test_countdown_follows_the_network_note(self):
        # Without -w the countdown pick runs between the note and the opening of the device.
        result = run([FAKE, "-c", "x"], self.x.env, "dev=eth1||;open=error")
        self.assertEqual(result.status, 1, result)
        self.assertTrue(result.stdout.startswith(NOTE), result)
        self.assertTrue(result.stdout.endswith("Unable to open network device: rpcap://eth1"),
                        result)
        between = result.stdout[len(NOTE):-len("Unable to open network device: rpcap://eth1")]
        self.assertTrue(between == "" or between.startswith("You have 5 seconds"), result)


class WindowSteps(unittest.TestCase):
    """Where the target's steps stand among the others, seen on a real display under openbox:
    only -1 asks for the countdown (any other negative -w is a handle), and the target is
    blinked only once the capture is open."""

    @classmethod
    def setUpClass(cls):
        cls.session = cls.enterClassContext(XSession(with_wm=True))
        cls.client = cls.enterClassContext(contextlib.closing(TestClient(cls.session.env)))
        cls.client.command("observe")

    def test_countdown_only_for_minus_one_and_blink_only_once_open(self):
        env = self.session.env
        # The target above the other window: a blink lowers it to the bottom of the two.
        other = self.client.create(net_name="steps other")
        target = self.client.create(net_name="steps target")
        windows = [other, target]
        frame = "dev=eth1||;frame=%s" % b"xx".hex()
        # name, script, -w, status, stdout, blinked
        cases = [
            ("device fails to open", "dev=eth1||;open=error", target, 1,
             NOTE + "Unable to open network device: rpcap://eth1", False),
            ("filter does not compile", "dev=eth1||;compile=error", target, 255,
             NOTE + "Internal error: Unable to compile packet filter: ip and tcp\n", False),
            ("filter not installed", "dev=eth1||;setfilter=error", target, 255,
             NOTE + "Internal error: Unable to set packet filter.", False),
            ("capture opens", frame, target, 1, NOTE + "activate window %d\n" % target, True),
            # A countdown would print its ticks and the handle it took.
            ("-w -5 is a handle", frame, -5, 1, NOTE + "activate window -5\n", False),
            ("-w -2147483648 is a handle", frame, -2147483648, 1,
             NOTE + "activate window -2147483648\n", False),
        ]
        for name, script, handle, status, stdout, blinked in cases:
            with self.subTest(name):
                self.assertTrue(wait_until(lambda: real_stacking(env, windows) == windows))
                self.client.drain_events()
                result = run([FAKE, "-c", "x", "-w", str(handle)], env, script)
                self.assertEqual((result.status, result.stdout), (status, stdout), result)
                events = self.client.drain_events()
                lowered = [order for _, order in our_orders(events, windows)
                           if order[0] == target]
                self.assertEqual(bool(lowered), blinked, (windows, lowered, events))


@needs(have_netns(), "needs root for a private network namespace")
class RunSequenceRealLibrary(unittest.TestCase):
    """The real libpcap, in a namespace whose only interfaces are lo and one veth end."""

    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(XSession(with_wm=False))
        cls.net = cls.enterClassContext(NetPair())
        cls.prefix = cls.net.argv_in(cls.net.ns_capture, [])
        listing = run([REAL, "-d", "0"], cls.x.env, prefix=cls.prefix)
        cls.listing = listing.stdout
        cls.lo = re.search(r"^(\d+) - Network adapter 'lo' on local host$", cls.listing, re.M)
        cls.count = len(cls.listing.splitlines())

    def run_real(self, *args, prefix=()):
        return run([REAL, *args], self.x.env, prefix=self.prefix + list(prefix))

    def test_device_list_names_interfaces(self):
        self.assertIsNotNone(self.lo, self.listing)
        self.assertIn("Network adapter '%s' on local host\n" % self.net.if_capture, self.listing)
        numbers = [int(line.split(" - ")[0]) for line in self.listing.splitlines()]
        self.assertEqual(numbers, list(range(1, self.count + 1)))
        self.assertGreater(self.count, 1)

    def test_exits(self):
        lo = self.lo.group(1)
        bad_filter = "Internal error: Unable to compile packet filter: ip and tcp and src net %s\n"
        cases = [
            ("ambiguous", [], 0, MULTIPLE + self.listing, ""),
            ("no_capture_string", ["-d", lo], 255, NO_CAPTURE, ""),
            ("device_number_beyond_list", ["-d", str(self.count + 1), "-c", "x"], 1,
             "Invalid device number %d: the number of capture devices is %d. "
             "Call 'pktraise -d 0' to list them.\n" % (self.count + 1, self.count), ""),
            ("negative_device_number", ["-d", "-2", "-c", "x", "-w", STALE], 1,
             invalid_device("-2", self.count), ""),
            # Host bits set: a valid-looking network that the filter compiler refuses.
            ("filter_does_not_compile", ["-d", lo, "-c", "x", "-w", STALE, "-n", "10.0.0.1/8"],
             255, bad_filter % "10.0.0.1/8", ""),
            ("network_text_with_filter_syntax",
             ["-d", lo, "-c", "x", "-w", STALE, "-n", "127.0.0.0/8 or udp"], 255,
             bad_filter % "127.0.0.0/8 or udp", ""),
            # The same for IPv6: host bits set, and filter words after a prefix.
            ("ipv6_filter_does_not_compile", ["-d", lo, "-c", "x", "-w", STALE, "-n",
                                              "fd77::1/64"], 255,
             "Internal error: Unable to compile packet filter: ip6 and tcp and src net "
             "fd77::1/64\n", ""),
            ("ipv6_network_text_with_filter_syntax",
             ["-d", lo, "-c", "x", "-w", STALE, "--ipv6", "-n", "::1 or udp"], 255,
             bad_filter % "::1 or udp", ""),
            ("network_text_with_leading_zero",
             ["-d", lo, "-c", "x", "-w", STALE, "-n", "127.0.0.010"], 255,
             bad_filter % "127.0.0.010", ""),
        ]
        for name, args, status, stdout, stderr in cases:
            with self.subTest(name):
                result = self.run_real(*args)
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (status, stdout, stderr), result)

    def test_valid_set_up_reaches_the_capture_loop(self):
        proc = subprocess.Popen(
            self.prefix + [REAL, "-d", self.lo.group(1), "-c", "x", "-w", STALE, "-n",
                           "127.0.0.0/8"], env=self.x.env, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        try:
            time.sleep(1.5)
            running = proc.poll() is None
        finally:
            proc.kill()
            out, err = proc.communicate(timeout=10)
        self.assertTrue(running, "ended before capturing: %r" % ((out, err),))
        self.assertEqual((out, err), (b"", no_window().encode()))


if __name__ == "__main__":
    REAL, FAKE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
