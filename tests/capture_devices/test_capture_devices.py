"""Capture devices on the real libpcap, in network namespaces made for each test: the device
numbers while links go down and up, and what pktraise says when a device cannot be opened. Needs
root; skipped otherwise.

Usage: test_capture_devices.py PKTRAISE
"""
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
from pktraise_run import capability_copy, run, with_group_file
from xsession import XSession

PKTRAISE = None
STALE = "77777777"  # no client of a fresh display owns this X id
UNPRIVILEGED = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
# Refused to nobody on a machine whose capture group nobody is not in.
NO_PERMISSION = (
    "pktraise: You don't have permission to perform this capture on that device (socket: "
    "Operation not permitted). Members of the group pktraise can capture (as root: usermod -aG "
    "pktraise nobody, then log in again), or run pktraise as root (sudo "
    "--preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR).\n")
SEE_DEVICES = " See the devices with 'pktraise -d 0'.\n"


def listing(net, env):
    result = run([PKTRAISE, "-d", "0"], env, prefix=net.argv_in(net.ns_capture, []))
    assert result.status == 0 and result.stderr == "", result
    return result.stdout.splitlines()


def interfaces_by_index(net):
    """The capturing namespace's interface names, lowest interface index first."""
    out = net.run_in(net.ns_capture, ["ip", "-o", "link"], capture_output=True, text=True,
                     check=True).stdout
    found = re.findall(r"^(\d+): ([^:@\s]+)", out, re.M)
    return [name for _, name in sorted(found, key=lambda f: int(f[0]))]


@needs(have_netns(), "needs root for network namespaces")
class DeviceNumbers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(XSession(with_wm=False))

    def test_numbers_stay_while_links_go_down_and_up(self):
        # libpcap lists interfaces that are up and running first, so each of these steps would
        # move the veth end against lo and the pseudo-devices.
        with NetPair() as net:
            first = listing(net, self.x.env)
            names = interfaces_by_index(net)
            self.assertEqual(first[:len(names)],
                             ["%d - Network adapter '%s' on local host" % (n, name)
                              for n, name in enumerate(names, 1)])
            self.assertIn(net.if_capture, names)
            self.assertIn("Pseudo-device that captures on all interfaces", first[len(names)])
            for step, (up, sender_end) in (("capturing end down", (False, False)),
                                           ("capturing end up", (True, False)),
                                           ("carrier lost", (False, True)),
                                           ("carrier back", (True, True))):
                with self.subTest(step):
                    net.set_link(up, sender_end=sender_end)
                    self.assertEqual(listing(net, self.x.env), first)


