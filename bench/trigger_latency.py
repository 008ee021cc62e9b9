"""Trigger latency: from sending one marker segment over an idle veth link to pktraise's
"activate window" line, and to the target being the active window (_NET_ACTIVE_WINDOW), under
Xvfb with openbox. Before each trial another window is made active; 20 trials; median and max.

Usage (root): trigger_latency.py BUILD_DIR   (needs pktraise, tests/support/x11_test_client and
bench/active_window_watch built there). Environment: LATENCY_TRIALS (default 20)."""
import os
import queue
import re
import statistics
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from netns import NetPair, have_netns  # noqa: E402
from xsession import XSession  # noqa: E402

MARKER = "Lq4-TRIGGER-8z"

# Runs in the sender namespace: one TCP connection; each line on stdin sends the marker once and
# answers with the CLOCK_MONOTONIC time taken just before the send.
SENDER = r"""
import socket, sys, time
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=10)
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
print("ready", flush=True)
for line in sys.stdin:
    t = time.monotonic()
    s.sendall(sys.argv[3].encode())
    print("%.6f" % t, flush=True)
"""


def lines_of(stream, sink):
    for line in iter(stream.readline, b""):
        sink.put((time.monotonic(), line.decode("latin-1").rstrip("\n")))


def reader(proc):
    q = queue.Queue()
    threading.Thread(target=lines_of, args=(proc.stdout, q), daemon=True).start()
    return q


def wait_line(q, pattern, timeout=10):
    deadline = time.monotonic() + timeout
    while True:
        t, line = q.get(timeout=max(0.01, deadline - time.monotonic()))
        m = re.match(pattern, line)
        if m:
            return t, m


def main():
    if not have_netns():
        print("trigger latency: needs root and iproute2 (network namespaces); skipped")
        return 0
    build = os.path.abspath(sys.argv[1])
    binary = os.path.join(build, "pktraise")
    client = os.path.join(build, "tests", "support", "x11_test_client")
    watch = os.path.join(build, "bench", "active_window_watch")
    trials = int(os.environ.get("LATENCY_TRIALS", "20"))
    os.environ["X11_TEST_CLIENT"] = client
    from x11_fixture import TestClient  # noqa: E402

    to_line, to_active = [], []
    with XSession(with_wm=True) as x, NetPair(subnet="10.78.0") as net:
        windows = TestClient(x.env)
        watcher = subprocess.Popen([watch], env=x.env, stdout=subprocess.PIPE)
        sender = net.popen_in(net.ns_sender, [sys.executable, "-c", SENDER, net.addr_capture,
                                              str(net.port), MARKER],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ours = None
        try:
            target = windows.create("latency target", "latency target")
            other = windows.create("other window", "other window")
            active = reader(watcher)
            wait_line(active, r"ready$")
            sent = reader(sender)
            wait_line(sent, r"ready$")
            ours = net.popen_in(net.ns_capture, [binary, "-d", net.device_number(binary), "-w",
                                                 str(target), "-c", MARKER],
                                env=x.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            printed = reader(ours)
            time.sleep(2.0)  # the capture is open and the confirmation blink is over
            for _ in range(trials):
                subprocess.run(["xdotool", "windowactivate", "--sync", str(other)], env=x.env,
                               timeout=10, capture_output=True)
                time.sleep(0.3)
                while not active.empty():
                    active.get()
                sender.stdin.write(b"go\n")
                sender.stdin.flush()
                _, m = wait_line(sent, r"([\d.]+)$")
                t_send = float(m.group(1))
                t_line, _ = wait_line(printed, r"activate window %d$" % target)
                _, m = wait_line(active, r"active %d ([\d.]+)$" % target)
                to_line.append((t_line - t_send) * 1000)
                to_active.append((float(m.group(1)) - t_send) * 1000)
        finally:
            for proc in (ours, sender, watcher):
                if proc and proc.poll() is None:
                    proc.kill()
                    proc.wait(timeout=10)
            windows.close()
    print("trigger latency over %d trials (ms): to the printed line median %.1f max %.1f; "
          "to _NET_ACTIVE_WINDOW median %.1f max %.1f" % (
              trials, statistics.median(to_line), max(to_line), statistics.median(to_active),
              max(to_active)))
    print("  to line:   " + " ".join("%.0f" % v for v in to_line))
    print("  to active: " + " ".join("%.0f" % v for v in to_active))
    return 0


if __name__ == "__main__":
    sys.exit(main())
