"""Trigger latency under Xvfb with openbox: from sending one marker segment over an idle veth
link to pktraise's "activate window" line and to the target being the active window
(_NET_ACTIVE_WINDOW), with ngrep, libpcap's own floor (tcpdump --immediate-mode, each frame
handed over as it arrives) and optionally the design variants of bench/capture_variant capturing
the same segments on the same link, each one's line timed the same way. The trial loop is
bench/latency_trials.py. Targets: to the line median <= 1 ms and max <= 5 ms, median and max at
most 1.2 times the floor's in the same run, to the active window max <= 15 ms.

Usage (root): trigger_latency.py BUILD_DIR   (needs pktraise, tests/support/x11_test_client,
tests/support/window_driver, bench/active_window_watch and, for variants, bench/capture_variant
built there). Environment: LATENCY_TRIALS (default 100: pktraise and the floor are a tenth of a
millisecond apart, where 30 trials' medians moved by as much from run to run), LATENCY_VARIANTS (names from
bench_support.VARIANTS, or "all"; default none)."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from netns import have_netns  # noqa: E402
from bench_support import chosen_variants, ngrep_argv, variant_argv  # noqa: E402
import desktops  # noqa: E402
from latency_trials import (ACTIVATION, goal_checks, percentiles, print_goals,  # noqa: E402
                            run_trials)

MARKER = "Lq4-TRIGGER-8z"
GOALS = [("line", "median", 1.0), ("line", "max", 5.0), ("active", "max", 15.0)]
NGREP_MATCH = r"T \S+ -> \S+"
FLOOR = "tcpdump --immediate-mode"
FLOOR_FACTOR = 1.2


def floor_argv(net):
    """tcpdump printing each frame's bytes (-A) at once: the marker's line is the frame's last."""
    return ["tcpdump", "-l", "-n", "-A", "--immediate-mode", "-i", net.if_capture, "ip and tcp"]


def main():
    if not have_netns():
        print("trigger latency: needs root and iproute2 (network namespaces); skipped")
        return 0
    build = os.path.abspath(sys.argv[1])
    desktops.configure(build)
    trials = int(os.environ.get("LATENCY_TRIALS", "100"))
    captures = {"ngrep": (lambda net: ngrep_argv(net, MARKER), NGREP_MATCH),
                FLOOR: (floor_argv, ".*" + MARKER)}
    for name in chosen_variants("LATENCY_VARIANTS"):
        captures[name] = (lambda net, name=name: variant_argv(build, net, name, MARKER),
                          ACTIVATION)
    openbox = desktops.named(["openbox"])[0]
    result = run_trials(openbox, build, trials, MARKER, "10.78.0", captures, warm_up=1)

    print("trigger latency over %d trials after 1 of warm-up (ms), openbox, load average %.2f; "
          "every capture on the same link:" % (trials, os.getloadavg()[0]))
    print("  %-22s %8s %8s %8s" % ("from the send to", "median", "p90", "max"))
    rows = [("pktraise line", result.line)]
    rows += [(name + " line", values) for name, values in result.others.items()]
    rows.append(("_NET_ACTIVE_WINDOW", result.active))
    for label, values in rows:
        p = percentiles(values)
        print("  %-22s %8.2f %8.2f %8.2f" % (label, p["median"], p["p90"], p["max"]))
    print("  pktraise line: " + " ".join("%.2f" % v for v in result.line))
    print("  active window: " + " ".join("%.2f" % v for v in result.active))
    checks = goal_checks("openbox", result, GOALS)
    ours, floor = percentiles(result.line), percentiles(result.others[FLOOR])
    for statistic in ("median", "max"):
        limit = FLOOR_FACTOR * floor[statistic]
        checks.append(("openbox frame -> line %s <= %g x the floor's (%.2f ms: %.2f, %.1fx)"
                       % (statistic, FLOOR_FACTOR, limit, ours[statistic],
                          ours[statistic] / max(floor[statistic], 1e-9)),
                       ours[statistic] <= limit))
    print_goals(checks)
    return 0


if __name__ == "__main__":
    sys.exit(main())
