"""Talking to test processes line by line.

    Lines(proc.stdout)          the lines a process writes, collected as they come: next(timeout)
    LineClient(argv, env)       a test client driven by line commands on stdin, answering each with
                                one line ("ok ..." or "error ..."), and writing "event ..." lines
                                whenever it sees something happen
"""
import queue
import subprocess
import threading
import time


class Lines:
    """The lines a process writes, collected as they come."""

    def __init__(self, stream):
        self.queue = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.queue.put(line)

    def next(self, timeout=10):
        line = self.queue.get(timeout=timeout)
        self.seen.append(line)
        return line


class LineClient:
    """A test client process; a subclass may look at each event line in event(line), called on
    the reading thread before the line is queued."""

    def __init__(self, argv, env):
        self.name = argv[0]
        # Titles in events are any bytes a window gave itself: kept as they are, not decoded.
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                     encoding="utf-8", errors="surrogateescape")
        self.answers = queue.Queue()
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        if self.answers.get(timeout=10) != "ready":
            raise RuntimeError("%s did not start" % self.name)

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            if line.startswith("event "):
                self.event(line)
                self.events.put(line)
            else:
                self.answers.put(line)

    def event(self, line):
        pass

    def command(self, text, timeout=10):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        answer = self.answers.get(timeout=timeout)
        if not answer.startswith("ok"):
            raise RuntimeError("%s: %s -> %s" % (self.name, text, answer))
        return answer[3:]

    def drain_events(self):
        got = []
        while True:
            try:
                got.append(self.events.get_nowait())
            except queue.Empty:
                return got

    def events_for(self, seconds):
        """Events seen within the next few seconds."""
        got = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                got.append(self.events.get(timeout=max(0.01, deadline - time.monotonic())))
            except queue.Empty:
                pass
        return got

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()
