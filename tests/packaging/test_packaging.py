"""Installation, manual page, bash completion and the Debian package, checked as a user meets them.

Run by CTest with PKTRAISE_SOURCE_DIR, PKTRAISE_BUILD_DIR, PKTRAISE_BINARY, PKTRAISE_FAKEPCAP,
PKTRAISE_VERSION, PKTRAISE_DEB and CPACK_COMMAND set; PKTRAISE_DEB_FROM_DEBIAN12 and
PKTRAISE_DEB_FROM_DEBIAN13 for the cases of another release's package.
"""
import fcntl
import grp
import gzip
import json
import os
import pwd
import queue
import re
import shutil
import stat
import subprocess
import tarfile
import tempfile
import threading
import time
import unittest

from netns import NetPair, have_netns
from requirements import missing, needs
from xsession import XSession

SOURCE = os.environ.get("PKTRAISE_SOURCE_DIR", "")
BUILD = os.environ.get("PKTRAISE_BUILD_DIR", "")
BINARY = os.environ.get("PKTRAISE_BINARY", "")
FAKE_BINARY = os.environ.get("PKTRAISE_FAKEPCAP", "")
CPACK = os.environ.get("CPACK_COMMAND", "cpack")
VERSION = os.environ.get("PKTRAISE_VERSION", "")
# The build's package, made by the test packaging.DebianPackageBuild.
DEB = os.environ.get("PKTRAISE_DEB", "")

MAN_PAGE = os.path.join(SOURCE, "docs", "pktraise.1")
COMPLETION = os.path.join(SOURCE, "completion", "pktraise.bash")

# What an installation consists of, relative to the prefix.
GNOME_EXTENSION = "share/gnome-shell/extensions/window-bridge@pktraise/"
INSTALLED = {
    "bin/pktraise",
    "share/man/man1/pktraise.1.gz",
    "share/bash-completion/completions/pktraise",
    # The GNOME Shell extension, both formats in one directory.
    GNOME_EXTENSION + "metadata.json",
    GNOME_EXTENSION + "extension.js",
    GNOME_EXTENSION + "extension/__init__.js",
    "lib/systemd/user/pktraise@.service",
    "share/doc/pktraise/examples/softphone.conf",
}
UNIT = "lib/systemd/user/pktraise@.service"


def os_release():
    with open("/etc/os-release") as f:
        return dict(re.findall(r'^(\w+)="?([^"\n]*)"?$', f.read(), re.M))


# The Debian release this runs on ("12", "13"; None on testing and unstable).
RELEASE = os_release().get("VERSION_ID")
# The libraries the binary links beyond the C and C++ runtime, by Debian package on each release:
# 13 renamed libpcap's for the 64-bit time_t (libpcap0.8t64, which provides libpcap0.8 where the
# ABI stayed, as on amd64).
RUNTIME_PACKAGES = {"libxcb1", "libxcb-ewmh2", "libxcb-icccm4", "libxcb-randr0",
                    "libwayland-client0", "libsystemd0"}
LIBPCAP_PACKAGE = {"12": "libpcap0.8", "13": "libpcap0.8t64"}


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


