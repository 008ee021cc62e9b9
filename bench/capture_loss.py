"""Capture loss: pktraise against ngrep on the same frames, up to the link's top speed.

Two network namespaces joined by a veth pair (tests/support/netns.py). A pcap that this script
writes holds 1000 IPv4 TCP frames of one size, the last one carrying the marker;
bench/frame_sender sends it LOSS_FRAMES/1000 times (default 1,000,000 frames, so 1000 marker
frames) from the sender end, first as fast as the link takes them from LOSS_SENDERS threads at
once (the top speed), then at each lower rate of LOSS_RATES. pktraise (-w a real window under
openbox on a private Xvfb, raised at every match beside the capture) and ngrep both capture on
the other end. Counted: pktraise's
"activate window" lines and ngrep's matches against the marker frames sent, the frames that
reached the capture end, CPU time per million frames and peak RSS of both. Then the same with
the sender, pktraise and ngrep pinned to two cores. Target: no marker frame lost by pktraise at paced
rates and with small frames at the top speed (full-size frames at the top speed: the comparison
with tcpdump of bench/loss_reports.py).

Usage (root): capture_loss.py BUILD_DIR   (needs pktraise and bench/frame_sender built there,
and bench/capture_variant for variants).
Environment: LOSS_FRAMES (default 1000000), LOSS_RATES (default "10000 100000 300000 1000000";
rates at or above the top speed are left out), LOSS_SIZES (default "66 1514"), LOSS_PINNED
(default "0,1"; empty: no pinned runs), LOSS_SENDERS (sender threads at top speed; default one
per CPU that is free, leaving two for the captures and the machine's load average to what else
runs, or one per pinned core), LOSS_VARIANTS (names from bench_support.VARIANTS, or
"all": each also measured in pktraise's place; default none), LOSS_PKTRAISE_BUILDS ("NAME=DIR
...": the pktraise of each of those build folders also measured in its place, under that name;
how the ring sizes were compared)."""
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from netns import NetPair, have_netns  # noqa: E402
from xsession import XSession  # noqa: E402
import desktops  # noqa: E402
from bench_support import (FRAMES_PER_FILE, chosen_variants, cpu_seconds,  # noqa: E402
                           memory_kib, ngrep_argv, received, send_frames, top_speed_senders,
                           variant_argv, write_pcap)

MARKER = "Zq7-MARK-9x"  # 11 bytes: fits the 12-byte payload of a 66-byte frame
PACED_SENDER_PPS = 200000  # what one paced sender thread is given at most


def one_run(net, build, capture, env, target, pcap, loops, rate, senders, pin):
    pin_prefix = ["taskset", "-c", pin] if pin else []
    if capture in build:
        binary = os.path.join(build[capture], "pktraise")
        ours_argv = [binary, "-d", net.device_number(binary), "-w", str(target), "-c", MARKER]
    else:
        ours_argv = variant_argv(build["pktraise"], net, capture, MARKER)
    with tempfile.TemporaryFile() as ours_out, tempfile.TemporaryFile() as ngrep_out:
        ours = net.popen_in(net.ns_capture, [*pin_prefix, *ours_argv], env=env, stdout=ours_out,
                            stderr=subprocess.STDOUT)
        ngrep = net.popen_in(net.ns_capture, [*pin_prefix, *ngrep_argv(net, MARKER)],
                             stdout=ngrep_out, stderr=subprocess.STDOUT)
        time.sleep(2.0)  # both open their captures; pktraise blinks (300 ms) first
        before = received(net)
        sent, seconds, _ = send_frames(net, os.path.join(build["pktraise"], "bench",
                                                         "frame_sender"),
                                       pcap, loops, senders, rate, prefix=pin_prefix)
        time.sleep(1.5)  # what is in flight reaches both
        after = received(net)
        figures = {name: (cpu_seconds(proc.pid), memory_kib(proc.pid))
                   for name, proc in (("ours", ours), ("ngrep", ngrep))}
        for proc in (ours, ngrep):
            proc.kill()
            proc.wait(timeout=10)
        ours_out.seek(0)
        ngrep_out.seek(0)
        caught = sum(1 for l in ours_out if l.startswith(b"activate window "))
        caught_ngrep = sum(1 for l in ngrep_out if l.startswith(b"T "))
    return {"sent": sent, "pps": sent / seconds, "arrived": after[0] - before[0],
            "dropped": after[1] - before[1], "ours": caught, "ngrep": caught_ngrep,
            "figures": figures}


