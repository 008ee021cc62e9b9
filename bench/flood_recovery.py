"""Flood recovery: a burst of matching frames at the link's top speed, then one match.

Per run, on a desktop of bench/desktops.py with pktraise capturing on a veth link (-w the
target): first QUIET trials of bench/latency_trials.py on the quiet link (frame -> target active,
the comparison); then FLOOD_SECONDS of 66-byte frames that all hold the marker, from one
bench/frame_sender thread per free CPU (bench_support.top_speed_senders). Meanwhile a user works
in the other window: every 100 ms it is made active again (desktops.Running.switch_away), from the
burst's start to a second after its end, so that every raise pktraise makes finds the target
inactive and shows on the desktop. One second after the end the other window is made active once
more and one marker segment is sent: the time from it to the target active is the recovery.
pktraise's lines go to a pipe that is read in large chunks (a reader slower than pktraise would
hold up its capture).

Counted from the desktop's side (desktops.Running.raises): the raises that began after the
burst's last frame had gone (before the single match); and from the pipe, when pktraise's last
line of the burst came (how long its capture took to catch up). A raise of the backlogged kind
(one per frame, as before the raise ran beside the capture) would undo every one of the user's
switches after the end.

The "-stopped" desktops stop the window manager (SIGSTOP) from 2 s into the burst to 7 s, a
window manager that answers nothing for 5 s; the user does not switch while it is stopped.

Goals: after the end at most one raise; the single match raises the window within 50 ms.

Usage (root): flood_recovery.py BUILD_DIR [DESKTOP...]   (default: openbox, openbox-stopped,
sway, kwin). Environment: FLOOD_SECONDS (default 10), FLOOD_RUNS (runs per desktop, default 3),
FLOOD_QUIET (quiet-link trials per run, default 5)."""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from bench_support import send_frames, top_speed_senders, write_pcap  # noqa: E402
from netns import NetPair, have_netns  # noqa: E402
import desktops  # noqa: E402
from latency_trials import (Trials, pktraise_argv, send_marker, start_sender,  # noqa: E402
                            trial)

MARKER = "Fl8-FLOOD-3"  # fits the 12-byte payload of a 66-byte frame
SWITCH_EVERY_S = 0.1
AFTER_END_S = 1.0
STOP_FROM_S, STOP_UNTIL_S = 2.0, 7.0
MAX_RAISES_AFTER_END = 1
MATCH_GOAL_MS = 50.0


class LineCounter:
    """Counts a process's lines, reading its output in large chunks; keeps when each chunk came."""

    def __init__(self, stream):
        self.lock = threading.Condition()
        self.count = 0
        self.taken = 0
        self.chunks = []  # (time.monotonic(), lines so far)
        threading.Thread(target=self._read, args=(stream.fileno(),), daemon=True).start()

    def _read(self, fd):
        while True:
            data = os.read(fd, 1 << 20)
            if not data:
                return
            with self.lock:
                self.count += data.count(b"\n")
                self.chunks.append((time.monotonic(), self.count))
                self.lock.notify_all()

    def next_line(self, timeout=10):
        """The time the next line not yet taken came, once it has."""
        with self.lock:
            deadline = time.monotonic() + timeout
            while self.count <= self.taken:
                if not self.lock.wait(max(0, deadline - time.monotonic())):
                    raise RuntimeError("pktraise printed no line")
            self.taken += 1
            return next(t for t, count in self.chunks if count >= self.taken)

    def last_before(self, t):
        """(time, lines) of the last chunk that came before t."""
        with self.lock:
            earlier = [c for c in self.chunks if c[0] < t]
            return earlier[-1] if earlier else (0.0, 0)


def user_at_work(run, stop, wm_stopped):
    """Makes the other window active every SWITCH_EVERY_S until stop is set; not while the
    window manager is stopped (nor could a user)."""
    while not stop.wait(SWITCH_EVERY_S):
        if not wm_stopped.is_set():
            run.switch_away()


def stop_manager(manager, t0, wm_stopped):
    """SIGSTOP to the window manager from t0 + STOP_FROM_S to t0 + STOP_UNTIL_S."""
    time.sleep(max(0, t0 + STOP_FROM_S - time.monotonic()))
    wm_stopped.set()
    os.kill(manager.pid, signal.SIGSTOP)
    time.sleep(max(0, t0 + STOP_UNTIL_S - time.monotonic()))
    os.kill(manager.pid, signal.SIGCONT)
    wm_stopped.clear()