def tree_state(root):
    """Every file and folder under root: its mode, and a file's bytes or a link's target."""
    state = {}
    for here, dirs, names in os.walk(root):
        for name in dirs + names:
            path = os.path.join(here, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                content = os.readlink(path)
            elif stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    content = f.read()
            else:
                content = None
            state[os.path.relpath(path, root)] = (st.st_mode, content)
    return state


class InstallTest(unittest.TestCase):
    """`make install` puts exactly the tool's files under PREFIX, staged below DESTDIR if given;
    `make uninstall` takes them away again."""

    def make(self, target, prefix, destdir=None, env=None, status=0):
        cmd = ["make", "-C", SOURCE, "-o", "build", target, "BUILD=" + BUILD, "PREFIX=" + prefix]
        if destdir is not None:
            cmd.append("DESTDIR=" + destdir)
        env = dict(env or os.environ)
        env.pop("DESTDIR", None)
        result = run(cmd, timeout=120, env=env)
        self.assertEqual(result.returncode, status, result.stdout + result.stderr)
        return result

    def make_install(self, prefix, destdir=None):
        self.make("install", prefix, destdir)

    def check_tree(self, root, prefix):
        """root: where the files are; prefix: where they were installed for."""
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
        # Readable by every user's shell, which loads it from there.
        extension = os.path.join(root, GNOME_EXTENSION)
        for here, dirs, names in os.walk(extension):
            for name in dirs:
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(here, name)).st_mode), 0o755)
            for name in names:
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(here, name)).st_mode), 0o644)
        with open(os.path.join(extension, "metadata.json")) as f:
            metadata = json.load(f)
        self.assertEqual(metadata["uuid"], "window-bridge@pktraise")
        self.assertIn("43", metadata["shell-version"])
        self.check_unit(root, prefix)

    def check_unit(self, root, prefix):
        """The user unit names the binary under prefix, and systemd finds nothing wrong with an
        instance of it, its example settings in the user's configuration folder."""
        with open(os.path.join(root, UNIT)) as f:
            unit = f.read()
        self.assertIn(" exec %s/bin/pktraise -d \"$$DEVICE\" " % prefix, unit)
        with tempfile.TemporaryDirectory() as home:
            os.chmod(home, 0o700)
            settings = os.path.join(home, "config", "pktraise")
            os.makedirs(settings)
            shutil.copy(os.path.join(root, "share/doc/pktraise/examples/softphone.conf"),
                        os.path.join(settings, "softphone.conf"))
            # Where the unit would be; the binary it names is the staged one.
            os.makedirs(os.path.join(home, "units"))
            with open(os.path.join(home, "units", "pktraise@.service"), "w") as f:
                f.write(unit.replace(" exec %s/bin/" % prefix, " exec %s/bin/" % root))
            env = dict(os.environ, XDG_RUNTIME_DIR=home, XDG_CONFIG_HOME=home + "/config",
                       MANPATH=os.path.join(root, "share/man"))
            result = run(["systemd-analyze", "--user", "verify",
                          os.path.join(home, "units", "pktraise@softphone.service")], env=env)
            self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    def test_prefix_and_destdir(self):
        tmp = tempfile.mkdtemp(prefix="pktraise-install-")
        try:
            # A prefix that does not exist on this machine: only the staged copy may appear.
            prefix = "/opt/pktraise-test-%d" % os.getpid()
            stage = os.path.join(tmp, "stage")
            self.make_install(prefix, stage)
            self.assertFalse(os.path.exists(prefix))
            self.assertEqual(os.listdir(stage), ["opt"])
            self.check_tree(stage + prefix, prefix)

            plain = os.path.join(tmp, "prefix")
            self.make_install(plain)
            self.check_tree(plain, plain)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    def test_uninstall_leaves_the_prefix_as_it_was(self):
        tmp = tempfile.mkdtemp(prefix="pktraise-uninstall-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        # A prefix as a machine has it: empty folders of its own, another program's files.
        prefix = os.path.join(tmp, "local")
        for folder in ("share/man/man1", "lib", "share/doc/other"):
            os.makedirs(os.path.join(prefix, folder))
        os.makedirs(os.path.join(prefix, "bin"), mode=0o750)
        with open(os.path.join(prefix, "bin/other"), "w") as f:
            f.write("#!/bin/sh\n")
        before = tree_state(prefix)

        self.make_install(prefix)
        self.assertTrue(INSTALLED <= files_under(prefix))
        # Neither a second install nor a staged one loses the first one's record.
        self.make_install(prefix)
        stage = os.path.join(tmp, "stage")
        self.make_install("/usr", stage)
        self.make("uninstall", prefix)
        self.assertEqual(tree_state(prefix), before)
        self.assertEqual(files_under(stage + "/usr"), INSTALLED)
        # Nothing recorded any more.
        gone = self.make("uninstall", prefix, status=2)
        self.assertIn("no install into %s is recorded" % prefix, gone.stderr)

    def test_uninstall_keeps_what_a_package_owns(self):
        # A Debian package owning the unit under the test's own prefix: only a stand-in for
        # dpkg-query can say so without changing this machine's package database.
        tmp = tempfile.mkdtemp(prefix="pktraise-uninstall-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        prefix = os.path.join(tmp, "usr")
        unit = os.path.join(prefix, UNIT)
        fake_bin = os.path.join(tmp, "bin")
        os.makedirs(fake_bin)
        with open(os.path.join(fake_bin, "dpkg-query"), "w") as f:
            f.write('#!/bin/sh\n[ "$1 $2" = "-S %s" ] || [ "$1 $2" = "-S %s" ] || exit 1\n'
                    'echo "pktraise: $2"\n' % (unit, os.path.dirname(unit)))
        os.chmod(os.path.join(fake_bin, "dpkg-query"), 0o755)
        self.make_install(prefix)
        env = dict(os.environ, PATH=fake_bin + os.pathsep + os.environ["PATH"])
        result = self.make("uninstall", prefix, env=env)
        self.assertEqual(files_under(prefix), {UNIT})
        self.assertIn("keeping %s: pktraise owns it" % unit, result.stderr)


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
                       "sudo dpkg-reconfigure pktraise",
                       "sudo usermod -aG pktraise USER",
                       "sudo --preserve-env=WAYLAND_DISPLAY,XDG_RUNTIME_DIR,DISPLAY,XAUTHORITY",
                       "zwlr_foreign_toplevel_manager_v1",
                       "gnome-extensions enable window-bridge@pktraise",
                       "Unable to open network device",
                       "XWayland"):
            self.assertIn(needed, flat)

    def test_each_diagnostic_its_own_entry(self):
        # A message quoted on a line of its own opens an entry (.TP, or .TQ for one more message
        # of the same entry); without one it runs into the entry before it.
        with open(MAN_PAGE) as f:
            source = f.read()
        section = re.search(r"^\.SH DIAGNOSTICS\n(.*?)^\.SH ", source, re.M | re.S).group(1)
        lines = section.splitlines()
        loose = [line for before, line in zip([""] + lines, lines)
                 if line.startswith('.B "') and before not in (".TP", ".TQ")]
        self.assertEqual(loose, [])
        self.assertGreater(lines.count(".TP"), 10)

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


def help_options():
    """Every option name the parser's usage gives, short and long."""
    usage = run([BINARY, "--help"], timeout=10)
    assert usage.returncode == 0, usage
    names = []
    for line, _ in help_blocks(usage.stdout):
        names += re.findall(r"(?:^|\s|,)(-{1,2}[\w-]*)", line)
    return names


class CompletionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # What the completion offers on a bare "-" is what pktraise --help lists.
        cls.ALL = help_options()

    def complete(self, *words, bin_dir=None, prefix=(), env=None):
        """COMPREPLY for a command line whose last word is the one being completed.

        The completion runs the `pktraise` found first in PATH: the one in bin_dir (default the
        built one's), inside prefix (an `ip netns exec` line) when given."""
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
                  '_pktraise pktraise "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"; '
                  'printf "%s\\n" "${COMPREPLY[@]}"')
        env = dict(env or os.environ)
        env["PATH"] = (bin_dir or os.path.dirname(BINARY)) + os.pathsep + os.environ["PATH"]
        result = run([*prefix, "bash", "--norc", "--noprofile", "-c", script, "bash", COMPLETION,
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
             ["--device", "--window", "--capture", "--list", "--buffer-size", "--udp", "--ipv6",
              "--help", "--version", "--", "--ignore_rest", "--title", "--app"]),
            (["--udp", "--"], [o for o in self.ALL if o.startswith("--") and o != "--udp"]),
            (["--t"], ["--title"]),
            (["--title", "Zoiper", "-"], without("--title", "-w", "--window")),
            (["--app", "Zoiper5", "--title", "Z", "-"],
             without("--title", "--app", "-w", "--window")),
            (["-w", "7", "--"], ["--device", "--capture", "--network", "--list", "--flash",
                                 "--buffer-size", "--udp", "--ipv6", "--help", "--version", "--",
                                 "--ignore_rest"]),
            (["--ignore_rest", "-"], []),
            (["--app", ""], []),
            (["--title", ""], []),
            (["-c", ""], []),
            (["-B", ""], []),
            (["-w", ""], []),
            (["-n", "1"], []),
            (["--", "-"], []),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(sorted(self.complete(*words)), sorted(expected))

    @needs(have_netns(), "needs root for a network namespace of the test's own")
    def test_device_numbers_from_the_tool(self):
        # Both lists are taken in a namespace that no other test changes: other tests create and
        # delete interfaces all the time.
        with NetPair() as net:
            inside = net.argv_in(net.ns_capture, [])
            listing = run([*inside, BINARY, "-d", "0"], timeout=10)
            numbers = re.findall(r"^(\d+) - ", listing.stdout, re.M)
            self.assertIn("Network adapter '%s' on local host" % net.if_capture, listing.stdout)
            self.assertEqual(sorted(self.complete("-d", "", prefix=inside), key=int),
                             ["0"] + numbers)

    def test_device_numbers_of_scripted_lists(self):
        # Two-digit numbers and a failing enumeration, which the scripted capture library gives
        # on demand.
        eleven = ";".join("dev=eth%d|Ethernet %d|255.255.255.0" % (i, i) for i in range(11))
        cases = [
            (eleven, ["-d", ""], [str(n) for n in range(12)]),
            (eleven, ["--device", "1"], ["1", "10", "11"]),
            (eleven, ["-d", "0"], ["0"]),
            ("dev=eth0||", ["-d", ""], ["0", "1"]),
            ("findalldevs=error", ["-d", ""], ["0"]),
        ]
        bin_dir = tempfile.mkdtemp(prefix="pktraise-completion-")
        self.addCleanup(shutil.rmtree, bin_dir, ignore_errors=True)
        os.symlink(FAKE_BINARY, os.path.join(bin_dir, "pktraise"))
        for script, words, expected in cases:
            with self.subTest(script=script[:30], words=words):
                env = dict(os.environ, PKTRAISE_FAKE_PCAP=script)
                self.assertEqual(sorted(self.complete(*words, bin_dir=bin_dir, env=env), key=int),
                                 expected)


def linked_packages(binary):
    """The Debian packages of the shared libraries binary links directly, where this machine
    finds them, by dpkg."""
    needed = re.findall(r"\(NEEDED\).*\[(.+)\]", run(["readelf", "-d", binary], timeout=30).stdout)
    found = dict(re.findall(r"^\s*(\S+) => (/\S+)", run(["ldd", binary], timeout=30).stdout,
                            re.M))
    packages = set()
    for path in (found[name] for name in needed):
        # By folder and file name: /lib and /usr/lib are one folder with merged /usr, and dpkg
        # knows each file under one of them only.
        pattern = "*/%s/%s" % (os.path.basename(os.path.dirname(path)), os.path.basename(path))
        owner = run(["dpkg-query", "-S", pattern], timeout=30)
        assert owner.returncode == 0, (path, owner.stderr)
        packages |= {line.split(":")[0] for line in owner.stdout.splitlines()}
    return packages


def glibc_needed(binary):
    """The newest GLIBC_ symbol version binary asks for, as a tuple of numbers."""
    symbols = run(["objdump", "-T", binary], timeout=30).stdout
    return max(tuple(map(int, v.split("."))) for v in re.findall(r"\bGLIBC_([\d.]+)", symbols))


def depends_names(depends):
    """The package names a Depends field names, alternatives included."""
    return {dep.split()[0] for dep in re.split(r"[,|]", depends)}


def in_umask_002():
    os.umask(0o002)


def is_build_tree(path):
    return os.path.exists(os.path.join(path, "CMakeCache.txt"))


def source_tarball(path):
    """Writes to path a tarball of the source tree as it is, as `git archive` makes a release's:
    without version control, build trees or Python's caches, owned by root, files 0664 and
    programs and folders 0775, which root keeps when it unpacks it."""
    def normalized(member):
        member.uid = member.gid = 0
        member.uname = member.gname = "root"
        executable = member.isdir() or member.mode & 0o100
        member.mode = 0o775 if executable else 0o664
        return member

    with tarfile.open(path, "w") as tar:
        for here, dirs, names in os.walk(SOURCE):
            dirs[:] = sorted(d for d in dirs if d not in (".git", "__pycache__")
                             and not is_build_tree(os.path.join(here, d)))
            for name in sorted(dirs) + sorted(names):
                full = os.path.join(here, name)
                tar.add(full, os.path.relpath(full, SOURCE), recursive=False, filter=normalized)


@needs(shutil.which("lintian"), "needs lintian (deps/test.txt)")
class ArchiveBuildTest(unittest.TestCase):
    """The package built from a release tarball unpacked as root with umask 002, whose files are
    then 0664: the package's modes are still Debian's."""

    def test_modes_follow_debian_not_the_tree(self):
        tmp = tempfile.mkdtemp(prefix="pktraise-archive-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        tree, build, out = (os.path.join(tmp, name) for name in ("tree", "build", "out"))
        os.mkdir(tree)
        tarball = os.path.join(tmp, "pktraise.tar")
        source_tarball(tarball)
        unpacked = run(["tar", "-x", "-C", tree, "-f", tarball], timeout=120,
                       preexec_fn=in_umask_002)
        self.assertEqual(unpacked.returncode, 0, unpacked.stderr)
        overrides = os.path.join(tree, "packaging", "debian", "lintian-overrides")
        self.assertEqual(stat.S_IMODE(os.stat(overrides).st_mode), 0o664)

        # Only what the package holds is built.
        for step in (["cmake", "-S", tree, "-B", build, "-DPKTRAISE_TESTS=OFF",
                      "-DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON"],
                     ["cmake", "--build", build, "-j", str(os.cpu_count() or 2), "--target",
                      "pktraise", "pktraise_man_page", "pktraise_debian_changelog",
                      "pktraise_gnome_extension"],
                     [CPACK, "--config", os.path.join(build, "CPackConfig.cmake"), "-G", "DEB",
                      "-B", out]):
            result = run(step, timeout=600, preexec_fn=in_umask_002)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        debs = [os.path.join(out, n) for n in os.listdir(out) if n.endswith(".deb")]
        self.assertEqual(len(debs), 1, os.listdir(out))

        contents = run(["dpkg-deb", "-c", debs[0]], timeout=30).stdout.splitlines()
        modes = {line.split()[-1]: line.split()[0] for line in contents}
        self.assertEqual({path for path, mode in modes.items()
                          if mode != ("drwxr-xr-x" if path.endswith("/") else "-rw-r--r--")},
                         {"./usr/bin/pktraise"}, contents)
        self.assertEqual(modes["./usr/bin/pktraise"], "-rwxr-xr-x")
        lint = run(["lintian", "--display-info", debs[0]], timeout=300)
        self.assertEqual(re.findall(r"(?m)^[EWIX]: .*", lint.stdout), [], lint.stdout)
        self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)


PROGRAM = "/usr/bin/pktraise"
GROUP = "pktraise"
QUESTION = "pktraise/group-capture"
# Files only the package has, relative to /usr.
PACKAGE_ONLY = {
    "share/doc/pktraise/copyright",
    "share/doc/pktraise/changelog.Debian.gz",
    "share/lintian/overrides/pktraise",
}
# The installed binary as each debconf answer leaves it: owner, group, mode, capabilities and
# the override that dpkg applies on upgrades.
CAPTURE_GROUP = ("root", GROUP, "0750", "cap_net_admin,cap_net_raw=eip",
                 "root %s 750 %s" % (GROUP, PROGRAM))
PLAIN = ("root", "root", "0755", "", "")
MAGIC = "pktraise-package-%d" % os.getpid()
STALE = "77777777"  # no client of a fresh display owns this X id


def package_lock():
    """Test runs from other build trees on this machine install the same package: one at a time,
    so that none of them finds the package of another or purges it under it."""
    lock = open("/run/lock/pktraise-package-test.lock", "w")
    deadline = time.monotonic() + 400
    while True:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return lock
        except BlockingIOError:
            if time.monotonic() > deadline:
                lock.close()
                raise AssertionError("another package test holds the lock for too long")
            time.sleep(0.5)


def installed_packages():
    out = run(["dpkg-query", "-W", "-f", "${Package} ${Status}\\n"], timeout=60).stdout
    return {line.split()[0] for line in out.splitlines() if line.endswith(" installed")}


def group_exists(name=GROUP):
    return run(["getent", "group", name], timeout=10).returncode == 0


def program_state():
    """(owner, group, mode, capabilities, override) of the installed binary."""
    st = os.stat(PROGRAM)
    caps = run(["getcap", PROGRAM], timeout=10).stdout.split()
    override = run(["dpkg-statoverride", "--list", PROGRAM], timeout=10).stdout.strip()
    return (pwd.getpwuid(st.st_uid).pw_name, grp.getgrgid(st.st_gid).gr_name,
            "%04o" % stat.S_IMODE(st.st_mode), " ".join(caps[1:]), override)


def as_user(user, *argv):
    """argv run as user with the user's groups, in the same process. setpriv keeps root's
    capabilities up to its own exec, so env, which runs without them, executes the program: the
    check of its mode is then the user's."""
    return ["setpriv", "--reuid", user, "--regid", "nogroup", "--init-groups", "env", *argv]


def answer(value):
    """Presets the debconf answer, as an administrator does before an unattended install."""
    line = "pktraise %s boolean %s\n" % (QUESTION, "true" if value else "false")
    result = run(["debconf-set-selections"], input=line, timeout=60)
    assert result.returncode == 0, result.stderr


class MachinePackageTest(unittest.TestCase):
    """Installs a pktraise package into this machine's package database, alone (package_lock),
    and leaves the machine as it found it."""

    APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=120"]
    ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")

    @classmethod
    def claim_machine(cls, deb):
        """Takes the lock, and a copy of the package deb (cls.deb) in a folder of its own
        (cls.tmp), which apt can read."""
        cls.addClassCleanup(package_lock().close)
        if "pktraise" in installed_packages() or os.path.exists(PROGRAM):
            raise unittest.SkipTest("pktraise is already installed on this machine; leaving it "
                                    "alone")
        if group_exists():
            raise unittest.SkipTest("a group %s exists on this machine; leaving it alone" % GROUP)
        cls.tmp = tempfile.mkdtemp(prefix="pktraise-deb-")
        # apt reads local packages as its unprivileged user.
        os.chmod(cls.tmp, 0o755)
        cls.addClassCleanup(shutil.rmtree, cls.tmp, ignore_errors=True)
        cls.deb = os.path.join(cls.tmp, os.path.basename(deb))
        shutil.copy(deb, cls.deb)
        os.chmod(cls.deb, 0o644)

    def throwaway_member(self):
        """A system user of this test's own, removed afterwards, not yet in the group."""
        member = "pktraise-m%d" % os.getpid()
        created = run(["useradd", "--system", "--no-create-home", "--no-user-group", "--gid",
                       "nogroup", "--shell", "/usr/sbin/nologin", member], timeout=30)
        self.assertEqual(created.returncode, 0, created.stderr)
        self.addCleanup(run, ["userdel", member], timeout=30)
        return member

    def apt(self, *args):
        result = run(self.APT + list(args), timeout=240, env=self.ENV)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotRegex(result.stdout + result.stderr, r"(?m)^[WE]: ")
        return result.stdout + result.stderr

    def reconfigure(self, env=None):
        result = run(["dpkg-reconfigure", "pktraise"], timeout=120, env=env or self.ENV)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout + result.stderr

    def capture_as(self, user, net, display):
        """Runs the installed pktraise as user in the capture namespace. Returns (True, output)
        once it reports a frame holding MAGIC, (False, output) when it ended without one."""
        argv = net.argv_in(net.ns_capture, as_user(user, PROGRAM, "-d",
                                                   net.device_number(PROGRAM), "-c", MAGIC, "-w",
                                                   STALE))
        proc = subprocess.Popen(argv, env={"PATH": "/usr/bin:/bin", "DISPLAY": display},
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        lines = queue.Queue()
        reader = threading.Thread(target=lambda: [lines.put(l) for l in proc.stdout],
                                  daemon=True)
        reader.start()
        output = []
        try:
            # Probes until the capture sees one: it starts some time after the process.
            for _ in range(40):
                net.send_segments([MAGIC.encode()], pause=0.02)
                try:
                    while True:
                        output.append(lines.get(timeout=0.5))
                        if output[-1].startswith("activate window"):
                            return True, "".join(output)
                except queue.Empty:
                    if not reader.is_alive():
                        return False, "".join(output)
            return False, "".join(output)
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait(timeout=10)
            reader.join(timeout=10)
            if not reader.is_alive():
                proc.stdout.close()

    def assert_refused_exec(self, user):
        refused = run(as_user(user, PROGRAM, "-d", "0"), timeout=10)
        self.assertNotEqual(refused.returncode, 0, refused.stdout)
        self.assertIn("Permission denied", refused.stderr)

    def leave_machine_clean(self):
        if "pktraise" in installed_packages():
            run(self.APT + ["purge", "pktraise"], timeout=240, env=self.ENV)
        run(["dpkg-statoverride", "--remove", PROGRAM], timeout=10)
        if group_exists():
            run(["groupdel", GROUP], timeout=30)
        shutil.rmtree("/var/lib/pktraise", ignore_errors=True)

    def install_for_the_group(self):
        """Installs cls.deb with capture granted to its group, to be purged at the end. Returns
        a throwaway system user not yet in the group (nobody never is), an X display and a
        namespace pair to capture in."""
        self.addCleanup(self.leave_machine_clean)
        member = self.throwaway_member()
        x = self.enterContext(XSession(with_wm=False))
        net = self.enterContext(NetPair())
        # Everything the package needs is already here: it must bring in nothing else, so that
        # purging it alone leaves the machine as it was.
        plan = run(self.APT + ["install", "--simulate", "--no-install-recommends", self.deb],
                   timeout=120, env=self.ENV)
        self.assertEqual(plan.returncode, 0, plan.stdout + plan.stderr)
        self.assertEqual(re.findall(r"(?m)^Inst (\S+)", plan.stdout), ["pktraise"], plan.stdout)
        answer(True)
        self.apt("install", "--no-install-recommends", self.deb)
        self.assertEqual(program_state(), CAPTURE_GROUP)
        return member, x, net

@needs(os.geteuid() == 0, "installing a Debian package needs root")
class DebianPackageTest(MachinePackageTest):
    """The .deb from CPack, built once: lintian-clean, installed with apt-get, capture granted to
    its group or not as debconf was answered, reconfigured both ways, purged."""

    @classmethod
    def setUpClass(cls):
        cls.claim_machine(DEB)

    def test_contents_and_lintian(self):
        fields = run(["dpkg-deb", "-f", self.deb], timeout=30).stdout
        control = dict(re.findall(r"^(\S+): (.*)$", fields, re.M))
        self.assertEqual(control["Package"], "pktraise")
        self.assertEqual(control["Section"], "net")
        self.assertIn("Maintainer", control)
        description = run(["dpkg-deb", "-f", self.deb, "Description"], timeout=30).stdout
        self.assertGreater(len(description.splitlines()), 1)
        self.assertTrue(all(len(line) <= 80 for line in description.splitlines()), description)
        depends = depends_names(control["Depends"])
        self.assertTrue(RUNTIME_PACKAGES | {"adduser", "debconf", "libcap2-bin"} <= depends,
                        control["Depends"])
        # The GNOME Shell extension is shipped for GNOME users; no one else needs GNOME.
        self.assertFalse({d for d in depends if d.startswith("gnome")}, control["Depends"])
        self.assertNotIn("gnome", control.get("Recommends", ""))

        contents = run(["dpkg-deb", "-c", self.deb], timeout=30).stdout
        files = {line.split()[-1][len("./usr/"):] for line in contents.splitlines()
                 if not line.startswith("d")}
        self.assertEqual(files, INSTALLED | PACKAGE_ONLY)
        self.assertTrue(all(" root/root " in line for line in contents.splitlines()))

        tree = os.path.join(self.tmp, "tree")
        self.assertEqual(run(["dpkg-deb", "-x", self.deb, tree], timeout=30).returncode, 0)
        self.check_library_depends(control["Depends"], os.path.join(tree, "usr/bin/pktraise"))
        # Files under /usr only (no settings override in /etc), and no maintainer script that
        # enables the extension: each user enables it.
        scripts = os.path.join(self.tmp, "control")
        self.assertEqual(run(["dpkg-deb", "-e", self.deb, scripts], timeout=30).returncode, 0)
        for name in {"config", "preinst", "postinst", "prerm", "postrm"} & set(os.listdir(scripts)):
            with open(os.path.join(scripts, name), errors="replace") as f:
                self.assertNotRegex(f.read(), r"gsettings|dconf|gnome-extensions|window-bridge",
                                    name)
        docs = os.path.join(tree, "usr/share/doc/pktraise")
        # The changelog names the package's version, the project's own before its revision.
        changelog = run(["dpkg-parsechangelog", "-l", os.path.join(docs, "changelog.Debian.gz"),
                         "-S", "Version"], timeout=30)
        self.assertEqual(changelog.stdout.strip(), control["Version"], changelog.stderr)
        self.assertEqual(control["Version"].rsplit("-", 1)[0], VERSION)
        # The copyright file carries the licence of LICENSE word for word.
        with open(os.path.join(docs, "copyright")) as f:
            copyright = f.read()
        with open(os.path.join(SOURCE, "LICENSE")) as f:
            license = f.read()
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        files_paragraph = copyright.split("\n\n")[1]
        self.assertIn("Copyright: 2026 the pktraise developers\nLicense: Expat\n",
                      files_paragraph)
        self.assertIn("Copyright (c) 2026 the pktraise developers\n", license)
        text = [line[1:] for line in files_paragraph.splitlines() if line.startswith(" ")]
        self.assertEqual(" ".join(l for l in text if l != ".").split(),
                         license[license.index("Permission is hereby"):].split())

        # Every tag lintian has, its information ones included, is fixed rather than overridden
        # (the one override says why).
        lint = run(["lintian", "--display-info", self.deb], timeout=300)
        self.assertEqual(re.findall(r"(?m)^[EWIX]: .*", lint.stdout), [], lint.stdout)
        self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)

    def check_library_depends(self, depends, binary):
        """The packages of this release that hold the libraries the binary loads, the C library
        at least at the version its symbols need."""
        linked = linked_packages(binary)
        if RELEASE in LIBPCAP_PACKAGE:
            self.assertIn(LIBPCAP_PACKAGE[RELEASE], linked)
        self.assertTrue({"libc6", "libstdc++6"} | RUNTIME_PACKAGES <= linked, linked)
        self.assertEqual(linked - depends_names(depends), set(), depends)
        libc = re.search(r"(?:^|, )libc6 \(>= ([\d.]+)\)", depends)
        self.assertIsNotNone(libc, depends)
        self.assertGreaterEqual(tuple(map(int, libc.group(1).split("."))), glibc_needed(binary),
                                depends)

    @needs(have_netns(), "needs root for network namespaces")
    def test_capture_group_through_debconf(self):
        member, x, net = self.install_for_the_group()
        self.assertIn("pktraise", installed_packages())
        self.assertLess(grp.getgrnam(GROUP).gr_gid, 1000)
        version = run(["pktraise", "--version"], timeout=10,
                      env=dict(os.environ, PATH="/usr/bin:/bin"))
        self.assertEqual(version.returncode, 0)
        self.assertEqual(version.stdout.strip(), "pktraise  version: none")
        # man as the package's users have it: what another install left under /usr/local (which
        # man searches first) is hidden.
        self.assertEqual(run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                              "mount -t tmpfs tmpfs /usr/local && exec man -w pktraise"],
                             timeout=30).stdout.strip(),
                         "/usr/share/man/man1/pktraise.1.gz")

        self.assertEqual(run(["usermod", "-aG", GROUP, member], timeout=30).returncode, 0)
        captured, output = self.capture_as(member, net, x.display)
        self.assertTrue(captured, output)
        self.assert_refused_exec("nobody")

        # An upgrade unpacks a new binary: the override and the capabilities come back.
        self.apt("install", "--reinstall", "--no-install-recommends", self.deb)
        self.assertEqual(program_state(), CAPTURE_GROUP)

        answer(False)
        self.reconfigure()
        self.assertEqual(program_state(), PLAIN)
        captured, output = self.capture_as(member, net, x.display)
        self.assertFalse(captured, output)
        self.assertIn("Unable to open network device", output)

        # The administrator's own override wins over the answer, and is kept.
        run(["dpkg-statoverride", "--update", "--add", "root", "root", "0700", PROGRAM],
            timeout=10)
        answer(True)
        self.assertIn("keeping the local override", self.reconfigure())
        self.assertEqual(program_state(), ("root", "root", "0700", "",
                                           "root root 700 " + PROGRAM))
        run(["dpkg-statoverride", "--remove", PROGRAM], timeout=10)

        # Where the capabilities cannot be set (here a setcap that fails as it does on a file
        # system without extended attributes), the binary falls back to the plain one.
        fake_bin = os.path.join(self.tmp, "no-xattr-bin")
        os.makedirs(fake_bin, exist_ok=True)
        with open(os.path.join(fake_bin, "setcap"), "w") as f:
            f.write('#!/bin/sh\necho "Failed to set capabilities on file: Operation not '
                    'supported" >&2\nexit 1\n')
        os.chmod(os.path.join(fake_bin, "setcap"), 0o755)
        without_xattrs = dict(self.ENV, PATH=fake_bin + os.pathsep + self.ENV["PATH"])
        self.assertIn("cannot set the capture capabilities", self.reconfigure(without_xattrs))
        self.assertEqual(program_state(), PLAIN)

        self.reconfigure()
        self.assertEqual(program_state(), CAPTURE_GROUP)

        self.apt("purge", "pktraise")
        self.assertNotIn("pktraise", installed_packages())
        for path in INSTALLED | PACKAGE_ONLY:
            self.assertFalse(os.path.exists("/usr/" + path), path)
        self.assertFalse(group_exists())
        self.assertEqual(run(["dpkg-statoverride", "--list", PROGRAM], timeout=10).stdout, "")
        self.assertFalse(os.path.exists("/var/lib/pktraise"))
        self.assertEqual(run(["debconf-show", "pktraise"], timeout=30).stdout, "")

        # Unanswered, the question defaults to no; a group that was there before is kept.
        self.assertEqual(run(["groupadd", "--system", GROUP], timeout=30).returncode, 0)
        self.apt("install", "--no-install-recommends", self.deb)
        self.assertEqual(program_state(), PLAIN)
        self.apt("purge", "pktraise")
        self.assertTrue(group_exists())


