"""Running a pktraise binary in tests, reading the scripted capture library's call log, and a copy
of pktraise that holds the capture capabilities."""
import os
import shutil
import subprocess

FAKE_SCRIPT = "PKTRAISE_FAKE_PCAP"
FAKE_PREFIX = "fakepcap: "


class Result:
    def __init__(self, status, stdout, stderr):
        self.status = status
        self.stdout = stdout
        # The stand-in capture library logs its calls to stderr; keep them apart.
        lines = stderr.splitlines(keepends=True)
        self.calls = [l[len(FAKE_PREFIX):].rstrip("\n") for l in lines if l.startswith(FAKE_PREFIX)]
        self.stderr = "".join(l for l in lines if not l.startswith(FAKE_PREFIX))

    def __repr__(self):
        return "status %r\nstdout %r\nstderr %r\ncalls %r" % (self.status, self.stdout,
                                                             self.stderr, self.calls)


def run(argv, env=None, script=None, timeout=60, prefix=()):
    """Runs argv (after prefix, e.g. an `ip netns exec` line) to its end; returns a Result.

    script, when given, is the stand-in capture library's script."""
    env = dict(env if env is not None else os.environ)
    env.pop(FAKE_SCRIPT, None)
    if script is not None:
        env[FAKE_SCRIPT] = script
    proc = subprocess.run([*prefix, *argv], env=env, capture_output=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)
    # Status -1 reaches the shell as 255.
    return Result(proc.returncode, proc.stdout.decode("latin-1"), proc.stderr.decode("latin-1"))


def with_group_file(path):
    """A prefix that runs its command with path in place of /etc/group (in a mount namespace of
    its own; needs root), so that what pktraise sees of the groups is the test's, not the host's."""
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount --bind "$0" /etc/group && exec "$@"', path]


def capability_copy(binary, folder):
    """A copy of binary in folder (which is opened to every user) holding the capture
    capabilities, as the package gives them to its group's binary; returns its path."""
    os.chmod(folder, 0o755)
    copy = shutil.copy(binary, os.path.join(folder, os.path.basename(binary)))
    subprocess.run(["setcap", "cap_net_raw,cap_net_admin+ep", copy], check=True,
                   capture_output=True, timeout=10)
    return copy
