"""The trial loop of the trigger latency benchmarks (bench/trigger_latency.py,
bench/desktop_latency.py, the quiet-link trials of bench/flood_recovery.py), for any desktop of
bench/desktops.py.

Per session: an idle veth link between two namespaces, pktraise capturing on it with the
desktop's target as -w, and optionally other captures on the same link (ngrep, the design
variants), each one's lines timed as they arrive (bench_support.timed_lines). A sender in the
other namespace holds one TCP connection. Per trial: the other window is made active, a pause
(0.3 s, or the desktop's), then up to a millisecond more at random (the kernel hands frames over
in 1 ms blocks: trials paced alike would all fall at one point of that period), one marker
segment, sent at CLOCK_MONOTONIC t; the trial's times from t to each capture's line and to the
target active, as the desktop's side saw it. The first WARM_UP trials of a session count for no
goal and are shown apart: a desktop just started does some work on its first activations only
(mutter's second one took 35-69 ms in 4 of 6 fresh sessions, every later one under 15 ms), which
a desktop that has been running for a while has long done."""
import os
import random
import statistics
import subprocess
import sys
import time

from bench_support import SENDER, timed_lines, wait_line
from netns import NetPair

WARM_UP = 3
# What pktraise prints for a matching frame.
ACTIVATION = r"activate window \d+$"


class Trials:
    """The times (ms) of the counted trials and of the warm-up: line (frame -> pktraise's line),
    active (frame -> target active), window (line -> active), and each other capture's line."""

    def __init__(self, captures):
        self.line, self.active, self.window, self.warm_up = [], [], [], []
        self.others = {name: [] for name in captures}

    def span(self, name):
        return getattr(self, name) if name in ("line", "active", "window") else self.others[name]


def pktraise_argv(build, net, target, marker):
    binary = os.path.join(build, "pktraise")
    return [binary, "-d", net.device_number(binary), "-w", str(target), "-c", marker]


def start_sender(net, marker):
    """The marker sender of bench_support.SENDER in the sender namespace; returns (process, its
    timed lines) once connected."""
    sender = net.popen_in(net.ns_sender, [sys.executable, "-c", SENDER, net.addr_capture,
                                          str(net.port), marker],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    sent = timed_lines(sender)
    wait_line(sent, r"ready$")
    return sender, sent


def send_marker(sender, sent):
    """Sends the marker once; the CLOCK_MONOTONIC time just before the send."""
    sender.stdin.write(b"go\n")
    sender.stdin.flush()
    _, m = wait_line(sent, r"([\d.]+)$")
    return float(m.group(1))


def trial(run, next_line, sender, sent, trials, counted, captures=None, pause=0.3):
    """One trial in a running session (desktops.Running); next_line() waits for pktraise's next
    line and returns its arrival time. Appends the trial's times to trials."""
    run.make_inactive()
    time.sleep(pause + random.uniform(0, 0.001))
    t_send = send_marker(sender, sent)
    t_line = next_line()
    others = {name: wait_line(lines, pattern)[0]
              for name, (lines, pattern) in (captures or {}).items()}
    t_active = run.activations.first_after(t_send)
    if not counted:
        trials.warm_up.append((t_active - t_send) * 1000)
        return
    trials.line.append((t_line - t_send) * 1000)
    trials.active.append((t_active - t_send) * 1000)
    trials.window.append((t_active - t_line) * 1000)
    for name, t in others.items():
        trials.others[name].append((t - t_send) * 1000)


def run_trials(desktop, build, trials, marker, subnet, captures=None, warm_up=WARM_UP):
    """Starts the desktop and runs warm_up + trials trials (desktop.trials if it fixes them).
    captures: {name: (argv, line pattern)} captured beside pktraise on the link, argv a function
    of the NetPair. Returns a Trials."""
    captures = captures or {}
    result = Trials(captures)
    with desktop.start(build) as run, NetPair(subnet=subnet) as net:
        procs = []
        try:
            sender, sent = start_sender(net, marker)
            procs.append(sender)
            started = {}
            for name, argv in [("pktraise", pktraise_argv(build, net, run.target, marker)),
                               *[(n, a(net)) for n, (a, _) in captures.items()]]:
                proc = net.popen_in(net.ns_capture, argv, env=run.env, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT)
                procs.append(proc)
                started[name] = timed_lines(proc)
            ours = started.pop("pktraise")
            others = {name: (started[name], pattern) for name, (_, pattern) in captures.items()}
            time.sleep(2.0)  # the captures are open and pktraise's confirmation blink is over

            def next_line():
                return wait_line(ours, ACTIVATION)[0]
            for _ in range(warm_up):
                trial(run, next_line, sender, sent, result, False, others)
            for _ in range(desktop.trials or trials):
                trial(run, next_line, sender, sent, result, True, others, desktop.pause)
        finally:
            for proc in procs:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait(timeout=10)
    return result


def percentiles(values):
    """Median, 90th percentile and maximum."""
    ordered = sorted(values)
    return {"median": statistics.median(ordered),
            "p90": ordered[min(len(ordered) - 1, int(0.9 * len(ordered)))],
            "max": ordered[-1]}


SPAN_NAMES = {"line": "frame -> line", "active": "frame -> active", "window": "line -> active"}


def goal_checks(label, trials, goals):
    """[(text, met)] for goals of (span, statistic, limit ms) on these trials."""
    checks = []
    for span, statistic, limit in goals:
        value = percentiles(trials.span(span))[statistic]
        checks.append(("%s %s %s <= %g ms (%.1f)" % (label, SPAN_NAMES.get(span, span),
                                                     statistic, limit, value), value <= limit))
    return checks


def print_goals(checks):
    """One line per goal, met or MISSED; the number missed."""
    for text, met in checks:
        print("  goal %s: %s" % (text, "met" if met else "MISSED"))
    return sum(1 for _, met in checks if not met)