class BuiltOnRelease:
    """A .deb built on another Debian release (BUILT_ON), handed over by its path in
    PKTRAISE_DEB_FROM_DEBIAN<release>: it installs and runs here when that release is this one or
    an older one, and is refused for the C library when it is newer."""

    BUILT_ON = None

    @classmethod
    def setUpClass(cls):
        variable = "PKTRAISE_DEB_FROM_DEBIAN" + cls.BUILT_ON
        given = os.environ.get(variable)
        if not given or not os.path.isfile(given):
            missing("%s names no file: the .deb built on Debian %s" % (variable, cls.BUILT_ON))
        cls.claim_machine(given)

    def test_installs_where_it_can_run(self):
        depends = run(["dpkg-deb", "-f", self.deb, "Depends"], timeout=30).stdout
        if RELEASE is not None and int(self.BUILT_ON) > int(RELEASE):
            plan = run(self.APT + ["install", "--simulate", "--no-install-recommends", self.deb],
                       timeout=120, env=self.ENV)
            self.assertNotEqual(plan.returncode, 0, plan.stdout)
            self.assertRegex(plan.stdout, r"Depends: libc6 \(>= [\d.]+\) but \S+ is to be "
                             r"installed", depends)
            return

        member, x, net = self.install_for_the_group()
        usage = run([PROGRAM, "-h"], timeout=10)
        self.assertEqual(usage.returncode, 0, usage.stderr)
        self.assertIn("USAGE", usage.stdout)
        # Lists the devices (-d 0) and captures a real segment through this release's libpcap.
        self.assertEqual(run(["usermod", "-aG", GROUP, member], timeout=30).returncode, 0)
        captured, output = self.capture_as(member, net, x.display)
        self.assertTrue(captured, output)
        self.apt("purge", "pktraise")
        self.assertNotIn("pktraise", installed_packages())
        self.assertFalse(group_exists())


root_needed = needs(os.geteuid() == 0 and have_netns(),
                    "installing a Debian package and capturing in a namespace need root")


@root_needed
class Debian12BuildTest(BuiltOnRelease, MachinePackageTest):
    BUILT_ON = "12"


@root_needed
class Debian13BuildTest(BuiltOnRelease, MachinePackageTest):
    BUILT_ON = "13"


if __name__ == "__main__":
    unittest.main()
