"""Installation, manual page, bash completion and the Debian package, checked as a user meets them.

Run by CTest with PKTRAISE_SOURCE_DIR, PKTRAISE_BUILD_DIR, PKTRAISE_BINARY and CPACK_COMMAND set.
"""
import fcntl
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from requirements import needs

SOURCE = os.environ.get("PKTRAISE_SOURCE_DIR", "")
BUILD = os.environ.get("PKTRAISE_BUILD_DIR", "")
BINARY = os.environ.get("PKTRAISE_BINARY", "")
CPACK = os.environ.get("CPACK_COMMAND", "cpack")

MAN_PAGE = os.path.join(SOURCE, "docs", "pktraise.1")
COMPLETION = os.path.join(SOURCE, "completion", "pktraise.bash")

# What an installation consists of, relative to the prefix.
INSTALLED = {
    "bin/pktraise",
    "share/man/man1/pktraise.1.gz",
    "share/bash-completion/completions/pktraise",
}
# The libraries the binary links beyond the C and C++ runtime, by Debian package.
RUNTIME_PACKAGES = {"libpcap0.8", "libxcb1", "libxcb-ewmh2", "libxcb-icccm4",
                    "libwayland-client0", "libsystemd0"}


def run(cmd, timeout=60, **kwargs):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, **kwargs)


def files_under(root):
    found = set()
    for here, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(here, name), root))
    return found


def render_man(path, width=80):
    """The page as man shows it, its formatting stripped; returns (process result, text)."""
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH=str(width))
    env.pop("MANOPT", None)
    result = run(["man", "--warnings", "-E", "UTF-8", "-l", path], env=env)
    return result, result.stdout


def flatten(text):
    """Joins words that man hyphenated at a line end, then collapses all whitespace."""
    text = re.sub("\u2010\n\\s*", "", text)
    return " ".join(text.split())


def help_blocks(usage):
    """(option line, description) pairs from the parser's long usage text."""
    blocks = []
    for chunk in re.split(r"\n\s*\n", usage):
        lines = chunk.strip("\n").splitlines()
        if lines and re.match(r"^   -", lines[0]) and len(lines) > 1:
            blocks.append((lines[0].strip(), " ".join(" ".join(lines[1:]).split())))
    return blocks


class InstallTest(unittest.TestCase):
    """`make install` puts exactly the tool's files under PREFIX, staged below DESTDIR if given."""

    def make_install(self, prefix, destdir=None):
        cmd = ["make", "-C", SOURCE, "-o", "build", "install", "BUILD=" + BUILD, "PREFIX=" + prefix]
        if destdir is not None:
            cmd.append("DESTDIR=" + destdir)
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        result = run(cmd, timeout=120, env=env)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def check_tree(self, root):
        self.assertEqual(files_under(root), INSTALLED)
        binary = os.path.join(root, "bin", "pktraise")
        self.assertTrue(os.access(binary, os.X_OK))
        version = run([binary, "--version"], timeout=10)
        self.assertEqual(version.returncode, 0)
        self.assertIn("version: none", version.stdout)
        with gzip.open(os.path.join(root, "share/man/man1/pktraise.1.gz"), "rb") as page:
            with open(MAN_PAGE, "rb") as source:
                self.assertEqual(page.read(), source.read())
        with open(os.path.join(root, "share/bash-completion/completions/pktraise"), "rb") as f:
            with open(COMPLETION, "rb") as source:
                self.assertEqual(f.read(), source.read())

    def test_prefix_and_destdir(self):
        tmp = tempfile.mkdtemp(prefix="pktraise-install-")
        try:
            # A prefix that does not exist on this machine: only the staged copy may appear.
            prefix = "/opt/pktraise-test-%d" % os.getpid()
            stage = os.path.join(tmp, "stage")
            self.make_install(prefix, stage)
            self.assertFalse(os.path.exists(prefix))
            self.assertEqual(os.listdir(stage), ["opt"])
            self.check_tree(stage + prefix)

            plain = os.path.join(tmp, "prefix")
            self.make_install(plain)
            self.check_tree(plain)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


