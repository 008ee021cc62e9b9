"""Capture loss: pktraise against ngrep on the same replayed traffic.

Two network namespaces joined by a veth pair (tests/support/netns.py). A pcap that this script
writes holds 1000 IPv4 TCP frames of one size, the last one carrying the marker; tcpreplay sends
it LOSS_FRAMES/1000 times (default 1,000,000 frames, so 1000 marker frames) from the sender end
at each rate, while pktraise (-w with a handle that is no window, on a private Xvfb) and ngrep
both capture on the other end. Counted: pktraise's "activate window" lines, ngrep's matches,
against the marker frames sent; peak RSS of both. Then the same with the sender and pktraise
pinned to two cores.

Usage (root): capture_loss.py PKTRAISE_BINARY
Environment: LOSS_FRAMES (default 1000000), LOSS_RATES (default "10000 100000 top"),
LOSS_SIZES (default "66 1514"), LOSS_PINNED (default "0,1"; empty: no pinned runs)."""
import os
import re
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from netns import NetPair, have_netns  # noqa: E402
from xsession import XSession  # noqa: E402
from bench_support import FRAMES_PER_FILE, memory_kib, write_pcap  # noqa: E402

MARKER = b"Zq7-MARK-9x"  # 11 bytes: fits the 12-byte payload of a 66-byte frame
NOT_A_WINDOW = "1234567"


def one_run(net, binary, env, pcap, loops, rate, pin):
    number = net.device_number(binary)
    pin_prefix = ["taskset", "-c", pin] if pin else []
    out_dir = tempfile.mkdtemp(prefix="pktraise-loss-")
    ours_out = open(os.path.join(out_dir, "pktraise.out"), "w+b")
    ngrep_out = open(os.path.join(out_dir, "ngrep.out"), "w+b")
    ours = net.popen_in(net.ns_capture, [*pin_prefix, binary, "-d", number, "-w", NOT_A_WINDOW,
                                         "-c", MARKER.decode()],
                        env=env, stdout=ours_out, stderr=subprocess.STDOUT)
    ngrep = net.popen_in(net.ns_capture, ["ngrep", "-q", "-l", "-d", net.if_capture,
                                          MARKER.decode(), "ip and tcp"],
                         stdout=ngrep_out, stderr=subprocess.STDOUT)
    time.sleep(2.0)  # both open their captures; pktraise blinks (300 ms) first
    speed = ["--topspeed"] if rate == "top" else ["--pps=%s" % rate]
    started = time.monotonic()
    replay = net.run_in(net.ns_sender, [*pin_prefix, "tcpreplay", "-q", "-K", "-i",
                                        net.if_sender, "--loop=%d" % loops, *speed, pcap],
                        capture_output=True, text=True, timeout=3600)
    elapsed = time.monotonic() - started
    time.sleep(1.5)  # what is in flight reaches both
    rss = {"pktraise": memory_kib(ours.pid), "ngrep": memory_kib(ngrep.pid)}
    for proc in (ours, ngrep):
        proc.kill()
        proc.wait(timeout=10)
    ours_out.seek(0)
    ngrep_out.seek(0)
    ours_lines = ours_out.read().decode("latin-1").splitlines()
    ngrep_lines = ngrep_out.read().decode("latin-1").splitlines()
    for f in (ours_out, ngrep_out):
        f.close()
    subprocess.run(["rm", "-rf", out_dir], check=False)
    if replay.returncode != 0:
        raise RuntimeError("tcpreplay failed: " + replay.stdout + replay.stderr)
    m = re.search(r"Actual: (\d+) packets .* ([\d.]+) seconds", replay.stdout)
    sent = int(m.group(1)) if m else loops * FRAMES_PER_FILE
    pps = sent / float(m.group(2)) if m and float(m.group(2)) > 0 else sent / elapsed
    return {
        "sent": sent, "pps": pps,
        "pktraise": sum(1 for l in ours_lines if l.startswith("activate window ")),
        "ngrep": sum(1 for l in ngrep_lines if l.startswith("T ")),
        "rss": rss,
    }


def main():
    if not have_netns():
        print("capture loss: needs root and iproute2 (network namespaces); skipped")
        return 0
    binary = os.path.abspath(sys.argv[1])
    frames = int(os.environ.get("LOSS_FRAMES", "1000000"))
    loops = max(1, frames // FRAMES_PER_FILE)
    rates = os.environ.get("LOSS_RATES", "10000 100000 top").split()
    sizes = [int(s) for s in os.environ.get("LOSS_SIZES", "66 1514").split()]
    pinned = os.environ.get("LOSS_PINNED", "0,1")
    markers = loops
    print("capture loss: %d frames per run, %d marker frames; %d CPUs" % (
        loops * FRAMES_PER_FILE, markers, os.cpu_count()))
    print("%-8s %6s %10s %10s %9s %9s %9s %11s %11s" % (
        "cores", "frame", "rate", "sent pps", "markers", "pktraise", "ngrep", "RSS ours",
        "RSS ngrep"))
    missed = 0
    with tempfile.TemporaryDirectory(prefix="pktraise-loss-") as tmp, \
            XSession(with_wm=False) as x:
        for pin in [""] + ([pinned] if pinned else []):
            for size in sizes:
                pcap = os.path.join(tmp, "frames-%d.pcap" % size)
                if not os.path.exists(pcap):
                    write_pcap(pcap, size, MARKER)
                for rate in rates:
                    with NetPair(subnet="10.77.0") as net:
                        r = one_run(net, binary, x.env, pcap, loops, rate, pin)
                    missed += markers - r["pktraise"]
                    print("%-8s %6d %10s %10.0f %9d %9d %9d %8d KiB %8d KiB" % (
                        pin or "all", size, rate, r["pps"], markers, r["pktraise"], r["ngrep"],
                        r["rss"]["pktraise"], r["rss"]["ngrep"]), flush=True)
    print("marker frames missed by pktraise in all runs: %d" % missed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
