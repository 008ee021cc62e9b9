"""The desktops the latency and flood benchmarks run on, one row each: how to start one with a
target window and another one, how to make the target inactive, and how to see it become active,
from the desktop's side (never from pktraise's output).

A row is Desktop(name, needs, start, goals, pause, trials): needs is the program without which it
cannot run here; start(build) is a context manager that yields a Running session; goals are
(span, statistic, limit in ms) for bench/latency_trials.py, the spans "line" (frame -> pktraise's
line), "active" (frame -> the target active) and "window" (line -> active); pause is the quiet
before each trial (s), trials a fixed number of them, or None for the benchmark's own. A new
desktop is one start function and one row of DESKTOPS.

    with desktop.start(build) as run:
        run.env               the environment pktraise runs in
        run.target            the target's handle (-w)
        run.make_inactive()   the other window active, returns once the target is not
        run.switch_away()     one activation of the other window, as a user does; does not wait
        run.activations       Times: when the target became active
        run.raises            Times: each raise of the target that found it inactive, as the
                              desktop saw it begin (X11: the minimize request for it; Wayland:
                              the target activated, the protocol shows no earlier step)
        run.manager           the window manager's process where one can be stopped, else None
"""
import collections
import contextlib
import os
import shutil
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))

Desktop = collections.namedtuple("Desktop", "name needs start goals pause trials",
                                 defaults=(0.3, None))
Running = collections.namedtuple(
    "Running", "env target make_inactive switch_away activations raises manager")


class Times:
    """Times (time.monotonic()) of one kind of event, added by a reading thread."""

    def __init__(self):
        self.lock = threading.Condition()
        self.times = []

    def add(self, t):
        with self.lock:
            self.times.append(t)
            self.lock.notify_all()

    def after(self, t, until=float("inf")):
        with self.lock:
            return [x for x in self.times if t < x <= until]

    def first_after(self, t, timeout=10):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                later = [x for x in self.times if x > t]
                if later:
                    return later[0]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError("the target did not become active")
                self.lock.wait(left)


def configure(build):
    """Points the test fixtures at the programs of this build; before they are imported."""
    support = os.path.join(build, "tests", "support")
    os.environ["X11_TEST_CLIENT"] = os.path.join(support, "x11_test_client")
    os.environ["WINDOW_DRIVER"] = os.path.join(support, "window_driver")
    os.environ["WAYLAND_TEST_CLIENT"] = os.path.join(support, "wayland_test_client")
    os.environ["GNOME_BRIDGE_EXTENSION"] = os.path.join(
        build, "window", "gnome", "shell-extension", "window-bridge@pktraise")
    os.environ["GNOME_OBSERVER_EXTENSION"] = os.path.join(support, "observer@pktraise-tests")


def until(predicate, what, timeout=10):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise RuntimeError(what)
        time.sleep(0.005)


def x11(manager):
    """Xvfb with that window manager (tests/support/window_managers.py), two windows of our X11
    test client; bench/active_window_watch stamps the root's _NET_ACTIVE_WINDOW changes and the
    requests sent to the root."""
    @contextlib.contextmanager
    def start(build):
        from x11_fixture import TestClient, driver, make_active
        from xsession import XSession

        with XSession(wm=manager) as x:
            windows = TestClient(x.env)
            watcher = subprocess.Popen([os.path.join(build, "bench", "active_window_watch")],
                                       env=x.env, stdout=subprocess.PIPE, text=True)
            try:
                target = windows.create("latency target")
                other = windows.create("latency other")
                activations, raises = Times(), Times()
                active = [None]
                ready = threading.Event()

                def read():
                    for line in watcher.stdout:
                        fields = line.split()
                        if fields[0] == "ready":
                            ready.set()
                        elif fields[0] == "active":
                            t, window = float(fields[2]), int(fields[1])
                            if window == target and active[0] != target and ready.is_set():
                                activations.add(t)
                            active[0] = window
                        elif fields[:3] == ["request", "WM_CHANGE_STATE", str(target)]:
                            raises.add(float(fields[4]))
                threading.Thread(target=read, daemon=True).start()
                until(ready.is_set, "active_window_watch did not start")

                def make_inactive():
                    make_active(x.env, other)
                    until(lambda: active[0] == other, "the other window is not active")

                def switch_away():
                    driver(x.env, "activate", other)
                yield Running(x.env, target, make_inactive, switch_away, activations, raises,
                              x.procs[-1])
            finally:
                watcher.kill()
                watcher.wait()
                windows.close()
    return start


