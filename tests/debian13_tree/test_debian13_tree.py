"""scripts/debian13-tree.sh as a machine that never had the tree meets it: what its stamp covers,
a failed step ending the making with its name and log, and a tree kept only while it is current.

Each case runs a copy of the tree scripts and package lists, with a cache folder of its own and a
stand-in for debootstrap (the only way to make a step fail on demand); nothing is downloaded.
Run by CTest with PKTRAISE_SOURCE_DIR set.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

from requirements import needs

SOURCE = os.environ.get("PKTRAISE_SOURCE_DIR", "")
INPUTS = ["scripts/debian13-tree.sh", "scripts/in-debian13-tree.sh", "scripts/install-deps.sh"]
DEBOOTSTRAP_FAILS = "echo 'E: planted download failure'; exit 1"
# A tree that the runner cannot enter (no usr/bin/env): the packages step fails.
DEBOOTSTRAP_EMPTY = 'mkdir -p "$4/etc/dpkg/dpkg.cfg.d" "$4/etc/apt/apt.conf.d"'


class Checkout:
    """A copy of what the tree script reads, in a temporary folder."""

    def __init__(self, top):
        self.top = os.path.join(top, "src")
        shutil.copytree(os.path.join(SOURCE, "deps"), os.path.join(self.top, "deps"))
        os.makedirs(os.path.join(self.top, "scripts"))
        for name in INPUTS:
            shutil.copy2(os.path.join(SOURCE, name), os.path.join(self.top, name))
        shutil.copy2(os.path.join(SOURCE, "README.md"), os.path.join(self.top, "README.md"))
        self.inputs = INPUTS + sorted("deps/" + n for n in os.listdir(os.path.join(SOURCE, "deps")))

    def run(self, *args, env=None):
        return subprocess.run([os.path.join(self.top, "scripts/debian13-tree.sh"), *args],
                              capture_output=True, text=True, timeout=120, env=env)

    def stamp(self):
        result = self.run("--stamp")
        assert result.returncode == 0, result.stderr
        return result.stdout.strip()


class StampTest(unittest.TestCase):
    def test_every_input_changes_the_stamp(self):
        with tempfile.TemporaryDirectory() as top:
            checkout = Checkout(top)
            seen = {checkout.stamp()}
            for name in checkout.inputs:
                with self.subTest(changed=name):
                    with open(os.path.join(checkout.top, name), "a") as f:
                        f.write("\n# changed\n")
                    stamp = checkout.stamp()
                    self.assertNotIn(stamp, seen)
                    seen.add(stamp)
            # A file the tree is not made from leaves it current.
            with open(os.path.join(checkout.top, "README.md"), "a") as f:
                f.write("\nchanged\n")
            self.assertIn(checkout.stamp(), seen)


@needs(os.geteuid() == 0, "the tree script runs as root")
class MakingTest(unittest.TestCase):
    def setUp(self):
        top = tempfile.mkdtemp(prefix="pktraise-tree-")
        self.addCleanup(shutil.rmtree, top, ignore_errors=True)
        self.checkout = Checkout(top)
        self.cache = os.path.join(top, "cache")
        self.root = os.path.join(self.cache, "root")
        self.called = os.path.join(top, "debootstrap-called")
        self.bin = os.path.join(top, "bin")
        os.makedirs(self.bin)

    def make(self, debootstrap):
        """Runs the tree script with debootstrap standing in as the shell text given."""
        stub = os.path.join(self.bin, "debootstrap")
        with open(stub, "w") as f:
            f.write('#!/bin/sh\ntouch "%s"\n%s\n' % (self.called, debootstrap))
        os.chmod(stub, 0o755)
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"],
                   PKTRAISE_DEBIAN13_CACHE=self.cache,
                   PKTRAISE_DEBIAN13_MIRROR="http://mirror.invalid/debian")
        return self.checkout.run(env=env)

    def keep_tree(self, stamp):
        """A kept tree as an earlier run left it, with stamp ("": without one)."""
        os.makedirs(os.path.join(self.root, "usr/bin"))
        shutil.copy2("/usr/bin/env", os.path.join(self.root, "usr/bin/env"))
        if stamp:
            with open(os.path.join(self.root, ".pktraise-stamp"), "w") as f:
                f.write(stamp + "\n")

    def test_a_failed_step_ends_the_making(self):
        # (the kept tree, its stamp: None for no tree, "" for none), debootstrap, the step
        cases = [
            ("no tree yet", None, DEBOOTSTRAP_FAILS, "debootstrap trixie",
             "E: planted download failure"),
            ("no tree yet", None, DEBOOTSTRAP_EMPTY, "installing the packages", "no tree at"),
            ("a tree without a stamp", "", DEBOOTSTRAP_EMPTY, "installing the packages",
             "no tree at"),
            ("a tree of other inputs", "0" * 64, DEBOOTSTRAP_FAILS, "debootstrap trixie",
             "E: planted download failure"),
        ]
        for kept, stamp, debootstrap, step, reason in cases:
            with self.subTest(kept=kept, step=step):
                shutil.rmtree(self.cache, ignore_errors=True)
                if stamp is not None:
                    self.keep_tree(stamp)
                result = self.make(debootstrap)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertIn("making the tree failed at: " + step, result.stderr)
                # The log's tail, with the failing command's own words.
                self.assertIn(reason, result.stderr)
                self.assertIn(os.path.join(self.cache, "make-tree.log"), result.stderr)
                # Nothing half-made is stamped or put in place of the kept tree.
                self.assertFalse(os.path.exists(os.path.join(self.cache, "root.new",
                                                             ".pktraise-stamp")))
                kept_stamp = os.path.join(self.root, ".pktraise-stamp")
                if stamp is None:
                    self.assertFalse(os.path.exists(self.root))
                elif not stamp:
                    self.assertFalse(os.path.exists(kept_stamp))
                else:
                    with open(kept_stamp) as f:
                        self.assertEqual(f.read().strip(), stamp)

    def test_a_current_tree_is_kept(self):
        self.keep_tree(self.checkout.stamp())
        result = self.make(DEBOOTSTRAP_FAILS)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, self.root + "\n", ""))
        self.assertFalse(os.path.exists(self.called))


if __name__ == "__main__":
    unittest.main()
