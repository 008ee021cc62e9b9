"""Trigger latency on sway: from sending one marker segment over an idle veth link to pktraise's
"activate window" line, and to the target window being configured `activated` (as the window
itself sees it: our Wayland test client), with sway headless; and between the two, the window
layer's own part (the capture library's buffering comes before the line). Before each trial another window is
made active; 20 trials; median and max. The X11/openbox figures come from trigger_latency.py.

Usage (root): wayland_latency.py BUILD_DIR   (needs pktraise, tests/support/wayland_test_client
and tests/support/window_driver built there). Environment: LATENCY_TRIALS (default 20)."""
import os
import shutil
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from netns import have_netns  # noqa: E402
from wayland_trials import report, run_trials  # noqa: E402

MARKER = "Wq7-TRIGGER-3k"


def main():
    if not have_netns() or not shutil.which("sway"):
        print("trigger latency on sway: needs root, iproute2 and sway; skipped")
        return 0
    trials = int(os.environ.get("LATENCY_TRIALS", "20"))
    from wayland_session import SwaySession  # noqa: E402

    with SwaySession() as sway:
        results = run_trials(sway, os.path.abspath(sys.argv[1]), MARKER, "10.80.0",
                             ["trial"] * trials, lambda kind: time.sleep(0.3))
    report("trigger latency on sway", *results["trial"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
