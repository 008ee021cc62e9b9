"""Soak: pktraise capturing 10k pps on a veth link for 10 minutes with one match a second,
RSS sampled every 10 s; then the capture under valgrind at two amounts of traffic, to show that
nothing leaks in proportion to the traffic.

Usage (root): soak.py PKTRAISE_BINARY
Environment: SOAK_SECONDS (default 600), SOAK_PPS (default 10000)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
from netns import NetPair, have_netns  # noqa: E402
from xsession import XSession  # noqa: E402
from bench_support import memory_kib, write_pcap  # noqa: E402

MARKER = b"Soak-MARK-5k"
NOT_A_WINDOW = "1234567"


def capture(net, env, binary, prefix=(), **kw):
    return net.popen_in(net.ns_capture, [*prefix, binary, "-d", net.device_number(binary), "-w",
                                         NOT_A_WINDOW, "-c", MARKER.decode()], env=env, **kw)


def replay(net, pcap, pps, loops):
    return net.popen_in(net.ns_sender, ["tcpreplay", "-q", "-K", "-i", net.if_sender,
                                        "--pps=%d" % pps, "--loop=%d" % loops, pcap],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def soak(binary, env, tmp, seconds, pps):
    pcap = os.path.join(tmp, "soak.pcap")
    write_pcap(pcap, 1514, MARKER, frames=pps)  # one marker frame a second
    loops = max(1, seconds)
    out_path = os.path.join(tmp, "soak.out")
    with NetPair(subnet="10.80.0") as net, open(out_path, "wb") as out:
        ours = capture(net, env, binary, stdout=out, stderr=subprocess.STDOUT)
        time.sleep(2)
        sender = replay(net, pcap, pps, loops)
        started = time.monotonic()
        samples = []
        while sender.poll() is None and time.monotonic() - started < seconds + 120:
            samples.append((time.monotonic() - started, memory_kib(ours.pid, "VmRSS")))
            time.sleep(10)
        time.sleep(2)
        samples.append((time.monotonic() - started, memory_kib(ours.pid, "VmRSS")))
        alive = ours.poll() is None
        ours.kill()
        ours.wait(timeout=10)
    with open(out_path, "rb") as f:
        activations = sum(1 for l in f if l.startswith(b"activate window "))
    print("soak: %d s at %d pps, 1514-byte frames, one match a second" % (seconds, pps))
    print("  activations: %d of %d marker frames; pktraise still running at the end: %s" % (
        activations, loops, alive))
    print("  RSS (KiB) every 10 s: " + " ".join(str(r) for _, r in samples))
    settled = [r for t, r in samples if t >= 30] or [samples[-1][1]]
    print("  RSS after the first 30 s: min %d max %d, growth %d KiB" % (
        min(settled), max(settled), settled[-1] - settled[0]))


def leak_check(binary, env, tmp, frames):
    """pktraise under valgrind while `frames` frames pass; the capture then ends by removing the
    link, so the process exits by itself and valgrind reports. Returns (definitely, indirectly)
    lost bytes."""
    pps = 2000
    pcap = os.path.join(tmp, "leak.pcap")
    write_pcap(pcap, 1514, MARKER, frames=1000)
    log = os.path.join(tmp, "valgrind-%d.log" % frames)
    with NetPair(subnet="10.81.0") as net:
        ours = capture(net, env, binary, prefix=["valgrind", "--leak-check=full",
                                                 "--log-file=" + log],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(6)  # valgrind starts slowly
        sender = replay(net, pcap, pps, max(1, frames // 1000))
        sender.wait(timeout=frames / pps + 120)
        time.sleep(2)
        net.delete_link()
        ours.wait(timeout=120)
    with open(log) as f:
        text = f.read()

    def lost(kind):
        m = re.search(r"%s lost: ([\d,]+) bytes" % kind, text)
        return int(m.group(1).replace(",", "")) if m else 0
    errors = re.search(r"ERROR SUMMARY: (\d+) errors", text)
    return lost("definitely"), lost("indirectly"), int(errors.group(1)) if errors else -1


def main():
    if not have_netns():
        print("soak: needs root and iproute2 (network namespaces)")
        return 1
    binary = os.path.abspath(sys.argv[1])
    seconds = int(os.environ.get("SOAK_SECONDS", "600"))
    pps = int(os.environ.get("SOAK_PPS", "10000"))
    tmp = tempfile.mkdtemp(prefix="pktraise-soak-")
    try:
        with XSession(with_wm=False) as x:
            soak(binary, x.env, tmp, seconds, pps)
            if shutil.which("valgrind"):
                for frames in (2000, 20000):
                    d, i, e = leak_check(binary, x.env, tmp, frames)
                    print("valgrind, %d frames: definitely lost %d B, indirectly lost %d B, "
                          "%d errors" % (frames, d, i, e))
            else:
                print("valgrind not installed: leak check skipped")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
