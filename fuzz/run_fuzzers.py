"""Runs every fuzz target of a fuzz build for a bounded time each, the command-line target with a
private Xvfb as its display. Exits non-zero when a target finds a fault (its input is kept under
BUILD/artifacts/). Usage: run_fuzzers.py BUILD_DIR SECONDS_PER_TARGET"""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from xsession import XSession  # noqa: E402

TARGETS = [
    # name, dictionary, needs a display
    ("fuzz_search", None, False),
    ("fuzz_capture_text", None, False),
    ("fuzz_command_line", "command_line.dict", True),
]


def run(build, name, dictionary, seconds, env):
    corpus = os.path.join(build, "corpus", name)
    artifacts = os.path.join(build, "artifacts")
    os.makedirs(corpus, exist_ok=True)
    os.makedirs(artifacts, exist_ok=True)
    cmd = [os.path.join(build, "fuzz", name), "-max_total_time=%d" % seconds, "-timeout=60",
           "-print_final_stats=1", "-artifact_prefix=%s/%s-" % (artifacts, name), corpus]
    if dictionary:
        cmd.insert(1, "-dict=" + os.path.join(here, dictionary))
    seeds = os.path.join(here, "corpus", name.replace("fuzz_", ""))
    if os.path.isdir(seeds):
        cmd.append(seeds)
    print("==> %s for %d s" % (name, seconds), flush=True)
    proc = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, errors="replace", timeout=seconds + 300)
    lines = proc.stdout.splitlines()
    if proc.returncode != 0:
        print("\n".join(lines[-80:]))
        print("==> %s FAILED (status %d)" % (name, proc.returncode), flush=True)
        return False
    stats = [l for l in lines if l.startswith(("Done ", "stat::number_of_executed_units",
                                               "stat::average_exec_per_sec"))]
    print("\n".join(stats), flush=True)
    return True


def main():
    build, seconds = sys.argv[1], int(sys.argv[2])
    ok = True
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    for name, dictionary, needs_display in TARGETS:
        if needs_display:
            with XSession(with_wm=False) as x:
                ok = run(build, name, dictionary, seconds, x.env) and ok
        else:
            ok = run(build, name, dictionary, seconds, env) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
