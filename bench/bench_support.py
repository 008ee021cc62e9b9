"""Shared pieces of the capture benchmarks: replayable frames and the multi-threaded sender, the
capture end's counters, a process's CPU time and memory figures, the other captures measured
beside pktraise (ngrep and the design variants of bench/capture_variant), the trigger latency
benchmarks' sender and line readers."""
import os
import queue
import re
import struct
import threading
import time

FRAMES_PER_FILE = 1000

# The designs measured beside pktraise's (bench/capture_variant: mode, block or read timeout in
# ms, kernel buffer in MiB). pktraise itself opens as blocks-1ms-128M.
VARIANTS = {
    "immediate-8M": ("immediate", 100, 8),
    "immediate-32M": ("immediate", 100, 32),
    "immediate-128M": ("immediate", 100, 128),
    "immediate-256M": ("immediate", 100, 256),
    "blocks-100ms-32M": ("blocks", 100, 32),
    "blocks-1ms-32M": ("blocks", 1, 32),
    "blocks-1ms-64M": ("blocks", 1, 64),
    "blocks-1ms-128M": ("blocks", 1, 128),
}


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def frame(size, payload_byte, marker, seq):
    """Ethernet + IPv4 + TCP (ACK|PSH) of exactly size bytes, sent to a MAC that is not the
    capture end's, so that the kernel drops it after the capture has seen it."""
    payload_len = size - 14 - 20 - 20
    payload = bytearray(bytes([payload_byte]) * payload_len)
    if marker:
        payload[-len(marker):] = marker
    src, dst = bytes([10, 77, 0, 2]), bytes([10, 77, 0, 1])
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + 20 + payload_len, seq & 0xFFFF, 0, 64, 6, 0,
                     src, dst)
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    tcp = struct.pack("!HHIIBBHHH", 40000, 9, seq, 0, 5 << 4, 0x18, 65535, 0, 0)
    pseudo = src + dst + struct.pack("!BBH", 0, 6, 20 + payload_len)
    tcp = tcp[:16] + struct.pack("!H", checksum(pseudo + tcp + bytes(payload))) + tcp[18:]
    eth = bytes.fromhex("020000000001" "020000000002" "0800")
    out = eth + ip + tcp + bytes(payload)
    assert len(out) == size
    return out


def write_pcap(path, size, marker, frames=FRAMES_PER_FILE, every=None):
    """A pcap of `frames` frames of `size` bytes, the last one holding the marker (every one of
    them with every=True)."""
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for i in range(frames):
            data = frame(size, 0x2E, marker if every or i == frames - 1 else None, i)
            f.write(struct.pack("<IIII", i // 1000, i % 1000, len(data), len(data)))
            f.write(data)


def send_frames(net, sender, pcap, loops, threads, rate, prefix=(), seconds=None):
    """bench/frame_sender in the sender namespace: the pcap `loops` times from `threads` threads
    at `rate` frames a second in all (0: as fast as the link takes them), for at most `seconds`.
    Returns (frames sent, seconds, time.monotonic() when the last frame had gone)."""
    limit = [] if seconds is None else [str(seconds)]
    done = net.run_in(net.ns_sender, [*prefix, sender, net.if_sender, pcap, str(loops),
                                      str(threads), str(rate), *limit],
                      capture_output=True, text=True, timeout=3600)
    m = re.search(r"sent (\d+) frames in ([\d.]+) s, ending at ([\d.]+)", done.stdout)
    if done.returncode != 0 or not m:
        raise RuntimeError("frame_sender failed: " + done.stdout + done.stderr)
    return int(m.group(1)), float(m.group(2)), float(m.group(3))


def top_speed_senders(pinned_cores=0):
    """Sender threads for the top speed: one per pinned core, else one per CPU that is free,
    leaving two for the captures and the load average to what else runs: more would only take
    CPUs from the captures, as no real sender of network traffic does (a network card's frames
    are received on the CPUs of its queues)."""
    if pinned_cores:
        return pinned_cores
    return max(2, os.cpu_count() - 2 - int(os.getloadavg()[0] + 0.5))


def received(net):
    """The capturing veth end's counters: (frames received, frames dropped before capture)."""
    path = "/sys/class/net/%s/statistics/" % net.if_capture
    out = net.run_in(net.ns_capture, ["cat", path + "rx_packets", path + "rx_dropped"],
                     capture_output=True, text=True, check=True).stdout.split()
    return int(out[0]), int(out[1])


def memory_kib(pid, field="VmHWM"):
    """A figure of /proc/PID/status in KiB (VmHWM: peak RSS, VmRSS: RSS now); -1 when gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1



def cpu_seconds(pid):
    """User and system CPU time a process has used so far; -1 when gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return -1.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def ngrep_argv(net, marker):
    """ngrep on the capturing end, one header line "T ..." per frame holding the marker."""
    return ["ngrep", "-q", "-l", "-d", net.if_capture, marker, "ip and tcp"]


def variant_argv(build, net, name, marker):
    mode, timeout, buffer_mib = VARIANTS[name]
    return [os.path.join(build, "bench", "capture_variant"), net.if_capture, marker, mode,
            str(timeout), str(buffer_mib)]


def chosen_variants(variable):
    """The variant names an environment variable lists (space-separated); all for "all"."""
    names = os.environ.get(variable, "").split()
    if names == ["all"]:
        return list(VARIANTS)
    unknown = [n for n in names if n not in VARIANTS]
    if unknown:
        raise SystemExit("%s: unknown variants %s (known: %s)" % (variable, " ".join(unknown),
                                                                  " ".join(VARIANTS)))
    return names


# The trigger latency benchmarks' sender, run in the sender namespace: one TCP connection; each
# line on stdin sends the marker once and answers with the CLOCK_MONOTONIC time taken just before
# the send. Usage: python3 -c SENDER ADDRESS PORT MARKER
SENDER = r"""
import socket, sys, time
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=10)
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
print("ready", flush=True)
for line in sys.stdin:
    t = time.monotonic()
    s.sendall(sys.argv[3].encode())
    print("%.6f" % t, flush=True)
"""


def timed_lines(proc):
    """A queue of (time.monotonic() on arrival, line) for each line the process writes."""
    q = queue.Queue()

    def read():
        for line in iter(proc.stdout.readline, b""):
            q.put((time.monotonic(), line.decode("latin-1").rstrip("\n")))
    threading.Thread(target=read, daemon=True).start()
    return q


def wait_line(q, pattern, timeout=10):
    """The (arrival time, match) of the next line of a timed_lines queue matching pattern."""
    deadline = time.monotonic() + timeout
    while True:
        t, line = q.get(timeout=max(0.01, deadline - time.monotonic()))
        m = re.match(pattern, line)
        if m:
            return t, m
