"""Resident memory of pktraise beside tcpdump and ngrep, all three capturing on one veth link at
the same time, so that they see the same traffic: idle, then under floods.

pktraise runs as users run it: -w a real window under openbox on a private Xvfb, raised at every
match. tcpdump prints a line per frame (`tcpdump -n -i IF 'ip and tcp'`), ngrep a line per match
(`ngrep -q -l -d IF MARKER 'ip and tcp'`), each with its library's default ring; all output goes
to /dev/null. Measured from /proc/PID/status: RSS (VmRSS) after IDLE_S of an idle link, then
peak RSS (VmHWM, since the start) after each flood: FLOOD_SECONDS of 66-byte, then of 1514-byte
frames that all hold the marker, at the link's top speed (bench/frame_sender, one thread per free
CPU). Goal: pktraise at most twice tcpdump's, idle and after each flood.

Usage (root): resident_memory.py BUILD_DIR   Environment: FLOOD_SECONDS (default 10)."""
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from bench_support import memory_kib, send_frames, top_speed_senders, write_pcap  # noqa: E402
from netns import NetPair, have_netns  # noqa: E402
from xsession import XSession  # noqa: E402
import desktops  # noqa: E402

MARKER = "Rm3-MEMORY-5"  # fits the 12-byte payload of a 66-byte frame
IDLE_S = 10
GOAL_RATIO = 2.0


def main():
    if not have_netns():
        print("resident memory: needs root and iproute2 (network namespaces); skipped")
        return 0
    build = os.path.abspath(sys.argv[1])
    desktops.configure(build)
    from x11_fixture import TestClient  # noqa: E402
    seconds = float(os.environ.get("FLOOD_SECONDS", "10"))
    binary = os.path.join(build, "pktraise")
    columns = [("idle", "VmRSS")]
    rows = {}
    with tempfile.TemporaryDirectory(prefix="pktraise-memory-") as tmp, XSession() as x, \
            NetPair(subnet="10.83.0") as net:
        windows = TestClient(x.env)
        try:
            target = windows.create("memory target")
            argvs = {
                "pktraise": [binary, "-d", net.device_number(binary), "-w", str(target), "-c",
                             MARKER],
                "tcpdump": ["tcpdump", "-n", "-i", net.if_capture, "ip and tcp"],
                "ngrep": ["ngrep", "-q", "-l", "-d", net.if_capture, MARKER, "ip and tcp"],
            }
            procs = {name: net.popen_in(net.ns_capture, argv, env=x.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                     for name, argv in argvs.items()}
            time.sleep(IDLE_S)
            rows = {name: [memory_kib(proc.pid, "VmRSS")] for name, proc in procs.items()}
            speeds = []
            for size in (66, 1514):
                pcap = os.path.join(tmp, "flood-%d.pcap" % size)
                write_pcap(pcap, size, MARKER.encode(), every=True)
                frames, burst_s, _ = send_frames(
                    net, os.path.join(build, "bench", "frame_sender"), pcap, 10 ** 9,
                    top_speed_senders(), 0, seconds=seconds)
                speeds.append(frames / burst_s)
                time.sleep(1.0)
                columns.append(("%d B flood" % size, "VmHWM"))
                for name, proc in procs.items():
                    rows[name].append(memory_kib(proc.pid, "VmHWM"))
        finally:
            windows.close()
    print("resident memory (KiB) on one link, idle for %d s, then peak after %g s floods of "
          "frames that all match (66 B at %.0f, 1514 B at %.0f frames/s); load average %.1f:"
          % (IDLE_S, seconds, speeds[0], speeds[1], os.getloadavg()[0]))
    print("  %-10s %s" % ("capture", " ".join("%16s" % "%s %s" % (label, field)
                                               for label, field in columns)))
    for name, values in rows.items():
        print("  %-10s %s" % (name, " ".join("%16d" % v for v in values)))
    ratios = [ours / theirs for ours, theirs in zip(rows["pktraise"], rows["tcpdump"])]
    print("  %-10s %s" % ("x tcpdump", " ".join("%16.2f" % r for r in ratios)))
    met = all(0 < r <= GOAL_RATIO for r in ratios)
    print("  goal pktraise <= %g x tcpdump, idle and after each flood: %s" % (
        GOAL_RATIO, "met" if met else "MISSED"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
