"""scripts/install-deps.sh against package lists of the test's own, with dpkg-query, apt-cache,
apt-get and id stand-ins first on PATH: what it installs for which machine, without touching the
real package database.

Run by CTest with PKTRAISE_SOURCE_DIR set.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.environ.get("PKTRAISE_SOURCE_DIR", ""), "scripts", "install-deps.sh")

# The stand-ins read the machine from files in $STUBS and log what they are asked to do.
STANDINS = {
    # Every package with its state, as `dpkg-query -W -f='${Package} ${Status}\n'` prints them.
    "dpkg-query": 'cat "$STUBS/installed"\n',
    # A candidate for the packages this release offers, "(none)" for the others.
    "apt-cache": '[ "$1" = policy ] || exit 2\n'
                 'printf "%s:\\n  Installed: (none)\\n" "$2"\n'
                 'if grep -qx "$2" "$STUBS/offered"; then echo "  Candidate: 1.0-1"\n'
                 'else echo "  Candidate: (none)"; fi\n',
    "apt-get": 'echo "$*" >>"$STUBS/apt-get.log"\n',
    "id": '[ "$1" = -u ] && cat "$STUBS/uid"\n',
}


OK = "install ok installed"


class InstallDeps(unittest.TestCase):
    def run_script(self, lines, installed=(), offered=(), uid=0):
        """Runs the script on one package list; returns (status, stderr, apt-get calls)."""
        tree = self.enterContext(tempfile.TemporaryDirectory())
        os.makedirs(os.path.join(tree, "scripts"))
        shutil.copy(SCRIPT, os.path.join(tree, "scripts"))
        os.makedirs(os.path.join(tree, "deps"))
        with open(os.path.join(tree, "deps", "case.txt"), "w") as f:
            f.write("".join(line + "\n" for line in lines))
        stubs = os.path.join(tree, "stubs")
        os.makedirs(stubs)
        for name, body in STANDINS.items():
            path = os.path.join(stubs, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body)
            os.chmod(path, 0o755)
        for name, text in (("installed", "".join("%s %s\n" % entry for entry in installed)),
                           ("offered", "".join(p + "\n" for p in offered)),
                           ("uid", "%d\n" % uid)):
            with open(os.path.join(stubs, name), "w") as f:
                f.write(text)
        env = {"PATH": stubs + os.pathsep + "/usr/bin:/bin", "STUBS": stubs}
        result = subprocess.run(["bash", os.path.join(tree, "scripts", "install-deps.sh"), "case"],
                                env=env, capture_output=True, text=True, timeout=60)
        log = os.path.join(stubs, "apt-get.log")
        calls = open(log).read().splitlines() if os.path.exists(log) else []
        return result.returncode, result.stderr, calls

    def installs(self, calls):
        """The packages of the install call, if any."""
        installs = [call for call in calls if " install " in " " + call]
        self.assertLessEqual(len(installs), 1, calls)
        return installs[0].split("--no-install-recommends ")[1].split() if installs else []

    def test_what_a_line_installs(self):
        cases = [
            # (name, lines, installed, offered, packages installed)
            ("an installed alternative satisfies its line", ["libfoo1 | libfoo1t64"],
             [("libfoo1t64", OK)], ["libfoo1", "libfoo1t64"], []),
            ("so does the first one", ["libfoo1 | libfoo1t64"], [("libfoo1", OK)],
             ["libfoo1", "libfoo1t64"], []),
            ("installed for another architecture", ["libfoo1 | libfoo1t64"],
             [("libfoo1t64:amd64", OK)], ["libfoo1"], []),
            ("the first one offered", ["libfoo1 | libfoo1t64"], [], ["libfoo1t64"],
             ["libfoo1t64"]),
            ("removed, its configuration kept, is not installed", ["libfoo1 | libfoo1t64"],
             [("libfoo1t64", "deinstall ok config-files")], ["libfoo1t64"], ["libfoo1t64"]),
            ("none offered: the first, for apt to name", ["libfoo1 | libfoo1t64"], [], [],
             ["libfoo1"]),
            ("none offered and none needed", ["libbar | (none)"], [], [], []),
            ("each missing package once", ["tool", "tool", "lib | tool"], [], ["tool"],
             ["tool"]),
            ("comments and blank lines", ["# a comment", "", "tool  # the tool"], [],
             ["tool"], ["tool"]),
        ]
        for name, lines, installed, offered, packages in cases:
            with self.subTest(name):
                status, err, calls = self.run_script(lines, installed, offered)
                self.assertEqual(status, 0, err)
                self.assertEqual(self.installs(calls), packages)
                # Nothing missing: apt-get is not even asked to update.
                self.assertEqual(calls == [], packages == [], calls)

    def test_missing_packages_need_root(self):
        status, err, calls = self.run_script(["tool"], offered=["tool"], uid=1000)
        self.assertEqual((status, calls), (1, []))
        self.assertIn("missing packages: tool (run as root to install them)", err)
        # Nothing missing, nothing to do, as any user.
        self.assertEqual(self.run_script(["tool"], [("tool", OK)], uid=1000)[:2], (0, ""))


if __name__ == "__main__":
    unittest.main()