@needs(have_netns(), "needs root for network namespaces")
class OpenFailures(unittest.TestCase):
    """The status line stays as it was on standard output; the reason follows on standard error."""

    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(XSession(with_wm=False))

    def open_line(self, net):
        return "Unable to open network device: rpcap://" + net.if_capture

    def capture_args(self, net):
        return ["-d", net.device_number(PKTRAISE), "-c", "x", "-w", STALE, "-n", "10.0.0.0/8"]

    def test_without_capture_permission(self):
        with NetPair() as net, tempfile.TemporaryDirectory() as folder:
            groups = os.path.join(folder, "group")
            with open(groups, "w") as f:
                f.write("root:x:0:\nnogroup:x:65534:\npktraise:x:990:\n")
            prefix = net.argv_in(net.ns_capture, with_group_file(groups) + UNPRIVILEGED)
            result = run([PKTRAISE, *self.capture_args(net)], self.x.env, prefix=prefix)
            self.assertEqual((result.status, result.stdout, result.stderr),
                             (1, self.open_line(net), NO_PERMISSION), result)

            # On a console the reason starts a line of its own after the unterminated status line.
            leader, follower = os.openpty()
            try:
                proc = subprocess.run(prefix + [PKTRAISE, *self.capture_args(net)], env=self.x.env,
                                      stdin=subprocess.DEVNULL, stdout=follower,
                                      stderr=subprocess.PIPE, timeout=60)
                os.close(follower)
                follower = None
                console = os.read(leader, 4096).decode()
            finally:
                if follower is not None:
                    os.close(follower)
                os.close(leader)
            self.assertEqual((proc.returncode, console, proc.stderr.decode()),
                             (1, self.open_line(net), "\n" + NO_PERMISSION))

    def test_device_down(self):
        with NetPair() as net:
            args = self.capture_args(net)
            net.set_link(False)
            result = run([PKTRAISE, *args], self.x.env, prefix=net.argv_in(net.ns_capture, []))
            self.assertEqual((result.status, result.stdout, result.stderr),
                             (1, self.open_line(net),
                              "pktraise: That device is not up." + SEE_DEVICES), result)

    def test_device_vanished_during_the_countdown(self):
        with NetPair() as net:
            args = ["-d", net.device_number(PKTRAISE), "-c", "x"]
            proc = net.popen_in(net.ns_capture, [PKTRAISE, *args], env=self.x.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
            started = b""
            while b"GOGOGO!" not in started:
                chunk = proc.stdout.read1(4096)
                self.assertTrue(chunk, "ended before the countdown: %r" % started)
                started += chunk
            net.delete_link()
            out, err = proc.communicate(timeout=30)
            stdout = (started + out).decode()
            self.assertEqual(proc.returncode, 1, (stdout, err))
            self.assertTrue(stdout.endswith("\n" + self.open_line(net)), stdout)
            self.assertEqual(err.decode(), "pktraise: No such device exists." + SEE_DEVICES)


@needs(have_netns() and shutil.which("setcap"), "needs root for network namespaces, and setcap")
class NetfilterQueue(unittest.TestCase):
    """libpcap's netfilter queue device holds the packets queued to it until it gives its verdict,
    and keeps every other program from the queue: a capability holder (the capture group) may not
    open it, root may. Its number is the same for both."""

    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(XSession(with_wm=False))
        cls.holder = capability_copy(PKTRAISE,
                                     cls.enterClassContext(tempfile.TemporaryDirectory()))
        # A copy set-user-ID to root: run by a normal user, it is root only in its effective id.
        folder = cls.enterClassContext(tempfile.TemporaryDirectory())
        os.chmod(folder, 0o755)
        cls.set_user_id = shutil.copy(PKTRAISE, os.path.join(folder, "pktraise"))
        os.chmod(cls.set_user_id, 0o4755)

    def bound_queues(self, net):
        """The netfilter queues bound in the capturing namespace, by number."""
        table = net.run_in(net.ns_capture, ["cat", "/proc/net/netfilter/nfnetlink_queue"],
                           capture_output=True, text=True, check=True).stdout
        return [int(line.split()[0]) for line in table.splitlines()]

    def start(self, net, argv, number):
        return net.popen_in(net.ns_capture, [*argv, "-d", number, "-c", "x", "-w", STALE],
                            env=self.x.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)

    def test_refused_to_a_capability_holder_or_set_user_id_open_to_root(self):
        with NetPair() as net:
            as_root = listing(net, self.x.env)
            held = run([self.holder, "-d", "0"], self.x.env,
                       prefix=net.argv_in(net.ns_capture, UNPRIVILEGED))
            self.assertEqual((held.status, held.stdout.splitlines(), held.stderr),
                             (0, as_root, ""), held)
            number = next(line.split(" - ")[0] for line in as_root
                          if line.endswith(" - Linux netfilter queue (NFQUEUE) interface"))

            # Watched while it runs: the queue is never bound, and the run ends at once.
            for name, binary in (("a capability holder", self.holder),
                                 ("a set-user-ID copy", self.set_user_id)):
                with self.subTest(name):
                    proc = self.start(net, UNPRIVILEGED + [binary], number)
                    seen = []
                    while proc.poll() is None and not seen:
                        seen = self.bound_queues(net)
                    if seen:
                        proc.kill()
                        proc.wait()
                    self.assertEqual(seen, [], "%s bound a netfilter queue" % name)
                    out, err = proc.communicate(timeout=30)
                    self.assertEqual((proc.returncode, out.decode()),
                                     (1, "Unable to open network device: rpcap://nfqueue"), err)
                    self.assertEqual(err.decode(),
                                     "pktraise: The netfilter queue does more than capture: the "
                                     "packets queued to it wait for its verdict, and no other "
                                     "program can take the queue meanwhile. Only root may open "
                                     "it.\n")

            proc = self.start(net, [PKTRAISE], number)
            deadline = time.monotonic() + 10
            while proc.poll() is None and not self.bound_queues(net) and \
                    time.monotonic() < deadline:
                time.sleep(0.02)
            if proc.poll() is not None:
                self.fail("root's capture on the queue ended: %r" % (proc.communicate(),))
            self.assertEqual(self.bound_queues(net), [0])


if __name__ == "__main__":
    PKTRAISE = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
