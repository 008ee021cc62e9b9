"""Trigger latency under each window manager of the window tests (tests/support/
window_managers.py), as `make bench` reports it beside openbox's.

For each manager: Xvfb with it, a target and another window, pktraise capturing on a veth pair
between two namespaces with -w target; before each trial the other window is made active, then
one marker segment is sent. Two spans per trial, median and max over the trials:
  frame -> active   from just before the send to _NET_ACTIVE_WINDOW naming the target (the
                    capture's read timeout included, so it moves when that changes);
  window part       from the arrival of pktraise's "activate window" line to the target being
                    active: the minimize and restore alone, whatever the capture does.
Goals: frame -> active max <= 50 ms under every manager, <= 15 ms under openbox. The first
WARM_UP trials of a session are not counted but shown apart: a manager just started does some
work on its first activations only (mutter's second one took 35-69 ms in 4 of 6 sessions, every
later one under 15 ms), which a desktop that has been running for a while has long done.

Usage (root): window_manager_latency.py BUILD_DIR [MANAGER...]   Environment: LATENCY_TRIALS
(default 20)."""
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from bench_support import SENDER, timed_lines, wait_line  # noqa: E402
from netns import NetPair, have_netns  # noqa: E402
from window_managers import MANAGERS, installed  # noqa: E402
from xsession import WindowManagerDidNotStart, XSession  # noqa: E402

MARKER = "Wm7-LATENCY-q2"
WARM_UP = 3


def trials_under(manager, build, trials):
    """([frame -> active ms], [window part ms], [frame -> active ms of the warm-up trials])
    under that manager."""
    from x11_fixture import TestClient, make_active  # noqa: E402

    binary = os.path.join(build, "pktraise")
    to_active, window_part = [], []
    with XSession(wm=manager) as x, NetPair(subnet="10.76.0") as net:
        windows = TestClient(x.env)
        watcher = subprocess.Popen([os.path.join(build, "bench", "active_window_watch")],
                                   env=x.env, stdout=subprocess.PIPE)
        sender = net.popen_in(net.ns_sender, [sys.executable, "-c", SENDER, net.addr_capture,
                                              str(net.port), MARKER],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ours = None
        try:
            target = windows.create("latency target")
            other = windows.create("latency other")
            active = timed_lines(watcher)
            wait_line(active, r"ready$")
            sent = timed_lines(sender)
            wait_line(sent, r"ready$")
            ours = net.popen_in(net.ns_capture, [binary, "-d", net.device_number(binary), "-w",
                                                 str(target), "-c", MARKER],
                                env=x.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            printed = timed_lines(ours)
            time.sleep(1.5)  # the capture is open and the confirmation blink is over
            for _ in range(WARM_UP + trials):
                make_active(x.env, other)
                time.sleep(0.2)
                while not active.empty():
                    active.get()
                sender.stdin.write(b"go\n")
                sender.stdin.flush()
                _, m = wait_line(sent, r"([\d.]+)$")
                t_send = float(m.group(1))
                t_line, _ = wait_line(printed, r"activate window %d$" % target)
                _, m = wait_line(active, r"active %d ([\d.]+)$" % target)
                t_active = float(m.group(1))
                to_active.append((t_active - t_send) * 1000)
                window_part.append((t_active - t_line) * 1000)
        finally:
            for proc in (ours, sender, watcher):
                if proc and proc.poll() is None:
                    proc.kill()
                    proc.wait(timeout=10)
            windows.close()
    return to_active[WARM_UP:], window_part[WARM_UP:], to_active[:WARM_UP]


def main():
    if not have_netns():
        print("window manager latency: needs root and iproute2 (network namespaces); skipped")
        return 0
    build = os.path.abspath(sys.argv[1])
    os.environ["X11_TEST_CLIENT"] = os.path.join(build, "tests", "support", "x11_test_client")
    os.environ["WINDOW_DRIVER"] = os.path.join(build, "tests", "support", "window_driver")
    trials = int(os.environ.get("LATENCY_TRIALS", "20"))
    managers = sys.argv[2:] or list(MANAGERS)
    print("frame -> active window under each window manager, %d trials after %d of warm-up (ms):"
          % (trials, WARM_UP))
    print("  %-13s %22s %22s %16s" % ("manager", "frame -> active", "window part", "warm-up max"))
    missed, window_missed = [], []
    for manager in managers:
        if not installed(manager):
            print("  %-13s not installed" % manager)
            continue
        try:
            to_active, window_part, warm_up = trials_under(manager, build, trials)
        except WindowManagerDidNotStart as e:
            print("  %-13s did not start: %s" % (manager, e))
            continue
        print("  %-13s median %5.1f max %6.1f median %5.1f max %6.1f %16.1f" % (
            manager, statistics.median(to_active), max(to_active),
            statistics.median(window_part), max(window_part), max(warm_up)))
        goal = 15 if manager == "openbox" else 50
        if max(to_active) > goal:
            missed.append("%s (%.0f ms > %d ms)" % (manager, max(to_active), goal))
        if max(window_part) > goal:
            window_missed.append("%s (%.0f ms > %d ms)" % (manager, max(window_part), goal))
    for span, late in (("frame -> active", missed), ("window part", window_missed)):
        print("  goal %s max <= 50 ms, <= 15 ms under openbox: %s" % (
            span, "missed by " + ", ".join(late) if late else "met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
