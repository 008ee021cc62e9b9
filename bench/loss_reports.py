"""Capture loss with its reports: pktraise's loss goal beside tcpdump with the same buffer.

Two network namespaces joined by a veth pair, the frames of bench/capture_loss.py (1000 IPv4 TCP
frames of one size, the last one holding the marker, the file sent LOSS_FRAMES/1000 times by
bench/frame_sender). The rows, each one run with the captures side by side on the same frames:
  - paced 1514-byte frames at each rate of REPORT_RATES up to a 10 Gbit/s link's rate of full-size
    frames (812,744 a second; a rate the rig does not reach is measured at its top paced rate):
    pktraise with its default buffer; goal: no marker lost;
  - 66-byte frames at the top speed: pktraise; goal: no marker lost;
  - 1514-byte frames at the top speed: pktraise (default buffer, 8 MiB), `tcpdump -B 8192` and
    pktraise -B 65536 at once; goals: fewer markers lost than tcpdump (none when tcpdump lost
    none), none with -B 65536.
In every row each pktraise is ended by SIGINT and its drop reports and summary read; goal: every
lost marker reported (the kernel's drop count it told is at least the number of markers lost, and
no pktraise that lost a marker stayed silent). tcpdump writes its frames to a file in /dev/shm,
counted afterwards.

Usage (root): loss_reports.py BUILD_DIR   (needs pktraise and bench/frame_sender built there)
Environment: LOSS_FRAMES (default 1000000), REPORT_RATES (default "100000 300000 812744"),
LOSS_SENDERS (sender threads at the top speed; default as bench/capture_loss.py), BENCH_CPUS (a
taskset CPU list for everything, e.g. "12-14"; default none)."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from netns import NetPair, have_netns  # noqa: E402
from xsession import XSession  # noqa: E402
import desktops  # noqa: E402
from bench_support import (FRAMES_PER_FILE, received, send_frames, top_speed_senders,  # noqa: E402
                           write_pcap)

MARKER = b"Zq7-MARK-9x"
TEN_GBIT_FULL_SIZE = 812744
SUMMARY = re.compile(rb"^pktraise: (\d+) frames captured, (\d+) matched, (\d+) dropped by the "
                     rb"kernel$", re.M)
REPORT = re.compile(rb"^pktraise: the kernel dropped (\d+) frames", re.M)


def cpus_prefix():
    cpus = os.environ.get("BENCH_CPUS", "")
    return ["taskset", "-c", cpus] if cpus else []


def start_pktraise(net, build, env, target, buffer_kib, out, err):
    binary = os.path.join(build, "pktraise")
    argv = [binary, "-d", net.device_number(binary), "-w", str(target), "-c", MARKER.decode()]
    if buffer_kib:
        argv += ["-B", str(buffer_kib)]
    return net.popen_in(net.ns_capture, [*cpus_prefix(), *argv], env=env, stdout=out, stderr=err)


def pktraise_result(proc, out, err):
    """(markers caught, kernel drops reported while running, the summary's drop count)."""
    proc.send_signal(signal.SIGINT)
    proc.wait(timeout=20)
    out.seek(0)
    err.seek(0)
    caught = sum(1 for line in out if line.startswith(b"activate window "))
    errors = err.read()
    summary = SUMMARY.search(errors)
    reported = sum(int(n) for n in REPORT.findall(errors))
    return caught, reported, int(summary.group(3)) if summary else -1


def one_run(net, build, env, target, pcap, loops, rate, senders, with_tcpdump):
    """Runs the captures on one sending; returns their figures."""
    captures = [("pktraise", 0)] + ([("pktraise -B 65536", 65536)] if with_tcpdump else [])
    procs, results = {}, {}
    with tempfile.TemporaryDirectory(prefix="pktraise-loss-", dir="/dev/shm") as shm:
        files = {}
        for name, kib in captures:
            files[name] = (tempfile.TemporaryFile(), tempfile.TemporaryFile())
            procs[name] = start_pktraise(net, build, env, target, kib, *files[name])
        dump = os.path.join(shm, "tcpdump.pcap")
        if with_tcpdump:
            tcpdump = net.popen_in(net.ns_capture,
                                   [*cpus_prefix(), "tcpdump", "-Z", "root", "-B", "8192", "-n", "-i",
                                    net.if_capture, "-w", dump, "ip and tcp"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(2.0)  # the captures are open; pktraise blinks (300 ms) first
        before = received(net)
        sent, seconds, _ = send_frames(net, os.path.join(build, "bench", "frame_sender"), pcap,
                                       loops, senders, rate, prefix=cpus_prefix())
        time.sleep(1.5)  # what is in flight reaches every capture
        after = received(net)
        for name, _ in captures:
            results[name] = pktraise_result(procs[name], *files[name])
            for f in files[name]:
                f.close()
        if with_tcpdump:
            tcpdump.send_signal(signal.SIGINT)
            _, tcpdump_err = tcpdump.communicate(timeout=60)
            dropped = re.search(rb"(\d+) packets? dropped by kernel", tcpdump_err)
            with open(dump, "rb") as f:
                results["tcpdump -B 8192"] = (f.read().count(MARKER), None,
                                              int(dropped.group(1)) if dropped else -1)
    return {"sent": sent, "pps": sent / seconds, "arrived": after[0] - before[0],
            "captures": results}


def main():
    if not have_netns():
        print("loss reports: needs root and iproute2 (network namespaces); skipped")
        return 0
    build = os.path.abspath(sys.argv[1])
    desktops.configure(build)
    from x11_fixture import TestClient  # noqa: E402
    frames = int(os.environ.get("LOSS_FRAMES", "1000000"))
    loops = max(1, frames // FRAMES_PER_FILE)
    markers = loops
    rates = sorted(int(r) for r in os.environ.get("REPORT_RATES",
                                                  "100000 300000 812744").split())
    cpus = os.environ.get("BENCH_CPUS", "")
    cores = int(subprocess.run(["taskset", "-c", cpus, "nproc"], capture_output=True,
                               text=True).stdout) if cpus else 0
    senders_top = int(os.environ.get("LOSS_SENDERS", "0")) or top_speed_senders(cores)
    print("loss reports: %d frames per run, %d marker frames; CPUs %s; load: the load average "
          "after each run" % (loops * FRAMES_PER_FILE, markers, cpus or "all"))
    print("%-18s %5s %8s %7s %9s %7s %7s %9s %9s %5s  %s" % (
        "capture", "frame", "rate", "senders", "sent pps", "markers", "caught", "reported",
        "summary", "load", "goal"))
    missed_goals = []
    with tempfile.TemporaryDirectory(prefix="pktraise-loss-") as tmp, XSession() as x:
        windows = TestClient(x.env)
        target = windows.create("loss target")
        rows = [(66, 0)] + [(1514, 0)]
        top_1514 = None
        for size, rate in rows + [(1514, r) for r in rates]:
            pcap = os.path.join(tmp, "frames-%d.pcap" % size)
            if not os.path.exists(pcap):
                write_pcap(pcap, size, MARKER)
            note = ""
            if rate and top_1514 is not None and rate >= 0.9 * top_1514:
                note = " (asked %d: above the rig's paced reach)" % rate
                rate = int(0.9 * top_1514)
            senders = senders_top if rate == 0 else min(senders_top, -(-rate // 200000))
            with NetPair(subnet="10.77.0") as net:
                r = one_run(net, build, x.env, target, pcap, loops, rate, senders,
                            with_tcpdump=(size == 1514 and rate == 0))
            if size == 1514 and rate == 0:
                top_1514 = r["pps"]
            tcpdump_lost = None
            if "tcpdump -B 8192" in r["captures"]:
                tcpdump_lost = markers - r["captures"]["tcpdump -B 8192"][0]
            for name, (caught, reported, summary) in r["captures"].items():
                lost = markers - caught
                goal = ""
                if name == "pktraise" and (rate or size == 66):
                    goal = "none lost: " + ("met" if lost == 0 else "MISSED")
                elif name == "pktraise":
                    met = lost < tcpdump_lost or lost == tcpdump_lost == 0
                    goal = "fewer lost than tcpdump (%d): %s" % (tcpdump_lost,
                                                                 "met" if met else "MISSED")
                elif name == "pktraise -B 65536":
                    goal = "none lost: " + ("met" if lost == 0 else "MISSED")
                if reported is not None:
                    told = summary >= lost and (lost == 0 or reported > 0)
                    goal += "; losses reported: " + ("met" if told else "MISSED")
                if "MISSED" in goal:
                    missed_goals.append("%s, %d B, rate %s" % (name, size, rate or "top"))
                print("%-18s %5d %8s %7d %9.0f %7d %7d %9s %9d %5.1f  %s%s" % (
                    name, size, rate or "top", senders, r["pps"], markers, caught,
                    "-" if reported is None else reported, summary, os.getloadavg()[0], goal,
                    note), flush=True)
            if r["arrived"] < r["sent"]:
                print("  (%d of %d frames reached the capture end)" % (r["arrived"], r["sent"]))
        windows.close()
    print("loss goals missed: %s" % ("; ".join(missed_goals) if missed_goals else "none"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
