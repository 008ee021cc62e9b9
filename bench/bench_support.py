"""Shared pieces of the capture benchmarks: replayable frames, the device number of a namespace's
veth end, a process's memory figures, and the trigger latency benchmarks' sender and line
readers."""
import queue
import re
import struct
import threading
import time

FRAMES_PER_FILE = 1000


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


def write_pcap(path, size, marker, frames=FRAMES_PER_FILE):
    """A pcap of `frames` frames of `size` bytes, the last one holding the marker."""
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for i in range(frames):
            data = frame(size, 0x2E, marker if i == frames - 1 else None, i)
            f.write(struct.pack("<IIII", i // 1000, i % 1000, len(data), len(data)))
            f.write(data)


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
