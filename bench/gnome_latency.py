"""Trigger latency on GNOME's Wayland session: from sending one marker segment over an idle veth
link to pktraise's "activate window" line, and to the target window being configured as
activated (seen by our Wayland test client), with gnome-shell headless, pktraise's window bridge
enabled in it and a session bus of its own. Before each trial another window is made active, and
the marker goes out at a random point of the capture library's 100 ms read timeout.

Two kinds of trial: plain ones, with the overview hidden (the desktop as it is used); and ones
with the overview shown before the marker (as after a login, or with the activities overview
open), where the bridge first hides the overview and activates after it has gone.

Usage (root): gnome_latency.py BUILD_DIR   (needs pktraise, the GNOME Shell extensions,
tests/support/wayland_test_client and window_driver built there). Environment: LATENCY_TRIALS
(plain, default 20), GNOME_OVERVIEW_TRIALS (default 5)."""
import os
import random
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from netns import have_netns  # noqa: E402
from wayland_trials import report, run_trials  # noqa: E402

MARKER = "Gn7-TRIGGER-3q"


def main():
    build = os.path.abspath(sys.argv[1])
    os.environ["GNOME_BRIDGE_EXTENSION"] = os.path.join(
        build, "window", "gnome", "shell-extension", "window-bridge@pktraise")
    os.environ["GNOME_OBSERVER_EXTENSION"] = os.path.join(
        build, "tests", "support", "observer@pktraise-tests")
    from gnome_session import GnomeSession, have_gnome_shell  # noqa: E402

    if not have_netns() or not have_gnome_shell():
        print("trigger latency on GNOME: needs root, iproute2 and gnome-shell; skipped")
        return 0
    plan = (["plain"] * int(os.environ.get("LATENCY_TRIALS", "20")) +
            ["overview"] * int(os.environ.get("GNOME_OVERVIEW_TRIALS", "5")))
    with GnomeSession() as shell:
        shell.set_overview(False)

        def before_send(kind):
            if kind == "overview":
                shell.set_overview(True)
            time.sleep(0.3)
            # A send at a random point of the capture library's 100 ms period gives the
            # frame-to-line time its true spread, which trials paced alike would hide.
            time.sleep(random.uniform(0, 0.1))
        results = run_trials(shell, build, MARKER, "10.83.0", plan, before_send)
    for kind in ("plain", "overview"):
        if results.get(kind, ([], []))[0]:
            report("trigger latency on GNOME, %s," % kind, *results[kind])
    return 0


if __name__ == "__main__":
    sys.exit(main())
