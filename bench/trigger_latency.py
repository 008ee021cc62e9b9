"""Trigger latency under Xvfb with openbox: from sending one marker segment over an idle veth
link to pktraise's "activate window" line and to the target being the active window
(_NET_ACTIVE_WINDOW), with ngrep (and optionally the design variants of bench/capture_variant)
capturing the same segments on the same link, each one's line timed the same way. Before each
trial another window is made active. Targets: to the line median <= 1 ms and max <= 5 ms, to
the active window max <= 15 ms.

Usage (root): trigger_latency.py BUILD_DIR   (needs pktraise, tests/support/x11_test_client,
bench/active_window_watch and, for variants, bench/capture_variant built there).
Environment: LATENCY_TRIALS (default 30), LATENCY_VARIANTS (names from bench_support.VARIANTS,
or "all"; default none)."""
import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from netns import NetPair, have_netns  # noqa: E402
from xsession import XSession  # noqa: E402
from bench_support import (SENDER, chosen_variants, ngrep_argv, summary,  # noqa: E402
                           timed_lines, variant_argv, wait_line)

MARKER = "Lq4-TRIGGER-8z"
LINE_MEDIAN_MS, LINE_MAX_MS, ACTIVE_MAX_MS = 1.0, 5.0, 15.0
# What each capture prints for a segment holding the marker.
ACTIVATION = r"activate window \d+$"
NGREP_MATCH = r"T \S+ -> \S+"


def main():
    if not have_netns():
        print("trigger latency: needs root and iproute2 (network namespaces); skipped")
        return 0
    build = os.path.abspath(sys.argv[1])
    binary = os.path.join(build, "pktraise")
    client = os.path.join(build, "tests", "support", "x11_test_client")
    watch = os.path.join(build, "bench", "active_window_watch")
    trials = int(os.environ.get("LATENCY_TRIALS", "30"))
    variants = chosen_variants("LATENCY_VARIANTS")
    os.environ["X11_TEST_CLIENT"] = client
    from x11_fixture import TestClient  # noqa: E402

    to_line = {name: [] for name in ["pktraise", "ngrep", *variants]}
    to_active = []
    with XSession(with_wm=True) as x, NetPair(subnet="10.78.0") as net:
        windows = TestClient(x.env)
        procs = []
        try:
            target = windows.create("latency target", "latency target")
            other = windows.create("other window", "other window")
            watcher = subprocess.Popen([watch], env=x.env, stdout=subprocess.PIPE)
            procs.append(watcher)
            active = timed_lines(watcher)
            wait_line(active, r"ready$")
            sender = net.popen_in(net.ns_sender, [sys.executable, "-c", SENDER, net.addr_capture,
                                                  str(net.port), MARKER],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            procs.append(sender)
            sent = timed_lines(sender)
            wait_line(sent, r"ready$")
            captures = {
                "pktraise": ([binary, "-d", net.device_number(binary), "-w", str(target), "-c",
                              MARKER], ACTIVATION),
                "ngrep": (ngrep_argv(net, MARKER), NGREP_MATCH),
            }
            for name in variants:
                captures[name] = (variant_argv(build, net, name, MARKER), ACTIVATION)
            printed = {}
            for name, (argv, _) in captures.items():
                proc = net.popen_in(net.ns_capture, argv, env=x.env, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT)
                procs.append(proc)
                printed[name] = timed_lines(proc)
            time.sleep(2.0)  # the captures are open and pktraise's confirmation blink is over
            # One untimed round first: every capture has seen a segment and pktraise has
            # raised the target once.
            for trial in range(trials + 1):
                subprocess.run(["xdotool", "windowactivate", "--sync", str(other)], env=x.env,
                               timeout=10, capture_output=True)
                time.sleep(0.3)
                while not active.empty():
                    active.get()
                sender.stdin.write(b"go\n")
                sender.stdin.flush()
                _, m = wait_line(sent, r"([\d.]+)$")
                t_send = float(m.group(1))
                for name, (_, pattern) in captures.items():
                    t_line, _ = wait_line(printed[name], pattern)
                    if trial:
                        to_line[name].append((t_line - t_send) * 1000)
                _, m = wait_line(active, r"active %d ([\d.]+)$" % target)
                if trial:
                    to_active.append((float(m.group(1)) - t_send) * 1000)
        finally:
            for proc in procs:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait(timeout=10)
            windows.close()

    print("trigger latency over %d trials (ms), openbox, load average %.2f; every capture on the "
          "same link:" % (trials, os.getloadavg()[0]))
    print("  %-22s %8s %8s %8s" % ("from the send to", "median", "p90", "max"))
    for name, values in to_line.items():
        print("  %-22s %8.2f %8.2f %8.2f" % (name + " line", *summary(values)))
    print("  %-22s %8.2f %8.2f %8.2f" % ("_NET_ACTIVE_WINDOW", *summary(to_active)))
    print("  pktraise line: " + " ".join("%.2f" % v for v in to_line["pktraise"]))
    print("  active window: " + " ".join("%.2f" % v for v in to_active))
    line_median, _, line_max = summary(to_line["pktraise"])
    active_max = summary(to_active)[2]
    checks = [("line median <= %g ms" % LINE_MEDIAN_MS, line_median <= LINE_MEDIAN_MS),
              ("line max <= %g ms" % LINE_MAX_MS, line_max <= LINE_MAX_MS),
              ("active window max <= %g ms" % ACTIVE_MAX_MS, active_max <= ACTIVE_MAX_MS)]
    print("targets: " + ", ".join("%s %s" % (what, "met" if ok else "MISSED")
                                  for what, ok in checks))
    return 0


if __name__ == "__main__":
    sys.exit(main())
