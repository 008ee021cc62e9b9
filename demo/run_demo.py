"""The pktraise demo: the real tool in a sandbox, shown step by step.

A virtual X display (Xvfb with openbox) holds a target window and another one; two network
namespaces joined by a veth pair carry a few TCP segments, some holding the capture string.
pktraise captures on the veth end and raises the target. Nothing touches the machine's real
network or desktop. Usage: run_demo.py BUILD_DIR (as root)."""
import os
import queue
import re
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from netns import NetPair  # noqa: E402
from xsession import XSession  # noqa: E402

CAPTURE = "RAISE-ME"
TARGET_TITLE = "pktraise demo: the target window"
OTHER_TITLE = "pktraise demo: some other window"


def sh(env, *argv):
    return subprocess.run(argv, env=env, capture_output=True, text=True, timeout=20).stdout


def active(env):
    match = re.search(r"# (0x[0-9a-f]+)", sh(env, "xprop", "-root", "_NET_ACTIVE_WINDOW"))
    return int(match.group(1), 16) if match else 0


def describe(env, window):
    hidden = "_NET_WM_STATE_HIDDEN" in sh(env, "xprop", "-id", str(window), "_NET_WM_STATE")
    state = "minimized" if hidden else "shown"
    return state + (", active" if active(env) == window else "")


def settle(predicate, timeout=3.0):
    deadline = time.monotonic() + timeout
    while not predicate() and time.monotonic() < deadline:
        time.sleep(0.02)


def find_window(env, title):
    found = []

    def look():
        found[:] = sh(env, "xdotool", "search", "--name", "^%s$" % title).split()
        return found
    settle(look)
    if not found:
        sys.exit("demo: the window \"%s\" did not appear" % title)
    return int(found[0])


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    pktraise = os.path.join(build, "pktraise")
    shot = os.path.join(build, "demo-screenshot.png")
    print("pktraise demo. Everything below runs in a sandbox: a virtual X display with the openbox")
    print("window manager, and two network namespaces joined by a veth pair. Nothing touches")
    print("this machine's real network or desktop.\n")
    with XSession(with_wm=True, screen="1024x640x24") as x, NetPair() as net:
        env = x.env
        windows = []
        for title, geometry, text in (
                (TARGET_TITLE, "560x220+60+60", "I am the target.\npktraise raises me when a TCP "
                 "segment holds \"%s\"." % CAPTURE),
                (OTHER_TITLE, "600x260+300+240", "I am some other window, in front at first.")):
            windows.append(subprocess.Popen(
                ["xmessage", "-title", title, "-geometry", geometry, "-buttons", "", text], env=env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            # One after the other, so that the second one ends up in front.
            find_window(env, title)
        target, other = find_window(env, TARGET_TITLE), find_window(env, OTHER_TITLE)
        settle(lambda: active(env) == other)

        print("1. The windows on the virtual display %s, found by title:" % x.display)
        print("   $ pktraise -l \"pktraise demo\"")
        listing = subprocess.run([pktraise, "-l", "pktraise demo"], env=env,
                                 capture_output=True, text=True, timeout=20).stdout
        print("".join("   " + line + "\n" for line in listing.splitlines()))

        device = net.device_number(pktraise)
        argv = [pktraise, "-d", device, "-c", CAPTURE, "-n", net.addr_sender + "/32",
                "-w", str(target)]
        print("2. pktraise watches veth %s (device %s) in namespace %s for \"%s\" sent from %s:"
              % (net.if_capture, device, net.ns_capture, CAPTURE, net.addr_sender))
        print("   $ pktraise " + " ".join(argv[1:]))
        spy = subprocess.Popen(["xprop", "-spy", "-root", "_NET_CLIENT_LIST_STACKING"], env=env,
                               stdout=subprocess.PIPE, text=True)
        proc = net.popen_in(net.ns_capture, argv, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l) for l in proc.stdout], daemon=True).start()
        # The confirmation blink (target to the bottom, then back on top) follows the opening
        # of the capture: once it is over, segments are seen.
        target_hex = "0x%x" % target
        went_down = False
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            ids = re.findall(r"0x[0-9a-f]+", spy.stdout.readline())
            went_down = went_down or (ids[:1] == [target_hex])
            if went_down and ids[-1:] == [target_hex]:
                break
        spy.kill()
        spy.wait()
        print("   It blinked the target (to the bottom for 300 ms, then on top) and is capturing.\n")

        print("3. Segments sent over the veth pair, and what happened:")
        steps = [
            (net.addr_sender, b"just some traffic"),
            (net.addr_sender, b"please %s now" % CAPTURE.encode()),
            (net.addr_sender_alt, CAPTURE.encode()),
            (net.addr_sender, b"%s, once more" % CAPTURE.encode()),
        ]
        for number, (source, payload) in enumerate(steps, 1):
            # Each segment finds the target minimized, as if the user had put it away.
            if "minimized" not in describe(env, target):
                sh(env, "xdotool", "windowminimize", str(target))
                settle(lambda: "minimized" in describe(env, target))
            before = describe(env, target)
            net.send_segments([payload], src=source)
            said = []
            deadline = time.monotonic() + 1.0
            while time.monotonic() < deadline:
                try:
                    said.append(lines.get(timeout=0.1).rstrip("\n"))
                    break
                except queue.Empty:
                    pass
            if said:
                settle(lambda: "active" in describe(env, target))
            note = " (not from %s: the filter drops it)" % net.addr_sender \
                if source != net.addr_sender else ""
            print("   segment %d from %s: %r%s" % (number, source, payload.decode(), note))
            print("      target before: %-18s pktraise: %-28s target after: %s" % (
                before, "\"%s\"" % said[0] if said else "(nothing)", describe(env, target)))

        # openbox animates the restore; let it finish before the picture.
        time.sleep(0.5)
        subprocess.run(["import", "-window", "root", shot], env=env, timeout=30, check=True,
                       capture_output=True)
        proc.kill()
        proc.wait()
        for window in windows:
            window.terminate()
            window.wait()
    print("\n4. A screenshot of the virtual screen at the end: %s" % shot)


if __name__ == "__main__":
    main()