def one_run(desktop, build, pcap, seconds, quiet, stop_wm):
    result = {}
    with desktop.start(build) as run, NetPair(subnet="10.82.0") as net:
        sender, sent = start_sender(net, MARKER)
        ours = net.popen_in(net.ns_capture, pktraise_argv(build, net, run.target, MARKER),
                            env=run.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        lines = LineCounter(ours.stdout)
        time.sleep(2.0)  # the capture is open and the confirmation blink is over
        baseline = Trials({})
        for _ in range(quiet):
            trial(run, lines.next_line, sender, sent, baseline, True)
        result["quiet"] = baseline.active

        run.make_inactive()
        stop, wm_stopped = threading.Event(), threading.Event()
        helpers = [threading.Thread(target=user_at_work, args=(run, stop, wm_stopped))]
        t0 = time.monotonic()
        if stop_wm:
            helpers.append(threading.Thread(target=stop_manager,
                                            args=(run.manager, t0, wm_stopped)))
        for helper in helpers:
            helper.start()
        try:
            frames, burst_s, t_end = send_frames(
                net, os.path.join(build, "bench", "frame_sender"), pcap, 10 ** 9,
                top_speed_senders(), 0, seconds=seconds)
            time.sleep(max(0, t_end + AFTER_END_S - time.monotonic()))
        finally:
            stop.set()
            for helper in helpers:
                helper.join()
        run.make_inactive()
        time.sleep(0.1)
        t_match = send_marker(sender, sent)
        t_active = run.activations.first_after(t_match)
        caught_up, burst_lines = lines.last_before(t_match)
        result.update(
            pps=frames / burst_s, frames=frames, lines=burst_lines - quiet,
            caught_up_ms=(caught_up - t_end) * 1000,
            raises_after=len(run.raises.after(t_end, t_match)),
            raises_during=len(run.raises.after(t0, t_end)),
            match_ms=(t_active - t_match) * 1000)
    return result


def main():
    if not have_netns():
        print("flood recovery: needs root and iproute2 (network namespaces); skipped")
        return 0
    build = os.path.abspath(sys.argv[1])
    desktops.configure(build)
    seconds = float(os.environ.get("FLOOD_SECONDS", "10"))
    runs = int(os.environ.get("FLOOD_RUNS", "3"))
    quiet = int(os.environ.get("FLOOD_QUIET", "5"))
    names = sys.argv[2:] or ["openbox", "openbox-stopped", "sway", "kwin"]
    print("flood recovery: %g s of 66-byte frames that all hold the marker at top speed, the user "
          "switching to the other window every %d ms, then one match %g s after the end "
          "(ms; raises as the desktop saw them):" % (seconds, SWITCH_EVERY_S * 1000, AFTER_END_S))
    print("  %-16s %3s %9s %9s %9s %9s %8s %8s %10s %6s %5s" % (
        "desktop", "run", "frames/s", "frames", "lines", "caught up", "raises", "after", "match ->",
        "quiet", "load"))
    print("  %-16s %3s %9s %9s %9s %9s %8s %8s %10s %6s" % (
        "", "", "", "sent", "printed", "after end", "in burst", "the end", "active", "median"))
    missed = []
    with tempfile.TemporaryDirectory(prefix="pktraise-flood-") as tmp:
        pcap = os.path.join(tmp, "flood.pcap")
        write_pcap(pcap, 66, MARKER.encode(), every=True)
        for name in names:
            stop_wm = name.endswith("-stopped")
            desktop = desktops.named([name[:-len("-stopped")] if stop_wm else name])[0]
            why = desktops.available(desktop)
            if why:
                print("  %-16s %s" % (name, why))
                continue
            for number in range(1, runs + 1):
                r = one_run(desktop, build, pcap, seconds, quiet, stop_wm)
                print("  %-16s %3d %9.0f %9d %9d %9.1f %8d %8d %10.1f %6.1f %5.1f" % (
                    name, number, r["pps"], r["frames"], r["lines"], r["caught_up_ms"],
                    r["raises_during"], r["raises_after"], r["match_ms"],
                    statistics.median(r["quiet"]), os.getloadavg()[0]), flush=True)
                if r["raises_after"] > MAX_RAISES_AFTER_END:
                    missed.append("%s run %d: %d raises after the end" % (
                        name, number, r["raises_after"]))
                if r["match_ms"] > MATCH_GOAL_MS:
                    missed.append("%s run %d: the match took %.0f ms" % (
                        name, number, r["match_ms"]))
    print("  goal at most %d raise after the end, the match active within %g ms: %s" % (
        MAX_RAISES_AFTER_END, MATCH_GOAL_MS,
        "met" if not missed else "MISSED (" + "; ".join(missed) + ")"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
