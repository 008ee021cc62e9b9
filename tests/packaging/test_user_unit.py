"""The systemd user unit pktraise@.service under a real `systemd --user`, as a user meets it.

The user manager runs in mount and network namespaces of the test's own: /etc/systemd/user is
emptied there (no unit the machine enabled starts), /run/systemd/system exists (the manager
refuses to start without it), /usr/local is empty and only an up loopback device is there to
capture on. Each case is an instance with its own settings file; a drop-in sends the
instance's output to a file, where the journal would have it.

Run by CTest with PKTRAISE_SOURCE_DIR and PKTRAISE_BINARY set.
"""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from requirements import missing, needs
from wayland_session import end_processes

SOURCE = os.environ.get("PKTRAISE_SOURCE_DIR", "")
BINARY = os.environ.get("PKTRAISE_BINARY", "")
UNIT = os.path.join(SOURCE, "packaging", "systemd", "pktraise@.service")
SYSTEMD = "/lib/systemd/systemd"

# The manager's own directories made private and empty, then the manager itself. Its log (to
# the console) and what its units would write to the kernel's log without a journal go nowhere.
START = """set -e
mount --bind /dev/null /dev/console
mount --bind /dev/null /dev/kmsg
mount -t tmpfs tmpfs /etc/systemd/user
# Units another install left there (make install's /usr/local/lib/systemd/user) stay out.
mount -t tmpfs tmpfs /usr/local
mkdir -p /run/systemd
mount -t tmpfs tmpfs /run/systemd
mkdir /run/systemd/system
ip link set lo up
exec "$0" --user
"""

# Stands in for pktraise in the unit that shows what the settings file hands it.
ARGUMENTS = """#!/bin/sh
for word in "$@"; do printf '<%s>\\n' "$word"; done
"""

# The refusal of a DEVICE setting, after its value.
NO_DEVICE = "is no capture device number; pktraise -d 0 lists them"

LOG_DROP_IN = "[Service]\nStandardOutput=append:%t/%i.log\n"


def can_run_user_manager():
    return (os.geteuid() == 0 and os.path.exists(SYSTEMD) and shutil.which("unshare")
            and shutil.which("systemctl"))


