"""Trigger latency on KDE Plasma's Wayland session: from sending one marker segment over an idle
veth link to pktraise's "activate window" line, and to the target window being configured as
activated (seen by our Wayland test client), with KWin headless and a session bus of its own.
Before each trial another window is made active, and the marker goes out at a random moment
within a tenth of a second.

Two kinds of trial: warm ones follow each other within a second, so pktraise's agent script in
KWin is still at work; cold ones come after more than 20 seconds of quiet, when pktraise loads a
new agent first (as after any long wait in capture).

Usage (root): kwin_latency.py BUILD_DIR   (needs pktraise, tests/support/wayland_test_client and
window_driver built there). Environment: LATENCY_TRIALS (warm, default 20), KWIN_COLD_TRIALS
(default 3)."""
import os
import random
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from netns import have_netns  # noqa: E402
from wayland_trials import report, run_trials  # noqa: E402

MARKER = "Kp5-TRIGGER-9w"
# pktraise answers an agent only within this long of its last call (window/kwin/kwin_agent.h).
AGENT_FRESH_S = 20


def before_send(kind):
    time.sleep(AGENT_FRESH_S + 1 if kind == "cold" else 0.3)
    # The kernel hands frames over in blocks at most 1 ms old (capture/live_capture.cpp): trials
    # paced alike would meet that period, or any other, at the same phase and hide the spread
    # of the frame-to-line time.
    time.sleep(random.uniform(0, 0.1))


def main():
    if not have_netns() or not os.path.exists("/usr/bin/kwin_wayland"):
        print("trigger latency on KWin: needs root, iproute2 and kwin_wayland; skipped")
        return 0
    plan = (["warm"] * int(os.environ.get("LATENCY_TRIALS", "20")) +
            ["cold"] * int(os.environ.get("KWIN_COLD_TRIALS", "3")))
    from kwin_session import KWinSession  # noqa: E402

    with KWinSession() as kwin:
        results = run_trials(kwin, os.path.abspath(sys.argv[1]), MARKER, "10.81.0", plan,
                             before_send)
    for kind in ("warm", "cold"):
        if results.get(kind, ([], []))[0]:
            report("trigger latency on KWin, %s," % kind, *results[kind])
    return 0


if __name__ == "__main__":
    sys.exit(main())
