"""Two network namespaces joined by a veth pair, for tests that capture real TCP traffic.

Needs root (CAP_NET_ADMIN) and iproute2. Nothing is routed to or from the machine's own
interfaces: both ends of the link live in namespaces that this module creates and deletes.

    from netns import NetPair, have_netns

    with NetPair() as net:                      # created on enter, always deleted on exit
        net.ns_capture, net.if_capture          # receiving side: namespace and veth name
        net.ns_sender, net.if_sender            # sending side
        net.addr_capture                        # "10.77.0.1" (listener address)
        net.addr_sender, net.addr_sender_alt    # "10.77.0.2", "10.77.0.3" (both on the sender)
        net.port                                # the TCP listener's port in ns_capture
        net.run_in(ns, argv, **kw)              # subprocess.run inside ns (timeout 30 s default)
        net.popen_in(ns, argv, **kw)            # subprocess.Popen inside ns
        net.send_segments([b"a", b"b"], src=None, pause=0.1)
                                                # one TCP connection from src (default
                                                # addr_sender) to the listener, one segment per
                                                # payload (TCP_NODELAY, pause between them); an
                                                # IPv6 src goes to addr6_capture
        net.send_datagrams([b"a"], src=None, port=5060, repeat=1)
                                                # one UDP datagram per payload (each `repeat`
                                                # times, at once) from src to the capturing end
    NetPair(ipv6=True) also gives the link IPv6 addresses (no duplicate address detection):
        net.addr6_capture                       # "fd77::1", with a TCP listener on net.port
        net.addr6_sender, net.addr6_sender_alt  # "fd77::2", "fd77::3"
        net.argv_in(ns, argv)                   # the `ip netns exec` command line for argv
        net.device_number(pktraise_binary)      # pktraise's -d number for if_capture
        net.set_link(up, sender_end=False)      # one end up or down (the other loses carrier)
        net.delete_link()                       # removes the veth pair (both ends)

Names carry the pid and a counter, so parallel test runs never clash. A run that was killed
cannot clean up; the next NetPair deletes namespaces whose creating process no longer exists.
The listener accepts any number of connections and discards what it reads; it is ended on
exit. A process started with popen_in that is still running on exit is killed.

Run as a script, this file is also the listener and the senders used inside the namespaces:
    netns.py listen ADDR PORT LIFETIME
    netns.py send DST PORT SRC PAUSE HEXPAYLOAD...
    netns.py datagrams DST PORT SRC REPEAT HEXPAYLOAD...
"""
import itertools
import os
import re
import socket
import subprocess
import sys
import time

_counter = itertools.count()
_HERE = os.path.abspath(__file__)


def have_netns():
    """True when this process may create network namespaces (root with iproute2)."""
    if os.geteuid() != 0:
        return False
    try:
        return subprocess.run(["ip", "netns", "list"], capture_output=True,
                              timeout=10).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


def _ip(*args, check=True):
    return subprocess.run(["ip", *args], capture_output=True, text=True, timeout=30, check=check)


def _remove_orphans():
    """Deletes namespaces of this module whose creating process has gone."""
    listing = _ip("netns", "list", check=False).stdout
    for name in re.findall(r"^(pktraise-(?:cap|snd)-(\d+)-\d+)\b", listing, re.M):
        try:
            os.kill(int(name[1]), 0)
        except ProcessLookupError:
            _ip("netns", "del", name[0], check=False)
        except PermissionError:
            pass