class ManPageTest(unittest.TestCase):
    def test_renders_without_warnings(self):
        # Examples and other unfilled lines must fit a standard terminal too.
        result, text = render_man(MAN_PAGE, 80)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertEqual([line for line in text.splitlines() if len(line) > 80], [])

    def test_sections(self):
        _, text = render_man(MAN_PAGE)
        headings = [line for line in text.splitlines() if re.match(r"^[A-Z][A-Z ]+$", line)]
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "PERMISSIONS",
                        "WAYLAND", "DIAGNOSTICS", "ENVIRONMENT", "FILES", "EXAMPLES"):
            self.assertIn(section, headings)
        flat = flatten(text)
        for needed in ("setcap cap_net_raw,cap_net_admin=eip",
                       "sudo --preserve-env=DISPLAY,XAUTHORITY",
                       "sudo --preserve-env=WAYLAND_DISPLAY,XDG_RUNTIME_DIR,DISPLAY,XAUTHORITY",
                       "zwlr_foreign_toplevel_manager_v1",
                       "Unable to open network device",
                       "XWayland"):
            self.assertIn(needed, flat)

    def test_every_option_with_its_help_text(self):
        usage = run([BINARY, "-h"], timeout=10)
        self.assertEqual(usage.returncode, 0)
        blocks = help_blocks(usage.stdout)
        flags = {re.match(r"-+[\w-]*", line).group(0) for line, _ in blocks}
        self.assertTrue({"-d", "-w", "-c", "-n", "-l", "-f", "-h", "--version", "--"} <= flags,
                        usage.stdout)
        flat = flatten(render_man(MAN_PAGE, 200)[1])
        for line, description in blocks:
            names = " ".join(re.findall(r"(?:^|\s)(-{1,2}[\w-]*)", line))
            names = names.replace(" ", ", ")
            self.assertIn(names, flat)
            self.assertIn(description, flat, line)


