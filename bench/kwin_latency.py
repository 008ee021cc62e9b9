"""Trigger latency on KDE Plasma's Wayland session: from sending one marker segment over an idle
veth link to pktraise's "activate window" line, and to the target window being configured as
activated (seen by our Wayland test client), with KWin headless and a session bus of its own.
Before each trial another window is made active, and the marker goes out at a random point of
the capture library's 100 ms read timeout.

Two kinds of trial: warm ones follow each other within a second, so pktraise's agent script in
KWin is still at work; cold ones come after more than 20 seconds of quiet, when pktraise loads a
new agent first (as after any long wait in capture).

Usage (root): kwin_latency.py BUILD_DIR   (needs pktraise, tests/support/wayland_test_client and
window_driver built there). Environment: LATENCY_TRIALS (warm, default 20), KWIN_COLD_TRIALS
(default 3)."""
import os
import random
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from bench_support import SENDER, timed_lines, wait_line  # noqa: E402
from netns import NetPair, have_netns  # noqa: E402

MARKER = "Kp5-TRIGGER-9w"

# pktraise answers an agent only within this long of its last call (window/kwin/kwin_agent.h).
AGENT_FRESH_S = 20


def main():
    if not have_netns() or not os.path.exists("/usr/bin/kwin_wayland"):
        print("KWin trigger latency: needs root, iproute2 and kwin_wayland; skipped")
        return 0
    build = os.path.abspath(sys.argv[1])
    binary = os.path.join(build, "pktraise")
    os.environ["WAYLAND_TEST_CLIENT"] = os.path.join(build, "tests", "support",
                                                     "wayland_test_client")
    driver = os.path.join(build, "tests", "support", "window_driver")
    warm_trials = int(os.environ.get("LATENCY_TRIALS", "20"))
    cold_trials = int(os.environ.get("KWIN_COLD_TRIALS", "3"))
    from kwin_session import KWinSession  # noqa: E402
    from wayland_fixture import WaylandTestClient  # noqa: E402

    results = {"warm": ([], []), "cold": ([], [])}
    with KWinSession() as kwin, NetPair(subnet="10.81.0") as net:
        windows = WaylandTestClient(kwin.env)
        sender = net.popen_in(net.ns_sender, [sys.executable, "-c", SENDER, net.addr_capture,
                                              str(net.port), MARKER],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ours = None
        try:
            target = windows.create("latency target")
            windows.create("other window")
            handles = {}
            listed = subprocess.run([binary, "-l", "window"], env=kwin.env, capture_output=True,
                                    text=True, timeout=30).stdout
            listed += subprocess.run([binary, "-l", "latency"], env=kwin.env,
                                     capture_output=True, text=True, timeout=30).stdout
            for line in listed.splitlines():
                handle, title = line.split("\t", 1)
                handles[title] = int(handle)
            sent = timed_lines(sender)
            wait_line(sent, r"ready$")
            ours = net.popen_in(net.ns_capture, [binary, "-d", net.device_number(binary), "-w",
                                                 str(handles["latency target"]), "-c", MARKER],
                                env=kwin.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            printed = timed_lines(ours)
            time.sleep(2.0)  # the capture is open and the confirmation blink is over
            plan = ["warm"] * warm_trials + ["cold"] * cold_trials
            for kind in plan:
                subprocess.run([driver, "activate", str(handles["other window"])], env=kwin.env,
                               timeout=30, capture_output=True)
                deadline = time.monotonic() + 10
                while "activated" in windows.states(target) and time.monotonic() < deadline:
                    time.sleep(0.01)
                time.sleep(AGENT_FRESH_S + 1 if kind == "cold" else 0.3)
                # The capture library hands frames over when its 100 ms read timeout's period
                # ends: a send at a random point of that period gives the frame-to-line time its
                # true spread, which trials paced alike would hide.
                time.sleep(random.uniform(0, 0.1))
                sender.stdin.write(b"go\n")
                sender.stdin.flush()
                _, m = wait_line(sent, r"([\d.]+)$")
                t_send = float(m.group(1))
                t_line, _ = wait_line(printed, r"activate window %d$" % handles["latency target"])
                deadline = time.monotonic() + 10
                while windows.activated_at.get(target, 0) <= t_send:
                    if time.monotonic() > deadline:
                        raise RuntimeError("the target window was not activated")
                    time.sleep(0.005)
                t_active = windows.activated_at[target]
                results[kind][0].append((t_line - t_send) * 1000)
                results[kind][1].append((t_active - t_send) * 1000)
        finally:
            for proc in (ours, sender):
                if proc and proc.poll() is None:
                    proc.kill()
                    proc.wait(timeout=10)
            windows.close()
    for kind, (to_line, to_active) in results.items():
        if not to_line:
            continue
        # The capture's part (frame to line) waits for the library's 100 ms read timeout; KWin's
        # part (line to activated) is what the desktop adds.
        kwin_part = [a - b for a, b in zip(to_active, to_line)]
        print("KWin trigger latency, %s, over %d trials (ms): to the printed line median %.1f "
              "max %.1f; to the window configured activated median %.1f max %.1f; from the line "
              "to activated median %.1f max %.1f" % (
                  kind, len(to_line), statistics.median(to_line), max(to_line),
                  statistics.median(to_active), max(to_active), statistics.median(kwin_part),
                  max(kwin_part)))
        print("  to line:   " + " ".join("%.1f" % v for v in to_line))
        print("  to active: " + " ".join("%.1f" % v for v in to_active))
    return 0


if __name__ == "__main__":
    sys.exit(main())
