"""A match while nobody reads standard output: pktraise's stdout on a pipe that is never read, 4000
matching frames fill it (and pktraise's queue of lines), then each trial makes another window
active and sends one more matching segment; timed is the send to the target being active again
(_NET_ACTIVE_WINDOW, stamped by bench/active_window_watch), under Xvfb with openbox. Afterwards the
pipe is read and pktraise ended by SIGINT: the lines that came and the ones reported left out add
up to the matches of its summary. Target: the match after the 4000 raises the target within 50 ms
(median and max).

Usage (root): stalled_output.py BUILD_DIR   (needs pktraise, tests/support/x11_test_client,
tests/support/window_driver and bench/active_window_watch built there).
Environment: STALL_TRIALS (default 10), STALL_FLOOD (default 4000)."""
import os
import re
import signal
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from netns import NetPair, have_netns  # noqa: E402
import desktops  # noqa: E402
from latency_trials import percentiles, pktraise_argv, send_marker, start_sender  # noqa: E402

MARKER = "Sv3-STALLED-5k"
LIMIT_MS = 50.0


def read_all(fd, into):
    while True:
        chunk = os.read(fd, 1 << 16)
        if not chunk:
            return
        into.append(chunk)


def main():
    if not have_netns():
        print("stalled output: needs root and iproute2 (network namespaces); skipped")
        return 0
    build = os.path.abspath(sys.argv[1])
    desktops.configure(build)
    trials = int(os.environ.get("STALL_TRIALS", "10"))
    flood = int(os.environ.get("STALL_FLOOD", "4000"))
    openbox = desktops.named(["openbox"])[0]
    times = []
    with openbox.start(build) as run, NetPair(subnet="10.79.0") as net:
        sender, sent = start_sender(net, MARKER)
        read_end, write_end = os.pipe()
        proc = net.popen_in(net.ns_capture,
                            [*pktraise_argv(build, net, run.target, MARKER), "--udp"],
                            env=run.env, stdin=subprocess.DEVNULL, stdout=write_end,
                            stderr=subprocess.PIPE)
        os.close(write_end)
        try:
            time.sleep(2.0)  # the capture is open and the confirmation blink is over
            net.send_datagrams([MARKER.encode()], repeat=flood)
            time.sleep(1.0)  # the flood's raises are over
            for _ in range(trials):
                run.make_inactive()
                time.sleep(0.3)
                t_send = send_marker(sender, sent)
                times.append((run.activations.first_after(t_send) - t_send) * 1000)
            received = []
            reader = threading.Thread(target=read_all, args=(read_end, received))
            reader.start()
            time.sleep(1.0)  # the queue drains into the pipe and the count is reported
            proc.send_signal(signal.SIGINT)
            errors = proc.communicate(timeout=20)[1].decode()
            reader.join(timeout=20)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(read_end)
            sender.kill()
            sender.wait()
    lines = b"".join(received).count(b"activate window ")
    left_out = sum(int(n) for n in re.findall(r"^pktraise: (\d+) lines did not fit", errors,
                                              re.M))
    summary = re.search(r"^pktraise: (\d+) frames captured, (\d+) matched", errors, re.M)
    matched = int(summary.group(2)) if summary else -1
    p = percentiles(times)
    print("stalled output: %d matching frames into a pipe nobody reads, then %d trials "
          "(ms, openbox, load average %.2f)" % (flood, trials, os.getloadavg()[0]))
    print("  send -> target active   median %.2f  p90 %.2f  max %.2f" % (p["median"], p["p90"],
                                                                          p["max"]))
    print("  trials: " + " ".join("%.2f" % t for t in times))
    print("  lines written %d + reported left out %d = %d; matched %d: %s" % (
        lines, left_out, lines + left_out, matched,
        "consistent" if lines + left_out == matched else "INCONSISTENT"))
    for statistic in ("median", "max"):
        print("  goal send -> active %s <= %g ms (%.1f): %s" % (
            statistic, LIMIT_MS, p[statistic], "met" if p[statistic] <= LIMIT_MS else "MISSED"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