class NetPair:
    """Context manager: two namespaces, a veth pair between them, a TCP listener on one side."""

    def __init__(self, subnet="10.77.0", port=5555, lifetime=300, ipv6=False):
        pid, n = os.getpid(), next(_counter)
        tag = "%d%d" % (pid, n)
        self.ns_capture = "pktraise-cap-%d-%d" % (pid, n)
        self.ns_sender = "pktraise-snd-%d-%d" % (pid, n)
        # Interface names are limited to 15 characters.
        self.if_capture = ("pc" + tag)[:15]
        self.if_sender = ("ps" + tag)[:15]
        self.addr_capture = subnet + ".1"
        self.addr_sender = subnet + ".2"
        self.addr_sender_alt = subnet + ".3"
        self.ipv6 = ipv6
        self.addr6_capture, self.addr6_sender, self.addr6_sender_alt = "fd77::1", "fd77::2", "fd77::3"
        self.port = port
        self.lifetime = lifetime
        self.listener = None
        self.procs = []
        self.namespaces = []

    def __enter__(self):
        try:
            self._create()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _create(self):
        _remove_orphans()
        for ns in (self.ns_capture, self.ns_sender):
            _ip("netns", "add", ns)
            self.namespaces.append(ns)
            _ip("-n", ns, "link", "set", "lo", "up")
        _ip("-n", self.ns_capture, "link", "add", self.if_capture, "type", "veth", "peer", "name",
            self.if_sender, "netns", self.ns_sender)
        _ip("-n", self.ns_capture, "addr", "add", self.addr_capture + "/24", "dev",
            self.if_capture)
        _ip("-n", self.ns_sender, "addr", "add", self.addr_sender + "/24", "dev", self.if_sender)
        _ip("-n", self.ns_sender, "addr", "add", self.addr_sender_alt + "/24", "dev",
            self.if_sender)
        # No duplicate address detection delays and no IPv6 chatter on the link, unless IPv6
        # is asked for.
        for ns, ifname in ((self.ns_capture, self.if_capture), (self.ns_sender, self.if_sender)):
            self.run_in(ns, ["sysctl", "-q", "-w", "net.ipv6.conf.%s.disable_ipv6=%d"
                             % (ifname, 0 if self.ipv6 else 1)], check=False, capture_output=True)
            _ip("-n", ns, "link", "set", ifname, "up")
        addresses = [self.addr_capture]
        if self.ipv6:
            _ip("-n", self.ns_capture, "addr", "add", self.addr6_capture + "/64", "dev",
                self.if_capture, "nodad")
            for address in (self.addr6_sender, self.addr6_sender_alt):
                _ip("-n", self.ns_sender, "addr", "add", address + "/64", "dev", self.if_sender,
                    "nodad")
            addresses.append(self.addr6_capture)
        for address in addresses:
            listener = self.popen_in(
                self.ns_capture,
                [sys.executable, _HERE, "listen", address, str(self.port), str(self.lifetime)],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            ready = listener.stdout.readline()
            if ready.strip() != b"ready":
                raise RuntimeError("TCP listener did not start in %s" % self.ns_capture)
            self.listener = self.listener or listener
        self._wait_link()
        if self.ipv6:
            self._wait_link(self.addr6_sender)

    def _wait_link(self, src=None):
        # The veth carrier comes up asynchronously; wait until the sender reaches the listener.
        deadline = time.monotonic() + 10
        while True:
            try:
                self.send_segments([], src=src, pause=0, timeout=10)
                return
            except subprocess.CalledProcessError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def argv_in(self, ns, argv):
        """The command line that runs argv inside namespace ns."""
        return ["ip", "netns", "exec", ns, *argv]

    def run_in(self, ns, argv, timeout=30, **kw):
        """subprocess.run of argv inside ns; returns the CompletedProcess."""
        return subprocess.run(self.argv_in(ns, argv), timeout=timeout, **kw)

    def popen_in(self, ns, argv, **kw):
        """subprocess.Popen of argv inside ns; killed on exit when still running."""
        proc = subprocess.Popen(self.argv_in(ns, argv), **kw)
        self.procs.append(proc)
        return proc

    def send_segments(self, payloads, src=None, pause=0.1, timeout=30):
        """Sends each payload as its own TCP segment over one connection from src."""
        src = src or self.addr_sender
        argv = [sys.executable, _HERE, "send", self._destination(src), str(self.port), src,
                str(pause), *[bytes(p).hex() or "-" for p in payloads]]
        self.run_in(self.ns_sender, argv, timeout=timeout, check=True, capture_output=True)

    def send_datagrams(self, payloads, src=None, port=5060, repeat=1, timeout=30):
        """Sends each payload as a UDP datagram from src, `repeat` times, as fast as they go."""
        src = src or self.addr_sender
        argv = [sys.executable, _HERE, "datagrams", self._destination(src), str(port), src,
                str(repeat), *[bytes(p).hex() for p in payloads]]
        self.run_in(self.ns_sender, argv, timeout=timeout, check=True, capture_output=True)

    def _destination(self, src):
        return self.addr6_capture if ":" in src else self.addr_capture

    def device_number(self, pktraise):
        """pktraise's -d number for the capturing veth end, read from its `-d 0` list."""
        out = self.run_in(self.ns_capture, [pktraise, "-d", "0"], capture_output=True,
                          text=True).stdout
        pattern = r"^(\d+) - Network adapter '%s' on local host$" % re.escape(self.if_capture)
        found = re.search(pattern, out, re.M)
        if not found:
            raise RuntimeError("%s is not in pktraise -d 0:\n%s" % (self.if_capture, out))
        return found.group(1)

    def set_link(self, up, sender_end=False):
        """Sets the capturing end (or the sending end) of the veth pair up or down; the other
        end then loses or regains its carrier."""
        ns, ifname = ((self.ns_sender, self.if_sender) if sender_end
                      else (self.ns_capture, self.if_capture))
        _ip("-n", ns, "link", "set", ifname, "up" if up else "down")

    def delete_link(self):
        """Removes the veth pair; a capture on either end sees its interface disappear."""
        _ip("-n", self.ns_capture, "link", "del", self.if_capture)

    def __exit__(self, *exc):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.kill()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
            for pipe in (proc.stdin, proc.stdout, proc.stderr):
                if pipe:
                    pipe.close()
        self.procs = []
        for ns in reversed(self.namespaces):
            _ip("netns", "del", ns, check=False)
        self.namespaces = []
        return False


def _family(addr):
    return socket.AF_INET6 if ":" in addr else socket.AF_INET


def _listen(addr, port, lifetime):
    import selectors
    server = socket.socket(_family(addr), socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((addr, port))
    server.listen(16)
    sel = selectors.DefaultSelector()
    sel.register(server, selectors.EVENT_READ)
    print("ready", flush=True)
    deadline = time.monotonic() + lifetime
    while time.monotonic() < deadline:
        for key, _ in sel.select(timeout=1):
            if key.fileobj is server:
                conn, _ = server.accept()
                sel.register(conn, selectors.EVENT_READ)
            else:
                try:
                    data = key.fileobj.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    sel.unregister(key.fileobj)
                    key.fileobj.close()


def _send(dst, port, src, pause, payloads):
    sock = socket.socket(_family(dst), socket.SOCK_STREAM)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.settimeout(10)
    sock.bind((src, 0))
    sock.connect((dst, port))
    time.sleep(pause)
    for payload in payloads:
        if payload:
            sock.sendall(payload)
        time.sleep(pause)
    sock.close()


def _send_datagrams(dst, port, src, repeat, payloads):
    sock = socket.socket(_family(dst), socket.SOCK_DGRAM)
    sock.bind((src, 0))
    for payload in payloads:
        for _ in range(repeat):
            while True:
                try:
                    sock.sendto(payload, (dst, port))
                    break
                except (BlockingIOError, ConnectionRefusedError):
                    pass  # the device queue full, or an earlier datagram's port unreachable
    sock.close()


if __name__ == "__main__":
    if sys.argv[1] == "listen":
        _listen(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]))
    elif sys.argv[1] == "send":
        _send(sys.argv[2], int(sys.argv[3]), sys.argv[4], float(sys.argv[5]),
              [b"" if h == "-" else bytes.fromhex(h) for h in sys.argv[6:]])
    elif sys.argv[1] == "datagrams":
        _send_datagrams(sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5]),
                        [bytes.fromhex(h) for h in sys.argv[6:]])
    else:
        sys.exit("usage: netns.py listen|send ...")