@needs(can_run_user_manager(), "needs root, unshare and systemd for a user manager of its own")
class UserUnitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="pktraise-unit-")
        os.chmod(cls.home, 0o700)
        cls.runtime = os.path.join(cls.home, "runtime")
        cls.config = os.path.join(cls.home, "config")
        cls.settings = os.path.join(cls.config, "pktraise")
        units = os.path.join(cls.config, "systemd", "user")
        for folder in (cls.runtime, cls.settings, units):
            os.makedirs(folder, mode=0o700)
        with open(UNIT) as f:
            unit = f.read()
        # As the installation names its binary.
        cls.write(os.path.join(units, "pktraise@.service"),
                  unit.replace("/usr/bin/pktraise", BINARY))
        arguments = os.path.join(cls.home, "arguments")
        cls.write(arguments, ARGUMENTS)
        os.chmod(arguments, 0o755)
        cls.write(os.path.join(units, "pktraise-arguments@.service"),
                  unit.replace("/usr/bin/pktraise", arguments))
        for template in ("pktraise@", "pktraise-arguments@"):
            os.makedirs(os.path.join(units, template + ".service.d"))
            cls.write(os.path.join(units, template + ".service.d", "log.conf"), LOG_DROP_IN)

        # SYSTEMD_IGNORE_CHROOT: in the suite's Debian 13 tree (a chroot) systemctl would
        # otherwise ignore every command but a few and say so.
        cls.env = {"PATH": os.environ["PATH"], "HOME": cls.home, "LANG": "C.UTF-8",
                   "XDG_RUNTIME_DIR": cls.runtime, "XDG_CONFIG_HOME": cls.config,
                   "SYSTEMD_IGNORE_CHROOT": "1"}
        cls.manager = subprocess.Popen(
            ["unshare", "--mount", "--net", "--propagation", "private", "sh", "-c", START,
             SYSTEMD], env=cls.env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        private = os.path.join(cls.runtime, "systemd", "private")
        deadline = time.monotonic() + 60
        while not os.path.exists(private) and cls.manager.poll() is None:
            if time.monotonic() > deadline:
                break
            time.sleep(0.1)
        if not os.path.exists(private) or cls.systemctl("is-system-running").stdout == "":
            cls.tearDownClass()
            missing("systemd --user did not start")

    @classmethod
    def tearDownClass(cls):
        # The manager stops its units as it ends.
        end_processes(cls.manager)
        shutil.rmtree(cls.home, ignore_errors=True)

    @staticmethod
    def write(path, text, mode="w"):
        with open(path, mode) as f:
            f.write(text)

    @classmethod
    def systemctl(cls, *args):
        return subprocess.run(["systemctl", "--user", *args], capture_output=True, text=True,
                              env=cls.env, timeout=60)

    def start(self, name, settings, template="pktraise"):
        """Starts an instance with these settings (bytes or text); returns its unit name."""
        self.write(os.path.join(self.settings, name + ".conf"),
                   settings if isinstance(settings, bytes) else settings.encode(), "wb")
        unit = "%s@%s.service" % (template, name)
        self.addCleanup(self.systemctl, "stop", unit)
        # --no-block: a start that fails is seen in the unit's state, not in systemctl's status.
        result = self.systemctl("start", "--no-block", unit)
        self.assertEqual(result.returncode, 0, result.stderr)
        return unit

    def state(self, unit):
        result = self.systemctl("show", "-p", "ActiveState,Result,ExecMainStatus,NRestarts",
                                unit)
        return dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)

    def wait_for(self, unit, done, timeout=150):
        """The unit's state once done(state) holds (the manager's restarts take real seconds)."""
        deadline = time.monotonic() + timeout
        while True:
            state = self.state(unit)
            if done(state):
                return state
            if time.monotonic() > deadline:
                self.fail("%s never reached the awaited state; last %s" % (unit, state))
            time.sleep(0.2)

    def output(self, name):
        path = os.path.join(self.runtime, name + ".log")
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as f:
            return f.read()

    def assert_failed_for_good(self, unit, state):
        self.assertEqual(state["ActiveState"], "failed", state)
        # Still failed after the restart delay: nothing started it again.
        time.sleep(6)
        self.assertEqual(self.state(unit), state)

    def test_incomplete_settings_are_refused_before_pktraise_runs(self):
        complete = {"DEVICE": "1", "CAPTURE": "INVITE sip:", "APP": "Zoiper5"}
        cases = [
            # (name, changes to the complete settings, words of the refusal)
            ("nodevice", {"DEVICE": None}, "DEVICE= " + NO_DEVICE),
            ("emptydevice", {"DEVICE": ""}, "DEVICE= " + NO_DEVICE),
            ("devicezero", {"DEVICE": "0"}, "DEVICE=0 " + NO_DEVICE),
            ("devicezeros", {"DEVICE": "00"}, "DEVICE=00 " + NO_DEVICE),
            ("automatic", {"DEVICE": "-1"}, "DEVICE=-1 " + NO_DEVICE),
            ("devicename", {"DEVICE": "eth0"}, "DEVICE=eth0 " + NO_DEVICE),
            ("nocapture", {"CAPTURE": None}, "CAPTURE, the capture string, is not set"),
            ("emptycapture", {"CAPTURE": ""}, "CAPTURE, the capture string, is not set"),
            ("blankcapture", {"CAPTURE": "   "}, "CAPTURE, the capture string, is not set"),
            ("nowindow", {"APP": None}, "neither APP nor TITLE names the window to raise"),
            ("emptywindow", {"APP": "", "TITLE": ""},
             "neither APP nor TITLE names the window to raise"),
            ("flashword", {"FLASH": "yes"}, "FLASH=yes is neither -f nor empty"),
        ]
        started = []
        for name, changes, refusal in cases:
            settings = dict(complete, **changes)
            text = "".join("%s=%s\n" % (key, value) for key, value in settings.items()
                           if value is not None)
            started.append((name, self.start(name, text), refusal))
        for name, unit, refusal in started:
            with self.subTest(name):
                state = self.wait_for(unit, lambda s: s["ActiveState"] in ("failed", "inactive"))
                self.assertEqual(
                    (state["Result"], state["ExecMainStatus"], state["NRestarts"]),
                    ("exit-code", "78", "0"))
                self.assertEqual(self.output(name), "%s/%s.conf: %s\n"
                                 % (self.settings, name, refusal))
        self.assert_failed_for_good(started[0][1], self.state(started[0][1]))

    def test_settings_pktraise_refuses_end_the_unit(self):
        unit = self.start("badnetwork", "DEVICE=1\nCAPTURE=x\nAPP=a\nNETWORK=10.0.0.0/33\n")
        state = self.wait_for(unit, lambda s: s["ActiveState"] in ("failed", "inactive"))
        self.assertEqual((state["Result"], state["ExecMainStatus"], state["NRestarts"]),
                         ("exit-code", "255", "0"))
        self.assertIn("Unable to compile packet filter", self.output("badnetwork"))
        self.assert_failed_for_good(unit, state)

    def test_unreadable_settings_end_at_the_start_limit(self):
        # systemd refuses a file that is not UTF-8 before anything runs ("resources").
        unit = self.start("latin1", b"DEVICE=1\nCAPTURE=caf\xe9\nAPP=a\n")
        state = self.wait_for(unit, lambda s: s["ActiveState"] == "failed")
        # Restarted until the limit, then left failed (systemd names the result by what failed
        # last, or by the limit).
        self.assertIn(state["Result"], ("resources", "start-limit-hit"), state)
        self.assertGreaterEqual(int(state["NRestarts"]), 1, state)
        self.assertEqual(self.output("latin1"), "")
        self.assert_failed_for_good(unit, state)

    def test_a_failure_of_pktraise_restarts_it(self):
        # Complete settings, but the manager has no desktop to give it: pktraise fails as it
        # does when the compositor or the session bus is gone.
        unit = self.start("nodesktop", "DEVICE=1\nCAPTURE=x\nAPP=a\n")
        self.wait_for(unit, lambda s: int(s["NRestarts"]) >= 2)
        output = self.output("nodesktop")
        self.assertNotIn("GOGOGO", output)
        self.assertNotIn(" - ", output)  # no device list

    def test_settings_file_syntax(self):
        # What the manual page and the example file state, as systemd reads the file.
        cases = [
            # (settings line, the capture string pktraise is given)
            ("CAPTURE=INVITE sip:", "INVITE sip:"),
            ("CAPTURE=  two  spaces  ", "two  spaces"),
            ('CAPTURE="quoted  text "', "quoted  text "),
            ("CAPTURE='a\\tb\\\\c'", "a\\tb\\\\c"),
            ("CAPTURE=a\\tb\\nc\\\\d", "atbnc\\d"),
            ('CAPTURE="say \\"hi\\" \\\\o/"', 'say "hi" \\o/'),
            ("CAPTURE=$HOME ${USER} %i", "$HOME ${USER} %i"),
            ("CAPTURE=one \\\n  line", "one   line"),
            ("CAPTURE=x # not a comment", "x # not a comment"),
        ]
        started = []
        for number, (line, _) in enumerate(cases):
            name = "syntax%d" % number
            started.append((name, self.start(name, "DEVICE=3\nTITLE=T\n%s\n" % line,
                                             "pktraise-arguments")))
        for (name, unit), (line, capture) in zip(started, cases):
            with self.subTest(line=line):
                self.wait_for(unit, lambda s: s["ActiveState"] == "inactive")
                self.assertEqual(self.output(name),
                                 "<-d>\n<3>\n<-c>\n<%s>\n<-n>\n<>\n<--title>\n<T>\n<--app>\n<>\n"
                                 % capture)
        # Neither a shell's export nor a comment sets anything.
        for name, text in (("exported", "DEVICE=3\nTITLE=T\nexport CAPTURE=x\n"),
                           ("commented", "DEVICE=3\nTITLE=T\n# CAPTURE=x\n; CAPTURE=y\n")):
            with self.subTest(name):
                unit = self.start(name, text, "pktraise-arguments")
                state = self.wait_for(unit, lambda s: s["ActiveState"] == "failed")
                self.assertEqual(state["ExecMainStatus"], "78")
                self.assertIn("CAPTURE, the capture string, is not set", self.output(name))


if __name__ == "__main__":
    unittest.main()