class CompletionTest(unittest.TestCase):
    ALL = ["-d", "--device", "-w", "--window", "-c", "--capture", "-n", "--network", "-l",
           "--list", "-f", "--flash", "-h", "--help", "--version", "--"]

    def complete(self, *words):
        """COMPREPLY for a command line whose last word is the one being completed."""
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
                  '_pktraise pktraise "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"; '
                  'printf "%s\\n" "${COMPREPLY[@]}"')
        env = dict(os.environ, PATH=os.path.dirname(BINARY) + os.pathsep + os.environ["PATH"])
        result = run(["bash", "--norc", "--noprofile", "-c", script, "bash", COMPLETION,
                      "pktraise"] + list(words), timeout=30, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        return [word for word in result.stdout.splitlines() if word]

    def test_loads_and_registers(self):
        result = run(["bash", "--norc", "--noprofile", "-c",
                      'set -u; source "$1"; complete -p pktraise', "bash", COMPLETION], timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertEqual(result.stdout.strip(), "complete -F _pktraise pktraise")

    def test_options(self):
        without = lambda *gone: [o for o in self.ALL if o not in gone]
        cases = [
            (["-"], self.ALL),
            (["--d"], ["--device"]),
            (["--v"], ["--version"]),
            (["-c", "RING", "-"], without("-c", "--capture")),
            (["--network", "10.0.0.1", "-f", "--"],
             ["--device", "--window", "--capture", "--list", "--help", "--version", "--"]),
            (["-c", ""], []),
            (["-w", ""], []),
            (["-n", "1"], []),
            (["--", "-"], []),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(sorted(self.complete(*words)), sorted(expected))

    def test_device_numbers_from_the_tool(self):
        listing = run([BINARY, "-d", "0"], timeout=10)
        numbers = re.findall(r"^(\d+) - ", listing.stdout, re.M)
        self.assertEqual(sorted(self.complete("-d", ""), key=int), ["0"] + numbers)
        self.assertEqual(self.complete("--device", "0"), ["0"])


@needs(os.geteuid() == 0, "installing a Debian package needs root")
class DebianPackageTest(unittest.TestCase):
    """The .deb from CPack installs with apt-get on this machine, runs, and purges cleanly."""

    APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=120"]

    @staticmethod
    def installed_packages():
        out = run(["dpkg-query", "-W", "-f", "${Package} ${Status}\\n"], timeout=60).stdout
        return {line.split()[0] for line in out.splitlines() if line.endswith(" installed")}

    def setUp(self):
        # Test runs from other build trees on this machine install the same package: one at a
        # time, so that none of them finds the package of another or purges it under it.
        lock = open("/run/lock/pktraise-package-test.lock", "w")
        self.addCleanup(lock.close)
        deadline = time.monotonic() + 400
        while True:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    self.fail("another package test holds the lock for too long")
                time.sleep(0.5)
        if "pktraise" in self.installed_packages() or os.path.exists("/usr/bin/pktraise"):
            self.skipTest("pktraise is already installed on this machine; leaving it alone")
        self.tmp = tempfile.mkdtemp(prefix="pktraise-deb-")
        # apt reads local packages as its unprivileged user.
        os.chmod(self.tmp, 0o755)
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def build_package(self):
        result = run([CPACK, "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-G", "DEB",
                      "-B", self.tmp], timeout=180)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        debs = [n for n in os.listdir(self.tmp) if re.match(r"pktraise_.*\.deb$", n)]
        self.assertEqual(len(debs), 1, os.listdir(self.tmp))
        return os.path.join(self.tmp, debs[0])

    def test_build_install_run_purge(self):
        deb = self.build_package()
        fields = run(["dpkg-deb", "-f", deb], timeout=30).stdout
        control = dict(re.findall(r"^(\S+): (.*)$", fields, re.M))
        self.assertEqual(control["Package"], "pktraise")
        self.assertEqual(control["Section"], "net")
        self.assertIn("Maintainer", control)
        description = run(["dpkg-deb", "-f", deb, "Description"], timeout=30).stdout
        self.assertGreater(len(description.splitlines()), 1)
        self.assertTrue(all(len(line) <= 80 for line in description.splitlines()), description)
        depends = {dep.split()[0] for dep in control["Depends"].split(",")}
        self.assertTrue(RUNTIME_PACKAGES <= depends, control["Depends"])

        contents = run(["dpkg-deb", "-c", deb], timeout=30).stdout
        files = {line.split()[-1][len("./usr/"):] for line in contents.splitlines()
                 if not line.startswith("d")}
        self.assertEqual(files, INSTALLED)
        self.assertTrue(all(" root/root " in line for line in contents.splitlines()))

        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        # Everything the package needs is already here: it must bring in nothing else, so that
        # purging it alone leaves the machine as it was.
        plan = run(self.APT + ["install", "--simulate", "--no-install-recommends", deb],
                   timeout=120, env=env)
        self.assertEqual(plan.returncode, 0, plan.stdout + plan.stderr)
        self.assertEqual(re.findall(r"(?m)^Inst (\S+)", plan.stdout), ["pktraise"], plan.stdout)
        try:
            result = run(self.APT + ["install", "--no-install-recommends", deb], timeout=240,
                         env=env)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertNotRegex(result.stdout + result.stderr, r"(?m)^[WE]: ")
            self.assertIn("pktraise", self.installed_packages())

            version = run(["pktraise", "--version"], timeout=10,
                          env=dict(os.environ, PATH="/usr/bin:/bin"))
            self.assertEqual(version.returncode, 0)
            self.assertEqual(version.stdout.strip(), "pktraise  version: none")
            self.assertEqual(run(["man", "-w", "pktraise"], timeout=30).stdout.strip(),
                             "/usr/share/man/man1/pktraise.1.gz")
        finally:
            purge = run(self.APT + ["purge", "pktraise"], timeout=240, env=env)
        self.assertEqual(purge.returncode, 0, purge.stdout + purge.stderr)
        self.assertNotIn("pktraise", self.installed_packages())
        for path in INSTALLED:
            self.assertFalse(os.path.exists("/usr/" + path), path)


if __name__ == "__main__":
    unittest.main()