def wayland(open_session, after_inactive=None):
    """A Wayland compositor (open_session() enters one of tests/support: SwaySession, KWinSession,
    GnomeSession) with two toplevels of our Wayland test client, which sees from the window's side
    when it is configured activated. after_inactive(session), if given, ends make_inactive."""
    @contextlib.contextmanager
    def start(build):
        from wayland_fixture import WaylandTestClient
        from x11_fixture import driver

        activations = Times()

        class Client(WaylandTestClient):
            def event(self, line):
                was = "activated" in self.states(target[0]) if target else True
                super().event(line)
                if target and not was and "activated" in self.states(target[0]):
                    activations.add(self.activated_at[target[0]])

        target = []
        with open_session() as session:
            windows = Client(session.env)
            try:
                number = windows.create("latency target")
                windows.create("latency other")
                target.append(number)
                handles = {}
                listed = subprocess.run([os.path.join(build, "pktraise"), "-l", "latency"],
                                        env=session.env, capture_output=True, text=True,
                                        timeout=10).stdout
                for line in listed.splitlines():
                    handle, title = line.split("\t")
                    handles[title] = int(handle)

                def switch_away():
                    driver(session.env, "activate", handles["latency other"])

                def make_inactive():
                    switch_away()
                    until(lambda: "activated" not in windows.states(number),
                          "the other window was not made active")
                    if after_inactive:
                        after_inactive(session)
                yield Running(session.env, handles["latency target"], make_inactive,
                              switch_away, activations, activations, None)
            finally:
                windows.close()
    return start


def sway(build):
    from wayland_session import SwaySession
    return wayland(SwaySession)(build)


def kwin(build):
    from kwin_session import KWinSession
    return wayland(KWinSession)(build)


@contextlib.contextmanager
def gnome_session():
    """gnome-shell headless with pktraise's window bridge, its overview hidden (the desktop as
    it is used; it starts in the overview, as after a login)."""
    from gnome_session import GnomeSession
    with GnomeSession() as shell:
        shell.set_overview(False)
        yield shell


def gnome(build):
    return wayland(gnome_session)(build)


def gnome_overview(build):
    """The overview shown before each marker: the bridge hides it before it activates."""
    return wayland(gnome_session, lambda shell: shell.set_overview(True))(build)


def x11_rows():
    from window_managers import MANAGERS
    rows = []
    for manager, row in MANAGERS.items():
        program = row.command[2] if row.command[0] == "dbus-run-session" else row.command[0]
        # openbox stands for the X11 desktop: its goal is the tight one.
        limit = 15 if manager == "openbox" else 50
        rows.append(Desktop(manager, program, x11(manager), [("line", "median", 1.0),
                                                             ("active", "max", limit)]))
    return rows


def available(desktop):
    """Why the desktop cannot run on this machine, or None."""
    return None if shutil.which(desktop.needs) else "not installed"


# Every desktop the suite has. sway's goal is on the window part: the time pktraise takes from
# the frame's arrival to the window activated.
DESKTOPS = x11_rows() + [
    Desktop("sway", "sway", sway, [("line", "median", 1.0), ("window", "max", 10.0)]),
    Desktop("kwin", "kwin_wayland", kwin, [("line", "median", 1.0), ("active", "max", 50.0)]),
    # KWin ends a call that has waited 25 s, pktraise's agent with it, unless the raise thread
    # answers it in time (window/kwin/kwin_agent.h): a match after a long quiet takes that path.
    Desktop("kwin-quiet", "kwin_wayland", kwin, [("line", "median", 1.0),
                                                 ("active", "max", 50.0)], pause=30, trials=3),
    Desktop("gnome", "gnome-shell", gnome, [("line", "median", 1.0), ("active", "max", 15.0)]),
    # Hiding the overview takes the shell's own 40-100 ms; no goal beyond the line's.
    Desktop("gnome-overview", "gnome-shell", gnome_overview, [("line", "median", 1.0)],
            trials=5),
]


def named(names):
    """The rows of DESKTOPS with those names, all when none are given."""
    known = {d.name: d for d in DESKTOPS}
    unknown = [n for n in names if n not in known]
    if unknown:
        raise SystemExit("unknown desktops %s (known: %s)" % (" ".join(unknown),
                                                              " ".join(known)))
    return [known[n] for n in names] if names else list(DESKTOPS)
