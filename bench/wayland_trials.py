"""The trigger latency trials of the Wayland desktops (bench/wayland_latency.py on sway,
bench/kwin_latency.py on KWin): a target and a second window of our Wayland test client, pktraise
capturing on an idle veth link with the target's handle, and per trial the second window made
active, then one marker segment sent; the times to pktraise's "activate window" line and to the
target window configured `activated` (as the window itself sees it)."""
import os
import statistics
import subprocess
import sys
import time

from bench_support import SENDER, timed_lines, wait_line
from netns import NetPair


def until(predicate, what, timeout=10):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise RuntimeError(what)
        time.sleep(0.005)


def run_trials(session, build, marker, subnet, plan, before_send):
    """Runs one trial per entry of plan (a kind of trial) in session (a started compositor
    session with .env); before_send(kind) waits as that kind of trial asks, the second window
    active. Returns {kind: (ms to the line, ms to activated)}."""
    binary = os.path.join(build, "pktraise")
    driver = os.path.join(build, "tests", "support", "window_driver")
    os.environ["WAYLAND_TEST_CLIENT"] = os.path.join(build, "tests", "support",
                                                     "wayland_test_client")
    from wayland_fixture import WaylandTestClient

    results = {kind: ([], []) for kind in plan}
    with NetPair(subnet=subnet) as net:
        windows = WaylandTestClient(session.env)
        sender = net.popen_in(net.ns_sender, [sys.executable, "-c", SENDER, net.addr_capture,
                                              str(net.port), marker],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ours = None
        try:
            target = windows.create("latency target")
            windows.create("other window")
            handles = {}
            for line in subprocess.run([binary, "-l", " "], env=session.env, capture_output=True,
                                       text=True, timeout=10).stdout.splitlines():
                handle, title = line.split("\t")
                handles[title] = int(handle)
            sent = timed_lines(sender)
            wait_line(sent, r"ready$")
            ours = net.popen_in(net.ns_capture, [binary, "-d", net.device_number(binary), "-w",
                                                 str(handles["latency target"]), "-c", marker],
                                env=session.env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
            printed = timed_lines(ours)
            time.sleep(2.0)  # the capture is open and the confirmation blink is over
            for kind in plan:
                subprocess.run([driver, "activate", str(handles["other window"])],
                               env=session.env, timeout=10, capture_output=True)
                until(lambda: "activated" not in windows.states(target),
                      "the other window was not made active")
                before_send(kind)
                sender.stdin.write(b"go\n")
                sender.stdin.flush()
                _, m = wait_line(sent, r"([\d.]+)$")
                t_send = float(m.group(1))
                t_line, _ = wait_line(printed, r"activate window %d$" % handles["latency target"])
                until(lambda: windows.activated_at.get(target, 0) > t_send,
                      "the target window was not activated")
                results[kind][0].append((t_line - t_send) * 1000)
                results[kind][1].append((windows.activated_at[target] - t_send) * 1000)
        finally:
            for proc in (ours, sender):
                if proc and proc.poll() is None:
                    proc.kill()
                    proc.wait(timeout=10)
            windows.close()
    return results


def report(label, to_line, to_active):
    line_to_active = [a - b for a, b in zip(to_active, to_line)]
    print("%s over %d trials (ms): to the printed line median %.1f max %.1f; to the window "
          "configured activated median %.1f max %.1f; from the line to activated median %.1f "
          "max %.1f" % (label, len(to_line), statistics.median(to_line), max(to_line),
                        statistics.median(to_active), max(to_active),
                        statistics.median(line_to_active), max(line_to_active)))
    print("  to line:        " + " ".join("%.1f" % v for v in to_line))
    print("  to active:      " + " ".join("%.1f" % v for v in to_active))
    print("  line to active: " + " ".join("%.1f" % v for v in line_to_active))