def main():
    if not have_netns():
        print("capture loss: needs root and iproute2 (network namespaces); skipped")
        return 0
    build = {"pktraise": os.path.abspath(sys.argv[1])}
    desktops.configure(build["pktraise"])
    from x11_fixture import TestClient  # noqa: E402
    for item in os.environ.get("LOSS_PKTRAISE_BUILDS", "").split():
        name, _, folder = item.partition("=")
        build[name] = os.path.abspath(folder)
    frames = int(os.environ.get("LOSS_FRAMES", "1000000"))
    loops = max(1, frames // FRAMES_PER_FILE)
    rates = sorted(int(r) for r in os.environ.get("LOSS_RATES",
                                                  "10000 100000 300000 1000000").split())
    sizes = [int(s) for s in os.environ.get("LOSS_SIZES", "66 1514").split()]
    pinned = os.environ.get("LOSS_PINNED", "0,1")
    captures = list(build) + chosen_variants("LOSS_VARIANTS")
    markers = loops
    print("capture loss: %d frames per run, %d marker frames; %d CPUs; load: the load average "
          "after each run" % (loops * FRAMES_PER_FILE, markers, os.cpu_count()))
    print("%-16s %5s %5s %8s %7s %9s %7s %6s %6s %7s %7s %9s %9s %5s" % (
        "capture", "cores", "frame", "rate", "senders", "sent pps", "markers", "ours", "ngrep",
        "CPU s/M", "ngrep", "RSS KiB", "ngrep", "load"))
    missed = {c: 0 for c in captures}
    # None may be lost but at the top speed of full-size frames, whose goal is the comparison
    # with tcpdump in bench/loss_reports.py.
    missed_where_none_may_be = {c: 0 for c in captures}
    with tempfile.TemporaryDirectory(prefix="pktraise-loss-") as tmp, XSession() as x:
        windows = TestClient(x.env)
        target = windows.create("loss target")
        for capture in captures:
            for pin in [""] + ([pinned] if pinned else []):
                cores = len(pin.split(",")) if pin else os.cpu_count()
                for size in sizes:
                    pcap = os.path.join(tmp, "frames-%d.pcap" % size)
                    if not os.path.exists(pcap):
                        write_pcap(pcap, size, MARKER.encode())
                    top = None
                    for rate in [0] + rates:
                        if top is not None and rate >= 0.9 * top:
                            continue
                        top_senders = int(os.environ.get("LOSS_SENDERS", "0")) or \
                            top_speed_senders(cores if pin else 0)
                        senders = top_senders if rate == 0 else min(
                            top_senders, -(-rate // PACED_SENDER_PPS))
                        with NetPair(subnet="10.77.0") as net:
                            r = one_run(net, build, capture, x.env, target, pcap, loops, rate,
                                        senders, pin)
                        if rate == 0:
                            top = r["pps"]
                        missed[capture] += markers - r["ours"]
                        if rate != 0 or size < 1514:
                            missed_where_none_may_be[capture] += markers - r["ours"]
                        per_million = 1e6 / max(1, r["arrived"])
                        (cpu, rss), (cpu_ngrep, rss_ngrep) = (r["figures"]["ours"],
                                                              r["figures"]["ngrep"])
                        note = ""
                        if r["dropped"] or r["arrived"] < r["sent"]:
                            note = "  (%d of %d frames reached the capture end)" % (
                                r["arrived"], r["sent"])
                        print("%-16s %5s %5d %8s %7d %9.0f %7d %6d %6d %7.2f %7.2f %9d %9d %5.1f%s"
                              % (capture, pin or "all", size, rate or "top", senders, r["pps"],
                                 markers, r["ours"], r["ngrep"], cpu * per_million,
                                 cpu_ngrep * per_million, rss, rss_ngrep, os.getloadavg()[0],
                                 note), flush=True)
        windows.close()
    for capture in captures:
        lost = missed_where_none_may_be[capture]
        print("marker frames missed by %s in all runs: %d, %d of them where none may be lost%s" % (
            capture, missed[capture], lost,
            "" if capture not in build else
            "; goal (none lost at paced rates and with small frames at the top speed; full-size "
            "frames at the top speed: bench/loss_reports.py) " + ("met" if lost == 0 else
                                                                   "MISSED")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
