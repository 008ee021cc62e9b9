"""Trigger latency on sway: from sending one marker segment over an idle veth link to pktraise's
"activate window" line, and to the target window being configured `activated` (as the window
itself sees it: our Wayland test client), with sway headless; and between the two, the window
layer's own part (the capture library's buffering comes before the line). Before each trial another window is
made active; 20 trials; median and max. The X11/openbox figures come from trigger_latency.py.

Usage (root): wayland_latency.py BUILD_DIR   (needs pktraise, tests/support/wayland_test_client
and tests/support/window_driver built there). Environment: LATENCY_TRIALS (default 20)."""
import os
import shutil
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from bench_support import SENDER, timed_lines, wait_line  # noqa: E402
from netns import NetPair, have_netns  # noqa: E402

MARKER = "Wq7-TRIGGER-3k"


def main():
    if not have_netns() or not shutil.which("sway"):
        print("trigger latency on sway: needs root, iproute2 and sway; skipped")
        return 0
    build = os.path.abspath(sys.argv[1])
    binary = os.path.join(build, "pktraise")
    os.environ["WAYLAND_TEST_CLIENT"] = os.path.join(build, "tests", "support",
                                                     "wayland_test_client")
    driver = os.path.join(build, "tests", "support", "window_driver")
    trials = int(os.environ.get("LATENCY_TRIALS", "20"))
    from wayland_fixture import WaylandTestClient  # noqa: E402
    from wayland_session import SwaySession  # noqa: E402

    def until(predicate, timeout=5):
        deadline = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > deadline:
                raise RuntimeError("sway did not get there")
            time.sleep(0.005)

    to_line, to_active = [], []
    with SwaySession() as sway, NetPair(subnet="10.80.0") as net:
        windows = WaylandTestClient(sway.env)
        sender = net.popen_in(net.ns_sender, [sys.executable, "-c", SENDER, net.addr_capture,
                                              str(net.port), MARKER],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ours = None
        try:
            target = windows.create("latency target")
            other = windows.create("other window")
            handles = {}
            for line in subprocess.run([binary, "-l", " "], env=sway.env, capture_output=True,
                                       text=True, timeout=10).stdout.splitlines():
                handle, title = line.split("\t")
                handles[title] = int(handle)
            sent = timed_lines(sender)
            wait_line(sent, r"ready$")
            ours = net.popen_in(net.ns_capture, [binary, "-d", net.device_number(binary), "-w",
                                                 str(handles["latency target"]), "-c", MARKER],
                                env=sway.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            printed = timed_lines(ours)
            time.sleep(2.0)  # the capture is open and the confirmation blink is over
            for _ in range(trials):
                subprocess.run([driver, "activate", str(handles["other window"])], env=sway.env,
                               timeout=10, capture_output=True)
                until(lambda: "activated" not in windows.states(target))
                time.sleep(0.3)
                sender.stdin.write(b"go\n")
                sender.stdin.flush()
                _, m = wait_line(sent, r"([\d.]+)$")
                t_send = float(m.group(1))
                t_line, _ = wait_line(printed, r"activate window %d$" % handles["latency target"])
                until(lambda: windows.activated_at.get(target, 0) > t_send)
                to_line.append((t_line - t_send) * 1000)
                to_active.append((windows.activated_at[target] - t_send) * 1000)
        finally:
            for proc in (ours, sender):
                if proc and proc.poll() is None:
                    proc.kill()
                    proc.wait(timeout=10)
            windows.close()
    line_to_active = [a - b for a, b in zip(to_active, to_line)]
    print("trigger latency on sway over %d trials (ms): to the printed line median %.1f max %.1f; "
          "to the window configured activated median %.1f max %.1f; from the line to activated "
          "median %.1f max %.1f" % (
              trials, statistics.median(to_line), max(to_line), statistics.median(to_active),
              max(to_active), statistics.median(line_to_active), max(line_to_active)))
    print("  to line:        " + " ".join("%.1f" % v for v in to_line))
    print("  to active:      " + " ".join("%.1f" % v for v in to_active))
    print("  line to active: " + " ".join("%.1f" % v for v in line_to_active))
    return 0


if __name__ == "__main__":
    sys.exit(main())
